// The breadth-first finder run through the job list on a hand-built floor:
// which entity it reaches first, its searches, its range, and failures
// inside its work.
#include "simulation/jobs/bfs_path_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/util.h"
#include "lib/json/map_serializer.h"
#include "lib/json/node.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "simulation/jobs/filter_result_cache.h"
#include "simulation/tests/finder_world.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using testing::Box;

// Runs the breadth-first finder on a small hand-built floor and checks which entities its searches
// accept and which paths they take. A typical test places items, makes a finder whose source is
// the walker's location, adds one or more searches, calls Start and then runs the job list with
// RunLoop before checking results. Filters and callbacks write through pointers to the test's own
// sets and vectors, so these must outlive the searches. A search lasts only while the test holds
// the returned entry, so each test keeps it in a local even when it never reads it.
class BfsTest : public testing::FinderWorldTest {
 protected:
  // Entities without a definition count as searchable.
  BfsTest() { grid_.SetEntityDataEnabled(true); }

  // A filter cache passing the entities in `ids`.
  std::shared_ptr<FilterResultCache> Passing(const std::set<int32_t>* ids) {
    const auto cache = std::make_shared<FilterResultCache>(0);
    // The set is captured by pointer, not copied, so a test can change what passes after the
    // search was added by editing its set.
    cache->SetFilterFn("ids", [ids](const std::shared_ptr<om::Entity>& entity) {
      return ids->count(entity->GetObjectId()) > 0;
    });
    return cache;
  }
  BfsPathFinder::Ptr MakeFinder(const std::shared_ptr<om::Entity>& walker, int range = 64) {
    // Create alone is not given a start; the source is set here from the mob's world location. The
    // root entity handed back through the out parameter is not used.
    const auto finder = BfsPathFinder::Create(jobs_, walker, "seeker", range);
    std::weak_ptr<om::Entity> root;
    finder->SetSource(walker->GetComponent<om::Mob>()->GetWorldLocation(root));
    return finder;
  }
  // A search that records its paths and takes them.
  std::shared_ptr<BfsSearchEntry> Recording(const BfsPathFinder::Ptr& finder,
                                            const std::set<int32_t>* ids,
                                            std::vector<PathPtr>* paths) {
    const auto search = finder->AddSearch("recording", Passing(ids));
    // Returning true takes the path, which ends this search and removes it from the finder's
    // count. The vector therefore gains at most one path per search.
    search->SetSolvedCb([paths](const PathPtr& path) {
      paths->push_back(path);
      return true;
    });
    return search;
  }
  // Gives null for a missing path as well as for a destination that has died, so a comparison with
  // a live entity fails instead of crashing.
  static std::shared_ptr<om::Entity> DestinationOf(const PathPtr& path) {
    return path ? path->GetDestination().lock() : nullptr;
  }
};

TEST_F(BfsTest, ReachesTheNearestEntityThatPasses) {
  const auto walker = Item(Point3(4, 1, 4));
  // Only 4 units from the walker, so the walk meets it well before the wanted item 26 units away.
  // The filter, not the distance, must rule it out.
  const auto rejected = Item(Point3(8, 1, 4));
  const auto near = Item(Point3(30, 1, 6));
  const auto far = Item(Point3(70, 1, 70));
  const std::set<int32_t> wanted = {near->GetObjectId(), far->GetObjectId()};
  const auto finder = MakeFinder(walker);
  std::vector<PathPtr> paths;
  const auto search = Recording(finder, &wanted, &paths);
  finder->Start();
  ASSERT_TRUE(RunLoop());

  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(DestinationOf(paths[0]), near);
  // The same path object is expected in both places, since the pointers are compared and not the
  // contents.
  EXPECT_EQ(finder->GetSlave()->GetSolution(), paths[0]);
  // The search took the path and left the finder.
  EXPECT_EQ(finder->GetSearchCount(), 0);
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
  EXPECT_EQ(finder->EstimateCostToSolution(), 0.0f);
  EXPECT_TRUE(finder->IsIdle());
}

TEST_F(BfsTest, TheJobViewShowsTheSlavesSearch) {
  const auto finder = MakeFinder(Item(Point3(4, 1, 4)));
  // The test never starts the finder itself; only its slave is driven, so the quads the finder
  // encodes have to come from the slave's search.
  const int quads = SearchPartWay(*finder->GetSlave());
  protocol::shapelist shapes;
  finder->EncodeDebugShapes(&shapes);
  EXPECT_EQ(shapes.quad_size(), quads);
}

TEST_F(BfsTest, SearchesShareTheWalkAndEachTakesItsOwnPath) {
  const auto walker = Item(Point3(4, 1, 4));
  const auto a = Item(Point3(20, 1, 4));
  const auto b = Item(Point3(40, 1, 4));
  // The first search would also accept b, but a is nearer, 16 units against 36. It must take a and
  // leave, while the walk goes on to b for the second search. One path in each vector shows that
  // the first search was not offered a second path after it had left.
  const std::set<int32_t> first = {a->GetObjectId(), b->GetObjectId()};
  const std::set<int32_t> second = {b->GetObjectId()};
  const auto finder = MakeFinder(walker);
  std::vector<PathPtr> firstPaths, secondPaths;
  const auto one = Recording(finder, &first, &firstPaths);
  const auto two = Recording(finder, &second, &secondPaths);
  EXPECT_GT(two->GetId(), one->GetId());
  EXPECT_EQ(finder->GetSearchCount(), 2);
  finder->Start();
  ASSERT_TRUE(RunLoop());

  ASSERT_EQ(firstPaths.size(), 1u);
  EXPECT_EQ(DestinationOf(firstPaths[0]), a);
  ASSERT_EQ(secondPaths.size(), 1u);
  EXPECT_EQ(DestinationOf(secondPaths[0]), b);
  EXPECT_EQ(finder->GetSearchCount(), 0);
  EXPECT_TRUE(finder->GetSlave()->IsSolved());
}

TEST_F(BfsTest, NothingWithinRangeLeavesTheFinderIdleWithoutAPath) {
  const auto walker = Item(Point3(4, 1, 4));
  const auto far = Item(Point3(90, 1, 90));
  const std::set<int32_t> wanted = {far->GetObjectId()};
  const auto finder = MakeFinder(walker, 16);
  std::vector<PathPtr> paths;
  const auto search = Recording(finder, &wanted, &paths);
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(paths.empty());
  // With a range of 16 the walk must have passed 32 before it gives up: the range and a further
  // 16, the distance between neighbouring tiles.
  EXPECT_GT(finder->GetExploredDistance(), finder->GetMaxTravelDistance() + 16);
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
  // A search that found nothing stays with the finder; only taking a path or losing its owner
  // removes it.
  EXPECT_EQ(finder->GetSearchCount(), 1);
}

TEST_F(BfsTest, ALateSearchIsOfferedWhatWasSeenAndALostSearchIsDropped) {
  const auto walker = Item(Point3(4, 1, 4));
  const auto item = Item(Point3(12, 1, 4));
  const std::set<int32_t> none;
  const std::set<int32_t> wanted = {item->GetObjectId()};
  // Range 0 is enough because the walker at x 4 and the item at x 12 both stand in the tile that
  // covers 0 to 15.
  const auto finder = MakeFinder(walker, 0);
  std::vector<PathPtr> paths;
  auto blind = Recording(finder, &none, &paths);
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(paths.empty());
  // The first tile was walked; a new search needs no second walk.
  const auto seeing = Recording(finder, &wanted, &paths);
  // Checked before the loop runs again, so the item must have been offered inside AddSearch
  // itself.
  EXPECT_EQ(seeing->GetAcceptedCount(), 1u);
  // This was the last reference to the entry. The finder does not keep it alive, so the count
  // falls from two to one.
  blind.reset();
  EXPECT_EQ(finder->GetSearchCount(), 1);
  ASSERT_TRUE(RunLoop());
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(DestinationOf(paths[0]), item);
}

// What was seen is offered to a late search by ascending id, whatever
// order the walk met the entities in.
TEST_F(BfsTest, ALateSearchIsOfferedWhatWasSeenByAscendingId) {
  const auto walker = Item(Point3(4, 1, 4));
  // The walker stands on the walked tile too, so it is among the entities offered and has to be in
  // the expected list.
  std::vector<int32_t> seen = {walker->GetObjectId()};
  // Both x and z stay within 1 to 14, so all 40 items lie in the walker's tile. Positions repeat
  // every 14 items: 0, 14 and 28 share (1, 1, 1), so place alone cannot settle the order.
  for (int i = 0; i < 40; ++i)
    seen.push_back(Item(Point3(1 + i % 14, 1, 1 + (i * 5) % 14))->GetObjectId());
  std::sort(seen.begin(), seen.end());
  const std::set<int32_t> none;
  const auto finder = MakeFinder(walker, 0);
  std::vector<PathPtr> paths;
  const auto blind = Recording(finder, &none, &paths);
  finder->Start();
  ASSERT_TRUE(RunLoop());
  std::vector<int32_t> offered;
  const auto cache = std::make_shared<FilterResultCache>(0);
  // The filter records each id it is asked about and rejects it, so no path can end the offering
  // early.
  cache->SetFilterFn("order", [&offered](const std::shared_ptr<om::Entity>& entity) {
    offered.push_back(entity->GetObjectId());
    return false;
  });
  const auto late = finder->AddSearch("order", cache);
  // Equality with the sorted list checks the order and also that nobody was left out or asked
  // about twice, all without another run of the loop.
  EXPECT_EQ(offered, seen);
}

TEST_F(BfsTest, ASearchWithoutACallbackOrFilterRefusesPaths) {
  const auto walker = Item(Point3(4, 1, 4));
  const auto item = Item(Point3(12, 1, 4));
  const std::set<int32_t> wanted = {item->GetObjectId()};
  const auto finder = MakeFinder(walker);
  const auto silent = finder->AddSearch("silent", Passing(&wanted));
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_FALSE(finder->GetSlave()->IsSolved());
  EXPECT_EQ(finder->GetSearchCount(), 1);
  // The entity passed the filter and counts as accepted, yet with no solved callback nobody takes
  // the path, so the slave stays unsolved and the search remains.
  EXPECT_EQ(silent->GetAcceptedCount(), 1u);
}

// The slave keeps a destination it cannot reach; once the entity fails,
// the slave lets it go, also when the finder restarted in between.
TEST_F(BfsTest, AnEntityThatFailsLaterIsTakenFromTheSlave) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted" : "running");
    const auto walker = Item(Point3(4, 1, 4));
    // Five units above the walker's height with nothing to climb, so the filter passes it but no
    // path can reach it.
    const auto floating = Item(Point3(12, 6, 4));
    const auto other = Item(Point3(8, 1, 8));
    std::set<int32_t> wanted = {floating->GetObjectId()};
    const auto finder = MakeFinder(walker, 0);
    std::vector<PathPtr> paths;
    const auto search = Recording(finder, &wanted, &paths);
    finder->Start();
    ASSERT_TRUE(RunLoop());
    ASSERT_TRUE(paths.empty());
    ASSERT_EQ(finder->GetSlave()->GetDestinationGroupCount(), 1u);
    // From here the filter rejects the floating item, but the finder learns of it only through
    // ReconsiderDestination, which must ask again and not rely on the earlier answer.
    wanted.clear();
    if (restart) finder->Start();
    // An entity that never passed takes nothing away.
    finder->ReconsiderDestination(other);
    EXPECT_EQ(finder->GetSlave()->GetDestinationGroupCount(), 1u);
    finder->ReconsiderDestination(floating);
    EXPECT_EQ(finder->GetSlave()->GetDestinationGroupCount(), 0u);
    EXPECT_EQ(search->GetAcceptedCount(), 0u);
  }
}

TEST_F(BfsTest, AFailureInsideWorkIsLoggedAndEndsTheSearch) {
  ::veldrin::testing::LogFile log;
  ::veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.pathfinder.bfs, 1);
  const auto walker = Item(Point3(4, 1, 4));
  Item(Point3(12, 1, 4));
  const auto finder = MakeFinder(walker);
  // A cache without a filter: the first entity it meets throws.
  const auto search = finder->AddSearch("unset", std::make_shared<FilterResultCache>(0));
  int exhausted = 0;
  // A failure reaches the search's owner as exhaustion, and exactly once. RunLoop still succeeds,
  // so the exception must not escape the job.
  search->SetSearchExhaustedCb([&] { ++exhausted; });
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_FALSE(finder->IsRunning());
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
  EXPECT_EQ(exhausted, 1);
  bool logged = false;
  for (const auto& entry : log.Entries())
    logged |= entry.category == "simulation.pathfinder.bfs" && entry.level == 1u &&
              entry.message.find("search failed: ") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(BfsTest, AnEntityAddedToTheRootWithinReachIsConsideredAtOnce) {
  const auto container = root_->AddComponent<om::EntityContainer>();
  const auto walker = Item(Point3(4, 1, 4));
  // Empty for the first run, so the finder goes idle without a path. The filter reads this same
  // set later, when it has been filled.
  std::set<int32_t> wanted;
  const auto finder = MakeFinder(walker);
  std::vector<PathPtr> paths;
  const auto search = Recording(finder, &wanted, &paths);
  finder->Start();
  ASSERT_TRUE(RunLoop());
  ASSERT_TRUE(paths.empty());

  // Neither has a tracker, so no tile walk would meet them. The second is
  // in a container off the world by the time the notice arrives.
  const auto holder = store_.AllocObject<om::Entity>();
  holder->AddComponent<om::Mob>()->MoveTo(Point3(50, 1, 50));
  const auto drifted = store_.AllocObject<om::Entity>();
  // Nearer to the walker than the other newcomer, 2 units against 8, so it would win if it were
  // still considered after leaving for the holder's container.
  drifted->AddComponent<om::Mob>()->MoveTo(Point3(6, 1, 4));
  const auto arrived = store_.AllocObject<om::Entity>();
  arrived->AddComponent<om::Mob>()->MoveTo(Point3(12, 1, 4));
  wanted = {drifted->GetObjectId(), arrived->GetObjectId()};
  container->AddChild(drifted);
  container->AddChild(arrived);
  holder->AddComponent<om::EntityContainer>()->AddChild(drifted);
  // There is no second Start: the additions alone must wake the idle finder.
  ASSERT_TRUE(RunLoop());
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(DestinationOf(paths[0]), arrived);
}

TEST_F(BfsTest, TheSourceTileRoundsTowardZero) {
  const auto finder = MakeFinder(Item(Point3(4, 1, 4)));
  struct Case {
    Point3 location;
    csg::Point3i tile;
  };
  // Each coordinate is first rounded to the nearest whole number, then divided by 16 with the
  // fraction cut off toward zero. So 31.6 becomes 32 and tile 2, not 1, while -5 gives tile 0 and
  // -20 gives -1, where rounding down would give -1 and -2.
  const Case cases[] = {{Point3(-5, 1, -20), csg::Point3i(0, 0, -1)},
                        {Point3(31.6, 17, 15.4), csg::Point3i(2, 1, 0)},
                        {Point3(-15.4, -16, 0), csg::Point3i(0, -1, 0)}};
  for (const Case& c : cases) {
    finder->SetSource(c.location);
    EXPECT_EQ(finder->GetSourceTile(), c.tile);
    // Only the tile is rounded; the start location keeps its fractions.
    EXPECT_EQ(finder->GetStartLocation(), c.location);
  }
}

TEST_F(BfsTest, ProgressJsonCountersAndPrint) {
  const auto walker = Item(Point3(4, 1, 4));
  const auto item = Item(Point3(12, 1, 4));
  const std::set<int32_t> wanted = {item->GetObjectId()};
  const auto finder = MakeFinder(walker);
  // Without a solved callback the search is never satisfied, so it is still registered when the
  // JSON is written below.
  const auto search = finder->AddSearch("logs", Passing(&wanted));
  // Reporting resets the tile counter, so this discards whatever earlier finders in the process
  // had added.
  BfsPathFinder::ReportCounters([](const char*, double, const char*) {});
  finder->Start();
  ASSERT_TRUE(RunLoop());

  std::ostringstream printed;
  printed << *finder;
  EXPECT_EQ(printed.str(), "[bfs seeker]");
  const std::string progress = finder->GetProgress();
  EXPECT_EQ(progress.rfind("(jid:", 0), 0u) << progress;
  EXPECT_NE(progress.find(" bfs entity:"), std::string::npos);
  EXPECT_NE(progress.find(" a_star_jid:"), std::string::npos);

  std::ostringstream text;
  {
    // The serializer finishes its output when it is destroyed, so the inner scope must end before
    // the text is parsed.
    json::MapSerializer out(text);
    finder->ToJson(out);
  }
  json::Node node;
  std::string error;
  ASSERT_TRUE(json::Node::Parse(text.str(), node, error)) << error << text.str();
  EXPECT_EQ(node.Get<std::string>("type"), "bfs");
  EXPECT_EQ(node.Get<double>("max_travel_distance"), 64.0);
  const json::Node* searches = node.FindMember("searches");
  ASSERT_NE(searches, nullptr);
  const json::Node* entry = searches->FindMember(std::to_string(search->GetId()));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Get<int>("count"), 1);
  EXPECT_EQ(entry->Get<std::string>("description"), "logs");

  std::vector<std::pair<std::string, double>> counters;
  BfsPathFinder::ReportCounters([&](const char* name, double value, const char* kind) {
    EXPECT_STREQ(kind, "counter");
    counters.emplace_back(name, value);
  });
  ASSERT_EQ(counters.size(), 2u);
  EXPECT_EQ(counters[0].first, "bfs:numTilesAdded");
  EXPECT_GE(counters[0].second, 1.0);
  EXPECT_EQ(counters[1], (std::pair<std::string, double>("bfs:total_pathfinders", 1.0)));
  // A second report with no work in between must show zero tiles, which proves that the first one
  // reset the counter.
  BfsPathFinder::ReportCounters([&](const char* name, double value, const char*) {
    if (std::string(name) == "bfs:numTilesAdded") {
      EXPECT_EQ(value, 0.0);
    }
  });
}

}  // namespace
}  // namespace veldrin::simulation
