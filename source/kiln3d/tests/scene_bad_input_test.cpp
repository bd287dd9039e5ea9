/*
 * Runs a table of invalid or extreme calls against one scene tree and checks after each that the
 * scene still agrees with itself. The single test builds two scenes, then takes the entries in
 * order: it makes the call, looks for the expected log line if there is one, updates the nodes and
 * walks both trees. The entries share the same nodes, so whatever box or name one call leaves
 * behind is what the next call starts from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every link of the tree, the handle table, the type lists and the grid
// agree with each other.
void ExpectConsistent(Scene& scene) {
  // Compared with the scene's own node count at the end, so a node that is counted but no longer
  // linked, or linked twice, shows up as a difference.
  size_t reached = 0;
  // The lambda calls itself through this variable, which is why it is a std::function captured by
  // reference and not auto.
  std::function<void(SceneNode&)> walk = [&](SceneNode& node) {
    ++reached;
    EXPECT_EQ(scene.resolveNode(node._handle), &node) << node._name;
    EXPECT_EQ(node._children.size(), node._childUpToDate.size()) << node._name;
    // The root is exempt from the type list check; other nodes must be filed exactly once under
    // their own type.
    if (&node != &scene.getRoot()) {
      const NodeTypeEntry* entry = scene.findType(node._nodeType);
      // A failed ASSERT returns from this lambda only. The node's children are then not walked, so
      // the count at the end falls short as well.
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->nodes.count(node._handle), 1u) << node._name;
    }
    if (node._gridId != GridClass::None) {
      const GridItem* item = scene.getSpatialGraph().getGridItem(node);
      ASSERT_NE(item, nullptr) << node._name;
      EXPECT_EQ(item->node, &node);
    } else {
      // A node outside the grid must not keep a position in it.
      EXPECT_EQ(node._gridPos, -1) << node._name;
    }
    for (size_t i = 0; i < node._children.size(); ++i) {
      SceneNode& child = *node._children[i];
      EXPECT_EQ(child._parent, &node);
      // This index has to follow each swap of children, because removal fills a gap with the last
      // child.
      EXPECT_EQ(child._parentPos, static_cast<int32_t>(i));
      walk(child);
    }
  };
  walk(scene.getRoot());
  EXPECT_EQ(reached, scene.getNodeCount());
}

struct BadCall {
  const char* name;
  std::function<void()> call;
  const char* logged;  // a line the call must write, or null
};

class SceneBadInputTest : public SceneTest {};

TEST_F(SceneBadInputTest, EveryEntryPointRefusesAndTheSceneStaysWhole) {
  SceneNode& group = *addGroup(root(), "group");
  TestRenderable& node = *addRenderable(group, "node", Box(0, 0, 0, 1, 1, 1));
  addRenderable(node, "child", Box(0, 0, 0, 1, 1, 1));
  TestCamera& camera = *addCamera(root(), "camera");
  camera.frustum = FrustumAt(0, 0, 100);
  SceneNode* removed = addGroup(root(), "removed");
  // Copied before the removal, because the node must not be read afterwards.
  const NodeHandle removedHandle = removed->_handle;
  sceneMan().removeNode(*removed);
  sceneMan().addScene("other", 1);
  SceneNode& elsewhere = *addGroup(sceneMan().getScene(1)->getRoot(), "elsewhere");
  scene0().updateNodes();
  // 65536 characters, used both as a value for an unknown parameter and as a real node name.
  const std::string longName(1 << 16, 'x');

  // The lambdas capture the nodes by reference and run only in the loop below, so the order of the
  // entries is the order in which the nodes change.
  const BadCall calls[] = {
      {"integer parameter", [&] { node.setParamI(7, 1); }, "Invalid param in k3dSetNodeParamI"},
      {"float parameter", [&] { node.setParamF(-5, 99, 1.0f); },
       "Invalid param in k3dSetNodeParamF"},
      {"text parameter", [&] { node.setParamStr(1000, longName); },
       "Invalid param in k3dSetNodeParamStr"},
      {"material handle of a node",
       [&] { node.setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(group._handle)); },
       "Invalid handle in k3dSetNodeParamI for SceneNodeParams::MatResI"},
      {"a long name", [&] { node.setParamStr(SceneNodeParams::NameStr, longName); }, nullptr},
      {"a parent that refuses",
       [&] {
         // A picky node accepts only a picky parent and group is not one, so the call returns
         // handle 0. The refused node is deleted by the scene manager, so nothing is freed here.
         EXPECT_EQ(sceneMan().addNode(new TestRenderable(TestRenderableTpl(
                                          "picky", Box(0, 0, 0, 1, 1, 1), kPickyType)),
                                      group),
                   0u);
       },
       "Can't attach node 'picky' to parent 'group'"},
      {"a move under its own child", [&] { EXPECT_FALSE(sceneMan().relocateNode(group, node)); },
       "Can't attach node to parent in k3dSetNodeParent"},
      {"a move under itself", [&] { EXPECT_FALSE(sceneMan().relocateNode(node, node)); },
       "Can't attach node to parent in k3dSetNodeParent"},
      {"a move into another scene", [&] { EXPECT_FALSE(sceneMan().relocateNode(node, elsewhere)); },
       "is not in the same scene"},
      {"a removed node's handle",
       [&] { EXPECT_EQ(sceneMan().resolveNodeHandle(removedHandle), nullptr); }, nullptr},
      {"a handle of a scene that does not exist",
       [&] { EXPECT_EQ(sceneMan().resolveNodeHandle((40u << 26) | 5u), nullptr); }, nullptr},
      {"a NaN position", [&] { node.setTransform(Vec3f(kNaN, 0, 0), Vec3f(), Vec3f(1, 1, 1)); },
       "Invalid transform! Zero edition."},
      // Boxes go in as a drawable type computes them at its update.
      {"a huge box",
       [&] {
         // Large but finite: the extent of 2e38 per axis still fits a float, whose limit is about
         // 3.4e38. The node therefore stays in the grid, as a spanning item.
         node.localBox = Box(-1e38f, -1e38f, -1e38f, 1e38f, 1e38f, 1e38f);
         // Writing localBox marks nothing by itself. The node has to be made dirty for the update
         // to compute its world box and grid class again.
         node.markDirty(SceneNodeDirtyKind::Ancestors);
         scene0().updateNodes();
         EXPECT_EQ(node._gridId, GridClass::Spanning);
       },
       nullptr},
      {"an inverted box",
       [&] {
         // Min is 10 and max is -10 on each axis. Unlike a NaN box, this one still gets a grid
         // class.
         node.localBox = Box(10, 10, 10, -10, -10, -10);
         node.markDirty(SceneNodeDirtyKind::Ancestors);
         scene0().updateNodes();
         EXPECT_NE(node._gridId, GridClass::None);
       },
       nullptr},
      {"a NaN box",
       [&] {
         // One NaN component is enough to take the node out of the grid.
         node.localBox = Box(kNaN, 0, 0, 1, 1, 1);
         node.markDirty(SceneNodeDirtyKind::Ancestors);
         scene0().updateNodes();
         EXPECT_EQ(node._gridId, GridClass::None);
       },
       nullptr},
      {"an infinite box",
       [&] {
         // One infinite bound also takes the node out, in contrast to the huge finite box above.
         node.localBox = Box(0, 0, 0, std::numeric_limits<float>::infinity(), 1, 1);
         node.markDirty(SceneNodeDirtyKind::Ancestors);
         scene0().updateNodes();
         EXPECT_EQ(node._gridId, GridClass::None);
       },
       nullptr},
      {"a ray of length 0",
       [&] { EXPECT_EQ(scene0().castRay(root(), Vec3f(0.5f, 0.5f, 0.5f), Vec3f(), 5, 0), 0); },
       nullptr},
      {"a NaN ray",
       [&] { EXPECT_EQ(scene0().castRay(group, Vec3f(0, kNaN, 0), Vec3f(1, 0, 0), 5, 0), 0); },
       nullptr},
      {"a negative result limit",
       [&] {
         // The ray runs from x = -5 to x = 5 through the child's box at 0 to 1, so the result of 0
         // comes from the limit and not from a miss.
         EXPECT_EQ(scene0().castRay(root(), Vec3f(-5, 0.5f, 0.5f), Vec3f(10, 0, 0), -3, 0), 0);
       },
       nullptr},
      {"a result index out of range",
       [&] {
         CastRayResult result;
         // An index far above the result count and a negative one test both ends of the range.
         EXPECT_FALSE(scene0().getCastRayResult(1 << 30, result));
         EXPECT_EQ(scene0().getFindResult(-7), nullptr);
       },
       nullptr},
      {"visibility with a camera that is no camera",
       [&] { EXPECT_EQ(sceneMan().checkNodeVisibility(node, group, false), -1); }, nullptr},
      {"finding an unknown type", [&] { EXPECT_EQ(scene0().findNodes(root(), "", 12345), 0); },
       nullptr},
  };
  for (const BadCall& c : calls) {
    SCOPED_TRACE(c.name);
    ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
    // Opened before the call so that the lines the call writes land in it.
    LogFile file;
    c.call();
    // A null text means that no line is required; it does not check that none was written.
    if (c.logged) {
      bool found = false;
      for (const std::string& line : file.Messages())
        found |= line.find(c.logged) != std::string::npos;
      EXPECT_TRUE(found) << c.logged;
    }
    // Pending changes have to reach the boxes and the grid before the walk compares them.
    scene0().updateNodes();
    ExpectConsistent(scene0());
    // The second scene is walked too, since a refused move between scenes must leave both ends
    // whole.
    ExpectConsistent(*sceneMan().getScene(1));
    Modules::getError();
  }
  // The refused moves must have left both nodes under their first parents.
  EXPECT_EQ(node._parent, &group);
  EXPECT_EQ(group._parent, &root());
}

}  // namespace
}  // namespace Kiln3D::testing
