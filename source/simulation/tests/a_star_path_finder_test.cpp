// The A* finder run through the job list on hand-built grids: walls,
// platforms, moving and vanished targets, and callbacks that change their
// finder from inside.
#include "simulation/jobs/a_star_path_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/log_file.h"
#include "csg/util.h"
#include "dm/region_boxes.h"
#include "lib/json/map_serializer.h"
#include "lib/json/node.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "simulation/jobs/path_finder_dst_group.h"
#include "simulation/tests/path_finder_fixture.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using csg::Point3i;
using testing::Box;
using testing::PreferenceTracker;

// Fixture for finders on a floor of 32 by 32 cells, one high, so that things stand at y 1.
// MakeFinder wires a finder's callbacks to the two members below, the job list or a direct call
// drives the search, and the tests then read what was recorded. The job list settles between
// changes, so a test can alter the world after one solution and wait for the next.
class AStarTest : public testing::PathFinderTest {
 protected:
  // The upper corner of a Box is exclusive: the floor fills y 0 and its cells run from 0 to 31 on
  // x and z. Tests that need ground further out add more terrain to it.
  AStarTest() { Fill(phys::TERRAIN, Box(0, 0, 0, 32, 1, 32)); }

  // The callbacks capture the fixture and write to its members, so a finder made here must not
  // search once the fixture is gone. A test that needs other behaviour sets its own callback over
  // one of these.
  AStarPathFinder::Ptr MakeFinder(const std::shared_ptr<om::Entity>& mover) {
    auto finder = AStarPathFinder::Create(jobs_, "test", mover);
    finder->SetSolvedCb([this](const PathPtr& path) {
      solutions_.push_back(path);
      // True accepts the path and lets the finder count as solved; false would reject it and leave
      // the finder unsolved.
      return true;
    });
    finder->SetSearchExhaustedCb([this] { ++exhaustions_; });
    return finder;
  }

  // A finder from (2, 1, 2) to `target`, run until the job list settles.
  AStarPathFinder::Ptr SolveFor(const std::shared_ptr<om::Entity>& target) {
    // The caller has to keep the pointer that comes back. The job list does not keep a finder
    // alive, as the case that destroys its finder from a callback shows, and without the finder
    // nothing would follow later changes of the target.
    auto finder = MakeFinder(Place(Point3(2, 1, 2)));
    finder->AddDestination(target);
    finder->Start();
    EXPECT_TRUE(RunLoop());
    return finder;
  }

  // Paths in the order they were offered. A finder that solves again appends, so the size counts
  // solutions; tests that loop over cases clear it first.
  std::vector<PathPtr> solutions_;
  // Counts calls of the exhausted callback, so that a test can tell one report from a repeated
  // one.
  int exhaustions_ = 0;
};

TEST_F(AStarTest, FindsAPathAroundAWall) {
  // The wall stands at x 10 over z 0 to 27 and is three high, too tall to step over. The one way
  // across is the gap at z 28 to 31.
  Fill(phys::TERRAIN, Box(10, 1, 0, 11, 4, 28));
  const auto mover = Place(Point3(2, 1, 2));
  const auto finder = MakeFinder(mover);
  ASSERT_GT(finder->AddDestination(Cell(20, 1, 2)), 0);
  finder->Start();
  ASSERT_TRUE(RunLoop());

  ASSERT_EQ(solutions_.size(), 1u);
  const Path& path = *solutions_[0];
  EXPECT_EQ(path.GetStartPoint(), Point3(2, 1, 2));
  EXPECT_EQ(path.GetFinishPoint(), Point3(20, 1, 2));
  ExpectWalkable(path);
  // Start and goal both lie at z 2, so a point at z 28 or more can come from nothing but the way
  // round the wall.
  bool aroundTheEnd = false;
  for (const Point3& p : path.GetPoints()) aroundTheEnd |= p.z >= 28;
  EXPECT_TRUE(aroundTheEnd);
  EXPECT_TRUE(finder->IsSolved());
  EXPECT_EQ(finder->GetSolution(), solutions_[0]);
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
}

TEST_F(AStarTest, ClimbsOntoAPlatformOneCellAtATime) {
  // The platform fills y 1 from x 16 on, so its walking level is y 2, a single step above the
  // floor.
  Fill(phys::TERRAIN, Box(16, 1, 0, 32, 2, 32));
  const auto finder = MakeFinder(Place(Point3(2, 1, 5)));
  finder->AddDestination(Cell(24, 2, 5));
  finder->Start();
  ASSERT_TRUE(RunLoop());

  ASSERT_EQ(solutions_.size(), 1u);
  const Path& path = *solutions_[0];
  ExpectWalkable(path);
  EXPECT_EQ(path.GetFinishPoint(), Point3(24, 2, 5));
  // Counts changes of height between neighbouring points. Exactly one means that the path steps up
  // once and neither drops back nor climbs again.
  int climbs = 0;
  for (size_t i = 1; i < path.GetPoints().size(); ++i)
    climbs += path.GetPoints()[i].y != path.GetPoints()[i - 1].y;
  EXPECT_EQ(climbs, 1);
}

TEST_F(AStarTest, ClimbsALadderOntoAPlateau) {
  // The plateau's top is at y 6, five above the floor, which is out of reach in one step. The
  // ladder fills one column beside it, at x 19 and z 5, from y 1 to 5.
  Fill(phys::TERRAIN, Box(20, 1, 0, 32, 6, 32));
  Fill(phys::LADDER, Box(19, 1, 5, 20, 6, 6));
  const auto finder = MakeFinder(Place(Point3(2, 1, 5)));
  finder->AddDestination(Cell(26, 6, 5));
  finder->Start();
  ASSERT_TRUE(RunLoop());

  ASSERT_EQ(solutions_.size(), 1u);
  const Path& path = *solutions_[0];
  ExpectWalkable(path);
  EXPECT_EQ(path.GetFinishPoint(), Point3(26, 6, 5));
  // The points counted are those above the floor in the ladder's column: y 2, 3, 4, 5 and 6. The
  // last one stands on top of the ladder, level with the plateau, hence five.
  int onTheLadder = 0;
  for (const Point3& p : path.GetPoints()) onTheLadder += p.x == 19 && p.z == 5 && p.y > 1;
  EXPECT_EQ(onTheLadder, 5);
}

TEST_F(AStarTest, PathsInsideOneAreaAndAlongACorridorAreStraightLines) {
  // The floor's first tile is one rectangle; a corridor crosses three tiles.
  Fill(phys::TERRAIN, Box(0, 0, 40, 48, 1, 41));
  struct Case {
    const char* name;
    Point3 from;
    Point3i to;
  };
  const Case cases[] = {{"one area", Point3(2, 1, 2), Point3i(9, 1, 7)},
                        {"corridor", Point3(1, 1, 40), Point3i(45, 1, 40)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solutions_.clear();
    const auto finder = MakeFinder(Place(c.from));
    finder->AddDestination(Cell(c.to.x, c.to.y, c.to.z));
    finder->Start();
    ASSERT_TRUE(RunLoop());
    ASSERT_EQ(solutions_.size(), 1u);
    const Path& path = *solutions_[0];
    ExpectWalkable(path);
    const Point3i d = c.to - csg::ToClosestInt(c.from);
    // A diagonal step covers both axes at once, so the shortest walk has as many steps as the
    // longer axis, plus one point for the start. From (2, 1, 2) to (9, 1, 7) the differences are 7
    // and 5, which gives 8 points; the corridor's difference of 44 gives 45.
    EXPECT_EQ(path.GetPoints().size(), size_t(std::max(std::abs(d.x), std::abs(d.z)) + 1));
  }
}

TEST_F(AStarTest, TurnsTheCornerOfAnLShapedCorridor) {
  Fill(phys::TERRAIN, Box(40, 0, 0, 60, 1, 2));
  Fill(phys::TERRAIN, Box(58, 0, 0, 60, 1, 20));
  // Start and goal are 18 apart on x and on z. With straight steps alone the way round the corner
  // is 36 steps or 37 points, so the limit of 40 leaves little room for a wandering path.
  const auto finder = MakeFinder(Place(Point3(41, 1, 0)));
  finder->AddDestination(Cell(59, 1, 18));
  finder->Start();
  ASSERT_TRUE(RunLoop());
  ASSERT_EQ(solutions_.size(), 1u);
  ExpectWalkable(*solutions_[0]);
  // Diagonal steps make the walk no longer than the longer leg twice over.
  EXPECT_LE(solutions_[0]->GetPoints().size(), 40u);
}

TEST_F(AStarTest, AnUnreachablePlaceExhaustsTheSearchOnce) {
  // The floor ends at x 31 and the island begins at x 40; with no ground between them the search
  // runs out of open nodes instead of finding a long way round.
  Fill(phys::TERRAIN, Box(40, 0, 0, 48, 1, 8));  // an island beyond a gap
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  finder->AddDestination(Cell(44, 1, 4));
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(solutions_.empty());
  EXPECT_EQ(exhaustions_, 1);
  EXPECT_TRUE(finder->IsSearchExhausted());
  EXPECT_EQ(finder->EstimateCostToSolution(), FLT_MAX);
}

TEST_F(AStarTest, FollowsATargetThatMovesAfterTheSolution) {
  const auto target = Place(Point3(20, 1, 20));
  const auto finder = SolveFor(target);
  ASSERT_EQ(solutions_.size(), 1u);
  EXPECT_EQ(solutions_[0]->GetDestination().lock(), target);

  // Nobody calls Start again here: the finder itself has to notice the move and search anew,
  // although it was already solved and idle.
  target->GetComponent<om::Mob>()->MoveTo(Point3(6, 1, 25));
  ASSERT_TRUE(RunLoop());
  ASSERT_EQ(solutions_.size(), 2u);
  const Point3 end = solutions_[1]->GetFinishPoint();
  // A path to an entity ends beside it, not on it. The sum of the two distances is 1 for the four
  // side neighbours and 2 for a diagonal one, so this also rules out the corners.
  EXPECT_EQ(std::abs(end.x - 6) + std::abs(end.z - 25), 1.0) << end;
  ExpectWalkable(*solutions_[1]);
}

// The adjacent region's trace is synchronous: the goal is rebuilt inside
// the change, so the search sees it with no flush of the buffered tracer.
TEST_F(AStarTest, ATargetsChangedAdjacentRegionIsTheGoalAtOnce) {
  const auto target = Place(Point3(20, 1, 20));
  const auto region = store_.AllocObject<dm::Region3Box>();
  region->Set(Cell(0, 0, 0));
  // Both regions are relative to the target. The adjacent cell (0, 0, 1) added to the target's
  // place (20, 1, 20) makes (20, 1, 21) the goal.
  const auto adjacent = store_.AllocObject<dm::Region3Box>();
  adjacent->Set(Cell(0, 0, 1));
  const auto destination = target->AddComponent<om::Destination>();
  destination->SetRegion(region);
  destination->SetAdjacent(adjacent);
  const auto finder = SolveFor(target);
  ASSERT_EQ(solutions_.size(), 1u);
  EXPECT_EQ(solutions_[0]->GetFinishPoint(), Point3(20, 1, 21));

  // The new goal is (20, 1, 20) plus (-14, 0, 5), which is (6, 1, 25). It lies far from the first
  // one, so a stale goal cannot pass for it.
  adjacent->Set(Cell(-14, 0, 5));
  ASSERT_TRUE(RunJobs());
  ASSERT_EQ(solutions_.size(), 2u);
  EXPECT_EQ(solutions_[1]->GetFinishPoint(), Point3(6, 1, 25));
  ExpectWalkable(*solutions_[1]);
}

TEST_F(AStarTest, ATargetTakenOutOfTheWorldIsNoLongerAGoal) {
  const auto target = Place(Point3(20, 1, 20));
  const auto finder = SolveFor(target);
  ASSERT_EQ(solutions_.size(), 1u);

  const auto carrier = NewEntity();
  carrier->AddComponent<om::Mob>();
  const auto mob = target->GetComponent<om::Mob>();
  // The carrier has a Mob but no parent of its own, so it stands outside the world and takes the
  // target out with it.
  mob->SetParent(carrier);
  // Where it stands in its carrier would be a reachable spot of the world.
  mob->MoveTo(Point3(8, 1, 8));
  // The refusal is logged at a detailed level, so the level is raised for the run and put back
  // afterwards, as it is shared by the whole process.
  const auto level = log::categories.simulation.pathfinder.astar.level;
  log::categories.simulation.pathfinder.astar.level = 5;
  veldrin::testing::LogFile log;
  ASSERT_TRUE(RunLoop());
  log::categories.simulation.pathfinder.astar.level = level;
  int lines = 0;
  for (const auto& line : log.Messages())
    lines += line.find(" is not in world.  Cannot use as destination in pathfinder!") !=
             std::string::npos;
  // Exactly one line: the finder reports the lost target once, not again on each pass. The search
  // text must match the logged one to the letter, its double space included.
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(solutions_.size(), 1u);
}

TEST_F(AStarTest, AVanishedTargetLeavesTheFinderIdle) {
  auto target = Place(Point3(20, 1, 20));
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  finder->AddDestination(target);
  finder->Start();
  // The entity is held by the fixture's list and by the local pointer. Both have to let go before
  // it dies; the finder's own hold on its destination must not keep it alive.
  entities_.erase(std::find(entities_.begin(), entities_.end(), target));
  target.reset();
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(solutions_.empty());
  const char* reason = nullptr;
  // With its only target gone the finder goes idle for lack of destinations, which is a different
  // reason from being solved or exhausted. The reason text tells them apart.
  EXPECT_TRUE(finder->IsIdle(&reason));
  EXPECT_STREQ(reason, "yes. all destinations idle.");
  EXPECT_EQ(finder->GetDestinationGroupCount(), 0u);
}

// What a solved callback does to its own finder, and what is left after.
struct CallbackCase {
  const char* name;
  // Gets the finder (which the callback may let go of), the target and the
  // number of the call; answers whether the path is accepted.
  std::function<bool(AStarPathFinder::Ptr&, const std::shared_ptr<om::Entity>&, int)> solved;
  // How many times the solved callback runs before the job list settles.
  int calls;
  // What IsSolved answers at the end; not looked at when the callback destroyed the finder.
  bool solved_after;
};

const CallbackCase kCallbackCases[] = {
    {"rejects", [](auto&, auto&, int) { return false; }, 1, false},
    {"re-adds and rejects once",
     [](AStarPathFinder::Ptr& f, const std::shared_ptr<om::Entity>& t, int n) {
       // The second offer is accepted, which ends the case; rejecting and adding again every time
       // would never settle.
       if (n > 1) return true;
       // A plain rejection gives the target up after one offer, as in the case before. Adding it
       // again from inside the callback earns it a second one.
       f->AddDestination(t);
       return false;
     },
     2, true},
    {"stops",
     [](AStarPathFinder::Ptr& f, auto&, int) {
       // Stopping wins over the answer: the callback accepts the path, yet the finder is not
       // solved afterwards. Reset in the next case behaves the same way.
       f->Stop();
       return true;
     },
     1, false},
    {"resets",
     [](AStarPathFinder::Ptr& f, auto&, int) {
       f->Reset();
       return true;
     },
     1, false},
    {"restarts and accepts",
     [](AStarPathFinder::Ptr& f, auto&, int n) {
       // The restart voids the answer just accepted, so a second search offers its path in a
       // second call. Asking for a restart on every call would loop for ever.
       if (n == 1) f->RequestRestart("from the callback");
       return true;
     },
     2, true},
    {"removes its destination and accepts",
     [](AStarPathFinder::Ptr& f, const std::shared_ptr<om::Entity>& t, int) {
       // An accepted solution outlasts its destination: the finder stays solved although the
       // target was removed during the call.
       f->RemoveDestinationForEntity(t->GetObjectId());
       return true;
     },
     1, true},
    {"removes its destination and rejects",
     [](AStarPathFinder::Ptr& f, const std::shared_ptr<om::Entity>& t, int) {
       f->RemoveDestinationForEntity(t->GetObjectId());
       return false;
     },
     1, false},
    {"destroys its finder",
     [](AStarPathFinder::Ptr& f, auto&, int) {
       // This empties the test's own pointer while the finder is still in the middle of calling
       // the callback, so the finder has to get through the rest of that call without its owner.
       f.reset();
       return true;
     },
     1, false},
};

TEST_F(AStarTest, SolvedCallbacksMayChangeTheirFinder) {
  for (const CallbackCase& c : kCallbackCases) {
    SCOPED_TRACE(c.name);
    const auto target = Place(Point3(20, 1, 20));
    // Not const, since the callback gets this very variable by reference and may empty it.
    AStarPathFinder::Ptr finder = AStarPathFinder::Create(jobs_, "cb", Place(Point3(2, 1, 2)));
    // Shows after the run whether anything else, such as the job list, still holds a finder that
    // its callback let go of.
    std::weak_ptr<AStarPathFinder> weak = finder;
    int calls = 0;
    finder->SetSolvedCb([&](const PathPtr& path) {
      EXPECT_TRUE(path);
      // The count is raised before the call, so a case sees 1 on its first offer.
      return c.solved(finder, target, ++calls);
    });
    finder->AddDestination(target);
    finder->Start();
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(calls, c.calls);
    if (finder) {
      EXPECT_EQ(finder->IsSolved(), c.solved_after);
    } else {
      EXPECT_TRUE(weak.expired());
    }
  }
}

TEST_F(AStarTest, AnExhaustedCallbackThatAddsADestinationSearchesAgain) {
  Fill(phys::TERRAIN, Box(40, 0, 0, 48, 1, 8));
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  // Replaces the callback from MakeFinder. It captures the finder's pointer by reference; a copy
  // would make the finder own itself through its callback and never die.
  finder->SetSearchExhaustedCb([&] {
    if (++exhaustions_ == 1) finder->AddDestination(Cell(20, 1, 20));
  });
  finder->AddDestination(Cell(44, 1, 4));
  finder->Start();
  ASSERT_TRUE(RunLoop());
  // A count that stays at 1 shows that the destination added inside the callback was picked up by
  // the same finder and solved, rather than the search ending exhausted a second time.
  EXPECT_EQ(exhaustions_, 1);
  ASSERT_EQ(solutions_.size(), 1u);
  EXPECT_EQ(solutions_[0]->GetFinishPoint(), Point3(20, 1, 20));
}

TEST_F(AStarTest, RefusesWhatCannotBeADestination) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(finder->AddDestination(csg::Region3()), -1);
  // Ordered comparisons with NaN are false, so tests on bounds cannot place such a box. It is
  // refused with -1 just as the empty region is.
  EXPECT_EQ(finder->AddDestination(csg::Region3(csg::Cube3(Point3(nan, 1, 1), Point3(2, 2, 2)))),
            -1);
  EXPECT_EQ(finder->AddDestination(std::weak_ptr<om::Entity>()), -1);
  EXPECT_EQ(finder->AddDestination(NewEntity()), -1);  // no Mob: not in the world
  EXPECT_EQ(finder->GetDestinationGroupCount(), 0u);

  const auto target = Place(Point3(9, 1, 9));
  const int64_t id = finder->AddDestination(target);
  EXPECT_GT(id, 0);
  // Adding a known entity again yields the id it already has, so callers may repeat the call
  // without creating a second destination.
  EXPECT_EQ(finder->AddDestination(target), id);
  EXPECT_GT(finder->AddDestination(Cell(4, 1, 4)), id);
}

TEST_F(AStarTest, RemovingTheLastDestinationOfAGroupMovesTheLastGroupIntoItsPlace) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  const int64_t a = finder->AddDestination(Cell(4, 1, 4));
  // Regions share a group when they are within 64 of its centre. At x 4, 300 and 600 these three
  // are far enough apart to get one group each.
  finder->AddDestination(Cell(300, 1, 4));  // too far to share a group
  finder->AddDestination(Cell(600, 1, 4));
  ASSERT_EQ(finder->GetDestinationGroupCount(), 3u);
  // Ids come back signed so that -1 can mean refusal, while removal takes an unsigned one; the
  // cast fits because this id was granted. The first group is removed on purpose, as removing the
  // last would move nothing.
  finder->RemoveDestination(static_cast<uint64_t>(a));
  EXPECT_EQ(finder->GetDestinationGroupCount(), 2u);
  finder->RemoveDestination(12345678);  // unknown: ignored
  EXPECT_EQ(finder->GetDestinationGroupCount(), 2u);
}

TEST_F(AStarTest, AGroupTakesRegionsWithinSixtyFourOfItsCentre) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  PathFinderDstGroup group(*finder, finder->GetEntity(), nullptr);
  EXPECT_TRUE(group.AcceptsRegion(Cell(500, 1, 500)));  // no destination yet
  group.AddDestination(Cell(10, 1, 10));
  EXPECT_EQ(group.GetCenter(), Point3(10.5, 1.5, 10.5));
  // Distances run from centre to centre: 74.5 less 10.5 is 64, which is still accepted, so the
  // limit is inclusive. The next cell makes 65 and is refused.
  EXPECT_TRUE(group.AcceptsRegion(Cell(74, 1, 10)));  // exactly 64 away
  EXPECT_FALSE(group.AcceptsRegion(Cell(75, 1, 10)));
  EXPECT_FALSE(group.AcceptsRegion(csg::Region3()));

  // A destination with nothing standable leaves the bounds without volume,
  // and such a group takes nothing more.
  PathFinderDstGroup unstandable(*finder, finder->GetEntity(), nullptr);
  // At y 9 the cell hangs above a floor whose walking level is 1, so there is nothing to stand on.
  unstandable.AddDestination(Cell(10, 9, 10));
  EXPECT_EQ(unstandable.EstimateCostToDestination(Point3(2, 1, 2)), FLT_MAX);
  EXPECT_FALSE(unstandable.AcceptsRegion(Cell(10, 1, 10)));
}

// Outside its bounds a group measures from the closest integer point of a
// real one (halves go up); an integer point costs what the same real point
// does, inside the bounds too.
TEST_F(AStarTest, AGroupEstimatesARealPointAsItsClosestIntegerPoint) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  PathFinderDstGroup group(*finder, finder->GetEntity(), nullptr);
  group.AddDestination(Cell(10, 1, 10));
  group.AddDestination(Cell(12, 1, 10));
  // Halves go up towards the larger number, for negatives too: -2.5 becomes -2 and -0.5 becomes 0,
  // while -3.51 becomes -4. The last two rows use whole numbers within the span of the two
  // destinations, x 10 to 13, where no rounding is involved.
  const struct {
    Point3 real;
    Point3i closest;
  } cases[] = {
      {Point3(2.5, 1, 2), Point3i(3, 1, 2)},      {Point3(2.49, 1, 2), Point3i(2, 1, 2)},
      {Point3(-2.5, 1, -0.5), Point3i(-2, 1, 0)}, {Point3(-3.51, 1.2, 7), Point3i(-4, 1, 7)},
      {Point3(30, 1, 10), Point3i(30, 1, 10)},    {Point3(11, 1, 10), Point3i(11, 1, 10)},
      {Point3(12, 2, 11), Point3i(12, 2, 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.real);
    EXPECT_EQ(group.EstimateCostToDestination(c.real), group.EstimateCostToDestination(c.closest));
  }
}

// Integer points take a quicker way to their estimate when the group's
// bounds are whole numbers; the answer must be the real point's, inside
// and outside the bounds, on their faces, and once a new destination has
// grown them.
TEST_F(AStarTest, AnIntegerPointEstimatesAsTheSameRealPoint) {
  using csg::Cube3;
  using csg::Region3;
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  const auto ToCell = [](double v) {
    // Clamping comes before the cast because converting a double outside the range of int is
    // undefined, and one case has corners at the very limit. Flooring gives a whole number for
    // bounds with fractions as well.
    return static_cast<int>(std::clamp(std::floor(v), -2147483648.0, 2147483647.0));
  };
  // The fourth case starts with whole numbers and brings its fraction, -2.75, only with the second
  // region. Whatever the group concluded about its bounds after the first must therefore not be
  // kept after the second.
  const struct {
    Cube3 first;
    Cube3 second;  // added after the first round of estimates
  } cases[] = {
      {Cube3(Point3(10, 1, 10), Point3(11, 2, 11)), Cube3(Point3(12, 1, 10), Point3(13, 2, 11))},
      {Cube3(Point3(-6, -3, 4), Point3(-2, 5, 9)), Cube3(Point3(-20, 0, -20), Point3(-19, 1, -19))},
      {Cube3(Point3(0.5, 1, 0.25), Point3(3.5, 2, 4)), Cube3(Point3(5, 1, 5), Point3(6, 2, 6))},
      {Cube3(Point3(1, 1, 1), Point3(2, 2, 2)), Cube3(Point3(-2.75, 1, 1), Point3(1, 2, 2))},
      {Cube3(Point3(2147483000.0, 1, 0), Point3(2147483647.0, 2, 1)),
       Cube3(Point3(0, 1, 0), Point3(1, 2, 1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first.min << " " << c.first.max);
    PathFinderDstGroup group(*finder, finder->GetEntity(), nullptr);
    group.AddDestination(Region3(c.first));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      if (round == 1) group.AddDestination(Region3(c.second));
      // Read anew in each round, since the second destination may have changed the bounds; the
      // samples below are placed around them as they are now.
      const csg::Cube3& b = group.GetBounds();
      const double xs[] = {b.min.x - 3, b.min.x, b.min.x + 1, b.max.x - 1, b.max.x, b.max.x + 2};
      const double ys[] = {b.min.y - 1, b.min.y, b.max.y, b.max.y + 4};
      const double zs[] = {b.min.z - 2, b.min.z, b.max.z - 1, b.max.z, b.max.z + 1};
      for (double x : xs) {
        for (double y : ys) {
          for (double z : zs) {
            const Point3i p(ToCell(x), ToCell(y), ToCell(z));
            // The same whole-number point goes through the integer overload and the real one. The
            // results are compared exactly, as a small difference could already change the order
            // in which a search takes its nodes.
            ASSERT_EQ(group.EstimateCostToDestination(p),
                      group.EstimateCostToDestination(csg::ToFloat(p)))
                << p;
          }
        }
      }
    }
  }
}

// A node's whole-number box and point estimate as the same real ones,
// closest destination included: boxes clear of the bounds, touching them,
// reaching into them, and bounds with fractions or near the int limit.
TEST_F(AStarTest, AnIntegerBoxEstimatesAsTheSameRealBox) {
  using csg::Cube3;
  using csg::Region3;
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  // Two destinations give the closest one a meaning. In the second row both are the same cube, so
  // they tie, and both overloads have to settle the tie alike.
  const Cube3 destinations[][2] = {
      {Cube3(Point3(10, 1, 10), Point3(11, 2, 11)), Cube3(Point3(14, 1, 10), Point3(15, 2, 13))},
      {Cube3(Point3(-6, -3, 4), Point3(-2, 5, 9)), Cube3(Point3(-6, -3, 4), Point3(-2, 5, 9))},
      {Cube3(Point3(0.5, 1, 0.25), Point3(3.5, 2, 4)), Cube3(Point3(5, 1, 5), Point3(6, 2, 6))},
      {Cube3(Point3(2147483000.0, 1, 0), Point3(2147483646.0, 2, 1)),
       Cube3(Point3(2147483600.0, 1, 0), Point3(2147483601.0, 2, 1))},
  };
  for (const auto& pair : destinations) {
    SCOPED_TRACE(::testing::Message() << pair[0].min << " " << pair[0].max);
    PathFinderDstGroup group(*finder, finder->GetEntity(), nullptr);
    for (const Cube3& cube : pair) group.AddDestination(Region3(cube));
    const csg::Cube3i b = csg::ToInt(group.GetBounds());
    // Node boxes one high, their corners around and on the bounds' faces.
    const int xs[] = {b.min.x - 6, b.min.x - 1, b.min.x, b.min.x + 1, b.max.x - 1, b.max.x};
    const int zs[] = {b.min.z - 3, b.min.z, b.max.z - 1, b.max.z, b.max.z + 2};
    const int ys[] = {b.min.y - 1, b.min.y, b.max.y};
    for (int x : xs) {
      for (int z : zs) {
        for (int y : ys) {
          for (int size : {1, 3}) {
            const csg::Cube3i box(Point3i(x, y, z), Point3i(x + size, y + 1, z + size));
            // Size 1 halves to 0 and keeps the point at x; size 3 halves to 1 and puts it in the
            // middle column. The point is inside the box either way.
            const Point3i p(x + size / 2, y, z);
            // Both start as null, so a call that names no destination compares as equal only if
            // the other names none either. The pointers come from the same group and can be
            // compared directly.
            PathFinderDst* closest = nullptr;
            PathFinderDst* realClosest = nullptr;
            const float h = group.EstimateCostToDestination(box, p, &closest);
            ASSERT_EQ(h, group.EstimateCostToDestination(csg::ToFloat(box), csg::ToFloat(p),
                                                         &realClosest))
                << box.min << " " << box.max;
            ASSERT_EQ(closest, realClosest) << box.min << " " << box.max;
          }
        }
      }
    }
  }
}

TEST_F(AStarTest, PreferredGroundScalesTheEstimateAndNeverMakesItZero) {
  Fill(phys::TERRAIN, Box(32, 0, 0, 48, 1, 16));
  // From x 2 to x 40 the plain estimate is 38. The preference scales it by an eighth power: 0.5
  // gives 38 / 25.6, about 1.48, and -0.5 gives 38 / 256, about 0.148. At -1 the base is 0.01
  // instead of 0, which keeps the result above zero.
  const struct {
    float preference;
    float eta;
  } cases[] = {{0.0f, 38.0f},
               {0.5f, 38.0f / std::pow(1.5f, 8.0f)},
               {-0.5f, 38.0f * std::pow(0.5f, 8.0f)},
               {-1.0f, 38.0f * std::pow(0.01f, 8.0f)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preference);
    PreferenceTracker modifier(grid_, NewEntity(), Box(0, 1, 0, 16, 2, 16), c.preference);
    modifier.MarkChanged();
    const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
    finder->AddDestination(Cell(40, 1, 2));
    finder->Start();
    // Read straight after Start, before a job has run, so it is the estimate of the start node
    // alone.
    const float eta = finder->GetEta();
    // The tolerance is relative because the expected values run from 38 down to about 4e-15; a
    // fixed one would let zero pass for the smallest.
    EXPECT_NEAR(eta, c.eta, c.eta * 1e-4f);
    EXPECT_GT(eta, 0.0f);
    finder->Stop();
  }
}

// A wall with one step through it, the step's ground avoided or not, and a
// road round the wall's far end about 220 longer. Leaving ground of
// preference q costs the step's length over (1 + q)^3: 8 times at -0.5,
// 1,000 times at -0.9, which is more than the road.
TEST_F(AStarTest, AvoidedGroundCostsItsFullFactorAgainstALongerRoad) {
  Fill(phys::TERRAIN, Box(0, 0, 32, 32, 1, 130));
  Fill(phys::TERRAIN, Box(10, 1, 0, 11, 4, 2));
  // At z 2 the wall is one high instead of three. Its top is the cell (10, 2, 2), the only way
  // through the wall and the only cell whose preference changes.
  Fill(phys::TERRAIN, Box(10, 1, 2, 11, 2, 3));
  Fill(phys::TERRAIN, Box(10, 1, 3, 11, 4, 120));
  const struct {
    float preference;
    bool round;
  } cases[] = {{0.0f, false}, {-0.5f, false}, {-0.9f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preference);
    solutions_.clear();
    PreferenceTracker step(grid_, NewEntity(), Box(10, 2, 2, 11, 3, 3), c.preference);
    step.MarkChanged();
    const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
    finder->AddDestination(Cell(20, 1, 2));
    finder->Start();
    ASSERT_TRUE(RunLoop());
    ASSERT_EQ(solutions_.size(), 1u);
    ExpectWalkable(*solutions_[0]);
    bool onTheStep = false, pastTheWall = false;
    for (const Point3& p : solutions_[0]->GetPoints()) {
      onTheStep |= p == Point3(10, 2, 2);
      // The wall covers z 0 to 119, so a point at z 120 or beyond means that the path took the
      // road round its end.
      pastTheWall |= p.z >= 120;
    }
    EXPECT_EQ(onTheStep, !c.round);
    EXPECT_EQ(pastTheWall, c.round);
  }
}

// What a search remembers of nav preferences must not outlast it: after a
// modifier changes, a finder that searched before answers as a new one.
TEST_F(AStarTest, ASearchAfterAPreferenceChangeAnswersAsANewFinder) {
  Fill(phys::TERRAIN, Box(6, 1, 4, 7, 4, 28));
  Fill(phys::TERRAIN, Box(14, 1, 0, 15, 4, 24));
  const auto mover = Place(Point3(2, 1, 2));
  const auto reused = MakeFinder(mover);
  // Zero comes up twice, the second time after strong values, so that a factor left over from an
  // earlier search would show against the fresh finder.
  const float preferences[] = {0.0f, 0.9f, -0.5f, 0.5f, 0.0f, -0.9f};
  std::unique_ptr<PreferenceTracker> modifier;
  int solved = 0;
  for (float preference : preferences) {
    SCOPED_TRACE(preference);
    // The old modifier has to go first. The assignment below builds the new one before it drops
    // the old, so without this both would cover the ground for a moment.
    modifier.reset();
    // The area spans the floor's whole width at z 8 to 23, between the mover at z 2 and the goal
    // at z 30. No route can avoid it, so each preference really weighs on the search.
    modifier = std::make_unique<PreferenceTracker>(grid_, NewEntity(), Box(0, 1, 8, 32, 2, 24),
                                                   preference);
    modifier->MarkChanged();
    const auto search = [](AStarPathFinder& finder, size_t& closed) {
      finder.Reset();
      finder.AddDestination(Cell(28, 1, 30));
      finder.Start();
      const PathPtr path = finder.SearchUntilTravelled(FLT_MAX);
      // Taken before Stop, which ends the search whose nodes it counts.
      closed = finder.GetClosedCount();
      finder.Stop();
      return path;
    };
    size_t reusedClosed = 0, freshClosed = 0;
    const PathPtr again = search(*reused, reusedClosed);
    // The temporary finder lives until the end of this full expression, which covers the whole
    // search; the path is shared and outlives it.
    const PathPtr first = search(*MakeFinder(mover), freshClosed);
    solved += first != nullptr;
    // Avoided ground costs so much that the search may give up.
    ASSERT_EQ(again != nullptr, first != nullptr);
    EXPECT_EQ(reusedClosed, freshClosed);
    if (first) {
      EXPECT_EQ(again->GetPoints(), first->GetPoints());
    }
  }
  // Two failed searches also agree, so most of the six preferences must give a path for the
  // comparison to mean anything.
  EXPECT_GE(solved, 4);
}

TEST_F(AStarTest, AStartOnNoWalkableGroundExhaustsInsideStart) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  // A source set by hand replaces the mover's own position. This one hangs in the air, 19 above
  // the walking level.
  finder->SetSource(Point3(2, 20, 2));
  finder->AddDestination(Cell(20, 1, 20));
  finder->Start();
  // Checked before the job list runs: the callback is called from inside Start, so a caller must
  // be ready for it there. The later check shows that it is not repeated.
  EXPECT_EQ(exhaustions_, 1);
  EXPECT_TRUE(finder->IsSearchExhausted());
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(exhaustions_, 1);

  // Back on the entity, a new start searches from where it stands.
  finder->Stop();
  // Reset also drops the source set above; if it stayed, this start would exhaust as the first one
  // did.
  finder->Reset();
  finder->AddDestination(Cell(20, 1, 20));
  finder->Start();
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(solutions_.size(), 1u);
}

TEST_F(AStarTest, MaxStepsZeroExhaustsInTheFirstPass) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  finder->AddDestination(Cell(20, 1, 20));
  finder->SetMaxSteps(0);
  finder->Start();
  jobs_.RunOnce(0, false);
  EXPECT_EQ(exhaustions_, 1);
  // The step limit is tested before a node is expanded, so with a limit of 0 nothing is closed.
  EXPECT_EQ(finder->GetClosedCount(), 0u);
}

// An entity destination measures itself against the mover, so a finder
// whose mover is gone takes none; a region needs no mover and is taken.
TEST_F(AStarTest, AFinderWhoseMoverIsGoneTakesRegionsButNoEntities) {
  auto mover = Place(Point3(2, 1, 2));
  const auto finder = MakeFinder(mover);
  // The finder does not keep its mover alive, so dropping the fixture's reference and the local
  // one is enough to leave it without one.
  entities_.erase(std::find(entities_.begin(), entities_.end(), mover));
  mover.reset();
  const auto target = Place(Point3(9, 1, 9));
  const auto level = log::categories.simulation.pathfinder.astar.level;
  log::categories.simulation.pathfinder.astar.level = 3;
  veldrin::testing::LogFile log;
  EXPECT_EQ(finder->AddDestination(target), -1);
  log::categories.simulation.pathfinder.astar.level = level;
  int refusals = 0;
  for (const auto& line : log.Messages())
    refusals +=
        line.find("cannot add destination to pathfinder.  invalid entity.") != std::string::npos;
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(finder->GetDestinationGroupCount(), 0u);
  EXPECT_GT(finder->AddDestination(Cell(4, 1, 4)), 0);
  EXPECT_EQ(finder->GetDestinationGroupCount(), 1u);
  // With no mover there is no place to start from, even though a destination was accepted. The run
  // must end without a path and without an exception.
  finder->Start();
  EXPECT_NO_THROW(RunLoop());
  EXPECT_TRUE(solutions_.empty());
}

TEST_F(AStarTest, AMoverThatLeavesTheWorldEndsItsSearchWithoutThrowing) {
  const auto mover = Place(Point3(2, 1, 2));
  const auto finder = MakeFinder(mover);
  finder->AddDestination(Cell(20, 1, 20));
  finder->Start();
  const auto carrier = NewEntity();
  carrier->AddComponent<om::Mob>();
  mover->GetComponent<om::Mob>()->SetParent(carrier);
  // Makes the finder look for its starting place again, now that the mover hangs under a carrier
  // outside the world.
  finder->RequestRestart("carried away");

  const auto level = log::categories.simulation.pathfinder.astar.level;
  log::categories.simulation.pathfinder.astar.level = 1;
  veldrin::testing::LogFile log;
  EXPECT_NO_THROW(RunLoop());
  log::categories.simulation.pathfinder.astar.level = level;
  bool logged = false;
  for (const auto& line : log.Messages())
    logged |= line.find("source entity is not in the world") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_TRUE(finder->IsSearchExhausted());
  EXPECT_TRUE(solutions_.empty());
  // Its callers are told, once.
  EXPECT_EQ(exhaustions_, 1);
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
}

// A search that solves on its last open node is solved, not exhausted;
// a rejected solution puts the node back and ends the pass unexpanded.
TEST_F(AStarTest, SolvingOrRejectingOnTheLastOpenNode) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  finder->AddDestination(Cell(3, 1, 2));
  finder->Start();
  ASSERT_TRUE(RunLoop());
  ASSERT_EQ(solutions_.size(), 1u);
  // The start was the only open node and solving used it up. An empty open set usually means
  // exhaustion, so the solved state has to take precedence, as the reason text and the count of 0
  // confirm.
  EXPECT_EQ(finder->GetOpenCount(), 0u);
  const char* reason = nullptr;
  EXPECT_TRUE(finder->IsIdle(&reason));
  EXPECT_STREQ(reason, "yes. already solved!");
  EXPECT_TRUE(finder->IsSolved());
  EXPECT_EQ(exhaustions_, 0);

  const auto rejecting = MakeFinder(Place(Point3(2, 1, 2)));
  int offers = 0;
  rejecting->SetSolvedCb([&](const PathPtr& path) {
    solutions_.push_back(path);
    // Rejects the first path and accepts the second.
    return ++offers > 1;
  });
  rejecting->AddDestination(Cell(3, 1, 2));
  rejecting->AddDestination(Cell(20, 1, 20));
  rejecting->Start();
  ASSERT_EQ(rejecting->GetOpenCount(), 1u);
  // A single pass offers the path to the near goal. After the rejection the node is open again and
  // not closed, so the next pass can expand it towards the far goal.
  rejecting->Work(0, false);
  EXPECT_EQ(offers, 1);
  EXPECT_EQ(rejecting->GetOpenCount(), 1u);
  EXPECT_EQ(rejecting->GetClosedCount(), 0u);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(offers, 2);
  // The rejected goal is not offered a second time; the search goes on to the other one.
  EXPECT_EQ(solutions_.back()->GetFinishPoint(), Point3(20, 1, 20));
  EXPECT_EQ(exhaustions_, 0);
}

TEST_F(AStarTest, SearchesInPlaceUntilTravelled) {
  const auto finder = MakeFinder(root_);
  // Without a Start the call returns null at once instead of searching or waiting.
  EXPECT_EQ(finder->SearchUntilTravelled(16), nullptr);  // not started

  finder->Reset();
  finder->SetSource(Point3(2, 1, 2));
  finder->AddDestination(Cell(12, 1, 2));
  finder->Start();
  const PathPtr path = finder->SearchUntilTravelled(1000);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetFinishPoint(), Point3(12, 1, 2));
  finder->Stop();
  // Stop clears the solved state, while the path already handed out remains valid through its own
  // pointer.
  EXPECT_FALSE(finder->IsSolved());
  EXPECT_EQ(finder->GetStatus(), Tasklet::IDLE);
}

TEST_F(AStarTest, DescribesItselfInProgressJsonDebugInfoAndCounters) {
  const auto finder = MakeFinder(Place(Point3(2, 1, 2)));
  EXPECT_NE(finder->GetProgress().find("idle:\"not checked"), std::string::npos);

  finder->AddDestination(Cell(20, 1, 20));
  finder->Start();
  ASSERT_TRUE(RunLoop());
  const std::string progress = finder->GetProgress();
  for (const char* field :
       {"jid:", " priority:", " steps:", " astar entity:", " eta:infinite", " src:", " #dst:1 ",
        " open:", " closed:", " idle:\"yes. already solved!\" )"})
    EXPECT_NE(progress.find(field), std::string::npos) << field << " in " << progress;

  std::ostringstream text;
  {
    // Scoped so that the serializer is gone before the text is read, which then includes whatever
    // it writes on closing.
    json::MapSerializer out(text);
    finder->ToJson(out);
  }
  // A solved search has no eta: the progress text says infinite, while the JSON uses -1.
  for (const char* member : {"\"type\":\"astar\"", "\"idle\":\"yes. already solved!\"",
                             "\"eta\":-1", "\"dst_group_count\":1"})
    EXPECT_NE(text.str().find(member), std::string::npos) << member << " in " << text.str();

  json::Node info;
  finder->GetDebugInfo(info);
  EXPECT_EQ(info.Get<int>("id"), finder->GetId());
  const auto destinations = info.FindPath("destinations");
  ASSERT_NE(destinations, info.end());
  EXPECT_EQ(destinations->GetSize(), 1u);
  EXPECT_EQ(info.Get<int>("closed_count"), static_cast<int>(finder->GetClosedCount()));

  std::map<std::string, double> counters;
  AStarPathFinder::ReportCounters(
      [&](const char* name, double value, const char*) { counters[name] = value; });
  // The counters cover the process's finders and not just this one, hence at least 1.
  EXPECT_GE(counters["pathfinders:a_star:total_count"], 1);
  EXPECT_GE(counters["pathfinders:a_star:active_count"], 1);
  EXPECT_EQ(counters.size(), 5u);
}

// The progress text's eta is GetEta's: a pending restart is made first,
// and a solved search has none, whatever is left in its open set.
TEST_F(AStarTest, TheProgressEtaIsTheEtaOfTheSearch) {
  const auto eta = [](const std::string& progress) {
    // The eta is the text between its label, five characters long, and the label of the source.
    const size_t at = progress.find(" eta:");
    return progress.substr(at + 5, progress.find(" src:") - at - 5);
  };
  // The larger floor matters: nodes stay open when the goal is found, so an eta taken from the
  // open set would be a finite number, and the check on the count below makes sure of that.
  Fill(phys::TERRAIN, Box(0, 0, 0, 96, 1, 96));  // tiles left open around the goal
  const auto solved = MakeFinder(Place(Point3(2, 1, 2)));
  solved->AddDestination(Cell(20, 1, 20));
  solved->Start();
  ASSERT_TRUE(RunLoop());
  ASSERT_TRUE(solved->IsSolved());
  ASSERT_GT(solved->GetOpenCount(), 0u);
  EXPECT_EQ(eta(solved->GetProgress()), "infinite");

  const auto pending = MakeFinder(Place(Point3(2, 1, 2)));
  pending->AddDestination(Cell(20, 1, 20));
  pending->Start();
  pending->RequestRestart("test");
  // A requested restart leaves the open set empty until it is carried out, so reading the eta
  // without making the restart first would give infinite.
  ASSERT_EQ(pending->GetOpenCount(), 0u);
  std::ostringstream expected;
  expected << std::fixed << std::setprecision(1) << std::setw(5) << pending->GetEta();
  ASSERT_NE(pending->GetEta(), FLT_MAX);
  // GetEta above already carried out the first restart. Another request puts the finder back into
  // the pending state, so that GetProgress has to make the restart itself.
  pending->RequestRestart("again");
  EXPECT_EQ(eta(pending->GetProgress()), expected.str());
}

}  // namespace
}  // namespace veldrin::simulation
