/*
 * Tests the grid that files scene nodes by 256-unit cells in x and z, and the scene queries that
 * read it. updateNodes gives each node a _gridId, which is a cell key or one of the special
 * classes, and a _gridPos, its index in that list. Queries then take whole visible cells, test
 * spanning nodes and lights one by one, and may keep their answers in a cache of 30 slots. The
 * tests go from keys and block culling through filing, removal and moves to queries, caching and
 * subtree collection. Most of them build a small scene through the SceneTest fixture.
 */
#include "kiln3d/grid_spatial_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

struct KeyCase {
  const char* name;
  BoundingBox box;
  // Unsigned so that keys with the top bit set can be written in hex; the signed ids are cast
  // before they are compared.
  uint32_t key;
};

// One cell east adds 4 to the key and one cell along z adds 0x20000, so cell (-1, -1) is
// 0x80010000 - 4 - 0x20000 = 0x7FFEFFFC. The low two bits of a cell key stay zero, which keeps it
// apart from the spanning class, 2. The border works at 255.5: a maximum there still belongs to
// cell 0, while a minimum there already belongs to cell 1.
TEST(GridCells, BoxesTakeTheKeyOfTheirOneCell) {
  const KeyCase cases[] = {
      {"cell (0, 0)", Box(0, 0, 0, 255, 10, 255), 0x80010000u},
      {"max on the border stays below", Box(0, 0, 0, 255.5f, 10, 255), 0x80010000u},
      {"past the border spans", Box(0, 0, 0, 255.6f, 10, 255), 2u},
      {"cell (1, 0)", Box(300, 0, 10, 310, 1, 20), 0x80010004u},
      {"cell (0, 1)", Box(10, 0, 300, 20, 1, 310), 0x80030000u},
      {"cell (-1, -1)", Box(-10, 0, -10, -1, 1, -1), 0x7FFEFFFCu},
      {"zero width on the border goes up", Box(255.5f, 0, 0, 255.5f, 1, 1), 0x80010004u},
      // Far out, the keys repeat every 32768 cells.
      {"32768 cells east", Box(32768 * 256.0f, 0, 0, 32768 * 256.0f + 1, 1, 1), 0x80010000u},
      {"a point beyond int range", Box(1e30f, 0, 0, 1e30f, 1, 1),
       static_cast<uint32_t>(cellKey(INT32_MAX, 0))},
      {"a point below int range", Box(-1e30f, 0, -1e30f, -1e30f, 1, -1e30f),
       static_cast<uint32_t>(cellKey(INT32_MIN, INT32_MIN))},
      {"huge box", Box(-1e30f, 0, -1e30f, 1e30f, 1, 1e30f), 2u},
      // An inverted box is filed by its minimum corner.
      {"inverted", Box(10, 1, 10, 5, 0, 5), 0x80010000u},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<uint32_t>(cellKeyFor(c.box)), c.key);
  }
  float x0, z0;
  // The way back from key to world position: cell (-1, -1) starts at -1 * 256 on both axes.
  cellOrigin(static_cast<int32_t>(0x7FFEFFFCu), x0, z0);
  EXPECT_EQ(x0, -256.0f);
  EXPECT_EQ(z0, -256.0f);
}

TEST(GridCells, CullBlockTestsFourBoxesWithTheirCornerInside) {
  Frustum frustum;
  frustum.buildViewFrustum(Matrix4f(), -1, 1, -1, 1, 1, 100);
  // The view opens one unit sideways per unit of depth, looking down -z. The third box has corners
  // outside, but at z -10 the view reaches from x -10 to 10, so the box is partly inside and must
  // be kept.
  const BoundingBox boxes[4] = {
      Box(-0.5f, -0.5f, -10, 0.5f, 0.5f, -5), Box(-1, -1, 1, 1, 1, 5),     // behind
      Box(-50, -0.5f, -20, 0, 0.5f, -10), Box(-1, -1, -300, 1, 1, -200)};  // beyond far
  BoundsBlock block{};
  for (int lane = 0; lane < 4; ++lane) block.setLane(lane, boxes[lane]);
  // A set bit means the box in that lane is culled, so 0b1010 rejects lanes 1 and 3.
  EXPECT_EQ(cullBlock(block, frustum), 0b1010u);
  for (int lane = 0; lane < 4; ++lane)
    EXPECT_EQ(((cullBlock(block, frustum) >> lane) & 1) != 0, frustum.cullBox(boxes[lane]));
}

class GridSpatialGraphTest : public SceneTest {
 protected:
  GridSpatialGraph& graph() { return scene0().getSpatialGraph(); }
  // Asks for form 1 because the names are read through item.node, which form 2 leaves null. The
  // cache is off, so each call sees the current scene, and the names keep the query's order, which
  // the tests compare too.
  std::vector<std::string> Query(const Frustum& frustum, int32_t filter) {
    std::vector<std::string> names;
    for (const GridItem& item : scene0().queryScene(frustum, filter, 1, false))
      names.push_back(item.node->_name);
    return names;
  }
};

TEST_F(GridSpatialGraphTest, NodesAreFiledByClassAndCell) {
  TestRenderable& inCell = *addRenderable(root(), "cell", Box(0, 0, 0, 10, 10, 10));
  TestRenderable& spanning = *addRenderable(root(), "span", Box(0, 0, 0, 300, 1, 1));
  TestRenderable& noBox = *addRenderable(root(), "none", BoundingBox());
  SceneNode& hiddenParent = *addGroup(root(), "hidden parent");
  TestRenderable& hidden = *addRenderable(hiddenParent, "hidden", Box(0, 0, 0, 1, 1, 1));
  TestRenderable& uncullable = *addRenderable(root(), "uncullable", Box(0, 0, 0, 1, 1, 1));
  TestLight& light = *addLight(root(), "light", 5, false);
  TestLight& sun = *addLight(root(), "sun", 5, true);
  SceneNode& group = *addGroup(root(), "group");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TestRenderable& nanBox = *addRenderable(root(), "nan", Box(nan, 0, 0, 1, 1, 1));
  // Set on the parent only; the child must end up in the hidden class through it.
  hiddenParent.setFlags(SceneNodeFlags::NoDraw, false);
  uncullable.setFlags(SceneNodeFlags::NoCullClass, false);
  light.setTransform(Vec3f(100, 5, 100), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();

  EXPECT_EQ(static_cast<uint32_t>(inCell._gridId), 0x80010000u);
  EXPECT_EQ(spanning._gridId, GridClass::Spanning);
  EXPECT_EQ(noBox._gridId, GridClass::None);
  EXPECT_EQ(noBox._gridPos, -1);
  EXPECT_EQ(hidden._gridId, GridClass::Hidden);
  EXPECT_EQ(uncullable._gridId, GridClass::Uncullable);
  EXPECT_EQ(static_cast<uint32_t>(light._gridId), 0x80010000u);
  EXPECT_EQ(light._gridPos, 0);  // first of the cell's lights
  // A directional light has no place in the grid and is counted apart.
  EXPECT_EQ(sun._gridId, GridClass::None);
  EXPECT_EQ(graph().directionalLightCount(), 1u);
  EXPECT_EQ(group._gridId, GridClass::None);
  // A box with a NaN is left out of the grid, just like an empty one.
  EXPECT_EQ(nanBox._gridId, GridClass::None);
  ASSERT_NE(graph().getGridItem(inCell), nullptr);
  EXPECT_EQ(graph().getGridItem(inCell)->node, &inCell);
  EXPECT_EQ(graph().getGridItem(noBox), nullptr);
  const GridCell* cell = graph().findCell(inCell._gridId);
  ASSERT_NE(cell, nullptr);
  // The cell holds its whole column over the y range of its nodes.
  EXPECT_EQ(cell->bounds, Box(0, 0, 0, 256, 10, 256));
  // The renderable and the light share this cell; nodes in the special classes create none.
  EXPECT_EQ(graph().cells().size(), 1u);
}

TEST_F(GridSpatialGraphTest, RemovalSwapsTheLastItemIn) {
  std::vector<TestRenderable*> nodes;
  for (int i = 0; i < 5; ++i)
    nodes.push_back(addRenderable(root(), "n" + std::to_string(i), Box(i, 0, 0, i + 1, 1, 1)));
  scene0().updateNodes();
  // The reference is used after every removal below, which works because an emptied cell is kept.
  const GridCell& cell = *graph().findCell(nodes[0]->_gridId);
  ASSERT_EQ(cell.items[0].size(), 5u);
  // Bounds are stored four to a block, so five items need two blocks, and the four left after a
  // removal need one.
  EXPECT_EQ(cell.boundsItems[0].size(), 2u);
  sceneMan().removeNode(*nodes[1]);
  // The last item fills the hole, and its node's _gridPos must follow or later lookups would reach
  // the wrong item.
  EXPECT_EQ(nodes[4]->_gridPos, 1);
  EXPECT_EQ(cell.items[0][1].node, nodes[4]);
  EXPECT_EQ(cell.boundsItems[0].size(), 1u);
  // The bounds move along with the item: n4 spans x 4 to 5, so its centre 4.5 now sits in lane 1.
  EXPECT_EQ(cell.boundsItems[0][0].centerX[1], 4.5f);
  for (int i : {0, 2, 3, 4}) sceneMan().removeNode(*nodes[i]);
  EXPECT_TRUE(cell.items[0].empty());
  EXPECT_TRUE(cell.boundsItems[0].empty());
  // The empty cell stays.
  EXPECT_EQ(graph().cells().size(), 1u);
}

TEST_F(GridSpatialGraphTest, MovesStayInPlaceWithinACellAndSwapBetweenCells) {
  TestRenderable& a = *addRenderable(root(), "a", Box(0, 0, 0, 1, 1, 1));
  TestRenderable& b = *addRenderable(root(), "b", Box(0, 0, 0, 1, 1, 1));
  TestRenderable& c = *addRenderable(root(), "c", Box(0, 0, 0, 1, 1, 1));
  scene0().updateNodes();
  const int32_t home = a._gridId;
  a.setTransform(Vec3f(100, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  EXPECT_EQ(a._gridId, home);
  // A move inside the cell rewrites the bounds but keeps the slot.
  EXPECT_EQ(a._gridPos, 0);
  EXPECT_EQ(graph().getGridItem(a)->bounds, Box(100, 0, 0, 101, 1, 1));

  // x 1000 lies in cell 3, which covers 768 to 1024. Leaving home frees slot 0, so c, the last
  // item there, drops into it while b stays at 1.
  a.setTransform(Vec3f(1000, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  EXPECT_NE(a._gridId, home);
  EXPECT_EQ(a._gridPos, 0);
  EXPECT_EQ(c._gridPos, 0);
  EXPECT_EQ(b._gridPos, 1);
  EXPECT_EQ(graph().cells().size(), 2u);

  // A flag of an ancestor takes effect at the next update.
  a.setFlags(SceneNodeFlags::NoDraw, false);
  EXPECT_NE(a._gridId, GridClass::Hidden);
  scene0().updateNodes();
  EXPECT_EQ(a._gridId, GridClass::Hidden);
}

TEST_F(GridSpatialGraphTest, QueriesTakeVisibleCellsWholeAndTestSpanningNodes) {
  // Seen from (128, 5, 600) towards -z: cell (0, 0) is in view, cell (5, 0) is not.
  addRenderable(root(), "in view", Box(100, 0, 100, 110, 10, 110));
  // Returned although the frustum misses it, because the renderables of a visible cell are taken
  // without a test of their own.
  addRenderable(root(), "in the cell, out of view", Box(250, 0, 0, 255, 1, 5));
  addRenderable(root(), "other cell", Box(1300, 0, 0, 1310, 1, 10));
  addRenderable(root(), "spanning in view", Box(0, 0, 0, 600, 1, 10));
  addRenderable(root(), "spanning out of view", Box(2000, 0, 0, 2600, 1, 10));
  // Far outside the frustum, so only its class can bring it into an answer, and only when the
  // filter asks for that class.
  TestRenderable& uncullable = *addRenderable(root(), "uncullable", Box(9000, 0, 0, 9001, 1, 1));
  SceneNode& hidden = *addGroup(root(), "hidden");
  addRenderable(hidden, "hidden child", Box(100, 0, 100, 110, 10, 110));
  TestLight& near = *addLight(root(), "near light", 20, false);
  near.setTransform(Vec3f(120, 5, 120), Vec3f(), Vec3f(1, 1, 1));
  TestLight& far = *addLight(root(), "far light", 5, false);
  // In the visible cell, but high above the view.
  far.setTransform(Vec3f(10, 1000, 240), Vec3f(), Vec3f(1, 1, 1));
  addLight(root(), "sun", 0, true);
  uncullable.setFlags(SceneNodeFlags::NoCullClass, false);
  hidden.setFlags(SceneNodeFlags::NoDraw, false);

  // There is no updateNodes call before this, so the queries themselves have to take in the moves
  // and flags set above.
  const Frustum frustum = FrustumAt(128, 5, 600, 2000);
  EXPECT_EQ(Query(frustum, SceneQueryFlags::QueryRenderables),
            (std::vector<std::string>{"in view", "in the cell, out of view", "spanning in view"}));
  EXPECT_EQ(Query(frustum, SceneQueryFlags::QueryRenderables | SceneQueryFlags::QueryNoCullClass),
            (std::vector<std::string>{"in view", "in the cell, out of view", "spanning in view",
                                      "uncullable"}));
  // The far light's sphere lies outside: only the near one and the sun.
  EXPECT_EQ(Query(frustum, SceneQueryFlags::QueryLights),
            (std::vector<std::string>{"near light", "sun"}));
  // No cell is in view from here, yet the sun is returned, since directional lights are not tested
  // against the frustum.
  EXPECT_EQ(Query(FrustumAt(100000, 5, 0, 10), SceneQueryFlags::QueryLights),
            (std::vector<std::string>{"sun"}));

  std::vector<int32_t> ids =
      scene0().querySceneGrid(frustum, SceneQueryFlags::QueryNoCullClass, false);
  // Ids come as cells, then uncullable, then spanning, while queryScene above returns spanning
  // nodes before uncullable ones.
  EXPECT_EQ(ids, (std::vector<int32_t>{cellKey(0, 0), GridClass::Uncullable, GridClass::Spanning}));
  // The spanning class is listed whatever the filter; the hidden one never.
  ids = scene0().querySceneGrid(FrustumAt(100000, 5, 0, 10), 0, false);
  EXPECT_EQ(ids, (std::vector<int32_t>{GridClass::Spanning}));
}

// Form 2 fills only the bounds, form 3 the node and its transform, and form 4 adds the flags. The
// node is moved and flagged first so that a field left at its default can be told from a filled
// one.
TEST_F(GridSpatialGraphTest, ResultFormsFillTheirFields) {
  TestRenderable& node = *addRenderable(root(), "n", Box(0, 0, 0, 1, 1, 1));
  node.setTransform(Vec3f(100, 0, 100), Vec3f(), Vec3f(1, 1, 1));
  node.setFlags(SceneNodeFlags::NoCastShadow, false);
  const Frustum frustum = FrustumAt(100, 0, 300);
  const GridItem boxes = scene0().queryScene(frustum, 1, 2, false).at(0);
  EXPECT_EQ(boxes.bounds, Box(100, 0, 100, 101, 1, 101));
  EXPECT_EQ(boxes.absTrans, Matrix4f());
  EXPECT_EQ(boxes.node, nullptr);
  const GridItem nodes = scene0().queryScene(frustum, 1, 3, false).at(0);
  EXPECT_EQ(nodes.node, &node);
  EXPECT_TRUE(nodes.bounds.isEmpty());
  EXPECT_EQ(nodes.absTrans.getTrans(), Vec3f(100, 0, 100));
  EXPECT_EQ(nodes.flags, 0u);
  EXPECT_EQ(scene0().queryScene(frustum, 1, 4, false).at(0).flags, SceneNodeFlags::NoCastShadow);
}

TEST_F(GridSpatialGraphTest, CachedQueriesAnswerOnceAFrame) {
  Modules::config().sceneQueryCache = true;
  addRenderable(root(), "first", Box(0, 0, 0, 1, 1, 1));
  const Frustum frustum = FrustumAt(0, 0, 100);
  // Kept by reference, so that the checks below can tell by address whether a later query reused
  // this slot.
  std::vector<GridItem>& first = scene0().queryScene(frustum, 1, 1, true);
  ASSERT_EQ(first.size(), 1u);
  addRenderable(root(), "second", Box(2, 0, 0, 3, 1, 1));
  // The same frustum and filter, another form: the first answer.
  std::vector<GridItem>& again = scene0().queryScene(frustum, 1, 2, true);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.size(), 1u);
  EXPECT_EQ(scene0().sceneQueryCache().lastFilled(), 0);
  // Uncached, another filter, or with the option off: answered anew.
  EXPECT_EQ(scene0().queryScene(frustum, 1, 1, false).size(), 2u);
  EXPECT_EQ(scene0().queryScene(frustum, 5, 1, true).size(), 2u);
  // Two slots: the first query and the one with filter 5. The uncached query took none.
  EXPECT_EQ(scene0().sceneQueryCache().usedCount(), 2);
  Modules::config().sceneQueryCache = false;
  // The option wins over the argument: with it off, a query that asks for the cache is still
  // answered anew.
  EXPECT_EQ(scene0().queryScene(frustum, 1, 1, true).size(), 2u);
  Modules::config().sceneQueryCache = true;

  // The grid cache the same way.
  std::vector<int32_t>& ids = scene0().querySceneGrid(frustum, 1, true);
  EXPECT_EQ(&scene0().querySceneGrid(frustum, 1, true), &ids);

  // Raises the level so that the message about clearing is written and can be read from the log
  // file.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.scene, 5);
  LogFile file;
  sceneMan().clearQueryCaches();
  ASSERT_EQ(file.Messages().size(), 1u);
  EXPECT_NE(file.Messages()[0].find("kiln.scene | clearing query cache"), std::string::npos);
  EXPECT_EQ(scene0().sceneQueryCache().usedCount(), 0);
  EXPECT_EQ(scene0().sceneQueryCache().lastFilled(), -1);
  // The cached answer held one node; after clearing, the same query finds both.
  EXPECT_EQ(scene0().queryScene(frustum, 1, 1, true).size(), 2u);
}

TEST_F(GridSpatialGraphTest, TheThirtyFirstCachedQueryIsAnsweredUncached) {
  Modules::config().sceneQueryCache = true;
  addRenderable(root(), "n", Box(0, 0, 0, 1, 1, 1));
  std::vector<std::vector<GridItem>*> answers;
  for (int i = 0; i < 30; ++i)
    answers.push_back(&scene0().queryScene(FrustumAt(0, 0, 100 + i), 1, 1, true));
  EXPECT_EQ(scene0().sceneQueryCache().usedCount(), 30);
  std::vector<GridItem>& extra = scene0().queryScene(FrustumAt(0, 0, 500), 1, 1, true);
  EXPECT_EQ(scene0().sceneQueryCache().usedCount(), 30);
  // Index 30 is one past the cached slots 0 to 29: the overflow answer has a place of its own and
  // does not push out a cached one.
  EXPECT_EQ(scene0().sceneQueryCache().lastFilled(), 30);
  EXPECT_EQ(extra.size(), 1u);
  // The earlier answers are untouched, and the 30th is still found.
  EXPECT_EQ(answers[29]->size(), 1u);
  EXPECT_EQ(&scene0().queryScene(FrustumAt(0, 0, 129), 1, 1, true), answers[29]);
  EXPECT_NE(&scene0().queryScene(FrustumAt(0, 0, 500), 1, 1, true), answers[29]);
}

// Cached items hold raw node pointers, so an answer that outlived the removal would still name the
// removed node.
TEST_F(GridSpatialGraphTest, RemovingANodeDropsCachedAnswersThatNameIt) {
  Modules::config().sceneQueryCache = true;
  TestRenderable& node = *addRenderable(root(), "n", Box(0, 0, 0, 1, 1, 1));
  const Frustum frustum = FrustumAt(0, 0, 100);
  ASSERT_EQ(scene0().queryScene(frustum, 1, 1, true).size(), 1u);
  sceneMan().removeNode(node);
  EXPECT_TRUE(scene0().queryScene(frustum, 1, 1, true).empty());
}

// Collecting follows the tree and not the view, so b is found in its distant cell. Nodes that are
// hidden or have no box are left out.
TEST_F(GridSpatialGraphTest, CollectingASubtreeTakesItsFiledRenderables) {
  SceneNode& group = *addGroup(root(), "group");
  addRenderable(group, "a", Box(0, 0, 0, 1, 1, 1));
  SceneNode& inner = *addGroup(group, "inner");
  addRenderable(inner, "b", Box(5000, 0, 0, 5001, 1, 1));
  addRenderable(inner, "no box", BoundingBox());
  TestRenderable& hidden = *addRenderable(group, "hidden", Box(0, 0, 0, 1, 1, 1));
  addRenderable(root(), "outside", Box(0, 0, 0, 1, 1, 1));
  hidden.setFlags(SceneNodeFlags::NoDraw, false);
  scene0().updateNodes();
  std::vector<std::string> names;
  for (const GridItem& item : scene0().collectGridItems(group)) names.push_back(item.node->_name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  // The result goes to the same index as the overflow answer above, so do not rely on one of them
  // after asking for the other.
  EXPECT_EQ(scene0().sceneQueryCache().lastFilled(), 30);
}

TEST_F(GridSpatialGraphTest, QueriesOfAnEmptySceneFindNothing) {
  const Frustum frustum = FrustumAt(0, 0, 0);
  EXPECT_TRUE(scene0().queryScene(frustum, 7, 1, false).empty());
  // The spanning class, listed elsewhere whatever the filter, is absent here because no node is
  // filed in it.
  EXPECT_TRUE(scene0().querySceneGrid(frustum, 7, false).empty());
}

}  // namespace
}  // namespace Kiln3D::testing
