/*
 * Tests the life of nodes under the scene manager: their handles, attaching, moving and removing
 * them, resets, shadow listeners and templates. Most tests build a small tree with the fixture's
 * helpers, make one change and then read links, positions and counts straight from the nodes.
 * Where dirty marks matter, updateNodes runs first to clear those left by building the tree. The
 * live counter and deletion list of TestRenderable show whether nodes were freed and in what
 * order. A handle holds the scene id from bit 26 upwards and a serial number below it.
 */
#include "kiln3d/scene_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/handle_counters.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Keeps the order of the list, so comparing names also checks the positions of children.
std::vector<std::string> Names(const std::vector<SceneNode*>& nodes) {
  std::vector<std::string> names;
  for (const SceneNode* node : nodes) names.push_back(node->_name);
  return names;
}

// Counts the node itself and everything below it. Called on the root of a whole tree, it equals
// the scene's node count, which includes the root.
size_t Reachable(const SceneNode& node) {
  size_t count = 1;
  for (const SceneNode* child : node._children) count += Reachable(*child);
  return count;
}

class SceneManagerTest : public SceneTest {};

TEST_F(SceneManagerTest, SceneZeroExistsAndHandlesCarryTheSceneId) {
  EXPECT_EQ(sceneMan().sceneCount(), 1u);
  EXPECT_EQ(root()._name, "RootNode");
  // The shift drops the 26 bits of the serial and leaves the scene id. In scene 1, a node with
  // serial 5 has the handle 67108864 + 5.
  EXPECT_EQ(root()._handle >> 26, 0u);
  EXPECT_EQ(sceneMan().resolveNodeHandle(root()._handle), &root());
  ASSERT_NE(scene0().findTypeByName("Group"), nullptr);
  // Type names are matched with their case.
  EXPECT_EQ(scene0().findTypeByName("group"), nullptr);

  EXPECT_EQ(sceneMan().addScene("ignored", 1), 1);
  Scene& second = *sceneMan().getScene(1);
  EXPECT_EQ(second.getRootHandle() >> 26, 1u);
  SceneNode* node = addGroup(second.getRoot(), "in one");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->_handle >> 26, 1u);
  EXPECT_EQ(sceneMan().sceneForNode(node->_handle), &second);
  // A scene made later still knows every registered type.
  EXPECT_NE(second.findType(kTestRenderableType), nullptr);
  EXPECT_EQ(second.findType(7), nullptr);  // the particle emitter never registers
}

TEST_F(SceneManagerTest, AtMostSixtyFourScenes) {
  // Scene 0 exists already, so ids 1 to 63 use up the rest. An id of 64 would need a seventh bit
  // above the serial, which a 32-bit handle does not have.
  for (int32_t id = 1; id < SceneManager::kMaxScenes; ++id)
    ASSERT_EQ(sceneMan().addScene("s", 1), id);
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 1);
  LogFile file;
  EXPECT_EQ(sceneMan().addScene("65th", 1), -1);
  EXPECT_TRUE(Contains(file.Messages(), "No scene ids left"));
  EXPECT_EQ(sceneMan().sceneCount(), 64u);
  // The last scene's handles still carry its id.
  SceneNode* node = addGroup(sceneMan().getScene(63)->getRoot(), "last");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->_handle >> 26, 63u);
}

TEST_F(SceneManagerTest, SerialsThatWouldPassTwentySixBitsAreRefused) {
  // Taking a serial uses it up, so the test later resumes at the one after it.
  const uint32_t resume = takeNodeSerial() + 1;
  // The next node gets the highest serial and the one after it has none left. One more than
  // 67108863 would spill into bit 26 and read as scene 1. The resource counter is passed back as
  // it is.
  detail::setNextHandles(peekResourceHandle(), kMaxNodeSerial);
  SceneNode* last = addGroup(root(), "last");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->_handle & kMaxNodeSerial, kMaxNodeSerial);
  const int before = TestRenderable::live;
  const size_t nodes = scene0().getNodeCount();
  const NodeHandle refused = sceneMan().addNode(
      new TestRenderable(TestRenderableTpl("over", Box(0, 0, 0, 1, 1, 1))), root());
  EXPECT_EQ(refused, 0u);
  // The refused node must have been deleted, or the live count would be one higher.
  EXPECT_EQ(TestRenderable::live, before);
  EXPECT_EQ(scene0().getNodeCount(), nodes);
  EXPECT_EQ(root()._children.size(), 1u);
  // Restores the counter so that nodes made later get serials again.
  detail::setNextHandles(peekResourceHandle(), resume);
}

TEST_F(SceneManagerTest, StaleAndGarbageHandlesResolveToNothing) {
  SceneNode* node = addGroup(root(), "n");
  const NodeHandle handle = node->_handle;
  sceneMan().removeNode(*node);
  // In turn: a removed node, zero, all bits set, a scene that does not exist, and a serial in
  // scene 0 that has not been handed out.
  for (NodeHandle bad : {handle, 0u, 0xFFFFFFFFu, (5u << 26) | 7u, root()._handle + 1000000u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(sceneMan().resolveNodeHandle(bad), nullptr);
  }
  // A negative id and one past the last scene both give null.
  EXPECT_EQ(sceneMan().getScene(-1), nullptr);
  EXPECT_EQ(sceneMan().getScene(1), nullptr);
}

TEST_F(SceneManagerTest, AParentThatRefusesTheChildDeletesIt) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile file;
  const int before = TestRenderable::live;
  // The type in the template is what makes the node picky; the root is of another type, so
  // attaching fails.
  TestRenderableTpl tpl("picky child", Box(0, 0, 0, 1, 1, 1), kPickyType);
  const NodeHandle handle = sceneMan().addNode(new TestRenderable(tpl), root());
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(TestRenderable::live, before);
  EXPECT_TRUE(Contains(file.Messages(), "Can't attach node 'picky child' to parent 'RootNode'"));
  EXPECT_TRUE(root()._children.empty());
  // A null node is refused with the same handle 0 as a parent that refuses.
  EXPECT_EQ(sceneMan().addNode(nullptr, root()), 0u);
}

TEST_F(SceneManagerTest, AttachingMarksTheChainAndFilesByType) {
  SceneNode& a = *addGroup(root(), "a");
  // Clears the marks from adding "a", so those seen below come from attaching "b".
  scene0().updateNodes();
  SceneNode& b = *addGroup(a, "b");
  EXPECT_EQ(b._parentPos, 0);
  EXPECT_EQ(b._dirtyState, 2);
  // Its only child is wholly dirty, so the parent is too.
  EXPECT_EQ(a._dirtyState, 2);
  // The parent keeps one flag per child, at the child's own index.
  EXPECT_FALSE(a._childUpToDate[0]);
  EXPECT_NE(root()._dirtyState, 0);
  // An empty name matches any name. The count covers "a" and "b" but not the root.
  EXPECT_EQ(scene0().findNodes(root(), "", SceneNodeTypes::Group), 2);
}

TEST_F(SceneManagerTest, RemovingTheMiddleChildSwapsTheLastIntoItsPlace) {
  SceneNode& parent = *addGroup(root(), "p");
  SceneNode& first = *addGroup(parent, "first");
  SceneNode& second = *addGroup(parent, "second");
  SceneNode& third = *addGroup(parent, "third");
  scene0().updateNodes();
  // The handle is copied first, since the node is freed by the removal.
  const NodeHandle secondHandle = second._handle;
  sceneMan().removeNode(second);
  // "second" leaves slot 1 and "third" moves there from slot 2. Its stored position has to change
  // with it, or a later removal would hit the wrong slot.
  EXPECT_EQ(Names(parent._children), (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(first._parentPos, 0);
  EXPECT_EQ(third._parentPos, 1);
  // The list of flags must shrink together with the list of children.
  EXPECT_EQ(parent._childUpToDate.size(), 2u);
  EXPECT_EQ(sceneMan().resolveNodeHandle(secondHandle), nullptr);
  // State 1 and not the 2 of a newly attached node: the parent has lost a child but is not wholly
  // dirty.
  EXPECT_EQ(parent._dirtyState, 1);
  // Removing the last child touches no other.
  sceneMan().removeNode(third);
  EXPECT_EQ(Names(parent._children), (std::vector<std::string>{"first"}));
}

TEST_F(SceneManagerTest, RemovingARootEmptiesTheSceneButKeepsTheRoot) {
  SceneNode& a = *addGroup(root(), "a");
  addRenderable(a, "r", Box(0, 0, 0, 1, 1, 1));
  addRenderable(root(), "s", Box(0, 0, 0, 1, 1, 1));
  const NodeHandle rootHandle = root()._handle;
  // Everything below the root is freed, while the root keeps its object and its handle.
  sceneMan().removeNode(root());
  EXPECT_EQ(scene0().getRootHandle(), rootHandle);
  EXPECT_EQ(sceneMan().resolveNodeHandle(rootHandle), &root());
  EXPECT_TRUE(root()._children.empty());
  EXPECT_EQ(scene0().getNodeCount(), 1u);
  EXPECT_EQ(TestRenderable::live, 0);
  // The type lists must forget the removed nodes too, or a search would return freed ones.
  EXPECT_EQ(scene0().findNodes(root(), "", kTestRenderableType), 0);
  // The scene works on.
  EXPECT_NE(addGroup(root(), "again"), nullptr);
  // A node that never joined the scene is not removed from it.
  GroupNode detached(GroupNodeTpl("detached"));
  // The node lives on the stack, so removeNode must not delete it. The count of 2 is the root and
  // "again".
  sceneMan().removeNode(detached);
  EXPECT_EQ(scene0().getNodeCount(), 2u);
}

// One move with its expected outcome. The return value and the change of parent are separate
// because moving to the current parent succeeds without changing anything.
struct RelocateCase {
  const char* name;
  // Picks the node and the new parent from the tree root > a > b > c, d.
  std::function<std::pair<SceneNode*, SceneNode*>(SceneNode&, SceneNode&, SceneNode&, SceneNode&,
                                                  SceneNode&)>
      pick;
  bool result;
  bool moved;
};

// Moving "a" below one of its own descendants would cut the branch off from the root, which would
// then reach one node instead of five. The count after each case would show this.
TEST_F(SceneManagerTest, RelocationAcceptsOnlyParentsOutsideTheSubtree) {
  const RelocateCase cases[] = {
      {"to the current parent",
       [](auto&, auto& a, auto& b, auto&, auto&) { return std::make_pair(&b, &a); }, true, false},
      {"the root", [](auto& r, auto& a, auto&, auto&, auto&) { return std::make_pair(&r, &a); },
       false, false},
      {"under itself", [](auto&, auto& a, auto&, auto&, auto&) { return std::make_pair(&a, &a); },
       false, false},
      {"under its child",
       [](auto&, auto& a, auto& b, auto&, auto&) { return std::make_pair(&a, &b); }, false, false},
      {"under its grandchild",
       [](auto&, auto& a, auto&, auto& c, auto&) { return std::make_pair(&a, &c); }, false, false},
      {"to a sibling's subtree",
       [](auto&, auto&, auto&, auto& c, auto& d) { return std::make_pair(&c, &d); }, true, true},
      {"up to the root",
       [](auto& r, auto&, auto&, auto& c, auto&) { return std::make_pair(&c, &r); }, true, true},
  };
  for (const RelocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the root empties the scene, so each case starts from the same fresh tree.
    sceneMan().removeNode(root());
    SceneNode& a = *addGroup(root(), "a");
    SceneNode& b = *addGroup(a, "b");
    SceneNode& cNode = *addGroup(b, "c");
    SceneNode& d = *addGroup(b, "d");
    // Clears the marks from building the tree, so that a mark found after a refused move can only
    // come from that move.
    scene0().updateNodes();
    auto [node, parent] = c.pick(root(), a, b, cNode, d);
    SceneNode* oldParent = node->_parent;
    EXPECT_EQ(sceneMan().relocateNode(*node, *parent), c.result);
    EXPECT_EQ(node->_parent, c.moved ? parent : oldParent);
    if (!c.moved) {
      // A move that changes nothing must not cause work at the next update, even where it reports
      // success.
      EXPECT_EQ(node->_dirtyState, 0);
    }
    // The tree stays whole: every node is reached once from the root.
    EXPECT_EQ(Reachable(root()), scene0().getNodeCount());
    scene0().updateNodes();
  }
}

TEST_F(SceneManagerTest, RelocationSwapsTheOldParentsChildrenAndMarksBoth) {
  SceneNode& from = *addGroup(root(), "from");
  SceneNode& to = *addGroup(root(), "to");
  SceneNode& x = *addGroup(from, "x");
  SceneNode& y = *addGroup(from, "y");
  scene0().updateNodes();
  // "x" leaves slot 0 of its old parent, so "y" moves there from slot 1, while "x" takes slot 0 of
  // the new parent.
  EXPECT_TRUE(sceneMan().relocateNode(x, to));
  EXPECT_EQ(Names(from._children), (std::vector<std::string>{"y"}));
  EXPECT_EQ(y._parentPos, 0);
  EXPECT_EQ(x._parentPos, 0);
  EXPECT_EQ(x._dirtyState, 2);
  // Both parents need a mark: one has lost a child and the other has a new one to update.
  EXPECT_NE(from._dirtyState, 0);
  EXPECT_NE(to._dirtyState, 0);
}

TEST_F(SceneManagerTest, MovesBetweenScenesAreRefusedWithALevelZeroLine) {
  sceneMan().addScene("other", 1);
  SceneNode& here = *addGroup(root(), "here");
  SceneNode& there = *addGroup(sceneMan().getScene(1)->getRoot(), "there");
  // The log level is not raised in this test, so the line has to appear at the level already in
  // force.
  LogFile file;
  EXPECT_FALSE(sceneMan().relocateNode(here, there));
  EXPECT_EQ(here._parent, &root());
  // Built from the actual handles, since serials depend on how many nodes were made before.
  const std::string expected = "node (id:" + std::to_string(here._handle) +
                               "  scene:0) here is not in the same scene as parent node (id:" +
                               std::to_string(there._handle) + "  scene:1)!there";
  EXPECT_TRUE(Contains(file.Messages(), expected));
}

TEST_F(SceneManagerTest, RegisteringATypeAgainForgetsItsNodes) {
  addRenderable(root(), "r", Box(0, 0, 0, 1, 1, 1));
  EXPECT_EQ(scene0().findNodes(root(), "", kTestRenderableType), 1);
  // The new entry starts with an empty node list, so a search by type no longer finds "r" although
  // nothing removed it.
  sceneMan().registerType(kTestRenderableType, "Again", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(scene0().findNodes(root(), "", kTestRenderableType), 0);
  EXPECT_NE(scene0().findTypeByName("Again"), nullptr);
}

TEST_F(SceneManagerTest, ResetKillsEveryHandle) {
  sceneMan().addScene("other", 1);
  SceneNode* old = addGroup(root(), "old");
  // Both handles are copied now because the reset frees the nodes they belong to.
  const NodeHandle oldHandle = old->_handle;
  const NodeHandle oldRoot = root()._handle;
  addRenderable(sceneMan().getScene(1)->getRoot(), "r", Box(0, 0, 0, 1, 1, 1));
  Modules::reset();
  EXPECT_EQ(sceneMan().sceneCount(), 1u);
  EXPECT_EQ(TestRenderable::live, 0);
  EXPECT_EQ(sceneMan().resolveNodeHandle(oldHandle), nullptr);
  EXPECT_EQ(sceneMan().resolveNodeHandle(oldRoot), nullptr);
  // Both handles are in scene 0, so this compares serials. They go on rising across a reset, which
  // keeps an old handle from naming a new node.
  EXPECT_GT(root()._handle, oldHandle);
  // Types registered before the reset stay known.
  EXPECT_NE(scene0().findType(kTestRenderableType), nullptr);
}

TEST_F(SceneManagerTest, ClearAllKeepsEachRoot) {
  sceneMan().addScene("other", 1);
  addRenderable(root(), "a", Box(0, 0, 0, 1, 1, 1));
  addRenderable(sceneMan().getScene(1)->getRoot(), "b", Box(0, 0, 0, 1, 1, 1));
  sceneMan().clearAll();
  EXPECT_EQ(TestRenderable::live, 0);
  // The one node left in each scene is its root.
  EXPECT_EQ(scene0().getNodeCount(), 1u);
  EXPECT_EQ(sceneMan().getScene(1)->getNodeCount(), 1u);
}

// A node that, like an animated light with its child, tries to remove a
// node of its scene from its destructor.
class RemovesOnDestruction : public TestRenderable {
 public:
  // Takes the address of a handle and not its value, so the test can fill the handle in after this
  // node is built.
  RemovesOnDestruction(const TestRenderableTpl& tpl, NodeHandle* other)
      : TestRenderable(tpl), _other(other) {}
  ~RemovesOnDestruction() override {
    // Does nothing if the handle no longer resolves. This runs before the base destructor, which
    // records the node's name.
    if (SceneNode* node = Modules::sceneMan().resolveNodeHandle(*_other))
      Modules::sceneMan().removeNode(*node);
  }

 private:
  NodeHandle* _other;
};

TEST_F(SceneManagerTest, ClearingFreesChildrenFirstAndNoDestructorReachesTheScene) {
  std::vector<std::string> deleted;
  // The list is a local variable, so the static pointer to it is cleared again after the reset.
  TestRenderable::deleted = &deleted;
  NodeHandle childHandle = 0;
  // The owner has to exist before its child can be added, so childHandle is still 0 here and is
  // set further down.
  const NodeHandle ownerHandle = sceneMan().addNode(
      new RemovesOnDestruction(TestRenderableTpl("owner", Box(0, 0, 0, 4, 4, 4)), &childHandle),
      root());
  SceneNode& owner = *sceneMan().resolveNodeHandle(ownerHandle);
  childHandle = addRenderable(owner, "child", Box(1, 1, 1, 2, 2, 2))->_handle;
  addRenderable(*sceneMan().resolveNodeHandle(childHandle), "grandchild", Box(1, 1, 1, 2, 2, 2));
  // The light reaches 10 units around the origin and so overlaps the boxes; a notification during
  // the reset would be counted.
  TestLight& light = *addLight(root(), "light", 10, false);
  int calls = 0;
  scene0().updateNodes();
  scene0().addShadowListener(light, [&](const SceneNode&) { ++calls; });

  // Only calls made during the reset count.
  calls = 0;
  Modules::reset();
  TestRenderable::deleted = nullptr;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(TestRenderable::live, 0);
  // Children go before their parents. When the owner's destructor runs, the child is gone and its
  // handle must not lead back into the scene.
  EXPECT_EQ(deleted, (std::vector<std::string>{"grandchild", "child", "owner"}));
}

TEST_F(SceneManagerTest, ShadowListenersHearOverlappingRenderables) {
  // Its box spans -10 to 10. "near" at 0 to 1 overlaps it, while "far" at 100 to 101 does not.
  TestLight& light = *addLight(root(), "light", 10, false);
  SceneNode& casterHolder = *addGroup(root(), "holder");
  TestRenderable& near = *addRenderable(casterHolder, "near", Box(0, 0, 0, 1, 1, 1));
  addRenderable(root(), "far", Box(100, 0, 0, 101, 1, 1));
  // Has the same box as "near" and later makes the same move, so only its flag can explain why it
  // is not heard.
  TestRenderable& quiet = *addRenderable(root(), "quiet", Box(0, 0, 0, 1, 1, 1));
  quiet.setFlags(SceneNodeFlags::NoShadowNotify, false);
  // Runs before the listener is added, so the first placement of the nodes is not heard.
  scene0().updateNodes();
  std::vector<std::string> heard;
  scene0().addShadowListener(light, [&](const SceneNode& node) { heard.push_back(node._name); });

  // Moves the box to 1 to 2 in x, still well within the light's range.
  near.setTransform(Vec3f(1, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  quiet.setTransform(Vec3f(1, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  // Groups, lights and flagged nodes never notify; the touching box does.
  EXPECT_EQ(heard, (std::vector<std::string>{"near"}));

  heard.clear();
  // The next move also stays in range, so silence can only mean that the listener is gone.
  scene0().removeShadowListener(light);
  near.setTransform(Vec3f(2, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  EXPECT_TRUE(heard.empty());

  // A removed node is heard once, with its last box.
  scene0().addShadowListener(light, [&](const SceneNode& node) { heard.push_back(node._name); });
  sceneMan().removeNode(near);
  EXPECT_EQ(heard, (std::vector<std::string>{"near"}));
}

TEST_F(SceneManagerTest, RemovingALightDropsItsListenerBeforeItIsFreed) {
  SceneNode& holder = *addGroup(root(), "holder");
  TestLight& light = *addLight(holder, "light", 10, false);
  // Lies within the light's range, so a listener that outlived the light would hear this node
  // being removed.
  addRenderable(holder, "caster", Box(0, 0, 0, 1, 1, 1));
  scene0().updateNodes();
  int calls = 0;
  scene0().addShadowListener(light, [&](const SceneNode&) { ++calls; });
  // The caster goes after the light inside one removal.
  sceneMan().removeNode(holder);
  EXPECT_EQ(calls, 0);
}

// Scene graph resources as the later resource type will hand them out.
class SceneGraphStandIn : public Resource {
 public:
  explicit SceneGraphStandIn(const std::string& name)
      : Resource(ResourceTypes::SceneGraph, name, 0) {}
  // Drops the templates, and with them the references to other resources.
  void release() override { root.reset(); }
  // Owns the whole template tree and is null until a test fills it in.
  std::unique_ptr<SceneNodeTpl> root;
};

TEST_F(SceneManagerTest, ReferenceTemplatesInstantiateTheirSceneGraph) {
  sceneMan().setSceneGraphRoot([](Resource& res) -> const SceneNodeTpl* {
    return static_cast<SceneGraphStandIn&>(res).root.get();
  });
  auto* inner = new SceneGraphStandIn("inner");
  inner->root = std::make_unique<GroupNodeTpl>("inner root");
  inner->root->children.push_back(
      std::make_unique<TestRenderableTpl>("leaf", Box(0, 0, 0, 1, 1, 1)));
  Modules::resMan().addNonExistingResource(inner, false);

  auto* outer = new SceneGraphStandIn("outer");
  // The reference is itself the root of the outer graph, so the node returned by adding that graph
  // is the inner root in its renamed form.
  auto reference = std::make_unique<ReferenceNodeTpl>("renamed", CountedResourceRef<>(inner));
  // Position and attachment are set on the reference and must reach the node made from the inner
  // root.
  reference->trans = Vec3f(5, 0, 0);
  reference->attachmentString = "att";
  reference->children.push_back(std::make_unique<GroupNodeTpl>("extra"));
  outer->root = std::move(reference);
  Modules::resMan().addNonExistingResource(outer, false);

  const NodeHandle handle = sceneMan().addNodes(root(), *outer);
  SceneNode* top = sceneMan().resolveNodeHandle(handle);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->_name, "renamed");
  EXPECT_EQ(top->_attachment, "att");
  EXPECT_EQ(top->_relativeMatrix.getTrans(), Vec3f(5, 0, 0));
  // Children from the referenced graph come first, then those the reference adds itself.
  EXPECT_EQ(Names(top->_children), (std::vector<std::string>{"leaf", "extra"}));

  // A scene graph that contains itself stops at the repeat.
  auto* loop = new SceneGraphStandIn("loop");
  // The template tree holds a reference back to the resource that owns it. Adding it makes the
  // root group, and the repeat below it is left out, so the group has no children.
  loop->root = std::make_unique<GroupNodeTpl>("loop root");
  loop->root->children.push_back(
      std::make_unique<ReferenceNodeTpl>("again", CountedResourceRef<>(loop)));
  Modules::resMan().addNonExistingResource(loop, false);
  const NodeHandle looped = sceneMan().addNodes(root(), *loop);
  ASSERT_NE(sceneMan().resolveNodeHandle(looped), nullptr);
  EXPECT_TRUE(sceneMan().resolveNodeHandle(looped)->_children.empty());
}

TEST_F(SceneManagerTest, UnknownTypesInTemplatesStopThatBranch) {
  GroupNodeTpl tpl("top");
  // No factory is registered for type 77. The group below it is known but has no parent to attach
  // to, so it is dropped as well.
  tpl.children.push_back(std::make_unique<SceneNodeTpl>(77, "unknown", CountedResourceRef<>()));
  tpl.children.back()->children.push_back(std::make_unique<GroupNodeTpl>("below unknown"));
  tpl.children.push_back(std::make_unique<GroupNodeTpl>("known"));
  // A type-0 template that is no reference.
  tpl.children.push_back(std::make_unique<SceneNodeTpl>(0, "plain", CountedResourceRef<>()));
  // Passes the template straight to the scene, without a resource.
  const NodeHandle handle = scene0().addNodes(root(), tpl, nullptr);
  SceneNode* top = sceneMan().resolveNodeHandle(handle);
  ASSERT_NE(top, nullptr);
  // A refused branch must not stop its siblings: "known" comes after the unknown type and is still
  // made.
  EXPECT_EQ(Names(top->_children), (std::vector<std::string>{"known"}));
}

}  // namespace
}  // namespace Kiln3D::testing
