/*
 * Builds small geometries in memory, hangs model, mesh and joint nodes under the root of scene 0
 * and checks what one scene update makes of them. Most tests follow the same path: change a node,
 * call Update(), then read node lists, boxes, matrices or vertices, since these are brought up to
 * date only there. Skinning and morphing write to a clone of the geometry, so several tests tell
 * the model's current geometry from the shared one it was made with. The two tests at the end
 * check ray and box arithmetic without an engine.
 */
#include "kiln3d/model_node.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/animation_resource.h"
#include "kiln3d/attribute_map.h"
#include "kiln3d/box_transform.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/mesh_node.h"
#include "kiln3d/ray_triangle.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D {
namespace {

using testing::H3dgSpec;
namespace M = ModelNodeParams;

// Four vertices on the x axis at 0, 1, 2 and 3; vertices 2 and 3 follow
// joint 1, the others joint 0.
H3dgSpec SkinnedSpec() {
  H3dgSpec spec;
  // The tests count on both joint matrices acting as identity: a joint's pose then moves its
  // vertices directly, with no bind offset to work out.
  spec.joints = {Matrix4f(), Matrix4f()};
  spec.vertexCount = 4;
  // Stream 0 holds positions, 1 normals, 4 joint indices and 5 joint weights. Weights are bytes
  // that add up to 255, so {255, 0, 0, 0} binds a vertex wholly to the first joint in its index
  // quad.
  spec.streams = {
      testing::PositionStream({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}),
      testing::ShortVectorStream(1, std::vector<Vec3f>(4, Vec3f(0, 1, 0))),
      testing::ByteQuadStream(4, {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}),
      testing::ByteQuadStream(5, {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}})};
  // Two batches of three indices: the one at index 0 uses vertices 0 to 2, the one at index 3 uses
  // vertices 1 to 3. The mesh ranges in the tests refer to these.
  spec.indices = {0, 1, 2, 1, 2, 3};
  return spec;
}

// Compares with a float tolerance because sums such as 10 + 0.01 need not come out bit for bit
// equal.
void ExpectBox(const BoundingBox& box, const Vec3f& min, const Vec3f& max) {
  EXPECT_FLOAT_EQ(box.min.x, min.x);
  EXPECT_FLOAT_EQ(box.min.y, min.y);
  EXPECT_FLOAT_EQ(box.min.z, min.z);
  EXPECT_FLOAT_EQ(box.max.x, max.x);
  EXPECT_FLOAT_EQ(box.max.y, max.y);
  EXPECT_FLOAT_EQ(box.max.z, max.z);
}

// Helpers that make a resource or node and put it in place in one call. Those that add nodes
// return null when the scene refuses the node, which some tests expect.
class ModelTest : public testing::RecordedEngineTest {
 protected:
  GeometryResource* Geometry(const H3dgSpec& spec) {
    // A fresh name per call gives each model a resource of its own; under a repeated name two
    // tests' models could end up sharing one.
    const std::string name = "geo" + std::to_string(count_++);
    const uint32_t handle = Modules::resMan().addResource(GeometryResource::kType, name,
                                                          ResourceFlags::SkipLoader, false);
    auto* geo = static_cast<GeometryResource*>(Modules::resMan().resolveResHandle(handle));
    const std::string file = testing::H3dgFile(spec);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(geo->load(file.data(), int32_t(file.size())));
    return geo;
  }
  SceneNode& Root() { return Modules::sceneMan().getScene(0)->getRoot(); }
  ModelNode* AddModel(GeometryResource* geo, bool softwareSkinning = false) {
    ModelNodeTpl tpl("model", geo);
    tpl.softwareSkinning = softwareSkinning;
    return static_cast<ModelNode*>(Add(ModelNode::factoryFunc(tpl), Root()));
  }
  // The vertex range includes its last vertex: 0 to 2 covers three vertices. Batch start and count
  // are measured in indices, not triangles.
  MeshNode* AddMesh(SceneNode& parent, const std::string& name, uint32_t batchStart,
                    uint32_t batchCount, uint32_t first, uint32_t last) {
    MeshNodeTpl tpl(name, {});
    tpl.batchStart = batchStart;
    tpl.batchCount = batchCount;
    tpl.vertRStart = first;
    tpl.vertREnd = last;
    return static_cast<MeshNode*>(Add(MeshNode::factoryFunc(tpl), parent));
  }
  JointNode* AddJoint(SceneNode& parent, const std::string& name, uint32_t index) {
    return static_cast<JointNode*>(Add(JointNode::factoryFunc(JointNodeTpl(name, index)), parent));
  }
  SceneNode* Add(SceneNode* node, SceneNode& parent) {
    // A zero handle means the parent does not accept this kind of node. Callers cast the result
    // without a check, which keeps null as null.
    const NodeHandle handle = Modules::sceneMan().addNode(node, parent);
    return handle ? Modules::sceneMan().resolveNodeHandle(handle) : nullptr;
  }
  static void Update() { Modules::sceneMan().getScene(0)->updateNodes(); }
  int count_ = 0;
};

TEST_F(ModelTest, SoftwareSkinningClonesTheGeometryAndFreesTheCloneWhenOff) {
  GeometryResource* shared = Geometry(SkinnedSpec());
  ModelNode* model = AddModel(shared);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getGeometryResource(), shared);
  EXPECT_EQ(model->getBaseGeometryResource(), nullptr);
  EXPECT_EQ(model->getParamI(M::GeoResI), int32_t(shared->getHandle()));
  EXPECT_EQ(model->getJointCount(), 2u);

  // Switching skinning on replaces the current geometry by a clone and keeps the shared one as the
  // base, so the geometry parameter now reports the clone's handle.
  model->setParamI(M::SWSkinningI, 1);
  GeometryResource* clone = model->getGeometryResource();
  ASSERT_NE(clone, shared);
  EXPECT_EQ(model->getBaseGeometryResource(), shared);
  EXPECT_EQ(model->getParamI(M::GeoResI), int32_t(clone->getHandle()));
  EXPECT_EQ(model->getParamI(M::SWSkinningI), 1);
  // The model's reference is the only one: no user holds the clone.
  EXPECT_EQ(clone->getUserRefCount(), 0u);
  EXPECT_EQ(clone->getRefCount(), 1u);
  const uint32_t cloneHandle = clone->getHandle();

  model->setParamI(M::SWSkinningI, 0);
  EXPECT_EQ(model->getGeometryResource(), shared);
  EXPECT_EQ(model->getBaseGeometryResource(), nullptr);
  // Switching skinning off dropped the clone's last reference, so this sweep frees it and its
  // handle resolves to nothing. A reference left behind would keep the clone alive here.
  Modules::resMan().releaseUnusedResources();
  EXPECT_EQ(Modules::resMan().resolveResHandle(cloneHandle), nullptr);
}

TEST_F(ModelTest, GeometryParameterRefusesWhatIsNoGeometry) {
  GeometryResource* shared = Geometry(SkinnedSpec());
  ModelNode* model = AddModel(shared);
  // Tries a zero handle, a handle nobody was given and one requested under another resource type.
  // Each must raise the error flag and leave the old geometry in place.
  for (int32_t handle :
       {0, 12345,
        int32_t(Modules::resMan().addResource(GeometryResource::kType + 1, "anim", 256, false))}) {
    model->setParamI(M::GeoResI, handle);
    EXPECT_TRUE(Modules::getError()) << handle;
    EXPECT_EQ(model->getGeometryResource(), shared);
  }
  // The distance parameters are numbered in a row, so adding 2 reaches the third; the fourth must
  // keep its FLT_MAX. The last check also relies on getError() clearing the flag when read, as the
  // loop above has just raised it.
  model->setParamF(M::LodDist1F + 2, 0, 40.0f);
  EXPECT_EQ(model->getParamF(M::LodDist1F + 2, 0), 40.0f);
  EXPECT_EQ(model->getParamF(M::LodDist4F, 0), FLT_MAX);
  EXPECT_FALSE(Modules::getError());
}

// A triangle with one morph target that moves vertex 1 up and turns its
// normal, and one difference past the vertex count.
H3dgSpec MorphSpec() {
  H3dgSpec spec = testing::TriangleSpec();
  // Differences pair up with the index list by position: (0, 2, 0) belongs to vertex 1, while (5,
  // 5, 5) belongs to vertex 99 and must be skipped, as the triangle has three vertices. The second
  // target would lift vertex 0 by 7 along z, so a vertex 0 that stays put shows it was not
  // applied.
  spec.morphTargets = {{"raise",
                        {1, 99},
                        {testing::DeltaStream(0, {{0, 2, 0}, {5, 5, 5}}),
                         testing::DeltaStream(1, {{1, 0, -1}, {5, 5, 5}})}},
                       {"other", {0}, {testing::DeltaStream(0, {{0, 0, 7}})}}};
  return spec;
}

TEST_F(ModelTest, MorphWeightsMoveTheClonesVerticesAndKeepNormalsUnit) {
  GeometryResource* shared = Geometry(MorphSpec());
  ModelNode* model = AddModel(shared);
  GeometryResource* clone = model->getGeometryResource();
  ASSERT_NE(clone, shared);  // morph targets always clone
  ASSERT_EQ(model->getMorphers().size(), 2u);

  EXPECT_TRUE(model->setMorphWeight("raise", 0.5f));
  Update();
  // Half of (0, 2, 0) added to (1, 0, 0) gives (1, 1, 0).
  EXPECT_EQ(clone->getVertPosData()[1], Vec3f(1, 1, 0));
  EXPECT_EQ(clone->getVertPosData()[0], Vec3f(0, 0, 0));
  const Vec3f n = clone->getVertTanData()[1].normal;
  EXPECT_NEAR(n.length(), 1.0f, 1e-6);
  // Half of (1, 0, -1) added to the normal (0, 0, 1) gives (0.5, 0, 0.5), whose length is the
  // square root of 0.5. Dividing by it makes x about 0.707; without that step it would stay 0.5.
  EXPECT_NEAR(n.x, 0.5f / std::sqrt(0.5f), 1e-6);
  EXPECT_EQ(shared->getVertPosData()[1], Vec3f(1, 0, 0));  // the shared one stays

  // Negative weights count as set but are not applied.
  EXPECT_TRUE(model->setMorphWeight("", -0.5f));
  Update();
  // Back at the base position: each update starts from the unmorphed vertices, so offsets of
  // earlier updates do not pile up.
  EXPECT_EQ(clone->getVertPosData()[1], Vec3f(1, 0, 0));
  EXPECT_EQ(clone->getVertPosData()[0], Vec3f(0, 0, 0));
  EXPECT_FALSE(model->setMorphWeight("missing", 1.0f));

  ModelNode* plain = AddModel(Geometry(testing::TriangleSpec()));
  EXPECT_FALSE(plain->setMorphWeight("", 1.0f));
}

TEST_F(ModelTest, ListsOnlyUnbrokenChainsOfMeshesAndJoints) {
  ModelNode* model = AddModel(Geometry(SkinnedSpec()));
  MeshNode* direct = AddMesh(*model, "direct", 0, 3, 0, 2);
  SceneNode* group = Add(GroupNode::factoryFunc(GroupNodeTpl("group")), *model);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(AddMesh(*group, "hidden", 0, 3, 0, 2), nullptr);  // not below a model, mesh or joint
  JointNode* joint = AddJoint(*model, "joint", 1);
  MeshNode* underJoint = AddMesh(*joint, "underJoint", 3, 3, 1, 3);
  MeshNode* underMesh = AddMesh(*direct, "underMesh", 0, 3, 0, 1);
  // A mesh takes further meshes below it, but no joint.
  EXPECT_EQ(AddJoint(*direct, "refused", 0), nullptr);
  ASSERT_NE(underJoint, nullptr);
  ASSERT_NE(underMesh, nullptr);
  Update();
  // Depth first, children in the order they were added: underMesh follows its parent direct and
  // comes before the mesh below the joint.
  EXPECT_EQ(model->getMeshList(), (std::vector<MeshNode*>{direct, underMesh, underJoint}));
  EXPECT_EQ(model->getJointList(), (std::vector<JointNode*>{joint}));
  EXPECT_EQ(underJoint->getParentModel(), model);
  EXPECT_FALSE(model->isNodeListDirty());

  // A removed mesh leaves the lists at once, before any update.
  Modules::sceneMan().removeNode(*underMesh);
  EXPECT_TRUE(model->isNodeListDirty());
  // The whole list is emptied, not just the removed entry, so no pointer to the removed node can
  // be read from it. The surviving meshes return with the next update.
  EXPECT_TRUE(model->getMeshList().empty());
  Update();
  EXPECT_EQ(model->getMeshList(), (std::vector<MeshNode*>{direct, underJoint}));
}

TEST_F(ModelTest, MovedJointTakesItsMeshesToTheNewModel) {
  ModelNode* first = AddModel(Geometry(SkinnedSpec()));
  ModelNode* second = AddModel(Geometry(SkinnedSpec()));
  JointNode* joint = AddJoint(*first, "joint", 0);
  MeshNode* mesh = AddMesh(*joint, "mesh", 0, 3, 0, 2);
  Update();
  // Relocating the joint must hand the new model to the entire subtree; the mesh below it keeps a
  // model pointer of its own.
  ASSERT_TRUE(Modules::sceneMan().relocateNode(*joint, *second));
  EXPECT_EQ(joint->getParentModel(), second);
  EXPECT_EQ(mesh->getParentModel(), second);
  // The old model may go at once; nothing below the joint refers to it.
  Modules::sceneMan().removeNode(*first);
  // Column by column, so the translation sits in elements 12 to 14: a shift of 2 along x. Changing
  // the mesh after the first model is gone would expose a model pointer that still led there.
  const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
  mesh->setTransformMatrix(moved);
  Update();
  EXPECT_EQ(second->getMeshList(), (std::vector<MeshNode*>{mesh}));
  EXPECT_EQ(second->getJointList(), (std::vector<JointNode*>{joint}));
}

TEST_F(ModelTest, MeshBoxesCoverTheirVertexRange) {
  H3dgSpec spec = SkinnedSpec();
  // Without joints the boxes come from the vertices alone.
  spec.joints.clear();
  ModelNode* model = AddModel(Geometry(spec));
  MeshNode* wide = AddMesh(*model, "wide", 0, 6, 1, 3);
  MeshNode* point = AddMesh(*model, "point", 0, 3, 3, 3);
  // Vertices run from 0 to 3, so a range ending at 4 is invalid as a whole; the mesh gets a zero
  // box at the origin rather than one around vertices 2 and 3.
  MeshNode* outside = AddMesh(*model, "outside", 0, 3, 2, 4);
  wide->setTransform(Vec3f(0, 0, 10), Vec3f(), Vec3f(1, 1, 1));
  Update();
  // An axis without extent is widened by 0.01 at its upper end, here y and z; x already runs from
  // 1 to 3 and stays as it is.
  ExpectBox(wide->getLocalAABB(), {1, 0, 0}, {3, 0.01f, 0.01f});
  ExpectBox(wide->getBBox(), {1, 0, 10}, {3, 0.01f, 10.01f});
  ExpectBox(point->getLocalAABB(), {3, 0, 0}, {3.01f, 0.01f, 0.01f});
  EXPECT_EQ(outside->getLocalAABB(), BoundingBox(Vec3f(), Vec3f()));
  // The union of all three: the minimum comes from the zero box at the origin, the largest x from
  // point and the largest z from wide, which was moved by 10.
  ExpectBox(model->getBBox(), {0, 0, 0}, {3.01f, 0.01f, 10.01f});

  ModelNode* empty = AddModel(Geometry(spec));
  Update();
  // A model without meshes has an empty box, which differs from the zero box above that still
  // covers the origin.
  EXPECT_TRUE(empty->getBBox().isEmpty());
}

TEST_F(ModelTest, MovedJointSkinsItsVerticesAndWidensTheBoxes) {
  ModelNode* model = AddModel(Geometry(SkinnedSpec()), true);
  AddJoint(*model, "root", 0);
  JointNode* tip = AddJoint(*model, "tip", 1);
  MeshNode* mesh = AddMesh(*model, "mesh", 0, 6, 0, 3);
  // Vertex 2 goes from (2, 0, 0) to (0, 2, 0) by the turn and to (0, 7, 0) by the shift; vertex 3
  // ends at (0, 8, 0). The normal (0, 1, 0) only turns, to (-1, 0, 0).
  tip->setTransform(Vec3f(0, 5, 0), Vec3f(0, 0, 90), Vec3f(1, 1, 1));
  Update();
  GeometryResource* clone = model->getGeometryResource();
  ASSERT_NE(clone, model->getBaseGeometryResource());
  const Vec3f* p = clone->getVertPosData();
  EXPECT_EQ(p[0], Vec3f(0, 0, 0));
  EXPECT_EQ(p[1], Vec3f(1, 0, 0));
  // Turned a quarter about z, then raised by 5.
  EXPECT_NEAR(p[2].x, 0, 1e-6);
  EXPECT_NEAR(p[2].y, 7, 1e-6);
  EXPECT_NEAR(p[3].y, 8, 1e-6);
  EXPECT_NEAR(clone->getVertTanData()[3].normal.x, -1, 1e-6);
  // The skeleton box is the origin; the moved joint stretches the mesh box.
  EXPECT_FLOAT_EQ(mesh->getBBox().max.y, 0.01f + 5);
  // Each joint takes 12 floats, three rows of four, so joint 1 starts at 12. The fourth float of a
  // row is its translation: +3 is x and +7 is y.
  EXPECT_EQ(model->getSkinMatRows()[12 + 3], 0.0f);
  EXPECT_FLOAT_EQ(model->getSkinMatRows()[12 + 7], 5.0f);
}

TEST_F(ModelTest, JointIndicesPastTheSkeletonSkinNothing) {
  H3dgSpec spec = SkinnedSpec();
  // Vertex 1 names joint 9 and vertex 3 names joint 200, in a skeleton of two. Vertex 3 also gives
  // weight 127 to the valid joint 1.
  spec.streams[2] =
      testing::ByteQuadStream(4, {{0, 0, 0, 0}, {9, 0, 0, 0}, {1, 0, 0, 0}, {200, 1, 0, 0}});
  spec.streams[3] = testing::ByteQuadStream(
      5, {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {128, 127, 0, 0}});
  ModelNode* model = AddModel(Geometry(spec), true);
  JointNode* tip = AddJoint(*model, "tip", 1);
  AddJoint(*model, "beyond", 7);  // stores no skinning rows
  tip->setTransform(Vec3f(0, 5, 0), Vec3f(), Vec3f(1, 1, 1));
  Update();
  const Vec3f* p = model->getGeometryResource()->getVertPosData();
  // Bound to joints the skeleton lacks: left where they were.
  EXPECT_EQ(p[1], Vec3f(1, 0, 0));
  // One missing joint leaves the whole vertex alone. Had the valid share been applied, y would be
  // about 2.5, which is 127/255 of 5.
  EXPECT_EQ(p[3], Vec3f(3, 0, 0));
  EXPECT_EQ(p[2], Vec3f(2, 5, 0));
}

TEST_F(ModelTest, JointPosesChainThroughParentJoints) {
  ModelNode* model = AddModel(Geometry(SkinnedSpec()));
  JointNode* upper = AddJoint(*model, "upper", 0);
  JointNode* lower = AddJoint(*upper, "lower", 1);
  upper->setTransform(Vec3f(1, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  lower->setTransform(Vec3f(0, 2, 0), Vec3f(), Vec3f(1, 1, 1));
  Update();
  // The child's shift of (0, 2, 0) is added to the parent's (1, 0, 0), as neither joint turns or
  // scales.
  EXPECT_EQ(lower->getRelModelMatrix().getTrans(), Vec3f(1, 2, 0));
  EXPECT_EQ(lower->getParamI(JointNodeParams::JointIndexI), 1);
}

TEST_F(ModelTest, AnimationStagesDriveJointsUntilAnExplicitPose) {
  // The type has to be known to the manager before the resource of that type is added below.
  Modules::resMan().registerType(AnimationResource::kType, "Animation", nullptr, nullptr,
                                 AnimationResource::factoryFunc);
  testing::H3daSpec spec;
  spec.frameCount = 2;
  testing::H3daFrame a, b;
  b.translation = Vec3f(0, 3, 0);
  // The entity carries the joint node's name, which ties the track to it. Frame a is the default
  // pose and frame b lifts the joint by 3.
  spec.entities = {{"tip", false, {a, b}}};
  const std::string file = testing::H3daFile(spec);
  auto* anim = static_cast<AnimationResource*>(Modules::resMan().resolveResHandle(
      Modules::resMan().addResource(AnimationResource::kType, "walk", 256, false)));
  ASSERT_TRUE(anim->load(file.data(), int32_t(file.size())));

  ModelNode* model = AddModel(Geometry(SkinnedSpec()), true);
  JointNode* tip = AddJoint(*model, "tip", 1);
  EXPECT_TRUE(model->setupAnimStage(0, anim, 0, "", false));
  EXPECT_TRUE(model->setAnimParams(0, 1, 1));
  Update();
  EXPECT_EQ(tip->_relativeMatrix.getTrans(), Vec3f(0, 3, 0));
  EXPECT_EQ(model->getGeometryResource()->getVertPosData()[3], Vec3f(3, 3, 0));

  // The next frame: parameters first, then an explicit pose, which the
  // animation pass leaves as set once.
  EXPECT_TRUE(model->setAnimParams(0, 1, 1));
  tip->setTransform(Vec3f(0, 9, 0), Vec3f(), Vec3f(1, 1, 1));
  Update();
  EXPECT_EQ(tip->_relativeMatrix.getTrans(), Vec3f(0, 9, 0));
  EXPECT_EQ(model->getGeometryResource()->getVertPosData()[3], Vec3f(3, 9, 0));
  // The explicit pose held for one update only; setting the parameters again hands the joint back
  // to the animation, at 3 instead of 9.
  EXPECT_TRUE(model->setAnimParams(0, 1, 1));
  Update();
  EXPECT_EQ(tip->_relativeMatrix.getTrans(), Vec3f(0, 3, 0));
  EXPECT_EQ(model->getGeometryResource()->getVertPosData()[3], Vec3f(3, 3, 0));
  EXPECT_FALSE(model->setupAnimStage(16, anim, 0, "", false));
  EXPECT_TRUE(Modules::getError());
}

TEST_F(ModelTest, MeshParametersAndDrawRecordStayInsideTheGeometry) {
  ModelNode* model = AddModel(Geometry(SkinnedSpec()));
  MeshNode* mesh = AddMesh(*model, "mesh", 3, 3, 1, 3);
  // Starts inside the six indices but asks for 100 of them, and for vertices up to 50 of four. The
  // last block shows how its draw record is cut down.
  MeshNode* past = AddMesh(*model, "past", 4, 100, 2, 50);
  EXPECT_EQ(mesh->getParamI(MeshNodeParams::BatchStartI), 3);
  EXPECT_EQ(mesh->getParamI(MeshNodeParams::VertREndI), 3);
  mesh->setParamI(MeshNodeParams::LodLevelI, 2);
  EXPECT_EQ(mesh->getParamI(MeshNodeParams::LodLevelI), 2);
  EXPECT_FALSE(Modules::getError());
  // The batch start is fixed once the node exists: setting it raises the error flag and the old
  // value stays.
  mesh->setParamI(MeshNodeParams::BatchStartI, 0);
  EXPECT_TRUE(Modules::getError());
  EXPECT_EQ(mesh->getParamI(MeshNodeParams::BatchStartI), 3);

  GeometryResource* geo = model->getGeometryResource();
  DrawRecord record;
  MeshNode::describeDraw(*mesh, 0, RenderUpdate::Everything, record);
  EXPECT_EQ(record.node, mesh);
  EXPECT_EQ(record.indexFormat, GL_UNSIGNED_SHORT);
  // Device handles: the renderer resolves them to GL names when it binds.
  EXPECT_EQ(record.indexBuffer, geo->getIndexBuf());
  EXPECT_EQ(record.streamCount, 4);
  // Vertices in this buffer lie 28 bytes apart, and the stream begins 12 bytes into each.
  EXPECT_EQ(record.streams[2].buffer, int32_t(geo->getTanVBuf()));
  EXPECT_EQ(record.streams[2].stride, 28);
  EXPECT_EQ(record.streams[2].offset, 12);
  EXPECT_EQ(record.streams[3].stride, 48);
  // Slot 1 is checked as well as slot 0, because the record repeats the ranges in arrays and each
  // slot must be filled.
  EXPECT_EQ(record.firstIndex[1], 3);
  EXPECT_EQ(record.indexCount[0], 3);
  EXPECT_EQ(record.lastVertex[1], 3);
  EXPECT_EQ(record.uniformCount, 1);
  // The record points at the node's own matrix and holds no copy, so it is good only as long as
  // the node exists.
  EXPECT_EQ(record.uniforms[0].data, mesh->_absoluteMatrix.x);

  DrawRecord clamped;
  MeshNode::describeDraw(*past, 0, RenderUpdate::Geometry, clamped);
  EXPECT_EQ(clamped.firstIndex[0], 4);
  // Starting at 4 leaves indices 4 and 5, so the count drops from 100 to 2. The last vertex is cut
  // from 50 to 3 in the same way.
  EXPECT_EQ(clamped.indexCount[0], 2);  // six indices in all
  EXPECT_EQ(clamped.firstVertex[0], 2);
  EXPECT_EQ(clamped.lastVertex[0], 3);
}

TEST_F(ModelTest, ParseFunctionsReadTheirAttributes) {
  // The failing entries each lack a required attribute: vertREnd, jointIndex or geometry. Optional
  // ones may be left out, and the flag is also accepted in capitals.
  const struct {
    const char* xml;
    bool made;
  } cases[] = {
      {"<Mesh material=\"m\" batchStart=\"36\" batchCount=\"6\" vertRStart=\"0\" vertREnd=\"3\"/>",
       true},
      {"<Mesh material=\"m\" batchStart=\"36\" batchCount=\"6\" vertRStart=\"0\"/>", false},
      {"<Joint jointIndex=\"4\"/>", true},
      {"<Joint/>", false},
      {"<Model geometry=\"g\" softwareSkinning=\"TRUE\" lodDist2=\"12.5\"/>", true},
      {"<Model softwareSkinning=\"1\"/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlDocument doc;
    doc.parse(c.xml, int32_t(std::strlen(c.xml)));
    const AttributeMap element(doc.root());
    const std::string name = doc.root().name();
    // The parse functions return a bare pointer or null; the unique_ptr takes it over so that each
    // round frees its template.
    std::unique_ptr<SceneNodeTpl> tpl(name == "Mesh"    ? MeshNode::parsingFunc(element)
                                      : name == "Joint" ? JointNode::parsingFunc(element)
                                                        : ModelNode::parsingFunc(element));
    ASSERT_EQ(tpl != nullptr, c.made);
    if (!tpl) continue;
    // No loader is installed, so every named resource fails its load and
    // must still be the one the node uses.
    if (auto* mesh = dynamic_cast<MeshNodeTpl*>(tpl.get())) {
      EXPECT_EQ(mesh->batchStart, 36u);
      ASSERT_NE(mesh->material.get(), nullptr);
      EXPECT_EQ(mesh->material.get(), Modules::resMan().findResource(ResourceTypes::Material, "m"));
    }
    if (auto* joint = dynamic_cast<JointNodeTpl*>(tpl.get())) {
      EXPECT_EQ(joint->jointIndex, 4u);
    }
    if (auto* model = dynamic_cast<ModelNodeTpl*>(tpl.get())) {
      EXPECT_TRUE(model->softwareSkinning);
      // Attribute names count from 1 and the array from 0, so lodDist2 lands in entry 1. Distances
      // that are not given stay at FLT_MAX.
      EXPECT_EQ(model->lodDists[1], 12.5f);
      EXPECT_EQ(model->lodDists[0], FLT_MAX);
      ASSERT_NE(model->geoRes.get(), nullptr);
      EXPECT_EQ(model->geoRes.get(), Modules::resMan().findResource(GeometryResource::kType, "g"));
    }
  }
}

TEST(RayTriangle, HitsOnlyWithinTheSegment) {
  const Vec3f v0(0, 0, 0), v1(1, 0, 0), v2(0, 1, 0);
  struct Case {
    const char* name;
    Vec3f origin, dir;
    bool hit;
  };
  // The length of dir sets where the segment ends. From z = 1, a dir of -2 crosses the plane
  // halfway, while -0.5 stops at z = 0.5. The point (0.8, 0.8) lies beyond the slanted edge, where
  // x + y is 1, and both faces of the triangle count.
  const Case cases[] = {
      {"through", {0.2f, 0.2f, 1}, {0, 0, -2}, true},
      {"from below", {0.2f, 0.2f, -1}, {0, 0, 2}, true},
      {"too short", {0.2f, 0.2f, 1}, {0, 0, -0.5f}, false},
      {"pointing away", {0.2f, 0.2f, 1}, {0, 0, 2}, false},
      {"beside", {0.8f, 0.8f, 1}, {0, 0, -2}, false},
      {"parallel", {0.2f, 0.2f, 0}, {1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A start value far from the triangle, so that a hit point that was never written shows up.
    Vec3f hit(9, 9, 9);
    EXPECT_EQ(rayTriangleIntersection(c.origin, c.dir, v0, v1, v2, hit), c.hit);
    if (c.hit) {
      EXPECT_EQ(hit, Vec3f(0.2f, 0.2f, 0));
    }
  }
}

TEST(BoxTransform, TakesTheExtremesOfEachAxis) {
  const BoundingBox box(Vec3f(1, 2, 3), Vec3f(2, 4, 6));
  // The quarter turn maps (x, y) to (-y, x) and the shift adds 10 to x. So y from 2 to 4 becomes x
  // from 8 down to 6, and x from 1 to 2 becomes y.
  const Matrix4f turned = Matrix4f::fromTransform(Vec3f(10, 0, 0), Vec3f(0, 0, 90), Vec3f(1, 1, 1));
  const BoundingBox out = transformBox(box, turned);
  EXPECT_NEAR(out.min.x, 6, 1e-5);
  EXPECT_NEAR(out.max.x, 8, 1e-5);
  EXPECT_NEAR(out.min.y, 1, 1e-5);
  EXPECT_NEAR(out.max.y, 2, 1e-5);
  // Mirroring turns x from 1 to 2 into -1 to -2, so the ends have to swap to keep min below max.
  EXPECT_EQ(transformBox(box, Matrix4f::scaling(-1, 1, 1)),
            BoundingBox(Vec3f(-2, 2, 3), Vec3f(-1, 4, 6)));
  // An empty box must stay exactly the default one; moving its corners like those of a real box
  // could give it an extent.
  EXPECT_TRUE(transformBox(BoundingBox(), turned).isEmpty());
  EXPECT_EQ(transformBox(BoundingBox(), turned), BoundingBox());
}

}  // namespace
}  // namespace Kiln3D
