/*
 * Checks how a scene's batcher merges resting voxel meshes of one material and grid cell into a
 * super node, and how it takes them apart again when a member changes or goes. The tests place
 * meshes with AddMesh(), move a hand-driven clock with Later(), and then look at the super node
 * count and at two flags on each mesh. Two waits of 5 s shape the numbers: a mesh must have kept
 * still that long, and a cell is not visited again sooner. The engine runs on a recorded driver,
 * so geometry is compared through the resources and not through pixels.
 */
#include "kiln3d/render_batcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/config.h"
#include "kiln3d/grid_spatial_graph.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/tests/scene_fixture.h"
#include "kiln3d/tests/voxel_content.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"

namespace Kiln3D::testing {
namespace {

class RenderBatcherTest : public RecordedEngineTest {
 protected:
  RenderBatcherTest() {
    for (const char* name : {"m/a", "m/b"}) {
      auto* material = new TestMaterial(name);
      Modules::resMan().addNonExistingResource(material, false);
      materials_.push_back(material);
    }
    scene().renderQueues().setContextIdsOf([](Resource&) { return std::vector<uint8_t>{0}; });
    // Starts at the scene's own clock so that it can be compared with the nodes' change times.
    // From here on it moves only when a test adds to it.
    now_ = sceneClockMs();
    batcher().setClock([this] { return now_; });
    cube_ = AddVoxelGeometry("cube", {MeshBox(0, 0, 0, 1, 1, 1, QubicleWord(200, 10, 10))});
  }

  Scene& scene(int32_t id = 0) { return *Modules::sceneMan().getScene(id); }
  RenderBatcher& batcher() { return scene().renderBatcher(); }
  // A voxel model at trans with one singular mesh of the cube.
  VoxelMeshNode* AddMesh(const Vec3f& trans, Resource* material = nullptr, bool instanced = false,
                         int32_t sceneId = 0) {
    // Each mesh gets a model of its own, so a test can move or remove one without touching the
    // others. The scene is updated before returning, which brings the mesh's position and grid
    // cell up to date.
    VoxelModelNodeTpl modelTpl("model");
    modelTpl.trans = trans;
    SceneManager& scenes = Modules::sceneMan();
    auto* model = static_cast<VoxelModelNode*>(scenes.resolveNodeHandle(
        scenes.addNode(VoxelModelNode::factoryFunc(modelTpl), scene(sceneId).getRoot())));
    VoxelMeshNodeTpl tpl("mesh", CountedResourceRef<>(material ? material : materials_[0]), cube_,
                         !instanced, false);
    auto* mesh = static_cast<VoxelMeshNode*>(
        scenes.resolveNodeHandle(scenes.addNode(VoxelMeshNode::factoryFunc(tpl), *model)));
    scene(sceneId).updateNodes();
    return mesh;
  }
  // Time passes and the frame ends.
  void Later(uint64_t ms) {
    // The first update applies pending moves and removals, so that the batcher sees the current
    // state. The second one takes in the super nodes it has just made; without it their matrices
    // and flags could not be checked.
    now_ += ms;
    scene().updateNodes();
    batcher().batchCells();
    scene().updateNodes();
  }
  // Merged() and Filed() need both flags in opposite states. A mesh that is neither excluded nor
  // registered fails both, so one is not simply the negation of the other.
  static bool Merged(const SceneNode* node) {
    return node->_batchExcluded && !node->_batchRegistered;
  }
  static bool Filed(const SceneNode* node) {
    return !node->_batchExcluded && node->_batchRegistered;
  }
  const VoxelMeshNode* SuperMesh(const SceneNode* superNode) {
    EXPECT_EQ(superNode->getChildren().size(), 1u);
    return static_cast<const VoxelMeshNode*>(superNode->getChildren().front());
  }

  std::vector<Resource*> materials_;
  VoxelGeometryResource* cube_ = nullptr;
  uint64_t now_ = 0;
};

TEST_F(RenderBatcherTest, StaticMeshesOfOneMaterialBecomeOneSuperNode) {
  VoxelMeshNode* a = AddMesh(Vec3f(1, 0, 1));
  VoxelMeshNode* b = AddMesh(Vec3f(5, 0, 1));
  VoxelMeshNode* other = AddMesh(Vec3f(9, 0, 1), materials_[1]);
  ASSERT_TRUE(a && b && other);
  // Visited before the meshes kept still for 5 s: the cell waits 5 s more.
  Later(4000);
  EXPECT_EQ(batcher().superNodeCount(), 0u);
  Later(2000);
  EXPECT_EQ(batcher().superNodeCount(), 0u);
  // The first visit was at 4 s and found the meshes too young. At 6 s they were old enough, but
  // the cell was not due. 4 + 2 + 3 = 9 s is exactly 5 s after that visit, so the merge happens
  // now.
  Later(3000);
  ASSERT_EQ(batcher().superNodeCount(), 1u);
  SceneNode* superNode = batcher().superNodeOf(*a);
  ASSERT_NE(superNode, nullptr);
  EXPECT_EQ(batcher().superNodeOf(*b), superNode);
  EXPECT_EQ(batcher().superNodeOf(*other), nullptr);
  EXPECT_TRUE(Merged(a));
  EXPECT_TRUE(Merged(b));
  // Alone with its material: drawn as before.
  EXPECT_TRUE(Filed(other));

  // rfind() with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(superNode->getName().rfind("supervgr", 0), 0u);
  EXPECT_EQ(superNode->getParent()->getName(), "superNodeParent");
  const VoxelMeshNode* merged = SuperMesh(superNode);
  EXPECT_EQ(merged->getName(), superNode->getName());
  // The merged mesh must not be merged again itself, and it must stay out of ray queries, or a ray
  // would meet it as well as the originals.
  EXPECT_TRUE(merged->noBatching());
  EXPECT_TRUE(merged->_effectiveFlags & SceneNodeFlags::NoRayQuery);
  EXPECT_TRUE(Filed(merged));
  EXPECT_EQ(merged->_material.get(), materials_[0]);
  const VoxelGeometryResource* geometry = merged->getGeometry();
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->getLodCount(), 1);
  EXPECT_EQ(geometry->getIndexCount(), 2 * cube_->getIndexCount());
  EXPECT_EQ(geometry->getVertexCount(), 2 * cube_->getVertexCount());
  EXPECT_EQ(Modules::resMan().findResource(VoxelGeometryResource::kType, superNode->getName()),
            geometry);
  // The second mesh's indices name its own copy of the vertices.
  EXPECT_EQ(geometry->getIndices()[cube_->getIndexCount()],
            cube_->getIndices()[0] + cube_->getVertexCount());

  // Rays still meet the meshes themselves, never the super node.
  ASSERT_EQ(scene().castRay(scene().getRoot(), Vec3f(1.5f, 10, 1.5f), Vec3f(0, -20, 0), 5, 0), 1);
  // The ray falls 20 units from y = 10 at x = 1.5 and z = 1.5, through the cube placed at (1, 0,
  // 1). The single hit counted above shows that the merged copy in the same place was not met.
  CastRayResult hit;
  ASSERT_TRUE(scene().getCastRayResult(0, hit));
  EXPECT_EQ(hit.node, a);
}

TEST_F(RenderBatcherTest, SkinnedInstancedSpanningAndOtherScenesStayApart) {
  // A model with a joint.
  VoxelMeshNode* jointed[2] = {AddMesh(Vec3f(1, 0, 1)), AddMesh(Vec3f(3, 0, 1))};
  for (VoxelMeshNode* mesh : jointed) {
    Modules::sceneMan().addNode(
        VoxelJointNode::factoryFunc(JointNodeTpl("bone", 0, SceneNodeTypes::VoxelJointNode)),
        *mesh->getModel());
    // The joint list follows at the next mesh attach.
    mesh->getModel()->markMeshesDirty();
  }
  // As with the other groups there are two of them with the same material, so a missing partner
  // cannot be the reason why they stay apart.
  VoxelMeshNode* instanced[2] = {AddMesh(Vec3f(5, 0, 1), nullptr, true),
                                 AddMesh(Vec3f(7, 0, 1), nullptr, true)};
  // Across the cell border at x = 255.5.
  VoxelMeshNode* spanning[2] = {AddMesh(Vec3f(255, 0, 1)), AddMesh(Vec3f(255, 0, 5))};
  const int32_t second = Modules::sceneMan().addScene("second", 16);
  ASSERT_GT(second, 0);
  scene(second).renderQueues().setContextIdsOf([](Resource&) { return std::vector<uint8_t>{0}; });
  VoxelMeshNode* elsewhere[2] = {AddMesh(Vec3f(1, 0, 1), nullptr, false, second),
                                 AddMesh(Vec3f(3, 0, 1), nullptr, false, second)};
  scene().updateNodes();
  EXPECT_EQ(spanning[0]->_gridId, GridClass::Spanning);
  // Far beyond both waits of 5 s, and the second scene gets the same clock below, so time cannot
  // be what prevents a merge.
  now_ += 10000;
  scene(second).renderBatcher().setClock([this] { return now_; });
  // The frame end merges scene 0 only.
  Modules::renderer().finalizeFrame();
  scene().updateNodes();
  EXPECT_EQ(batcher().superNodeCount(), 0u);
  EXPECT_EQ(scene(second).renderBatcher().superNodeCount(), 0u);
  for (VoxelMeshNode* mesh : {jointed[0], instanced[0], spanning[0], elsewhere[0]})
    EXPECT_FALSE(mesh->_batchExcluded) << mesh->getGridId();
  // Two plain meshes in the same frame are merged.
  AddMesh(Vec3f(9, 0, 1));
  AddMesh(Vec3f(11, 0, 1));
  // The frame end above was a visit to this cell, so another 6 s are needed before the new pair
  // can be merged. The count of 1 also shows that the earlier pairs still do not take part.
  Later(6000);
  EXPECT_EQ(batcher().superNodeCount(), 1u);
}

TEST_F(RenderBatcherTest, MergedVerticesAreWhereTheirMeshDrewThem) {
  VoxelMeshNode* plain = AddMesh(Vec3f(0, 0, 0));
  VoxelMeshNode* placed = AddMesh(Vec3f(10, 0, 5));
  placed->getModel()->setTransform(Vec3f(10, 0, 5), Vec3f(0, 90, 0), Vec3f(1, 1, 2));
  placed->getModel()->setParamF(VoxelModelNodeParams::ModelScaleF, 0, 0.5f);
  Later(6000);
  SceneNode* superNode = batcher().superNodeOf(*placed);
  ASSERT_NE(superNode, nullptr);
  const VoxelGeometryResource* merged = SuperMesh(superNode)->getGeometry();
  const uint32_t n = cube_->getVertexCount();
  ASSERT_EQ(merged->getVertexCount(), 2 * n);
  const Matrix4f& world = placed->_absoluteMatrix;
  // The merged geometry holds the vertices of plain first and those of placed after them, so
  // vertex i of the second copy is found at n + i.
  for (uint32_t i = 0; i < n; ++i) {
    const VoxelVertex& source = cube_->getVertices()[i];
    // The identity copy is exact.
    EXPECT_EQ(merged->getVertices()[i].pos, source.pos);
    const VoxelVertex& out = merged->getVertices()[n + i];
    // The model's scale of 0.5 comes before the world matrix. A source position of (0, 0, 1)
    // becomes (0, 0, 0.5), then (0, 0, 1) by the z scale of 2, (1, 0, 0) by the quarter turn and
    // (11, 0, 5) by the translation.
    const Vec3f expected = world * (source.pos * 0.5f);
    EXPECT_NEAR(out.pos.x, expected.x, 1e-5);
    EXPECT_NEAR(out.pos.y, expected.y, 1e-5);
    EXPECT_NEAR(out.pos.z, expected.z, 1e-5);
    // Turned a quarter about y: +x faces look along -z; the z scale of 2
    // (before the turn) leaves axis normals of unit length.
    const Vec3f turned(source.normal.z, source.normal.y, -source.normal.x);
    EXPECT_NEAR(out.normal.x, turned.x, 1e-5);
    EXPECT_NEAR(out.normal.y, turned.y, 1e-5);
    EXPECT_NEAR(out.normal.z, turned.z, 1e-5);
    EXPECT_EQ(out.color[0], source.color[0]);
  }
  EXPECT_EQ(batcher().superNodeOf(*plain), superNode);
}

TEST_F(RenderBatcherTest, ChangedMembersLeaveTheirSuperNode) {
  struct Case {
    int members;
    size_t superNodesAfter;  // after one member moved
  };
  // Of three members two remain, which are merged anew in the same update. Of two only one
  // remains, too few for a super node. Of sixty, 59 remain, and a group of that size is not
  // rebuilt at once but returns to single meshes.
  for (const Case c : {Case{3, 1}, Case{2, 0}, Case{60, 0}}) {
    SCOPED_TRACE(c.members);
    std::vector<VoxelMeshNode*> meshes;
    // Sixty meshes 2 units apart end at x = 118, well short of the cell border at 255.5, so they
    // can all share one super node.
    for (int i = 0; i < c.members; ++i) meshes.push_back(AddMesh(Vec3f(2.0f * i, 0, 1)));
    Later(6000);
    ASSERT_EQ(batcher().superNodeCount(), 1u);
    SceneNode* old = batcher().superNodeOf(*meshes[0]);
    // Name and handle are copied now because the update after the move removes this node; old must
    // not be used after that.
    const std::string oldName = old->getName();
    const NodeHandle oldHandle = old->getHandle();

    meshes[0]->getModel()->setTransform(Vec3f(0, 3, 1), Vec3f(), Vec3f(1, 1, 1));
    scene().updateNodes();
    EXPECT_TRUE(Filed(meshes[0]));
    EXPECT_EQ(Modules::sceneMan().resolveNodeHandle(oldHandle), nullptr);
    EXPECT_EQ(batcher().superNodeCount(), c.superNodesAfter);
    for (int i = 1; i < c.members; ++i) {
      SceneNode* now = batcher().superNodeOf(*meshes[i]);
      if (c.superNodesAfter == 1) {
        ASSERT_NE(now, nullptr);
        // The different name shows that the remaining members got a new super node and that the
        // old one was not edited.
        EXPECT_NE(now->getName(), oldName);
        EXPECT_TRUE(Merged(meshes[i]));
      } else {
        EXPECT_EQ(now, nullptr);
        EXPECT_TRUE(Filed(meshes[i]));
      }
    }
    // The old geometry lost its user: nothing keeps it.
    Modules::resMan().releaseUnusedResources();
    EXPECT_EQ(Modules::resMan().findResource(VoxelGeometryResource::kType, oldName), nullptr);

    // A big group waits for the cell's next visit and merges again then,
    // the moved mesh too once it kept still for long enough.
    if (c.members == 60) {
      Later(6000);
      EXPECT_EQ(batcher().superNodeCount(), 1u);
      EXPECT_TRUE(Merged(meshes[0]));
      EXPECT_TRUE(Merged(meshes[59]));
    }
    Modules::sceneMan().clearAll();
    EXPECT_EQ(batcher().superNodeCount(), 0u);
    Later(6000);
  }
}

TEST_F(RenderBatcherTest, KeyChangesAndRemovalsUnmergeToo) {
  VoxelMeshNode* a = AddMesh(Vec3f(1, 0, 1));
  VoxelMeshNode* b = AddMesh(Vec3f(3, 0, 1));
  VoxelMeshNode* c = AddMesh(Vec3f(5, 0, 1));
  Later(6000);
  ASSERT_EQ(batcher().superNodeCount(), 1u);
  // A new material re-keys the mesh.
  a->setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(materials_[1]->getHandle()));
  // No scene update comes before these checks: setting the material takes the mesh out of its
  // super node immediately, while a moved mesh is handled at the next updateNodes().
  EXPECT_TRUE(Filed(a));
  EXPECT_EQ(a->_renderKey.material, materials_[1]);
  EXPECT_TRUE(Merged(b));
  // Removing a member's model files the last one on its own.
  scene().removeNode(*b->getModel());
  scene().updateNodes();
  // Of the three members a left by its material and b was removed with its model. That leaves c
  // alone, and a super node is not kept for a single mesh.
  EXPECT_EQ(batcher().superNodeCount(), 0u);
  EXPECT_TRUE(Filed(c));
}

TEST_F(RenderBatcherTest, CellsAreVisitedAtMostEveryFiveSeconds) {
  AddMesh(Vec3f(1, 0, 1));
  AddMesh(Vec3f(3, 0, 1));
  Later(6000);
  ASSERT_EQ(batcher().superNodeCount(), 1u);
  VoxelMeshNode* c = AddMesh(Vec3f(5, 0, 1));
  VoxelMeshNode* d = AddMesh(Vec3f(7, 0, 1));
  // Long unchanged, but the cell was visited a moment ago.
  c->_lastChangeTime = d->_lastChangeTime = 0;
  // The last visit was at 6 s. Now it is 10 s, so only 4 s have passed; the next step reaches 11
  // s, and a distance of exactly 5 s is enough.
  Later(4000);
  EXPECT_EQ(batcher().superNodeCount(), 1u);
  Later(1000);
  // A second super node; the first is left as it was.
  EXPECT_EQ(batcher().superNodeCount(), 2u);
  EXPECT_NE(batcher().superNodeOf(*c), nullptr);
}

TEST_F(RenderBatcherTest, TheConfigurationSwitchesBatchingOff) {
  veldrin::core::Config::GetInstance().Set("renderer.enable_render_batching", false);
  // The setting has to be off while reset() makes the scene anew. It is switched on again right
  // after, so that later tests find it on, and enabled() staying false shows that the scene keeps
  // the value it was made with.
  Modules::sceneMan().reset();
  veldrin::core::Config::GetInstance().Set("renderer.enable_render_batching", true);
  // The clock and the context callback from the constructor belonged to the scene before the
  // reset, so the new one needs both again.
  batcher().setClock([this] { return now_; });
  scene().renderQueues().setContextIdsOf([](Resource&) { return std::vector<uint8_t>{0}; });
  EXPECT_FALSE(batcher().enabled());
  VoxelMeshNode* a = AddMesh(Vec3f(1, 0, 1));
  AddMesh(Vec3f(3, 0, 1));
  Later(6000);
  EXPECT_EQ(batcher().superNodeCount(), 0u);
  EXPECT_TRUE(Filed(a));
  EXPECT_EQ(scene().getRoot().getChildren().size(), 2u);  // the two models
}

}  // namespace
}  // namespace Kiln3D::testing
