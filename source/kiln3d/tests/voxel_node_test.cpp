/*
 * Tests voxel model, mesh and joint nodes on a recorded engine: parameters, bounding boxes,
 * attachment rules, queue filing, draw records and ray hits. The fixture builds small node trees
 * from generated geometry, and a test then calls Update before it reads boxes, matrices or render
 * keys, as these follow from the scene update. Several tests rely on the model taking up new
 * joints and scale only when another mesh is attached, so the order of Joint, Mesh and Update
 * calls matters. Expected positions are worked out by hand from unit-sized boxes, which keeps each
 * number traceable.
 */
#include "kiln3d/voxel_mesh_node.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kiln3d/attribute_map.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/model_node.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/tests/scene_fixture.h"
#include "kiln3d/tests/voxel_content.h"
#include "kiln3d/voxel_model_node.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D::testing {
namespace {

namespace VP = VoxelModelNodeParams;

void ExpectBox(const BoundingBox& box, const Vec3f& min, const Vec3f& max) {
  EXPECT_NEAR(box.min.x, min.x, 1e-5);
  EXPECT_NEAR(box.min.y, min.y, 1e-5);
  EXPECT_NEAR(box.min.z, min.z, 1e-5);
  EXPECT_NEAR(box.max.x, max.x, 1e-5);
  EXPECT_NEAR(box.max.y, max.y, 1e-5);
  EXPECT_NEAR(box.max.z, max.z, 1e-5);
}

// The default tolerance is wider than that of ExpectBox, to leave room for rounding in ray hits,
// yet far below the offsets of 0.01 and 0.05 that the ray tests look for.
void ExpectNear(const Vec3f& v, const Vec3f& expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(v.x, expected.x, tolerance);
  EXPECT_NEAR(v.y, expected.y, tolerance);
  EXPECT_NEAR(v.z, expected.z, tolerance);
}

// One quad at height y over [0, 2] x [0, 2], facing up.
VoxelMeshData FlatQuad(float y) {
  // The quad has no height at all, which is what makes it useful for checking how a flat model is
  // boxed.
  VoxelMeshData data;
  for (const Vec3f& p : {Vec3f(0, y, 0), Vec3f(0, y, 2), Vec3f(2, y, 2), Vec3f(2, y, 0)}) {
    VoxelVertex v;
    v.pos = p;
    v.normal = Vec3f(0, 1, 0);
    data.vertices.push_back(v);
  }
  // Both triangles wind so that their edges' cross product points to +y, in agreement with the
  // stored normal: (0, 0, 2) x (2, 0, 2) = (0, 4, 0).
  data.indices = {0, 1, 2, 0, 2, 3};
  return data;
}

// Holds one shared material and makes nodes in scene 0. The helpers return null when the scene
// refuses a node, so tests can check both accepted and rejected parents.
class VoxelNodeTest : public RecordedEngineTest {
 protected:
  VoxelNodeTest() {
    material_ = new TestMaterial("m/voxel");
    Modules::resMan().addNonExistingResource(material_, false);
    // Each material is reported as belonging to context 0. That is where the refiling test later
    // looks for the mesh.
    scene().renderQueues().setContextIdsOf([](Resource&) { return std::vector<uint8_t>{0}; });
  }

  Scene& scene() { return *Modules::sceneMan().getScene(0); }
  SceneNode& Root() { return scene().getRoot(); }
  // A zero handle means the node was not accepted under this parent. It becomes null here, and the
  // static_casts in the helpers below pass that null on unchanged.
  SceneNode* Add(SceneNode* node, SceneNode& parent) {
    const NodeHandle handle = Modules::sceneMan().addNode(node, parent);
    return handle ? Modules::sceneMan().resolveNodeHandle(handle) : nullptr;
  }
  VoxelModelNode* Model(SceneNode& parent, const Vec3f& trans = Vec3f()) {
    VoxelModelNodeTpl tpl("model");
    tpl.trans = trans;
    return static_cast<VoxelModelNode*>(Add(VoxelModelNode::factoryFunc(tpl), parent));
  }
  // Instancing is off by default, so a mesh is filed among the singular surfaces unless a test
  // asks otherwise.
  VoxelMeshNode* Mesh(SceneNode& parent, VoxelGeometryResource* geometry, bool noInstancing = true,
                      const Vec3f& trans = Vec3f()) {
    VoxelMeshNodeTpl tpl("mesh", CountedResourceRef<>(material_), geometry, noInstancing, false);
    tpl.trans = trans;
    return static_cast<VoxelMeshNode*>(Add(VoxelMeshNode::factoryFunc(tpl), parent));
  }
  // The index is the bone whose matrix this joint drives. The template needs the voxel joint type
  // stated, as JointNodeTpl also serves ordinary joints.
  VoxelJointNode* Joint(SceneNode& parent, uint32_t index, const Vec3f& trans) {
    JointNodeTpl tpl("bone", index, SceneNodeTypes::VoxelJointNode);
    tpl.trans = trans;
    return static_cast<VoxelJointNode*>(Add(VoxelJointNode::factoryFunc(tpl), parent));
  }
  // Each entry of levels is one detail level, starting with level 0. The counter gives every
  // geometry of a test its own resource name, so that two calls never meet under one name.
  VoxelGeometryResource* Geometry(const std::vector<VoxelMeshData>& levels) {
    return AddVoxelGeometry("vgeo" + std::to_string(count_++), levels);
  }
  void Update() { scene().updateNodes(); }

  TestMaterial* material_ = nullptr;
  int count_ = 0;
};

TEST_F(VoxelNodeTest, ModelParametersStoreWhatTheyAreGivenAndReportTheRest) {
  VoxelModelNode* model = Model(Root());
  ASSERT_NE(model, nullptr);
  const float defaults[] = {400.0f, FLT_MAX, 700.0f, FLT_MAX};
  // The loop relies on the four distance parameters having consecutive ids.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(model->getParamF(VP::LodDist1F + i, 0), defaults[i]);
  model->setParamF(203, 0, 250.0f);
  EXPECT_EQ(model->getParamF(203, 0), 250.0f);

  // The value 7 shows that the flag is not limited to 1.
  model->setParamI(VP::NearerBiasI, 7);
  model->setParamI(VP::BoxRayTestI, 1);
  model->setParamF(VP::PolygonOffsetF, 0, -0.05f);
  model->setParamF(VP::PolygonOffsetF, 1, -4.0f);
  // Only components 0 and 1 are read back below. Writing component 2 must leave both alone and
  // raise no error.
  model->setParamF(VP::PolygonOffsetF, 2, 9.0f);
  EXPECT_TRUE(model->hasNearerBias());
  EXPECT_TRUE(model->useBoxRayTest());
  EXPECT_EQ(model->getPolygonOffset()[0], -0.05f);
  EXPECT_EQ(model->getPolygonOffset()[1], -4.0f);
  EXPECT_FALSE(Modules::getError());

  // Set-only parameters are not answered.
  EXPECT_EQ(model->getParamI(VP::NearerBiasI), std::numeric_limits<int32_t>::min());
  EXPECT_TRUE(Modules::getError());
  // A float getter signals an unanswered parameter with NaN, where the integer getter uses the
  // smallest int32. NaN compares unequal to itself, hence isnan.
  EXPECT_TRUE(std::isnan(model->getParamF(VP::ModelScaleF, 0)));
  EXPECT_TRUE(Modules::getError());
  // Writing a float parameter through the integer setter is an error too, not a conversion.
  model->setParamI(VP::ModelScaleF, 1);
  EXPECT_TRUE(Modules::getError());

  XmlDocument doc;
  // Only the second and fourth distances are given, so the first and third must keep their
  // defaults of 400 and 700. The fourth may be smaller than the second: the parser does not sort
  // or reject them.
  const std::string xml = R"(<VoxelModel lodDist2="12.5" lodDist4="3"/>)";
  doc.parse(xml.data(), static_cast<int32_t>(xml.size()));
  std::unique_ptr<SceneNodeTpl> tpl(VoxelModelNode::parsingFunc(AttributeMap(doc.root())));
  ASSERT_NE(tpl, nullptr);
  const auto& parsed = static_cast<const VoxelModelNodeTpl&>(*tpl);
  EXPECT_EQ(parsed.lodDists[0], 400.0f);
  EXPECT_EQ(parsed.lodDists[1], 12.5f);
  EXPECT_EQ(parsed.lodDists[2], 700.0f);
  EXPECT_EQ(parsed.lodDists[3], 3.0f);
  EXPECT_EQ(VoxelMeshNode::parsingFunc(AttributeMap(doc.root())), nullptr);
}

TEST_F(VoxelNodeTest, MeshBoxesComeFromBoneBoxesPosedByJointsAndPlacedByTheModel) {
  VoxelModelNode* model = Model(Root(), Vec3f(10, 0, 0));
  VoxelMeshNode* mesh = Mesh(*model, Geometry({MeshBox(0, 0, 0, 2, 3, 1, QubicleWord(255, 0, 0))}));
  ASSERT_NE(mesh, nullptr);
  Update();
  ExpectBox(mesh->getLocalAABB(), Vec3f(0, 0, 0), Vec3f(2, 3, 1));
  // The local box stays in model space. The model's translation of 10 along x shows up only in the
  // world box.
  ExpectBox(mesh->getBBox(), Vec3f(10, 0, 0), Vec3f(12, 3, 1));
  ExpectBox(model->getBBox(), Vec3f(10, 0, 0), Vec3f(12, 3, 1));
  // Without joints the matrix list stays empty instead of holding an identity matrix.
  EXPECT_TRUE(model->getBoneMatrices().empty());
  // The mesh was filed where its box lies.
  EXPECT_NE(mesh->_gridId, GridClass::None);

  // A joint alone changes nothing; the next mesh attach picks it up.
  Joint(*model, 0, Vec3f(0, 5, 0));
  Update();
  ExpectBox(mesh->getLocalAABB(), Vec3f(0, 0, 0), Vec3f(2, 3, 1));
  VoxelMeshNode* second =
      Mesh(*model, Geometry({MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(0, 255, 0))}));
  Update();
  ASSERT_EQ(model->getBoneMatrices().size(), 1u);
  EXPECT_EQ(model->getBoneMatrices()[0], Matrix4f::translation(0, 5, 0));
  // Both meshes get the extent of the whole posed model.
  for (const VoxelMeshNode* m : {mesh, second}) {
    // The joint drives bone 0, to which both boxes belong. Their union reaches from 0 to 3 in y
    // and is lifted by 5, giving 5 to 8. The second mesh is only a unit cube but reports the same
    // box as the first.
    ExpectBox(m->getLocalAABB(), Vec3f(0, 5, 0), Vec3f(2, 8, 1));
    ExpectBox(m->getBBox(), Vec3f(10, 5, 0), Vec3f(12, 8, 1));
  }
}

TEST_F(VoxelNodeTest, SeparateMeshesShareOneLocalBoxAndAFlatModelGetsThickness) {
  VoxelModelNode* model = Model(Root());
  VoxelMeshNode* low = Mesh(*model, Geometry({FlatQuad(1.0f)}));
  Update();
  // The quad lies at y = 1 with zero height, so the upper bound is raised by 0.01 to 1.01.
  ExpectBox(low->getLocalAABB(), Vec3f(0, 1, 0), Vec3f(2, 1.01f, 2));

  VoxelMeshNode* high = Mesh(*model, Geometry({MeshBox(4, 4, 4, 5, 6, 5, QubicleWord(9, 9, 9))}));
  Update();
  for (const VoxelMeshNode* m : {low, high})
    ExpectBox(m->getLocalAABB(), Vec3f(0, 1, 0), Vec3f(5, 6, 5));
  // The union of the quad at y = 1 and the box up to y = 6 already has height, so no thickness is
  // added.
  ExpectBox(model->getBBox(), Vec3f(0, 1, 0), Vec3f(5, 6, 5));

  // Detaching a mesh rebuilds the lists without it.
  scene().removeNode(*high);
  Update();
  ASSERT_EQ(model->getMeshList().size(), 1u);
  // The shared box shrinks back to the quad, including its added thickness, so nothing of the
  // removed mesh is left in it.
  ExpectBox(low->getLocalAABB(), Vec3f(0, 1, 0), Vec3f(2, 1.01f, 2));
}

TEST_F(VoxelNodeTest, ModelScaleReachesTheKeyAtOnceAndTheBoneBoxesAtTheNextAttach) {
  VoxelModelNode* model = Model(Root());
  VoxelMeshNode* mesh = Mesh(*model, Geometry({MeshBox(0, 0, 0, 2, 2, 2, QubicleWord(1, 2, 3))}));
  Update();
  EXPECT_EQ(mesh->_renderKey.modelScale, 1.0f);
  model->setParamF(VP::ModelScaleF, 0, 0.5f);
  // The setter has to mark the model dirty, or the following update could pass it by and leave the
  // old scale in the mesh's key.
  EXPECT_NE(model->_dirtyState, 0);
  Update();
  EXPECT_EQ(model->getModelScale(), 0.5f);
  EXPECT_EQ(mesh->_renderKey.modelScale, 0.5f);
  // The box still has size 2 because the bone boxes were built at scale 1 and no mesh has been
  // attached since.
  ExpectBox(mesh->getLocalAABB(), Vec3f(0, 0, 0), Vec3f(2, 2, 2));
  Mesh(*model, Geometry({MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(1, 2, 3))}));
  Update();
  // Attaching the second mesh rebuilt the bone boxes at scale 0.5. The first cube now spans 2 *
  // 0.5 = 1, and the second, spanning 0.5, lies inside it.
  ExpectBox(mesh->getLocalAABB(), Vec3f(0, 0, 0), Vec3f(1, 1, 1));
}

TEST_F(VoxelNodeTest, MeshesAttachOnlyWhereAVoxelModelIsAbove) {
  VoxelGeometryResource* geometry = Geometry({MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(5, 5, 5))});
  VoxelModelNode* model = Model(Root());
  VoxelMeshNode* underModel = Mesh(*model, geometry);
  ASSERT_NE(underModel, nullptr);
  // A mesh is a valid parent for another mesh as long as a voxel model is above them.
  EXPECT_NE(Mesh(*underModel, geometry), nullptr);

  // A joint of an ordinary model below the voxel model passes; the same
  // joint without a voxel model above does not.
  ModelNode* inside =
      static_cast<ModelNode*>(Add(ModelNode::factoryFunc(ModelNodeTpl("m", nullptr)), *model));
  JointNode* joint =
      static_cast<JointNode*>(Add(JointNode::factoryFunc(JointNodeTpl("j", 0)), *inside));
  ASSERT_NE(joint, nullptr);
  VoxelMeshNode* underJoint = Mesh(*joint, geometry);
  ASSERT_NE(underJoint, nullptr);
  // The search for the model climbs past the joint and the ordinary model to the voxel model at
  // the top.
  EXPECT_EQ(underJoint->getModel(), model);

  ModelNode* outside =
      static_cast<ModelNode*>(Add(ModelNode::factoryFunc(ModelNodeTpl("m", nullptr)), Root()));
  JointNode* lone =
      static_cast<JointNode*>(Add(JointNode::factoryFunc(JointNodeTpl("j", 0)), *outside));
  EXPECT_EQ(Mesh(*lone, geometry), nullptr);
  EXPECT_EQ(Mesh(Root(), geometry), nullptr);
  // A group is refused even directly below a voxel model. The type of the parent counts, not just
  // the presence of a model further up.
  SceneNode* group = Add(GroupNode::factoryFunc(GroupNodeTpl("g")), *model);
  EXPECT_EQ(Mesh(*group, geometry), nullptr);
}

TEST_F(VoxelNodeTest, NoInstancingParameterRefilesTheMesh) {
  VoxelModelNode* model = Model(Root());
  VoxelMeshNode* mesh = Mesh(*model, Geometry({MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(5, 5, 5))}));
  Update();
  // Looks the mesh up by its current grid id and render key in one of the two surface maps of
  // context 0. A missing context or grid also answers false, so a false result means something
  // only beside a true one for the other map.
  const auto filed = [&](bool instanced) {
    ContextSurfaces* context = scene().renderQueues().findContext(0);
    if (!context) return false;
    const auto grid = context->find(mesh->_gridId);
    if (grid == context->end()) return false;
    return instanced ? grid->second.instanceSurfaces.count(mesh->_renderKey) == 1
                     : grid->second.singularSurfaces.count(mesh->_renderKey) == 1;
  };
  EXPECT_EQ(mesh->getParamI(VoxelMeshNodeParams::NoInstancingI), 1);
  EXPECT_TRUE(filed(false));
  // No Update follows: setting the parameter must itself move the mesh from the singular to the
  // instanced surfaces and change its batch mode.
  mesh->setParamI(VoxelMeshNodeParams::NoInstancingI, 0);
  EXPECT_EQ(mesh->getParamI(VoxelMeshNodeParams::NoInstancingI), 0);
  EXPECT_EQ(mesh->_batchMode, BatchMode::Instances);
  EXPECT_TRUE(filed(true));
  EXPECT_FALSE(filed(false));
  // Any nonzero value such as 3 counts as true and moves the mesh back.
  mesh->setParamI(VoxelMeshNodeParams::NoInstancingI, 3);
  EXPECT_TRUE(filed(false));
}

TEST_F(VoxelNodeTest, DrawRecordsTakeLevelSlotsBonesAndInstanceMatrices) {
  const VoxelMeshData one = MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(5, 5, 5));
  const VoxelMeshData two = MeshBox(0, 0, 0, 2, 1, 1, QubicleWord(5, 5, 5));
  VoxelModelNode* model = Model(Root());
  VoxelMeshNode* single = Mesh(*model, Geometry({one}));
  VoxelMeshNode* levels = Mesh(*model, Geometry({two, one}));
  Update();

  DrawRecord record;
  VoxelMeshNode::describeDraw(*single, 0, RenderUpdate::Everything, record);
  EXPECT_EQ(record.indexFormat, GL_UNSIGNED_INT);
  EXPECT_EQ(record.streamCount, 1);
  EXPECT_EQ(record.streams[0].stride, 44);
  // Geometry with a single level fills both level slots with the same range. The 36 indices are 6
  // faces of 2 triangles with 3 corners each, and lastVertex is inclusive, hence the minus 1.
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(record.firstIndex[slot], 0);
    EXPECT_EQ(record.indexCount[slot], 36);
    EXPECT_EQ(record.lastVertex[slot], int32_t(one.vertices.size()) - 1);
  }
  ASSERT_EQ(record.uniformCount, 3);
  // The model has no joints, yet the bone uniform still supplies one matrix, equal to a
  // default-constructed one. Its 16 floats make the 64 bytes compared.
  EXPECT_EQ(record.uniforms[2].count, 1);
  EXPECT_EQ(std::memcmp(record.uniforms[2].data, Matrix4f().x, 64), 0);
  // The record points at the model's own scale member rather than at a copy, so it must not be
  // used after the model is gone.
  EXPECT_EQ(record.uniforms[1].data, &model->getModelScale());

  VoxelMeshNode::describeDraw(*levels, 0, RenderUpdate::Everything, record);
  EXPECT_EQ(record.firstIndex[0], 0);
  EXPECT_EQ(record.indexCount[0], int32_t(two.indices.size()));
  // Both levels share one index and one vertex buffer, with level 1 stored straight after level 0.
  // Its first index and first vertex are therefore the sizes of level 0.
  EXPECT_EQ(record.firstIndex[1], int32_t(two.indices.size()));
  EXPECT_EQ(record.indexCount[1], 36);
  EXPECT_EQ(record.firstVertex[1], int32_t(two.vertices.size()));

  Joint(*model, 2, Vec3f(0, 1, 0));
  // This mesh is attached only to make the model take up the new joint, as a joint alone does not
  // change the matrices.
  Mesh(*model, Geometry({one}));
  Update();
  VoxelMeshNode::describeDraw(*single, 0, RenderUpdate::Uniforms, record);
  // The only joint has index 2, so the array must run from 0 to 2: three matrices, with no joints
  // behind the first two.
  EXPECT_EQ(record.uniforms[2].count, 3);
  EXPECT_EQ(record.uniforms[2].data, model->getBoneMatrices().front().x);

  InstanceSurface surface;
  single->setTransform(Vec3f(1, 2, 3), Vec3f(), Vec3f(1, 1, 1));
  // The absolute matrix compared below is brought up to date by this call, not by setTransform
  // alone.
  Update();
  VoxelMeshNode::describeInstance(*single, 0, RenderUpdate::Everything, surface, 5);
  EXPECT_EQ(surface.instanceStride, 64);
  // Writing instance 5 must grow the array to six matrices of 16 floats, 96 in all. Its own matrix
  // starts at 5 * 16 = 80, and element 92 is the x translation, 1, as translation sits in elements
  // 12 to 14.
  ASSERT_EQ(surface.instanceData.size(), 96u);
  EXPECT_EQ(std::memcmp(&surface.instanceData[80], single->_absoluteMatrix.x, 64), 0);
  EXPECT_EQ(surface.instanceData[92], 1.0f);
  EXPECT_EQ(surface.uniformCount, 1);
  EXPECT_EQ(surface.vertexLayout, Modules::renderer().vertexLayouts().voxelModelInstanced);
}

// Level l holds a unit cube at x = 3 l, so a ray shows which level it met.
std::vector<VoxelMeshData> LevelCubes(int count) {
  std::vector<VoxelMeshData> levels;
  for (int l = 0; l < count; ++l)
    levels.push_back(MeshBox(3 * l, 0, 0, 3 * l + 1, 1, 1, QubicleWord(7, 7, 7)));
  return levels;
}

TEST_F(VoxelNodeTest, RaysTestTheSecondCoarsestLevelTheyHave) {
  struct Case {
    int levels;
    int tested;
  };
  // The tested level is the last one, but never beyond level 2: min(levels - 1, 2). With four
  // levels, level 3 is therefore passed over and level 2 is tested.
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4, 2}}) {
    SCOPED_TRACE(c.levels);
    VoxelModelNode* model = Model(Root());
    VoxelMeshNode* mesh = Mesh(*model, Geometry(LevelCubes(c.levels)));
    Update();
    for (int l = 0; l < c.levels; ++l) {
      Vec3f at, normal;
      // Starts as true, so the check below proves that a hit writes the flag rather than leaving
      // it as it was.
      bool bias = true;
      // The ray falls through the middle of this level's cube. For level 2 it starts at x = 6.5,
      // while the cube spans 6 to 7, and no other level's cube is touched.
      const Vec3f origin(3.0f * l + 0.5f, 5, 0.5f);
      const bool hit = mesh->checkIntersection(origin, Vec3f(0, -10, 0), at, normal, bias);
      EXPECT_EQ(hit, l == c.tested) << "level " << l;
      if (!hit) continue;
      ExpectNear(at, Vec3f(origin.x, 1, 0.5f));
      ExpectNear(normal, Vec3f(0, 1, 0));
      EXPECT_FALSE(bias);
    }
    scene().removeNode(*model);
  }
}

TEST_F(VoxelNodeTest, RaysMeetPlacedScaledAndPosedTrianglesInWorldSpace) {
  const VoxelMeshData cube = MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(7, 7, 7));
  Vec3f at, normal;
  bool bias = false;

  // Turned a quarter about y and moved: the cube's +x face looks along -z.
  VoxelModelNodeTpl tpl("turned");
  tpl.trans = Vec3f(10, 0, 0);
  tpl.rot = Vec3f(0, 90, 0);
  auto* turned = static_cast<VoxelModelNode*>(Add(VoxelModelNode::factoryFunc(tpl), Root()));
  VoxelMeshNode* mesh = Mesh(*turned, Geometry({cube}));
  turned->setParamF(VP::ModelScaleF, 0, 2.0f);
  Update();
  // Scaled by 2, then turned: x in [10, 12], z in [-2, 0].
  ASSERT_TRUE(mesh->checkIntersection(Vec3f(11, 1, -10), Vec3f(0, 0, 20), at, normal, bias));
  ExpectNear(at, Vec3f(11, 1, -2));
  ExpectNear(normal, Vec3f(0, 0, -1));
  // The segment ends a unit short of the cube.
  EXPECT_FALSE(mesh->checkIntersection(Vec3f(11, 1, -10), Vec3f(0, 0, 7), at, normal, bias));

  // Bone 1 follows joint 1 up by 5; bone 4 has no joint and stays.
  VoxelModelNode* posed = Model(Root(), Vec3f(0, 0, 20));
  Joint(*posed, 1, Vec3f(0, 5, 0));
  VoxelMeshData boned = MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(7, 7, 7), 1);
  const VoxelMeshData still = MeshBox(3, 0, 0, 4, 1, 1, QubicleWord(7, 7, 7), 4);
  // Taken before the second box is appended, this count is the offset that its indices need in the
  // merged vertex list. Without it they would point back into the first box.
  const auto base = static_cast<uint32_t>(boned.vertices.size());
  boned.vertices.insert(boned.vertices.end(), still.vertices.begin(), still.vertices.end());
  for (uint32_t i : still.indices) boned.indices.push_back(base + i);
  // The mesher shrinks bones by bone / 10000; positions as they came.
  VoxelMeshNode* skinned = Mesh(*posed, Geometry({boned}));
  Update();
  ASSERT_TRUE(
      skinned->checkIntersection(Vec3f(0.5f, 10, 20.5f), Vec3f(0, -20, 0), at, normal, bias));
  // Bone 1 shrinks the top from 1 to 0.9999, and the joint lifts it by 5 to 5.9999. Bone 4 below
  // shrinks to 0.9996 and stays there, as its index lies past the matrices that joint 1 calls for.
  EXPECT_NEAR(at.y, 5 + 1 * (1 - 1e-4f), 1e-4);
  ExpectNear(normal, Vec3f(0, 1, 0));
  ASSERT_TRUE(
      skinned->checkIntersection(Vec3f(3.5f, 10, 20.5f), Vec3f(0, -20, 0), at, normal, bias));
  EXPECT_NEAR(at.y, 1 * (1 - 4e-4f), 1e-4);
}

// Streams are written by callers unchecked: a triangle with a corner past
// the vertices is skipped, and a bone index no integer holds is no bone.
TEST_F(VoxelNodeTest, RaysSkipCornersPastTheVerticesAndTakeBadBonesForNone) {
  namespace G = VoxelGeometryElems;
  // The joint lifts bone 0 by 5, so a top of 6 means the vertices were posed, and a top of 1 means
  // the bone index was ignored. NaN and values beyond the int32 range, such as 3.0e9, cannot be
  // cast to int with a defined result in C++, so they have to be sorted out before the cast.
  const struct {
    const char* name;
    float bone;        // of every vertex
    bool cornersPast;  // in every triangle but the top face's
    float top;         // where a ray from above meets the cube
  } kCases[] = {
      {"bone 0", 0.0f, false, 6.0f},
      {"corners past the vertices", 0.0f, true, 6.0f},
      {"NaN bone", std::numeric_limits<float>::quiet_NaN(), false, 1.0f},
      {"huge bone", 3.0e9f, false, 1.0f},
      {"huge negative bone", -3.0e9f, false, 1.0f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    VoxelModelNode* model = Model(Root());
    Joint(*model, 0, Vec3f(0, 5, 0));
    VoxelGeometryResource* geometry = Geometry({MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(7, 7, 7))});
    const uint32_t vertexCount = geometry->getVertexCount();
    auto* vertices = static_cast<VoxelVertex*>(
        geometry->mapStream(G::VoxelGeometryElem, 0, G::VoxelVertexStream, false, true));
    // Every vertex is changed, so no triangle mixes posed and unposed corners. This happens before
    // the mesh is attached, which means the model first meets the geometry with these bone values.
    for (uint32_t v = 0; v < vertexCount; ++v) vertices[v].boneIndex = c.bone;
    geometry->unmapStream(0);
    auto* indices = static_cast<uint32_t*>(
        geometry->mapStream(G::VoxelGeometryElem, 0, G::VoxelIndexStream, false, true));
    // Just past the end and far past it, in turn.
    for (uint32_t i = 0; c.cornersPast && i + 3 <= geometry->getIndexCount(); i += 3) {
      uint32_t* corner = indices + i;
      const VoxelVertex* v = geometry->getVertices();
      // Triangles with all three corners at y = 1 form the top face. They stay intact so that the
      // ray still has something to hit at the expected height.
      if (v[corner[0]].pos.y == 1 && v[corner[1]].pos.y == 1 && v[corner[2]].pos.y == 1) continue;
      // The spoiled corner rotates through the three positions while the value alternates.
      // Triangle 0 gets 0xfffffff0 in corner 0, and triangle 1 gets vertexCount, the first invalid
      // index, in corner 1.
      corner[(i / 3) % 3] = (i / 3) % 2 ? vertexCount : 0xfffffff0u;
    }
    geometry->unmapStream(0);
    VoxelMeshNode* mesh = Mesh(*model, geometry);
    Update();
    Vec3f at, normal;
    bool bias = false;
    ASSERT_TRUE(mesh->checkIntersection(Vec3f(0.5f, 10, 0.5f), Vec3f(0, -20, 0), at, normal, bias));
    ExpectNear(at, Vec3f(0.5f, c.top, 0.5f));
    ExpectNear(normal, Vec3f(0, 1, 0));
    scene().removeNode(*model);
  }
}

TEST_F(VoxelNodeTest, BoxRayTestAnswersJustBeforeTheBoxAndCastsSeeTheBias) {
  VoxelModelNode* model = Model(Root(), Vec3f(20, 0, 20));
  VoxelMeshNode* mesh = Mesh(*model, Geometry({MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(7, 7, 7))}));
  Update();
  Vec3f at, normal;
  bool bias = false;

  model->setParamI(VP::BoxRayTestI, 1);
  // Past every triangle's edge, but through the box.
  ASSERT_TRUE(mesh->checkIntersection(Vec3f(20.999f, 1, 17), Vec3f(0, 0, 4), at, normal, bias));
  // The box begins at z = 20 and the hit is reported 0.05 before it, at 19.95. The normal points
  // up although the ray meets the side facing -z, so it does not describe the face that was hit.
  ExpectNear(at, Vec3f(20.999f, 1, 20 - 0.05f));
  ExpectNear(normal, Vec3f(0, 1, 0));
  EXPECT_FALSE(mesh->checkIntersection(Vec3f(22, 1, 17), Vec3f(0, 0, 4), at, normal, bias));
  // Back to testing triangles, so that the cast below measures its distance to the cube's top face
  // and not to the box.
  model->setParamI(VP::BoxRayTestI, 0);

  // A cast from the root goes through the spatial graph and lists the hit
  // 0.01 nearer.
  model->setParamI(VP::NearerBiasI, 1);
  ASSERT_EQ(scene().castRay(Root(), Vec3f(20.5f, 10, 20.5f), Vec3f(0, -20, 0), 1, 0), 1);
  CastRayResult result;
  ASSERT_TRUE(scene().getCastRayResult(0, result));
  EXPECT_EQ(result.node, mesh);
  // From y = 10 down to the top at y = 1 is 9, listed as 8.99 because of the bias. Only the
  // distance is changed: the intersection point below still lies at y = 1.
  EXPECT_NEAR(result.distance, 9.0f - 0.01f, 1e-4);
  ExpectNear(result.intersection, Vec3f(20.5f, 1, 20.5f));
}

}  // namespace
}  // namespace Kiln3D::testing
