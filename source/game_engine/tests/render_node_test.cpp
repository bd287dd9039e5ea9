/*
 * Tests the life and state of the facade's node objects, which share k3d nodes with the engine's
 * own tree. Much of it turns on who still holds a node when its parent is destroyed: a child held
 * by a test moves to a parking group, one held only by its parent goes, and after a shutdown
 * nothing is parked. The rest covers finding objects by handle, names, types, flags, transforms
 * and boxes. Handles are often saved in advance, since a destroyed object reports node 0.
 */
#include "game_engine/legacy_game_engine/kiln_render_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "game_engine/camera.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/light.h"
#include "game_engine/render_model.h"
#include "game_engine/tests/facade_fixture.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"

namespace veldrin::game_engine {
namespace {

using testing::FacadeTest;

// Single bits as k3dGetNodeFlags returns them, to be combined with |; together they make 7.
constexpr int kNoDraw = 1;
constexpr int kNoCastShadow = 2;
constexpr int kNoRayQuery = 4;

// The engine answers type 0 for a handle that names no node, which makes this usable on handles
// whose object is gone.
bool Alive(K3DNode node) { return k3dGetNodeType(node) != 0; }

std::string NameOf(K3DNode node) { return k3dGetNodeParamStr(node, 1); }

class RenderNodeTest : public FacadeTest {};

TEST_F(RenderNodeTest, DestroyParksOwnedChildrenThatOthersHold) {
  auto root = Root();
  auto parent = root->AddGroupNode("parent");
  // This list is the outside holder that makes the children worth parking; without it they would
  // have no owner but the loop's temporaries.
  std::vector<std::shared_ptr<RenderNode>> held;
  for (const char* name : {"a", "b", "c"}) held.push_back(parent->AddGroupNode(name));
  // Saved now, because after Destroy() the object answers 0 and the old handle could not be
  // checked.
  const K3DNode parentNode = parent->GetNode();

  parent->Destroy();

  EXPECT_FALSE(Alive(parentNode));
  EXPECT_EQ(parent->GetNode(), 0);
  auto parking = engine_.GetUnparentedRoot(root);
  ASSERT_TRUE(parking);
  EXPECT_EQ(NameOf(parking->GetNode()), "unparented render nodes");
  for (const auto& child : held) {
    ASSERT_TRUE(Alive(child->GetNode())) << child->GetName();
    EXPECT_EQ(k3dGetNodeParent(child->GetNode()), parking->GetNode());
  }
  parent->Destroy();  // a second call does nothing
  EXPECT_EQ(parent->GetNode(), 0);
}

TEST_F(RenderNodeTest, DestroyReleasesKeptChildrenNobodyElseHolds) {
  auto parent = Root()->AddGroupNode("parent");
  // Declared outside the block so the handle outlives the child's pointer. After the block only
  // the parent's KeepAlive holds the child.
  K3DNode kept = 0;
  {
    auto child = parent->AddGroupNode("kept");
    kept = child->GetNode();
    parent->KeepAlive(child);
  }
  // Shows that the child outlived the block, so its end below is due to Destroy() alone.
  ASSERT_TRUE(Alive(kept));
  parent->Destroy();
  EXPECT_FALSE(Alive(kept));
}

TEST_F(RenderNodeTest, ChildrenTheEngineMadeGoWithTheirParent) {
  auto parent = Root()->AddGroupNode("parent");
  // Made straight through the engine, so no facade object owns this node. A wrapper fetched for it
  // later is only a view and does not remove the node when dropped.
  const K3DNode foreign = k3dAddGroupNode(parent->GetNode(), "behind the facade");
  {
    auto wrapper = parent->GetChild(0);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->GetNode(), foreign);
  }
  EXPECT_TRUE(Alive(foreign));  // dropping the wrapper leaves the node
  parent->Destroy();
  EXPECT_FALSE(Alive(foreign));
}

TEST_F(RenderNodeTest, AfterShutdownDestroyParksNothing) {
  auto parent = Root()->AddGroupNode("parent");
  auto child = parent->AddGroupNode("child");
  const K3DNode childNode = child->GetNode();
  // From here on there is no parking, so the child's node goes with its parent although the test
  // still holds the child object.
  KilnRenderNode::Shutdown();
  parent->Destroy();
  EXPECT_FALSE(Alive(childNode));
  // Pairs with the Shutdown() above, so the class is ready again for whatever follows.
  KilnRenderNode::Initialize();
}

TEST_F(RenderNodeTest, NodesHeldAcrossAnEngineShutdownLeaveTheNextGamesNodesAlone) {
  auto held = Root()->AddGroupNode("held");
  auto heldChild = held->AddGroupNode("held child");
  engine_.Shutdown();
  engine_.Initialize();
  std::vector<std::shared_ptr<RenderNode>> next;
  // The new nodes may be given handle values that the held objects once used. That is the danger
  // tested: releasing an old object must not remove a new node.
  for (int i = 0; i < 8; ++i) next.push_back(Root()->AddGroupNode("next game"));
  // They refer to no node: whatever their old handles name now is not
  // theirs.
  EXPECT_EQ(held->GetNode(), 0);
  EXPECT_EQ(held->GetType(), RenderNode::UNKNOWN);
  // Reads off any error left from earlier, so the check below speaks only for the releases in
  // between.
  Kiln3D::Modules::getError();
  held.reset();
  // The two objects leave by different routes, one by its last pointer and one by an explicit
  // Destroy() first; neither may raise an engine error.
  heldChild->Destroy();
  heldChild.reset();
  EXPECT_FALSE(Kiln3D::Modules::getError());
  for (const auto& node : next) EXPECT_TRUE(Alive(node->GetNode()));
}

TEST_F(RenderNodeTest, ShutdownDropsTheParkedNodes) {
  auto root = Root();
  auto parent = root->AddGroupNode("parent");
  auto child = parent->AddGroupNode("child");
  parent->Destroy();
  const K3DNode parked = child->GetNode();
  ASSERT_TRUE(Alive(parked));
  // The child object is still held here, yet its node goes along with the parking group.
  KilnRenderNode::Shutdown();
  EXPECT_FALSE(Alive(parked));
  // The old parking group is gone; a new one is made on request.
  KilnRenderNode::Initialize();
  auto parking = KilnRenderNode::GetUnparentedRoot(root->GetNode());
  ASSERT_TRUE(parking);
  EXPECT_TRUE(Alive(parking->GetNode()));
}

TEST_F(RenderNodeTest, FromHandleFindsTheObjectOrWrapsTheNode) {
  EXPECT_FALSE(KilnRenderNode::FromHandle(0));

  auto group = Root()->AddGroupNode("group");
  // A registered object is found again, not wrapped a second time, so pointers may be compared for
  // identity.
  EXPECT_EQ(KilnRenderNode::FromHandle(group->GetNode()), group);

  const K3DNode foreign = k3dAddGroupNode(group->GetNode(), "foreign");
  auto first = KilnRenderNode::FromHandle(foreign);
  auto second = KilnRenderNode::FromHandle(foreign);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetName(), std::string("foreign"));
  // Both pointers must be let go, since they share one object and either would keep it registered.
  first.reset();
  second.reset();
  EXPECT_TRUE(Alive(foreign));
  // Unregistered when its last holder let go: a new wrapper now.
  auto third = KilnRenderNode::FromHandle(foreign);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->GetNode(), foreign);
}

TEST_F(RenderNodeTest, ParentsAndChildren) {
  auto root = Root();
  auto group = root->AddGroupNode("group");
  EXPECT_EQ(group->GetParent(), root);  // the same wrapper while it is held
  // The scene's root has no parent, and a missing child is likewise a null pointer rather than an
  // error.
  EXPECT_FALSE(root->GetParent());
  EXPECT_FALSE(group->GetChild(0));

  auto other = root->AddGroupNode("other");
  // Moves the node in the tree; the existing objects stay the same and are found again through the
  // new parent.
  group->SetParent(other);
  EXPECT_EQ(group->GetParent(), other);
  EXPECT_EQ(other->GetChild(0), group);
  EXPECT_FALSE(other->GetChild(1));
}

TEST_F(RenderNodeTest, FactoriesNameNodes) {
  auto root = Root();
  EXPECT_STREQ(root->AddGroupNode(nullptr)->GetName(), "-unnamed-");
  EXPECT_STREQ(root->AddRenderModel(nullptr)->GetName(), "-unnamed-");
  // A camera without a name takes another default than groups and models do.
  EXPECT_STREQ(root->AddCamera(nullptr)->GetName(), "");
  // Long enough to show up a fixed-size buffer on the way to the engine or back.
  const std::string longName(100000, 'n');
  EXPECT_EQ(root->AddGroupNode(longName.c_str())->GetName(), longName);
}

TEST_F(RenderNodeTest, TypesFollowTheEngineNodes) {
  auto root = Root();
  // Made before the table because the joint in it has to be added to a model.
  auto model = root->AddRenderModel("model");
  struct Case {
    const char* name;
    std::shared_ptr<RenderNode> node;
    RenderNode::NodeType type;
  };
  const Case cases[] = {
      {"group", root->AddGroupNode("g"), RenderNode::GROUP},
      {"voxel model", model, RenderNode::MODEL},
      {"voxel joint", model->AddJointNode(0, "joint"), RenderNode::JOINT},
      {"camera", root->AddCamera("camera"), RenderNode::CAMERA},
      {"light", root->AddDirectionalLight("sun"), RenderNode::LIGHT},
      {"debug shapes", root->AddDebugShapesNode("shapes"), RenderNode::DEBUG_SHAPES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.node->GetType(), c.type);
  }
  auto gone = root->AddGroupNode("gone");
  gone->Destroy();
  EXPECT_EQ(gone->GetType(), RenderNode::UNKNOWN);
}

TEST_F(RenderNodeTest, VisibilityTouchesTheNodeAndShadowsTheSubtree) {
  auto parent = Root()->AddGroupNode("parent");
  auto child = parent->AddGroupNode("child");
  parent->SetVisible(false);
  // Hiding also stops ray queries, 1 | 4 = 5, and affects this node alone. Shadow casting, set
  // next, does reach the child.
  EXPECT_EQ(k3dGetNodeFlags(parent->GetNode()), kNoDraw | kNoRayQuery);
  EXPECT_EQ(k3dGetNodeFlags(child->GetNode()), 0);
  parent->SetCastsShadows(false);
  EXPECT_EQ(k3dGetNodeFlags(child->GetNode()), kNoCastShadow);
  parent->SetVisible(true);
  // Showing the node takes back both bits that hiding set, 7 down to 2, and leaves the shadow bit
  // alone.
  EXPECT_EQ(k3dGetNodeFlags(parent->GetNode()), kNoCastShadow);
  parent->SetCanQuery(false);
  EXPECT_EQ(k3dGetNodeFlags(parent->GetNode()), kNoCastShadow | kNoRayQuery);
  EXPECT_EQ(k3dGetNodeFlags(child->GetNode()), kNoCastShadow);
}

TEST_F(RenderNodeTest, ComponentSettersKeepTheOtherComponents) {
  auto node = Root()->AddGroupNode("node");
  // The arguments are three triples: position, rotation in degrees, and scale. The setters that
  // follow replace one triple each and must keep the others.
  node->SetTransform(1, 2, 3, 10, 20, 30, 2, 2, 2);
  node->SetPosition(csg::Point3(4, 5, 6));
  node->SetScale(csg::Point3(3, 3, 3));
  float t[3], r[3], s[3];
  node->GetTransformComponents(&t[0], &t[1], &t[2], &r[0], &r[1], &r[2], &s[0], &s[1], &s[2]);
  EXPECT_FLOAT_EQ(t[0], 4);
  EXPECT_FLOAT_EQ(t[2], 6);
  // Angles are compared with a small tolerance, because they do not come back exactly.
  EXPECT_NEAR(r[0], 10, 1e-3);
  EXPECT_NEAR(r[2], 30, 1e-3);
  EXPECT_FLOAT_EQ(s[1], 3);
  EXPECT_EQ(node->GetPosition(), csg::Point3(4, 5, 6));
  node->SetRotation(csg::Point3(0, 90, 0));
  // Null may be passed for each component that is not wanted.
  node->GetTransformComponents(nullptr, nullptr, nullptr, &r[0], &r[1], &r[2], nullptr, nullptr,
                               nullptr);
  EXPECT_NEAR(r[1], 90, 1e-3);
}

TEST_F(RenderNodeTest, WorldTransformsAndBoxes) {
  auto parent = Root()->AddGroupNode("parent");
  auto child = parent->AddGroupNode("child");
  parent->SetPosition(csg::Point3(10, 0, 0));
  child->SetTransform(csg::Matrix4::MakeTranslation(csg::Point3(0, 5, 0)));
  EXPECT_EQ(child->GetTransform().GetTranslation(), csg::Point3(0, 5, 0));
  float x = 0, y = 0;
  child->GetWorldTransformComponents(&x, &y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
  // The parent's (10, 0, 0) and the child's own (0, 5, 0) add up to (10, 5, 0) in the world.
  EXPECT_FLOAT_EQ(x, 10);
  EXPECT_FLOAT_EQ(y, 5);

  csg::Cube3 box;
  box.min = csg::Point3(1, 2, 3);
  // Only x is the wrong way round, 1 to -1. It is read back as -1 to 1, with y and z unchanged.
  box.max = csg::Point3(-1, 4, 5);  // the engine sorts the corners
  child->SetAABB(box);
  const csg::Cube3 read = child->GetAABB();
  EXPECT_EQ(read.min, csg::Point3(-1, 2, 3));
  EXPECT_EQ(read.max, csg::Point3(1, 4, 5));
}

TEST_F(RenderNodeTest, ARefusedTransformIsLogged) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.game_engine, 1);
  auto node = Root()->AddGroupNode("node");
  // A destroyed node has handle 0, so the engine refuses both transforms and the message names
  // node 0.
  node->Destroy();
  node->SetTransform(1, 2, 3, 0, 0, 0, 1, 1, 1);
  node->SetTransform(csg::Matrix4());
  int failures = 0;
  for (const auto& entry : log.Entries())
    failures += entry.category == "game_engine" && entry.level == 1 &&
                entry.message.find("failed to set transform on node 0.") != std::string::npos;
  // One message for each of the two SetTransform overloads called above.
  EXPECT_EQ(failures, 2);
}

TEST_F(RenderNodeTest, ParkingGroupsArePerScene) {
  auto root = Root();
  auto a = root->AddGroupNode("a");
  auto b = root->AddGroupNode("b");
  // Any node of the scene will do to ask for its parking group; a and b must lead to the same one,
  // which hangs below the scene's root.
  auto parking = engine_.GetUnparentedRoot(a);
  ASSERT_TRUE(parking);
  EXPECT_EQ(engine_.GetUnparentedRoot(b), parking);
  // 15 sets the four lowest bits, among them no drawing, no shadows and no ray queries, so parked
  // nodes have no visible effect.
  EXPECT_EQ(k3dGetNodeFlags(parking->GetNode()), 15);
  EXPECT_EQ(k3dGetNodeParent(parking->GetNode()), root->GetNode());

  auto otherRoot = engine_.GetScene("custom")->GetRootNode();
  auto otherParking = engine_.GetUnparentedRoot(otherRoot);
  ASSERT_TRUE(otherParking);
  EXPECT_NE(otherParking, parking);
  // Being a different object is not enough: the second group must lie in the custom scene itself.
  EXPECT_EQ(k3dGetNodeSceneId(otherParking->GetNode()), k3dGetNodeSceneId(otherRoot->GetNode()));
  EXPECT_FALSE(engine_.GetUnparentedRoot(nullptr));
}

TEST_F(RenderNodeTest, KeepAliveWantsANode) {
  // Gathers the texts of failed checks, so the one that KeepAlive(nullptr) sets off can be read
  // here.
  veldrin::testing::FailedChecks checks;
  auto node = Root()->AddGroupNode("node");
  node->KeepAlive(nullptr);
  // Stops the test unless exactly one check failed, which also guards the access to the first
  // text.
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("Assertion Failed: hr("), std::string::npos);
}

}  // namespace
}  // namespace veldrin::game_engine
