// The item finder run through the job list on a hand-built floor: queries
// widening ring by ring, candidates counted per delivery, solutions taken
// by queries, and its idle test.
#include "simulation/jobs/item_path_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/util.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/jobs/topology.h"
#include "simulation/spatial_cache.h"
#include "simulation/tests/finder_world.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using testing::Box;

// Both y bounds are 0, yet the items below stand at y 1 and are still expected to be found. In x
// and z the bounds run 1024 to each side of the origin.
const csg::Cube3i kCacheBounds(csg::Point3i(-1024, 0, -1024), csg::Point3i(1024, 0, 1024), 0);

// Supplies what a search needs: named caches, items listed in them, and a finder with its walker.
// MakeFinder does not start the finder, so a test can add its queries first and then call Start.
class ItemFinderTest : public testing::FinderWorldTest {
 protected:
  // This body runs before the base fixture's members are destroyed, so services_ and its caches
  // are still there to walk through.
  ~ItemFinderTest() override {
    for (const auto& [key, cache] : services_.caches) cache->ReleaseFiller();
  }

  // A filled cache under `key`.
  std::shared_ptr<SpatialCache> Cache(const std::string& key) {
    // The reference is to the map's own slot, so a second call with the same key replaces the
    // earlier cache. Marking it filled at once means a query added later does not start out
    // waiting.
    auto& cache = services_.caches[key];
    cache = std::make_shared<SpatialCache>(kCacheBounds, key);
    cache->MarkFilled();
    return cache;
  }
  // The item exists twice over: as an entity on the root, and in the cache under its id with a
  // one-cell box. An item at (34, 1, 6) gets the box from (34, 1, 6) to (35, 2, 7).
  std::shared_ptr<om::Entity> Item(SpatialCache& cache, const Point3& at) {
    const auto entity = Place(at);
    const csg::Point3i cell = csg::ToInt(at);
    cache.AddEntity(entity->GetObjectId(),
                    Box(cell.x, cell.y, cell.z, cell.x + 1, cell.y + 1, cell.z + 1));
    return entity;
  }
  ItemPathFinder::Ptr MakeFinder(const Point3& at) {
    walker_ = Place(at);
    const auto finder = ItemPathFinder::Create(jobs_, walker_, "gatherer");
    finder->SetSource(at);
    return finder;
  }
  // A query that records its paths and takes them.
  std::shared_ptr<SpatialCacheQuery> Recording(const ItemPathFinder::Ptr& finder,
                                               const std::string& key,
                                               std::vector<PathPtr>* paths) {
    // Null comes back when no cache has this key. The callback keeps the bare `paths` pointer, so
    // the vector must outlive the search; returning true is what takes the path.
    const auto query = finder->AddQuery("test", key);
    if (!query) return nullptr;
    query->SetSolvedCb([paths](const PathPtr& path) {
      paths->push_back(path);
      return true;
    });
    return query;
  }
  // Null stands for both no path and a destination that has since been freed.
  static std::shared_ptr<om::Entity> DestinationOf(const PathPtr& path) {
    return path ? path->GetDestination().lock() : nullptr;
  }

  std::shared_ptr<om::Entity> walker_;
};

TEST_F(ItemFinderTest, ReachesTheNearestItemOfItsQuery) {
  const auto cache = Cache("logs");
  // The far item goes in first, so merely following the order of insertion would give the wrong
  // one. From (4, 4) it is 76 away on each axis, the near one 30 and 2.
  const auto far = Item(*cache, Point3(80, 1, 80));
  const auto near = Item(*cache, Point3(34, 1, 6));
  const auto finder = MakeFinder(Point3(4, 1, 4));
  std::vector<PathPtr> paths;
  const auto query = Recording(finder, "logs", &paths);
  ASSERT_TRUE(query);
  EXPECT_FALSE(query->IsWaiting());
  EXPECT_EQ(query->GetCenter(), csg::Point3i(4, 1, 4));
  finder->Start();
  ASSERT_TRUE(RunLoop());

  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(DestinationOf(paths[0]), near);
  EXPECT_EQ(finder->GetSolution(), paths[0]);
  // The query took the path and left the finder and its cache.
  EXPECT_EQ(finder->GetSearchCount(), 0);
  EXPECT_EQ(cache->GetQueryCount(), 0u);
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
}

TEST_F(ItemFinderTest, TheFirstStepsCreepThenWidenOneRing) {
  Cache("logs");
  const auto finder = MakeFinder(Point3(4, 1, 4));
  const auto query = finder->AddQuery("test", "logs");
  finder->Start();
  // With the slave stopped and idle, the two Work calls below show the finder's own steps, without
  // a search running beneath it.
  finder->GetSlave()->Stop();
  finder->GetSlave()->SetStatus(Tasklet::IDLE);
  finder->Work(0, false);
  // The first step explores to 1 while the query stays at radius 0; the second brings both to 20.
  EXPECT_EQ(query->GetMaxRadius(), 0.0f);
  EXPECT_EQ(finder->GetExploredDistance(), 1.0f);
  EXPECT_EQ(finder->GetPriority(), 0.0f);
  finder->Work(1, false);
  EXPECT_EQ(query->GetMaxRadius(), 20.0f);
  EXPECT_EQ(finder->GetExploredDistance(), 20.0f);
}

TEST_F(ItemFinderTest, TwoQueriesEachTakeTheirOwnItem) {
  const auto logs = Cache("logs");
  const auto stones = Cache("stones");
  const auto log = Item(*logs, Point3(20, 1, 4));
  const auto stone = Item(*stones, Point3(40, 1, 4));
  // The log is in both caches: one candidate counted twice.
  stones->AddEntity(log->GetObjectId(), Box(20, 1, 4, 21, 2, 5));
  const auto finder = MakeFinder(Point3(4, 1, 4));
  std::vector<PathPtr> logPaths, stonePaths;
  const auto first = Recording(finder, "logs", &logPaths);
  // Set up without Recording, because this query needs a callback that can say no. The log is 16
  // from the walker and the stone 36, so the log is expected first; its refusal must leave this
  // query searching, or the stone would never be reached.
  const auto second = finder->AddQuery("test", "stones");
  // The stones query refuses the log.
  second->SetSolvedCb([&](const PathPtr& path) {
    if (DestinationOf(path) != stone) return false;
    stonePaths.push_back(path);
    return true;
  });
  finder->Start();
  ASSERT_TRUE(RunLoop());

  ASSERT_EQ(logPaths.size(), 1u);
  EXPECT_EQ(DestinationOf(logPaths[0]), log);
  ASSERT_EQ(stonePaths.size(), 1u);
  EXPECT_EQ(DestinationOf(stonePaths[0]), stone);
  EXPECT_EQ(finder->GetSearchCount(), 0);
}

TEST_F(ItemFinderTest, CountsFollowDeliveriesAndRemovals) {
  const auto cache = Cache("logs");
  const auto finder = MakeFinder(Point3(4, 1, 4));
  const auto log = Item(*cache, Point3(6, 1, 6));
  const int32_t id = log->GetObjectId();
  finder->AddQuery("a", "logs");
  finder->AddQuery("b", "logs");
  // The finder is not started, so the counts come from these direct calls. An id listed twice in
  // one delivery counts twice.
  finder->OnEntitiesAdded({id, id});
  EXPECT_EQ(finder->GetAccepted().at(id), 2);
  // The count goes from 2 to 3 and back to 2. The removal of 424242, which was never added,
  // changes nothing.
  finder->OnEntitiesAdded({id});
  finder->OnEntitiesRemoved({id, 424242});
  EXPECT_EQ(finder->GetAccepted().at(id), 2);
  // Two more removals bring the count to 0, and the entry is then erased, not kept at 0.
  finder->OnEntitiesRemoved({id, id});
  EXPECT_EQ(finder->GetAccepted().count(id), 0u);
  // An id the store does not know is not recorded.
  finder->OnEntitiesAdded({424242});
  EXPECT_TRUE(finder->GetAccepted().empty());
  EXPECT_TRUE(finder->GetRejected().empty());
}

TEST_F(ItemFinderTest, TheIdleTestAndAnUnknownCache) {
  ::veldrin::testing::LogFile log;
  ::veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.pathfinder.ipf, 1);
  const auto finder = MakeFinder(Point3(4, 1, 4));
  EXPECT_TRUE(finder->IsIdle());  // not running
  finder->Start();
  EXPECT_TRUE(finder->IsIdle());  // no queries
  EXPECT_EQ(finder->AddQuery("test", "nowhere"), nullptr);
  EXPECT_EQ(finder->GetSearchCount(), 0);

  // Made by hand because Cache() would mark it filled, and this query has to start out waiting.
  const auto cache = std::make_shared<SpatialCache>(kCacheBounds, "unfilled");
  services_.caches["unfilled"] = cache;
  const auto query = finder->AddQuery("test", "unfilled");
  ASSERT_TRUE(query);
  // The slave is quieted first so that the idle answer below rests on the waiting query.
  finder->GetSlave()->Stop();
  finder->GetSlave()->SetStatus(Tasklet::IDLE);
  EXPECT_TRUE(query->IsWaiting());
  EXPECT_TRUE(finder->IsIdle());  // waiting for its cache
  // Forced to idle so that the ACTIVE seen after MarkFilled can only come from the cache waking
  // the finder.
  finder->SetStatus(Tasklet::IDLE);
  cache->MarkFilled();
  EXPECT_EQ(finder->GetStatus(), Tasklet::ACTIVE);
  EXPECT_EQ(finder->GetPriority(), 5.0f);
  EXPECT_FALSE(finder->IsIdle());

  // The finder's id is part of the prefix, so a like message from another finder would not match.
  const std::string prefix = "[ipf tid:" + std::to_string(finder->GetId()) + "] ";
  bool logged = false;
  for (const auto& entry : log.Entries())
    logged |=
        entry.category == "simulation.pathfinder.ipf" && entry.level == 1u &&
        entry.message.find(prefix + "no spatial cache named \"nowhere\"") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A candidate the topology puts out of reach is held back, not searched
// for; once the topology joins it to the walker, the search takes it.
TEST_F(ItemFinderTest, ACandidateOutOfReachWaitsUntilTheTopologyJoinsIt) {
  TopologyService topology(jobs_);
  services_.topology = &topology;
  // A wall across the floor, three high.
  Fill(phys::COLLISION, Box(40, 1, 0, 41, 4, 96));
  const auto cache = Cache("logs");
  // The wall stands at x 40 along z 0 to 96, between the walker at x 4 and this log at x 60.
  const auto log = Item(*cache, Point3(60, 1, 4));
  const auto finder = MakeFinder(Point3(4, 1, 4));
  topology.AreConnected(walker_, log);  // starts the colouring
  // The colouring is work on the job list, so the loop runs to its end before the answer is
  // checked.
  ASSERT_TRUE(RunLoop());
  ASSERT_FALSE(topology.AreConnected(walker_, log));

  std::vector<PathPtr> paths;
  Recording(finder, "logs", &paths);
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(paths.empty());
  // The candidate is kept in the rejected set, not dropped, so that a later change of topology can
  // bring it back. Holding it does not keep the loop from settling.
  EXPECT_EQ(finder->GetRejected().count(log->GetObjectId()), 1u);
  EXPECT_TRUE(finder->GetAccepted().empty());

  // This works because the wall was the last box filled; Item places entities and adds no tracker.
  // Another Fill after the wall would make this remove the wrong box.
  trackers_.pop_back();  // the wall goes
  services_.timers.Advance(2000);
  ASSERT_TRUE(RunLoop());
  ASSERT_TRUE(topology.AreConnected(walker_, log));
  // As the simulation tells every finder of a finished colouring.
  finder->OnTopologyChanged();
  ASSERT_TRUE(RunLoop());
  // The item was not added to the cache again, so this path comes from the candidate that had been
  // held back.
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(DestinationOf(paths[0]), log);
  EXPECT_TRUE(finder->GetRejected().empty());
  services_.topology = nullptr;
}

// The log lies inside a walled pen the walker cannot enter.
TEST_F(ItemFinderTest, AnExhaustedSearchTellsEveryQuery) {
  // The four boxes make a ring five cells wide around a three by three inside, x and z 59 to 61,
  // with the log in the middle at (60, 60). The first two walls fill the corners, so the ring has
  // no gap.
  for (const csg::Cube3i& wall : {Box(58, 1, 58, 63, 4, 59), Box(58, 1, 62, 63, 4, 63),
                                  Box(58, 1, 59, 59, 4, 62), Box(62, 1, 59, 63, 4, 62)})
    Fill(phys::COLLISION, wall);
  const auto cache = Cache("logs");
  Item(*cache, Point3(60, 1, 60));
  const auto finder = MakeFinder(Point3(4, 1, 4));
  std::vector<PathPtr> paths;
  int exhausted = 0;
  // Both queries add to one counter, so a single exhausted search is expected to bring it to 2.
  // The test keeps no pointer to either query, so they must be held elsewhere until then.
  for (int i = 0; i < 2; ++i)
    Recording(finder, "logs", &paths)->SetSearchExhaustedCb([&] { ++exhausted; });
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(exhausted, 2);
}

// A failure inside a step (here a candidate whose store traces nothing,
// so following it throws) is logged and ends the search as an exhausted
// one: stopped, idle, and every query told.
TEST_F(ItemFinderTest, AFailureInsideAStepEndsTheSearchAsExhausted) {
  ::veldrin::testing::LogFile log;
  ::veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.pathfinder.ipf, 1);
  dm::Store untraced(2, "untraced");
  om::RegisterObjectTypes(untraced);
  // The stray lives only in the second store, while its id goes into the cache like any other
  // item's.
  const auto stray = untraced.AllocObject<om::Entity>();
  stray->AddComponent<om::Mob>()->MoveTo(Point3(20, 1, 4));
  const auto cache = Cache("logs");
  cache->AddEntity(stray->GetObjectId(), Box(20, 1, 4, 21, 2, 5));
  const auto finder = MakeFinder(Point3(4, 1, 4));
  // Candidates' ids are looked up through services_.store, so this switch is what lets the finder
  // meet the stray.
  services_.store = &untraced;
  int exhausted = 0;
  finder->AddQuery("test", "logs")->SetSearchExhaustedCb([&] { ++exhausted; });
  finder->Start();
  RunLoop();
  // Put back before the checks, since `untraced` is a local and services_ outlives it.
  services_.store = &store_;
  EXPECT_EQ(exhausted, 1);
  EXPECT_FALSE(finder->IsRunning());
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
  // Exactly one line is expected: the failed step ends the search and is not tried again on later
  // turns.
  int lines = 0;
  for (const auto& entry : log.Entries())
    lines += entry.message.find("search failed: store has no trace set for category ") !=
             std::string::npos;
  EXPECT_EQ(lines, 1);
  finder->Destroy();
}

TEST_F(ItemFinderTest, TheJobViewShowsTheSlavesSearch) {
  const auto finder = MakeFinder(Point3(4, 1, 4));
  // The returned count is the slave's own, so equality also shows that the finder adds no quads of
  // its own.
  const int quads = SearchPartWay(*finder->GetSlave());
  protocol::shapelist shapes;
  finder->EncodeDebugShapes(&shapes);
  EXPECT_EQ(shapes.quad_size(), quads);
}

TEST_F(ItemFinderTest, DestroyDropsTheQueriesAndTheRegistryLetsGo) {
  const auto cache = Cache("logs");
  auto finder = MakeFinder(Point3(4, 1, 4));
  const auto query = finder->AddQuery("test", "logs");
  EXPECT_EQ(ItemPathFinder::GetLiveFinders().size(), 1u);
  // The test still holds `query` here, so the cache must let go of it through Destroy and not
  // because the query was freed.
  finder->Destroy();
  EXPECT_EQ(cache->GetQueryCount(), 0u);
  EXPECT_EQ(finder->GetSearchCount(), 0);
  // The query holds its finder weakly: dropping the finder frees it.
  std::weak_ptr<ItemPathFinder> watch = finder;
  // This was the last strong pointer: if the job list, the cache or the query still owned the
  // finder, `watch` would not expire.
  finder.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(ItemPathFinder::GetLiveFinders().empty());
  query->Destroy();  // its finder is gone: nothing happens
}

}  // namespace
}  // namespace veldrin::simulation
