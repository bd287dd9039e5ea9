// The quadtree's splits and the cache's bookkeeping, queries and statistics.
#include "simulation/spatial_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "lib/json/map_serializer.h"
#include "lib/json/node.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/oct_tree.h"
#include "physics/quadtree.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/item_path_finder.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/tests/test_services.h"

namespace veldrin::simulation {
namespace {

using csg::Cube3i;
using csg::Point3i;
using Tree = phys::QuadTree<int32_t>;
using Counts = std::vector<Tree::NodeCount>;

// The area is 2048 by 2048 cells in x and z, with the centre lines at 0. Along y it is a single
// cell high.
const Cube3i kWorld(Point3i(-1024, 0, -1024), Point3i(1024, 1, 1024), 0);

// A footprint over x0 ... x1 - 1 and z0 ... z1 - 1.
Cube3i Footprint(int x0, int z0, int x1, int z1) {
  // The height, 5 to 7, lies outside kWorld's 0 to 1 on purpose or not, it makes no difference:
  // the tree sorts by x and z alone.
  return Cube3i(Point3i(x0, 5, z0), Point3i(x1, 7, z1), 0);
}
Cube3i Cell(int x, int z) { return Footprint(x, z, x + 1, z + 1); }

// The first two numbers are the depth limit and the number of items a node holds before it splits.
// At depth 5 a node is 2048 / 32 = 64 cells wide.
Tree MakeTree() {
  return Tree(5, 256, Tree::Rect(csg::Point2i(-1024, -1024), csg::Point2i(1024, 1024), 0));
}

TEST(QuadTree, The257thItemSplitsTheRootAndItemsAcrossTheCentreStay) {
  Tree tree = MakeTree();
  tree.Insert(0, Footprint(-1, -1, 1, 1));  // across both centre lines
  tree.Insert(1, Footprint(-8, 3, 8, 4));   // across x = 0 only
  // These 254 cells lie in the (-x, -z) quarter. With the two items above, the root is exactly
  // full at 256 and has not split yet.
  for (int32_t i = 2; i < 256; ++i) tree.Insert(i, Cell(-500 + i, -500));
  EXPECT_EQ(tree.GetNodeItemCounts(), (Counts{{0, 256}}));
  EXPECT_TRUE(tree.GetRoot()->GetChildren().empty());

  tree.Insert(256, Cell(700, 700));
  ASSERT_EQ(tree.GetRoot()->GetChildren().size(), 4u);
  // Children in order: (-x, -z), (-x, +z), (+x, -z), (+x, +z).
  EXPECT_EQ(tree.GetRoot()->GetChildren()[1]->GetBounds(),
            Tree::Rect(csg::Point2i(-1024, 0), csg::Point2i(0, 1024), 0));
  // Each pair is a depth and a number of items, with children listed before their parent. The
  // split left 254 in one quarter, 1 in another and the two crossing items in the root. The two
  // quarters without items are not listed.
  EXPECT_EQ(tree.GetNodeItemCounts(), (Counts{{1, 254}, {1, 1}, {0, 2}}));
  EXPECT_EQ(tree.GetRoot()->GetItems().count(0), 1u);
  EXPECT_EQ(tree.GetRoot()->GetItems().count(1), 1u);
  EXPECT_EQ(tree.GetItemCount(), 257u);
}

TEST(QuadTree, ASplitCarriesCrowdedItemsDownToTheDepthLimitAtOnce) {
  // The 257 cells fill 16 columns and 17 rows, which fits into one 64 by 64 corner. A single
  // insert therefore has to split the root and then the crowded child again, level by level, until
  // depth 5, where the limit stops it.
  Tree tree = MakeTree();
  // All in the corner cell of depth 5 (64 x 64).
  for (int32_t i = 0; i < 257; ++i) tree.Insert(i, Cell(-1024 + i % 16, -1024 + i / 16));
  EXPECT_EQ(tree.GetNodeItemCounts(), (Counts{{5, 257}}));
  // A node at depth 5 never splits.
  for (int32_t i = 257; i < 600; ++i) tree.Insert(i, Cell(-1024 + i % 32, -1024 + i / 32));
  EXPECT_EQ(tree.GetNodeItemCounts(), (Counts{{5, 600}}));
  const Tree::Node* node = tree.GetRoot().get();
  // Child 0 is the (-x, -z) one, so following it leads down to the crowded corner. Depths 0 to 5
  // make six levels.
  int levels = 1;
  while (!node->GetChildren().empty()) {
    node = node->GetChildren()[0].get();
    ++levels;
  }
  EXPECT_EQ(levels, 6);
}

TEST(QuadTree, RemovedItemsLeaveTheirNodeAndMayComeBack) {
  Tree tree = MakeTree();
  for (int32_t i = 0; i < 300; ++i) tree.Insert(i, Cell(-1000 + i, 600));
  // An insert for a held id returns false and does not move the item, so child 2, the (+x, -z)
  // quarter, must not have it. To move an item it has to be removed first, as is done with 7
  // below.
  EXPECT_FALSE(tree.Insert(8, Cell(900, -900)));  // held: stays where it is
  EXPECT_EQ(tree.GetRoot()->GetChildren()[2]->GetItems().count(8), 0u);
  EXPECT_TRUE(tree.Remove(7));
  EXPECT_FALSE(tree.Remove(7));
  EXPECT_FALSE(tree.Remove(12345));
  EXPECT_FALSE(tree.Contains(7));
  EXPECT_EQ(tree.GetItemCount(), 299u);
  EXPECT_TRUE(tree.Insert(7, Cell(900, -900)));
  EXPECT_TRUE(tree.Contains(7));
  EXPECT_EQ(tree.GetRoot()->GetChildren()[2]->GetItems().count(7), 1u);
  // Outside the bounds: kept by the root.
  tree.Insert(9999, Cell(5000, 5000));
  // A footprint that fits into no child stays in the root, and one beyond the root's bounds is
  // treated in the same way.
  EXPECT_EQ(tree.GetRoot()->GetItems().count(9999), 1u);
}

// Item 3 reaches from x = 15 to 25 and so belongs to the rings on both sides of radius 20. Item 5
// is a point at the centre, which counts as inside the inner circle even at radius 0, so no ring
// delivers it.
TEST(QuadTree, RingsDeliverWhatMeetsTheOuterCircleAndLiesNotInsideTheInner) {
  Tree tree = MakeTree();
  tree.Insert(7, Cell(5, 0));
  tree.Insert(3, Footprint(15, 0, 25, 1));  // across radius 20
  tree.Insert(5, Footprint(0, 0, 0, 0));    // the centre itself
  tree.Insert(9, Cell(500, 500));
  tree.Insert(1, Cell(-8, -3));
  // The height of 64 is there to show that y plays no part in the distance.
  const Point3i centre(0, 64, 0);
  const auto ring = [&](float inner, float outer, bool& more) {
    std::vector<int32_t> ids;
    more = tree.Query(ids, centre, inner, outer, true);
    return ids;
  };
  bool more = false;
  EXPECT_EQ(ring(0, 20, more), (std::vector<int32_t>{1, 3, 7}));
  EXPECT_TRUE(more);
  EXPECT_EQ(ring(20, 40, more), (std::vector<int32_t>{3}));
  EXPECT_EQ(ring(40, 60, more), (std::vector<int32_t>{}));
  // The cell at (500, 500) is about 707 from the centre, between the two radii.
  EXPECT_EQ(ring(700, 720, more), (std::vector<int32_t>{9}));
  // Untested, every item of a visited node comes back.
  std::vector<int32_t> all;
  // With the last argument false the items are not measured, so the point at the centre and the
  // cell 707 away come back as well.
  EXPECT_TRUE(tree.Query(all, centre, 0, 1, false));
  EXPECT_EQ(all.size(), 5u);
  // The root's far corner is 1448.2 away.
  EXPECT_TRUE(ring(1440, 1460, more).empty());
  // The return value tells whether a further ring could still find something. 1460 is beyond the
  // far corner but the ring that starts at 1440 still meets it; the next one, from 1460, does not.
  EXPECT_TRUE(more);
  EXPECT_TRUE(ring(1460, 1480, more).empty());
  EXPECT_FALSE(more);
}

TEST(QuadTree, RingsSkipSubtreesAndKeepChildrenBeforeParents) {
  Tree tree = MakeTree();
  // Split the root: 257 items in the (+x, +z) quarter, one across the
  // centre that stays in the root.
  for (int32_t i = 0; i < 257; ++i) tree.Insert(1000 + i, Cell(600 + i % 16, 600 + i / 16));
  tree.Insert(1, Footprint(-2, -2, 2, 2));
  ASSERT_EQ(tree.GetRoot()->GetChildren().size(), 4u);
  std::vector<int32_t> ids;
  tree.Query(ids, Point3i(610, 0, 610), 0, 1000, true);
  // All 257 cells are near the centre of the search, and the item in the root is about 860 away,
  // inside the radius of 1000. It comes last although its id is the smallest, so the order is by
  // node first, child before parent.
  ASSERT_EQ(ids.size(), 258u);
  EXPECT_EQ(ids.front(), 1000);
  EXPECT_EQ(ids.back(), 1);
}

// Hands a tasklet's status reports to the test.
class ReactingScheduler : public TaskScheduler {
 public:
  // Runs in the middle of whatever changed the status, which lets a test act while the cache is
  // still telling its queries.
  void OnStatusChanged(TaskSlot, int, int) override {
    if (react) react();
  }
  void OnPriorityChanged(TaskSlot, float, float) override {}
  void AddTask(Tasklet*) override {}
  void RemoveTask(Tasklet*) override {}

  // Empty until a test sets it, and status reports are ignored until then.
  std::function<void()> react;
};

class SpatialCacheTest : public ::testing::Test {
 protected:
  // The services and the object types are in place before a test makes its first query, filler or
  // entity.
  SpatialCacheTest() {
    SetSimulationServices(&services_);
    om::RegisterObjectTypes(store_);
  }
  // The filler is released while the scheduler, store and world still exist, and the services are
  // unset last, before services_ itself is destroyed.
  ~SpatialCacheTest() override {
    cache_->ReleaseFiller();
    SetSimulationServices(nullptr);
  }

  // A query without a finder.
  std::shared_ptr<SpatialCacheQuery> Query() {
    return cache_->CreateQuery(Point3i(0, 0, 0), nullptr);
  }
  // What one step of `query` hands on, as "+id" and "-id".
  std::vector<std::string> Expand(SpatialCacheQuery& query) {
    // Records additions and removals in the order in which the query calls the two callbacks, so a
    // test can check both the content and the order, for example "+11" before "-11".
    std::vector<std::string> seen;
    const auto note = [&seen](const char* sign) {
      return [&seen, sign](const SpatialCacheQuery::Ids& ids) {
        for (int32_t id : ids) seen.push_back(sign + std::to_string(id));
      };
    };
    query.Expand(note("+"), note("-"));
    return seen;
  }
  // A filler over a world without entities.
  void StartFiller(const std::string& desc) {
    // None of these tests runs jobs_, so the filler never gets a step and the cache stays unfilled
    // until the test calls MarkFilled().
    cache_->StartFiller(
        jobs_, [](const auto&) { return true; }, desc, store_, world_);
  }

  testing::TestServices services_;
  dm::Store store_{1, "game"};
  phys::OctTree world_{0, 6};
  FairTaskScheduler jobs_;
  // Declared last and so destroyed first, before the store, the world and the scheduler.
  std::shared_ptr<SpatialCache> cache_ = std::make_shared<SpatialCache>(kWorld, "stockpile");
};

// Entity 11 comes and goes between two steps, and both facts are still reported. The second query
// is dropped before 13 leaves, so it misses "-13" but keeps what it was told earlier.
TEST_F(SpatialCacheTest, EveryQueryIsToldOfEveryChangeWhileItIsRegistered) {
  cache_->MarkFilled();
  const auto first = Query();
  const auto second = Query();
  // One empty ring each, so that additions near the centre come out of band.
  EXPECT_TRUE(Expand(*first).empty());
  EXPECT_TRUE(Expand(*second).empty());
  cache_->AddEntity(11, Cell(0, 0));
  cache_->AddEntity(11, Cell(5, 5));  // held: nothing
  cache_->RemoveEntity(12);           // not held: nothing
  // Setting an entity that is not held to false changes nothing and is not reported. The next line
  // adds it, and the one after takes 11 out.
  cache_->SetEntityInCache(13, Cell(1, 1), false);
  cache_->SetEntityInCache(13, Cell(1, 1), true);
  cache_->SetEntityInCache(11, Cell(1, 1), false);
  cache_->RemoveQuery(second->GetId());
  // Removing the same query twice is allowed and has no effect the second time.
  cache_->RemoveQuery(second->GetId());
  cache_->RemoveEntity(13);
  EXPECT_EQ(Expand(*first), (std::vector<std::string>{"+11", "+13", "-11", "-13"}));
  EXPECT_EQ(Expand(*second), (std::vector<std::string>{"+11", "+13", "-11"}));
  EXPECT_FALSE(cache_->ContainsEntity(11));
  EXPECT_EQ(cache_->GetQueryCount(), 1u);
  EXPECT_EQ(cache_->GetQueries(), (std::vector<std::shared_ptr<SpatialCacheQuery>>{first}));
}

// Entity 4 lies about 4 cells from the centre, in the first ring, and entity 6 lies 30 away, in
// the second.
TEST_F(SpatialCacheTest, ChangedEntitiesComeAgainOnlyWhenDeliveredAndAResetRestartsTheRings) {
  cache_->MarkFilled();
  cache_->AddEntity(4, Cell(3, 3));
  cache_->AddEntity(6, Cell(30, 0));
  const auto query = Query();
  EXPECT_EQ(Expand(*query), (std::vector<std::string>{"+4"}));
  query->OnEntityChanged(4);
  query->OnEntityChanged(6);  // not delivered yet: nothing
  // The second step covers 20 to 40 and finds 6 by its ring; 4 follows because it changed. The
  // note about 6 came before its delivery and was dropped, so 6 appears once.
  EXPECT_EQ(Expand(*query), (std::vector<std::string>{"+6", "+4"}));
  EXPECT_EQ(query->GetMinRadius(), 20.0f);
  query->Reset();
  EXPECT_EQ(query->GetMaxRadius(), 0.0f);
  // After the reset the first ring is walked again from 0, so 4 is delivered anew and 6 has to
  // wait for the second ring.
  EXPECT_EQ(Expand(*query), (std::vector<std::string>{"+4"}));

  std::ostringstream text;
  {
    // The serializer has its own block so that it is finished before the text is read.
    json::MapSerializer out(text);
    query->ToJson(out);
  }
  EXPECT_EQ(text.str(), "{\"" + std::to_string(query->GetId()) +
                            "\":{\"cacheSize\":2,\"minRadius\":0,\"maxRadius\":20,"
                            "\"exhausted\":0,\"waiting\":0}}");
}

// Neither a second AddEntity nor SetEntityInCache with true moves a held entity. The corner stays
// at (-500, -500); a new footprint needs a removal first.
TEST_F(SpatialCacheTest, AHeldEntityKeepsItsFirstFootprint) {
  cache_->AddEntity(1, Cell(-500, -500));
  cache_->AddEntity(1, Cell(500, 500));
  cache_->SetEntityInCache(1, Cell(600, 600), true);
  const auto& items = cache_->GetQuadTree()->GetRoot()->GetItems();
  ASSERT_EQ(items.count(1), 1u);
  EXPECT_EQ(items.at(1).min, csg::Point2i(-500, -500));
}

// One query is made before the filler starts and waits until MarkFilled(). The one made afterwards
// finds the cache ready and never waits.
TEST_F(SpatialCacheTest, QueriesLearnOfReadinessOnceWhicheverComesFirst) {
  ::veldrin::testing::LogFile log;
  ::veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.spatial_cache, 5);
  const auto early = Query();
  StartFiller("wood");
  EXPECT_FALSE(cache_->IsReady());
  EXPECT_TRUE(early->IsWaiting());
  cache_->MarkFilled();
  EXPECT_FALSE(early->IsWaiting());
  EXPECT_FALSE(Query()->IsWaiting());
  EXPECT_EQ(cache_->GetDescription(), "wood");
  const std::string prefix = "[sc " + std::to_string(cache_->GetId()) + "] ";
  std::vector<std::string> messages;
  for (const auto& entry : log.Entries())
    if (entry.category == "simulation.spatial_cache")
      messages.push_back(entry.message.substr(entry.message.find_first_not_of(' ')));
  EXPECT_EQ(messages,
            (std::vector<std::string>{prefix + "starting to fill: wood", prefix + "cache ready"}));
}

// Removing an entity walks the list of queries, and here the list changes during that walk. Only
// the first query has a finder, and the finder's status report is the way back into the test.
TEST_F(SpatialCacheTest, AQueryMayRemoveQueriesWhileBeingTold) {
  ReactingScheduler scheduler;
  const auto walker = store_.AllocObject<om::Entity>();
  const auto finder = ItemPathFinder::Create(scheduler, walker, "owner");
  cache_->AddEntity(8, Cell(0, 0));
  cache_->MarkFilled();
  const auto first = cache_->CreateQuery(Point3i(0, 0, 0), finder);
  const auto second = Query();
  const auto third = Query();
  // The queries are walked to their end first. That uses up "+8" and leaves the removal as the one
  // thing still to be told.
  for (const auto& query : {first, second, third}) {
    while (!query->IsExhausted()) Expand(*query);
  }
  // The first query's wake drops it and the second and adds a fifth, which
  // the walk still reaches.
  std::shared_ptr<SpatialCacheQuery> fifth;
  // The finder has to be asleep, or being woken would be no change of status and the scheduler
  // would not hear of it.
  finder->SetStatus(Tasklet::IDLE);
  bool reacted = false;
  scheduler.react = [&] {
    // Acts on the first report and ignores later ones, including those that the calls below might
    // cause themselves.
    if (std::exchange(reacted, true)) return;
    cache_->RemoveQuery(first->GetId());
    cache_->RemoveQuery(second->GetId());
    fifth = Query();
  };
  cache_->RemoveEntity(8);
  ASSERT_TRUE(fifth);
  // The first was told before it was removed, the second was removed before its turn. The third,
  // untouched by the changes, must not be skipped, and the new one is told too, although it never
  // delivered 8.
  EXPECT_EQ(Expand(*first), (std::vector<std::string>{"-8"}));
  EXPECT_EQ(Expand(*second), (std::vector<std::string>{}));
  EXPECT_EQ(Expand(*third), (std::vector<std::string>{"-8"}));
  EXPECT_EQ(Expand(*fifth), (std::vector<std::string>{"-8"}));
  EXPECT_EQ(cache_->GetQueryCount(), 2u);
}

// The parts are checked one at a time as differences to an empty cache, so the test does not fix
// the size of the empty cache itself.
TEST_F(SpatialCacheTest, TheEstimateCountsFillerQueriesAndItems) {
  const uint64_t empty = cache_->EstimateBytes();
  StartFiller("x");
  EXPECT_EQ(cache_->EstimateBytes(), empty + cache_->GetFiller()->EstimateMemory());
  cache_->ReleaseFiller();
  EXPECT_EQ(cache_->GetFiller(), nullptr);
  const auto query = Query();
  EXPECT_EQ(cache_->EstimateBytes() - empty, query->EstimateMemory() + 36 + 16);
  const uint64_t withQuery = cache_->EstimateBytes();
  for (int32_t i = 0; i < 1000; ++i) cache_->AddEntity(i, Cell(i - 500, 3));
  // A lower bound and not an exact sum, since 1000 items also split the tree and its nodes add to
  // the estimate.
  EXPECT_GT(cache_->EstimateBytes(), withQuery + 1000 * 44);
}

TEST_F(SpatialCacheTest, StatisticsCountNodesByDepthAndSize) {
  // After the split: the root keeps 3 items across its centre, and its
  // children hold 20, 21, 45 and 168.
  int32_t id = 0;
  // These reach from x = -1 to 1 and so cross the centre line, which keeps them in the root after
  // the split.
  for (int i = 0; i < 3; ++i) cache_->AddEntity(id++, Footprint(-1, i, 1, i + 1));
  const auto fill = [&](int count, int x, int z) {
    for (int i = 0; i < count; ++i) cache_->AddEntity(id++, Cell(x + i, z));
  };
  fill(20, -900, -900);
  fill(21, -900, 900);
  fill(45, 100, -900);
  // 3 + 20 + 21 + 45 = 89 items are in the tree before this, and 168 more make 257. The last of
  // them causes the split that spreads the four groups over the four quarters.
  fill(168, 100, 900);
  ASSERT_EQ(cache_->GetQuadTree()->GetItemCount(), 257u);
  const auto query = Query();
  StartFiller("logs");

  json::Node parent;
  cache_->GetDebugInfo(parent);
  const std::string key = std::to_string(cache_->GetId());
  const json::Node* info = parent.FindMember(key);
  ASSERT_NE(info, nullptr);
  std::vector<std::string> names;
  // The names are collected in the order of the members, so the order of the output is checked
  // along with its content.
  for (const json::Node& member : *info) names.push_back(member.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"est_bytes", "desc", "item_count", "search_count",
                                             "depths", "item_counts"}));
  EXPECT_EQ(info->Get<double>("est_bytes"), static_cast<double>(cache_->EstimateBytes()));
  EXPECT_EQ(info->Get<std::string>("desc"), "logs");
  EXPECT_EQ(info->Get<int>("item_count"), 257);
  EXPECT_EQ(info->Get<int>("search_count"), 1);
  EXPECT_EQ(info->FindMember("depths")->Write(), R"({"0":1,"1":4})");
  // The keys are item counts rounded down and the values are numbers of nodes: 20 and 21 both fall
  // under "20", 45 under "40" and 168 under "160", while the root's 3 stays as it is.
  EXPECT_EQ(info->FindMember("item_counts")->Write(), R"({"3":1,"20":2,"40":1,"160":1})");
}

TEST(SpatialCacheIds, EachCacheTakesTheNextId) {
  SpatialCache a(kWorld, "a"), b(kWorld, "b");
  // Only the difference is checked, because caches made by earlier tests in the same process have
  // already taken ids.
  EXPECT_EQ(b.GetId(), a.GetId() + 1);
  EXPECT_EQ(a.GetName(), "a");
}

}  // namespace
}  // namespace veldrin::simulation
