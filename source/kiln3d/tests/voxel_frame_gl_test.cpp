// Voxel models, instances and merged cells drawn by the renderer, against
// the software rasteriser and against each other.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/geometry_resource.h"
#include "kiln3d/instance_node.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/mesh_node.h"
#include "kiln3d/model_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_batcher.h"
#include "kiln3d/render_device.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/frame_scene.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/tests/voxel_content.h"
#include "kiln3d/tests/voxel_materials.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"

namespace Kiln3D::testing {
namespace {

// Passed to MatchesOffEdges wherever a drawn image is held against the software rasteriser. Two
// drawn images compared through SameOffEdges get the tighter value 1, because both come from the
// same renderer.
constexpr int kTolerance = 2;
// Not of unit length (about 1.23). Sun hands it to the light as it is, while the expected pictures
// normalise it first.
const Vec3f kSunDirection(0.4f, -1.0f, -0.6f);
const Vec3f kSunColour(0.7f, 0.7f, 0.7f);
// Background given to Rasterise for the expected picture. It has to agree with what the drawn
// frame shows where no triangle lies.
const Vec3f kClear(0.1f, 0.1f, 0.3f);

// Registers the resource under its name without the loader, then feeds it the text directly. A
// resource that is already loaded keeps its content, so a second call with the same name changes
// nothing. T must be the class that belongs to type, since the cast is unchecked. A failed load is
// recorded with its name, and the test goes on.
template <typename T>
void Load(int32_t type, const std::string& name, const std::string& text) {
  ResourceManager& resources = Modules::resMan();
  resources.addResource(type, name, ResourceFlags::SkipLoader, true);
  auto* resource = static_cast<T*>(resources.findResource(type, name));
  if (!resource->isLoaded()) {
    EXPECT_TRUE(resource->load(text.data(), static_cast<int32_t>(text.size()))) << name;
  }
}

// Where a triangle of one mesh is, and the surface it belongs to.
struct PlacedMesh {
  const VoxelGeometryResource* geometry;
  Matrix4f world;
  // Applied to the vertex before the bone pose, so it sizes the mesh but leaves the translations
  // inside the bone matrices as they are.
  float scale = 1.0f;
  std::vector<Matrix4f> bones;  // by bone index; empty: identity
};

// Keeps the drawn scene and the expected picture in step: the helpers build nodes with known
// transforms, Render draws them, and Reference computes the same triangles on the CPU from the
// geometry's own vertices. What a test sets on a node, such as scale or bones, it must also pass
// on in PlacedMesh.
class VoxelFrameTest : public EngineTest {
 protected:
  void SetUp() override {
    // The engine has to be up before the frame scene and the materials are created, as Load and
    // the other helpers work through Modules.
    EngineTest::SetUp();
    frame = std::make_unique<FrameScene>();
    voxelMaterial = &VoxelMaterial();
    instanceMaterial = &InstanceMaterial();
  }
  void TearDown() override {
    // The frame goes before the engine it was built on. Instancing is switched back here as well,
    // so a test that leaves early cannot pass the forced fallback on to the next one.
    frame.reset();
    Modules::renderDevice().forceNoInstancing(false);
    EngineTest::TearDown();
  }

  Scene& scene() { return *Modules::sceneMan().getScene(0); }
  SceneNode* Add(SceneNode* node, SceneNode& parent) {
    return Modules::sceneMan().resolveNodeHandle(Modules::sceneMan().addNode(node, parent));
  }
  // The scale is set as a model parameter and not in the node's transform. Tests that compare
  // against Reference therefore hand it over beside _absoluteMatrix.
  VoxelModelNode* Model(const Vec3f& trans, const Vec3f& rot = Vec3f(), float scale = 1.0f) {
    VoxelModelNodeTpl tpl("model");
    tpl.trans = trans;
    tpl.rot = rot;
    auto* model =
        static_cast<VoxelModelNode*>(Add(VoxelModelNode::factoryFunc(tpl), scene().getRoot()));
    model->setParamF(VoxelModelNodeParams::ModelScaleF, 0, scale);
    return model;
  }
  // Instancing is off unless a test asks for it, so by default each mesh is drawn by itself.
  VoxelMeshNode* Mesh(SceneNode& parent, VoxelGeometryResource* geometry,
                      bool noInstancing = true) {
    VoxelMeshNodeTpl tpl("mesh", CountedResourceRef<>(voxelMaterial), geometry, noInstancing,
                         false);
    return static_cast<VoxelMeshNode*>(Add(VoxelMeshNode::factoryFunc(tpl), parent));
  }
  // Wraps the data as a single level under a fresh name (vg0, vg1, ...), so that two geometries of
  // one test do not meet under the same name. Null when the data is refused.
  VoxelGeometryResource* Geometry(const VoxelMeshData& data) {
    return AddVoxelGeometry("vg" + std::to_string(count++), {data});
  }
  // Position, direction, colour and radius are repeated in Reference and in the morph test. A
  // change here has to be made there too.
  void Sun() {
    frame->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection, kSunColour, 1000.0f,
                    0);
  }
  Image Render() {
    // Brings transforms set since the last frame up to date before drawing. Tests that read
    // _absoluteMatrix ahead of their first Render must call updateNodes themselves.
    scene().updateNodes();
    return frame->render(frame->forward());
  }

  // The meshes as the test shaders light them.
  RasterFrame Reference(const std::vector<PlacedMesh>& meshes, bool lit = true) const {
    std::vector<RasterTriangle> triangles;
    for (size_t m = 0; m < meshes.size(); ++m) {
      const PlacedMesh& mesh = meshes[m];
      const VoxelVertex* v = mesh.geometry->getVertices();
      const uint32_t* indices = mesh.geometry->getIndices();
      // Walks level 0. Writing the bound as i + 2 drops an incomplete last triangle and, unlike
      // count - 2, cannot wrap around when the count is 0.
      for (uint32_t i = 0; i + 2 < mesh.geometry->getIndexCount(0); i += 3) {
        RasterTriangle t;
        // The first corner speaks for the whole triangle in colour and normal, which works because
        // the mesher's faces are flat and of one colour.
        const VoxelVertex& first = v[indices[i]];
        for (int k = 0; k < 3; ++k) {
          const VoxelVertex& corner = v[indices[i + k]];
          const auto bone = static_cast<size_t>(corner.boneIndex);
          // A bone without a matrix falls back to the identity, so an empty list draws the mesh
          // unposed.
          const Matrix4f pose = bone < mesh.bones.size() ? mesh.bones[bone] : Matrix4f();
          // The order is scale, bone, world. With scale 0.5 and a bone that lifts by 1, a corner
          // at height 2 goes to 1, then to 2, and then through the world matrix.
          t.p[k] = mesh.world * (pose * (corner.pos * mesh.scale));
        }
        t.albedo = Vec3f(first.color[0], first.color[1], first.color[2]);
        // One surface per mesh, face direction and colour.
        const int axis = first.normal.x > 0.5f    ? 0
                         : first.normal.x < -0.5f ? 1
                         : first.normal.y > 0.5f  ? 2
                         : first.normal.y < -0.5f ? 3
                         : first.normal.z > 0.5f  ? 4
                                                  : 5;
        // Packs mesh, face direction and colour into one number. Each colour channel becomes 0 to
        // 15, so the three stay below 4096, and the direction (0 to 5) stays below 8. Mesh 1,
        // direction 2, colour (1, 0, 0.5) gives (8 + 2) * 4096 + 15 * 256 + 0 + 7 = 44807. Colours
        // that round down to the same steps share a number.
        t.object = static_cast<int32_t>(
            (m * 8 + axis) * 4096 + static_cast<int>(first.color[0] * 15) * 256 +
            static_cast<int>(first.color[1] * 15) * 16 + static_cast<int>(first.color[2] * 15));
        triangles.push_back(t);
      }
    }
    // Takes the renderer's current camera if there is one, else the test's. The instancing test
    // builds its reference before its first Render, so cameraNode has to be set by then.
    const CameraNode& camera = *static_cast<CameraNode*>(
        Modules::renderer().currentCamera() ? Modules::renderer().currentCamera() : cameraNode);
    const Matrix4f viewProj = camera.getProjMat() * camera.getViewMat();
    std::vector<RasterLight> lights;
    if (lit) {
      RasterLight sun;
      sun.kind = RasterLight::Directional;
      sun.position = Vec3f(0, 50, 0);
      sun.direction = kSunDirection.normalized();
      sun.colour = kSunColour;
      sun.radius = 1000.0f;
      lights.push_back(sun);
    }
    // An unlit reference gets full ambient and an empty light list, in place of kAmbient and the
    // sun.
    const float ambient = lit ? FrameScene::kAmbient : 1.0f;
    return Rasterise(triangles, viewProj, FrameScene::kSize, FrameScene::kSize,
                     Vec3f(ambient, ambient, ambient), lights, kClear);
  }

  std::unique_ptr<FrameScene> frame;
  // Not owned. Each test sets it before it draws, and the expected pictures take their view and
  // projection from it.
  CameraNode* cameraNode = nullptr;
  Resource* voxelMaterial = nullptr;
  Resource* instanceMaterial = nullptr;
  int count = 0;
};

// A 4 x 3 x 2 model of three colours with a notch, as a Qubicle file
// holds it.
VoxelMeshData PaintedModel() {
  // Words are pushed with x fastest, then y, then z, the order PaintQubicle expects. Another loop
  // order would still give 24 words but a different model.
  const int size[3] = {4, 3, 2};
  std::vector<uint32_t> words;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        // Has to be tested before the plain y == 2 case, which would paint these voxels green. It
        // leaves out (2, 2, 1) and (3, 2, 1), so 22 of the 24 voxels are filled.
        if (y == 2 && x >= 2 && z == 1) {
          words.push_back(0);  // empty
        } else if (y == 2) {
          words.push_back(QubicleWord(60, 200, 60));
        } else {
          words.push_back(x < 2 ? QubicleWord(220, 80, 40) : QubicleWord(70, 90, 230));
        }
      }
  return MeshRegion(PaintQubicle(size, words));
}

TEST_F(VoxelFrameTest, AVoxelModelMatchesTheRasteriser) {
  const VoxelMeshData painted = PaintedModel();
  // An empty mesh would be missing from both pictures and let them agree without testing anything.
  ASSERT_FALSE(painted.indices.empty());
  VoxelGeometryResource* geometry = Geometry(painted);
  // Shift, turn and scale are combined on purpose: applying them in a wrong order would move the
  // corners and show in the comparison.
  VoxelModelNode* model = Model(Vec3f(-1, 0, 0), Vec3f(0, 30, 0), 0.75f);
  Mesh(*model, geometry);
  cameraNode = &frame->camera(Vec3f(3, 5, 7), Vec3f(0.5f, 1, 0));
  Sun();
  const Image image = Render();
  scene().updateNodes();
  // The scale 0.75 repeats the one given to Model, as _absoluteMatrix is passed separately from
  // it.
  const RasterFrame expected = Reference({{geometry, model->_absoluteMatrix, 0.75f, {}}});
  EXPECT_TRUE(MatchesOffEdges(image, expected, kTolerance, "voxel_model"));
}

// Draws six models of one geometry twice, first with instancing allowed and then with it switched
// off on the same nodes. Transforms, camera and light stay the same, so a difference between the
// two images can come only from the way of drawing.
TEST_F(VoxelFrameTest, InstancedAndSingleVoxelMeshesGiveTheSamePixels) {
  VoxelGeometryResource* geometry = Geometry(PaintedModel());
  cameraNode = &frame->camera(Vec3f(6, 9, 14), Vec3f(4, 0, 3));
  Sun();
  std::vector<VoxelMeshNode*> meshes;
  std::vector<PlacedMesh> placed;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      // Models stand 5 apart in both directions, and each column in x is turned 20 degrees further
      // than the one before. Instances that got each other's matrix would thus be seen.
      VoxelModelNode* model = Model(Vec3f(i * 5.0f, 0, j * 5.0f), Vec3f(0, 20.0f * i, 0));
      meshes.push_back(Mesh(*model, geometry, false));
    }
  // Needed because the matrices are read on the next line, before any Render has updated them.
  scene().updateNodes();
  for (VoxelMeshNode* mesh : meshes) placed.push_back({geometry, mesh->_absoluteMatrix, 1.0f, {}});
  const RasterFrame expected = Reference(placed);
  const Image instanced = Render();
  EXPECT_TRUE(MatchesOffEdges(instanced, expected, kTolerance, "voxel_instanced"));
  for (VoxelMeshNode* mesh : meshes) mesh->setParamI(VoxelMeshNodeParams::NoInstancingI, 1);
  const Image single = Render();
  EXPECT_TRUE(SameOffEdges(instanced, single, expected, 1, "voxel_instanced_vs_single"));
}

TEST_F(VoxelFrameTest, AJointMovesTheVerticesOfItsBone) {
  // Bone 0 stays, bone 1 is lifted and turned.
  VoxelMeshData body = MeshBox(0, 0, 0, 2, 1, 1, QubicleWord(200, 200, 200), 0);
  const VoxelMeshData arm = MeshBox(0, 0, 0, 1, 2, 1, QubicleWord(220, 60, 60), 1);
  // Must be read before the arm's vertices are appended. With 24 body vertices, the arm's index 0
  // becomes 24; without the shift the arm's triangles would be built from body vertices.
  const auto base = static_cast<uint32_t>(body.vertices.size());
  body.vertices.insert(body.vertices.end(), arm.vertices.begin(), arm.vertices.end());
  for (uint32_t i : arm.indices) body.indices.push_back(base + i);
  VoxelGeometryResource* geometry = Geometry(body);
  VoxelModelNode* model = Model(Vec3f(0, 0, 0));
  // The joint number, 0 here and 1 below, is what ties a joint to the vertices whose boneIndex has
  // that value.
  JointNodeTpl still("still", 0, SceneNodeTypes::VoxelJointNode);
  JointNodeTpl lifted("lifted", 1, SceneNodeTypes::VoxelJointNode);
  lifted.trans = Vec3f(2.5f, 1.5f, 0);
  lifted.rot = Vec3f(0, 0, -40);
  Add(VoxelJointNode::factoryFunc(still), *model);
  Add(VoxelJointNode::factoryFunc(lifted), *model);
  Mesh(*model, geometry);
  cameraNode = &frame->camera(Vec3f(2, 4, 9), Vec3f(1.5f, 1, 0));
  Sun();
  const Image image = Render();
  // Reference treats a missing bone as the identity, so a short list would quietly give the wrong
  // expected picture. Stopping here names the real cause.
  ASSERT_EQ(model->getBoneMatrices().size(), 2u);
  const RasterFrame expected =
      Reference({{geometry, model->_absoluteMatrix, 1.0f, model->getBoneMatrices()}});
  EXPECT_TRUE(MatchesOffEdges(image, expected, kTolerance, "voxel_joint"));
}

TEST_F(VoxelFrameTest, AMergedCellDrawsAsItsMeshesDid) {
  RenderBatcher& batcher = scene().renderBatcher();
  // The batcher gets its time from this variable, so the test decides when a cell is old enough to
  // merge and does not have to wait.
  uint64_t now = sceneClockMs();
  batcher.setClock([&now] { return now; });
  VoxelGeometryResource* geometry = Geometry(PaintedModel());
  // Sets up four models in a row, the last at half scale, together with camera and light. Only the
  // height of the first can vary, so the same scene can be built again with that model already in
  // its moved place.
  const auto build = [&](float firstHeight) {
    std::vector<VoxelModelNode*> models;
    for (int i = 0; i < 4; ++i)
      // Well inside one cell, turned or not.
      models.push_back(Model(Vec3f(5 + i * 4.5f, i == 0 ? firstHeight : 0.0f, 6 + (i % 2) * 3.0f),
                             Vec3f(0, 25.0f * i, 0), i == 3 ? 0.5f : 1.0f));
    for (VoxelModelNode* model : models) Mesh(*model, geometry);
    cameraNode = &frame->camera(Vec3f(12, 10, 21), Vec3f(12, 0, 7));
    Sun();
    return models;
  };
  std::vector<VoxelModelNode*> models = build(0.0f);
  // The value is dropped. Reading with true starts the count afresh, so the next read covers just
  // the Render in between.
  Modules::stats().getStat(101, true);
  const Image unmerged = Render();
  const float unmergedDraws = Modules::stats().getStat(101, true);
  // With the clock standing still, the first frame must not have merged anything; otherwise the
  // unmerged picture and draw count would be worthless as a baseline.
  ASSERT_EQ(batcher.superNodeCount(), 0u);

  // The jump of 6000 ms lets the batcher merge at the end of the next frame. That frame itself is
  // still drawn from the separate meshes, so mergedAgain is the first picture taken from the
  // merged cell.
  now += 6000;
  const Image merged = Render();  // the frame end merges the cell
  ASSERT_EQ(batcher.superNodeCount(), 1u);
  // Clears what the frame before added, so that the draw count below belongs to mergedAgain alone.
  Modules::stats().getStat(101, true);
  const Image mergedAgain = Render();
  // One draw where there were four.
  EXPECT_EQ(Modules::stats().getStat(101, true) * 4, unmergedDraws);
  std::vector<PlacedMesh> placed;
  // Reads the matrices before model 0 is moved below. The model's own scale is passed on because
  // the fourth model is half size.
  for (VoxelModelNode* model : models)
    placed.push_back({geometry, model->_absoluteMatrix, model->getModelScale(), {}});
  const RasterFrame expected = Reference(placed);
  EXPECT_TRUE(MatchesOffEdges(unmerged, expected, kTolerance, "cell_unmerged"));
  EXPECT_TRUE(SameOffEdges(merged, unmerged, expected, 1, "cell_merged"));
  EXPECT_TRUE(SameOffEdges(mergedAgain, unmerged, expected, 1, "cell_merged_again"));

  // One moves: it is drawn alone, the other three merge anew.
  models[0]->setTransform(Vec3f(5, 2, 6), Vec3f(), Vec3f(1, 1, 1));
  const Image moved = Render();
  EXPECT_EQ(batcher.superNodeCount(), 1u);
  // Clears the scene so the four models can be built anew, the first at height 2. That is where
  // setTransform put it: (5, 2, 6), unturned, at scale 1. The clock has not advanced since, so
  // this scene is drawn unmerged and serves as the measure for the moved one.
  frame->reset();
  build(2.0f);
  const Image movedUnmerged = Render();
  EXPECT_EQ(batcher.superNodeCount(), 0u);
  EXPECT_TRUE(SameOffEdges(moved, movedUnmerged, expected, 1, "cell_moved"));
}

TEST_F(VoxelFrameTest, InstanceNodesDrawAlikeWithAndWithoutDeviceInstancing) {
  // The cube's own black should never be seen: the colours come from the instance array, and a
  // dark cube would mean that array was not used.
  const VoxelMeshData cube = MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(0, 0, 0));
  const uint32_t vertexOffsets[] = {0, uint32_t(cube.vertices.size())};
  const uint32_t indexOffsets[] = {0, uint32_t(cube.indices.size())};
  ResourceManager& resources = Modules::resMan();
  auto* geometry =
      static_cast<InstanceNodeGeometryResource*>(resources.resolveResHandle(resources.addResource(
          InstanceNodeGeometryResource::kType, "instance-cube", ResourceFlags::SkipLoader, true)));
  ASSERT_TRUE(geometry->loadData(cube.vertices.data(), vertexOffsets, cube.indices.data(),
                                 indexOffsets, 1));
  cameraNode = &frame->camera(Vec3f(6, 12, 16), Vec3f(6, 0, 4));
  // 40 instances: with the fallback, a batch of 32 and one of 8.
  constexpr int kCount = 40;
  // Fills a node with 40 instances, draws it, and builds the expected triangles from the very
  // arrays it filled. Both calls write the same values, so the triangles of the first serve both
  // images.
  const auto draw = [&](const std::string& name) {
    InstanceNodeTpl tpl(name, CountedResourceRef<>(instanceMaterial), geometry, 64);
    auto* node = static_cast<InstanceNode*>(Add(InstanceNode::factoryFunc(tpl), scene().getRoot()));
    auto* transforms = static_cast<float*>(node->mapParamV(InstanceNodeParams::TransformsV));
    auto* colors = static_cast<float*>(node->mapParamV(InstanceNodeParams::ColorsV));
    for (int i = 0; i < kCount; ++i) {
      // Eight to a row, 1.5 apart, each turned 10 degrees further, with heights 1, 2, 3 in turn.
      // Instance 10 sits at (3, 0, 1.5), turned by 100 degrees, 2 high, in colour (0, 0.5, 0.5).
      const Matrix4f m = Matrix4f::fromTransform(Vec3f(float(i % 8) * 1.5f, 0, float(i / 8) * 1.5f),
                                                 Vec3f(0, 10.0f * i, 0), Vec3f(1, 1 + i % 3, 1));
      std::copy(m.x, m.x + 16, transforms + i * 16);
      const float colour[4] = {float(i % 5) / 4, float(i % 7) / 6, float(i % 3) / 2, 1};
      std::copy(colour, colour + 4, colors + i * 4);
    }
    // Comes after both arrays are written and tells the node how many instances to use.
    node->unmapParamV(InstanceNodeParams::TransformsV, kCount);
    // The box must hold each instance, or the node could be culled while still in view. Origins
    // reach x 10.5 and z 6, a turned unit cube reaches at most about 1.42 further, and the tallest
    // is 3 high, so the box has room on each side.
    node->setAABB(BoundingBox(Vec3f(-2, -1, -2), Vec3f(14, 4, 10)), true);
    const Image image = Render();
    std::vector<RasterTriangle> triangles;
    for (int i = 0; i < kCount; ++i) {
      const float* m = transforms + i * 16;
      Matrix4f world;
      std::copy(m, m + 16, world.x);
      for (size_t k = 0; k + 2 < cube.indices.size(); k += 3) {
        RasterTriangle t;
        for (int c = 0; c < 3; ++c) t.p[c] = world * cube.vertices[cube.indices[k + c]].pos;
        t.albedo = Vec3f(colors[i * 4], colors[i * 4 + 1], colors[i * 4 + 2]);
        t.object = i;
        triangles.push_back(t);
      }
    }
    // Removed last, because the loop above still reads the node's mapped arrays, and removed at
    // all so that the second image shows just its own instances.
    scene().removeNode(*node);
    return std::make_pair(image, triangles);
  };
  // Instancing first: the fallback drawn after it must not inherit the
  // attribute divisors the instanced draws left set.
  const auto [first, triangles] = draw("instancing");
  Modules::renderDevice().forceNoInstancing(true);
  const auto [fallback, unused] = draw("fallback");
  Modules::renderDevice().forceNoInstancing(false);
  (void)unused;
  const Matrix4f viewProj = cameraNode->getProjMat() * cameraNode->getViewMat();
  // White ambient and no lights, so the instance colours are expected without shading.
  const RasterFrame expected = Rasterise(triangles, viewProj, FrameScene::kSize, FrameScene::kSize,
                                         Vec3f(1, 1, 1), {}, kClear);
  EXPECT_TRUE(MatchesOffEdges(first, expected, kTolerance, "instances"));
  EXPECT_TRUE(SameOffEdges(fallback, first, expected, 1, "instances_fallback"));
}

// A quad of the geometry format over [0, 2] x [0, 2], facing up, every
// vertex on joint 1; the morph target "lift" raises it by 1.5.
H3dgSpec LiftableQuad() {
  H3dgSpec spec;
  spec.joints = {Matrix4f(), Matrix4f()};
  spec.vertexCount = 4;
  // Streams 4 and 5 hold the joint numbers and their weights. Joint 1 comes first with the full
  // byte value 255 and the other weights are 0, so the quad follows that joint alone.
  spec.streams = {PositionStream({{0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}}),
                  ShortVectorStream(1, std::vector<Vec3f>(4, Vec3f(0, 1, 0))),
                  ShortVectorStream(2, std::vector<Vec3f>(4, Vec3f(1, 0, 0))),
                  ShortVectorStream(3, std::vector<Vec3f>(4, Vec3f(0, 0, 1))),
                  ByteQuadStream(4, std::vector<std::vector<uint8_t>>(4, {1, 0, 0, 0})),
                  ByteQuadStream(5, std::vector<std::vector<uint8_t>>(4, {255, 0, 0, 0}))};
  // Both triangles run so that their cross product points up: (0, 0, 2) x (2, 0, 2) = (0, 4, 0),
  // in agreement with the normals.
  spec.indices = {0, 1, 2, 0, 2, 3};
  spec.morphTargets = {
      {"lift", {0, 1, 2, 3}, {DeltaStream(0, std::vector<Vec3f>(4, Vec3f(0, 1.5f, 0)))}}};
  return spec;
}

TEST_F(VoxelFrameTest, MorphedAndSkinnedMeshesDrawTheirMovedVertices) {
  Load<MaterialResource>(MaterialResource::kType, "m/quad.json", R"({"shaders": {
    "AMBIENT": {"shader": "s/ambient.shader", "state": "s/opaque.state",
                "inputs": [{"name": "albedo", "default": [0.9, 0.6, 0.2, 1]}]},
    "SUN_FORWARD": {"shader": "s/sun_fwd.shader", "state": "s/add.state",
                    "inputs": [{"name": "albedo", "default": [0.9, 0.6, 0.2, 1]}]}}})");
  Resource* material = Modules::resMan().findResource(MaterialResource::kType, "m/quad.json");
  ResourceManager& resources = Modules::resMan();
  auto* geometry = static_cast<GeometryResource*>(resources.resolveResHandle(
      resources.addResource(GeometryResource::kType, "quad.geo", ResourceFlags::SkipLoader, true)));
  const std::string file = H3dgFile(LiftableQuad());
  ASSERT_TRUE(geometry->load(file.data(), static_cast<int32_t>(file.size())));
  // Adds a model with one mesh that spans the whole quad: six indices, and vertices 0 to 3 with
  // the last one included.
  const auto addModel = [&](const Vec3f& trans) {
    ModelNodeTpl tpl("quad", geometry);
    tpl.trans = trans;
    auto* model = static_cast<ModelNode*>(Add(ModelNode::factoryFunc(tpl), scene().getRoot()));
    MeshNodeTpl mesh("quad", CountedResourceRef<>(material));
    mesh.batchCount = 6;
    mesh.vertREnd = 3;
    Add(MeshNode::factoryFunc(mesh), *model);
    return model;
  };
  ModelNode* morphed = addModel(Vec3f(-3, 0, 0));
  // Fails if the target's name is not found, in which case the quad would be drawn flat and the
  // image check would not tell why.
  ASSERT_TRUE(morphed->setMorphWeight("lift", 1.0f));
  ModelNode* skinned = addModel(Vec3f(1, 0, 0));
  skinned->setParamI(ModelNodeParams::SWSkinningI, 1);
  // Both joints hang directly from the model, so the second one's offset is not added to the
  // root's.
  Add(JointNode::factoryFunc(JointNodeTpl("root", 0)), *skinned);
  JointNodeTpl moved("moved", 1);
  moved.trans = Vec3f(0, 0.5f, -1);
  Add(JointNode::factoryFunc(moved), *skinned);
  cameraNode = &frame->camera(Vec3f(0, 6, 6), Vec3f(0, 0.5f, 0.5f));
  Sun();
  const Image image = Render();

  std::vector<RasterTriangle> triangles;
  const Vec3f quad[4] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}};
  // Where each quad must end up. The morphed one is the model at (-3, 0, 0) plus the lift of 1.5;
  // the skinned one is the model at (1, 0, 0) plus the joint's (0, 0.5, -1).
  const Vec3f offsets[2] = {Vec3f(-3, 1.5f, 0), Vec3f(1, 0.5f, -1)};
  for (int m = 0; m < 2; ++m)
    for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
      RasterTriangle t;
      for (int k = 0; k < 3; ++k) t.p[k] = quad[tri[k]] + offsets[m];
      // Repeats the default albedo that the material text gives to both of its passes.
      t.albedo = Vec3f(0.9f, 0.6f, 0.2f);
      t.object = m;
      triangles.push_back(t);
    }
  RasterLight sun;
  sun.kind = RasterLight::Directional;
  sun.position = Vec3f(0, 50, 0);
  sun.direction = kSunDirection.normalized();
  sun.colour = kSunColour;
  sun.radius = 1000.0f;
  const Matrix4f viewProj = cameraNode->getProjMat() * cameraNode->getViewMat();
  const RasterFrame expected = Rasterise(triangles, viewProj, FrameScene::kSize, FrameScene::kSize,
                                         Vec3f(0.2f, 0.2f, 0.2f), {sun}, kClear);
  EXPECT_TRUE(MatchesOffEdges(image, expected, kTolerance, "morphed_and_skinned"));
}

}  // namespace
}  // namespace Kiln3D::testing
