// Colouring, recolouring and connectivity over hand-built grids, run on a
// job list of the test's own.
#include "simulation/jobs/topology.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "csg/iterators.h"
#include "physics/nav_grid_tile.h"
#include "physics/subspace.h"
#include "physics/time_category.h"
#include "simulation/fast_timeline.h"
#include "simulation/tests/grid_world.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using csg::Point3i;
using csg::Region3i;
using testing::Box;
using SubspacePtr = std::shared_ptr<phys::Subspace>;

// Standable at y = 1 over x 0 ... 47, z 0 ... 15: three tiles in a row,
// one subspace each.
const Point3i kLeft(2, 1, 2);
const Point3i kMiddle(20, 1, 8);
const Point3i kRight(40, 1, 2);
const Point3i kInTheAir(2, 6, 2);

class TopologyTest : public testing::GridWorldTest {
 protected:
  void Floor(int x0, int x1) { Fill(phys::TERRAIN, Box(x0, 0, 0, x1, 1, 16)); }
  SubspacePtr At(const Point3i& p) { return grid_.FindSubspace(p); }
  int32_t ColorAt(const Point3i& p) { return At(p)->GetColor(); }
  std::map<std::string, double> Counters() const {
    std::map<std::string, double> counters;
    topology_->ReportPerformanceCounters([&](const char* name, double value, const char* kind) {
      EXPECT_STREQ(kind, "counter");
      counters[name] = value;
    });
    return counters;
  }
  size_t TaskCount() const { return topology_->GetColoringTasks().size(); }
  // The messages of the topology lines that contain `part`, in order.
  std::vector<std::string> Lines(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& entry : log_.Entries())
      if (entry.category == "simulation.topology" && entry.message.find(part) != std::string::npos)
        found.push_back(entry.message.substr(entry.message.find_first_not_of(' ')));
    return found;
  }

  ::veldrin::testing::LogFile log_;
  ::veldrin::testing::ScopedCategoryLevel level_{log::categories.simulation.topology, 5};
  std::unique_ptr<TopologyService> topology_ = std::make_unique<TopologyService>(jobs_);
};

// ---- colouring ----

TEST_F(TopologyTest, AConnectedFloorEndsInOneColourWithOneNotice) {
  Floor(0, 48);
  // Both ends uncoloured: two tasks start, answering true meanwhile.
  EXPECT_TRUE(topology_->AreConnected(kLeft, kRight));
  EXPECT_EQ(TaskCount(), 2u);
  EXPECT_NE(ColorAt(kLeft), ColorAt(kRight));
  EXPECT_EQ(topology_->GetStatus(), Tasklet::ACTIVE);

  ASSERT_TRUE(RunJobs());
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(topology_->GetStatus(), Tasklet::IDLE);
  EXPECT_EQ(ColorAt(kLeft), ColorAt(kMiddle));
  EXPECT_EQ(ColorAt(kLeft), ColorAt(kRight));
  // One task completed; the one merged away sends nothing.
  EXPECT_EQ(services_.topologyChanges, 1);
  EXPECT_EQ(Lines("Merged!").size(), 1u);
  EXPECT_TRUE(topology_->AreConnected(kLeft, kRight));
  EXPECT_EQ(TaskCount(), 0u);
}

TEST_F(TopologyTest, SeparateFloorsGetDifferentColours) {
  Floor(0, 16);
  Floor(32, 48);
  EXPECT_TRUE(topology_->AreConnected(kLeft, kRight));
  ASSERT_TRUE(RunJobs());
  EXPECT_FALSE(topology_->AreConnected(kLeft, kRight));
  EXPECT_TRUE(topology_->AreConnected(kLeft, Point3i(15, 1, 15)));
  EXPECT_FALSE(topology_->AreConnected(kLeft, kInTheAir));
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(services_.topologyChanges, 1);  // one Work finished both
}

TEST_F(TopologyTest, EqualWorkGoesToTheTaskThatIsNotStepping) {
  Floor(0, 32);
  const SubspacePtr left = At(kLeft), right = At(Point3i(20, 1, 2));
  topology_->StartColoringTask(left, 10);
  topology_->StartColoringTask(right, 20);
  topology_->Work(0, false);
  EXPECT_EQ(left->GetColor(), 20);
  EXPECT_EQ(right->GetColor(), 20);
  EXPECT_EQ(left->GetColoringTask(), 2);
  EXPECT_EQ(Lines("They win: 1 < 1").size(), 1u);
  // The winner claims the contact subspace (its own) once more, then
  // paints over the loser's, whose task is no longer active.
  EXPECT_EQ(Lines("Task 2 encountered a new color: 10").size(), 1u);
  EXPECT_EQ(Lines("Done.  Did 3 work.").size(), 1u);
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(services_.topologyChanges, 1);
}

TEST_F(TopologyTest, TheLargerTaskPaintsOverTheSmaller) {
  Floor(0, 48);
  topology_->StartColoringTask(At(kLeft), 10);
  topology_->StartColoringTask(At(kRight), 20);
  topology_->Work(0, false);
  // Task 1 reaches the middle first and so has more work when it meets 2.
  EXPECT_EQ(Lines("We win: 2 > 1").size(), 1u);
  EXPECT_EQ(ColorAt(kRight), 10);
  EXPECT_EQ(ColorAt(kMiddle), 10);
}

TEST_F(TopologyTest, ATaskStepsAtMostItsBudgetPerTurn) {
  // 20 x 20 tiles, one subspace each: far more than one turn's visits.
  Fill(phys::TERRAIN, Box(0, 0, 0, 320, 1, 320));
  topology_->StartColoringTask(At(kLeft), 5);
  topology_->Work(0, false);
  ASSERT_EQ(TaskCount(), 1u);
  // Every visit here claims; the budget is checked after each expanded
  // subspace, which adds at most four.
  const int32_t afterOne = topology_->GetColoringTasks().at(1)->GetWorkCount();
  EXPECT_GE(afterOne, 1 + ColoringTask::kVisitsPerTurn);
  EXPECT_LE(afterOne, 1 + ColoringTask::kVisitsPerTurn + 3);
  topology_->Work(1, false);
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(ColorAt(Point3i(319, 1, 319)), 5);
  EXPECT_EQ(Lines("Done.  Did 400 work.").size(), 1u);
}

TEST_F(TopologyTest, SingleSteppingMovesOneTaskOneVisit) {
  Floor(0, 48);
  topology_->StartColoringTask(At(kLeft), 10);
  topology_->StartColoringTask(At(kRight), 20);
  const auto& tasks = topology_->GetColoringTasks();

  services_.singleStep = true;
  topology_->Work(0, false);  // ordinary turns wait for the hand
  EXPECT_EQ(tasks.at(1)->GetWorkCount(), 1);
  EXPECT_EQ(topology_->GetStatus(), Tasklet::ACTIVE);

  topology_->Work(0, true);
  EXPECT_EQ(tasks.at(1)->GetWorkCount(), 2);  // claimed the middle
  EXPECT_EQ(tasks.at(2)->GetWorkCount(), 1);
  EXPECT_EQ(ColorAt(kMiddle), 10);
}

TEST_F(TopologyTest, ATurnWithoutTasksGoesIdle) {
  topology_->SetStatus(Tasklet::ACTIVE);
  topology_->Work(0, false);
  EXPECT_EQ(topology_->GetStatus(), Tasklet::IDLE);
}

// Books what it is handed under each category, so a test sees which
// category was current while the work ran.
class CategoryTrail : public phys::TimeCategorySampler {
 public:
  explicit CategoryTrail(std::function<size_t()> progress) : progress_(std::move(progress)) {}
  int ExchangeTimeCategory(int category) override {
    trail.push_back({category, progress_()});
    std::swap(current_, category);
    return category;
  }
  // (category made current, progress at that moment), in order.
  std::vector<std::pair<int, size_t>> trail;

 private:
  std::function<size_t()> progress_;
  int current_ = FastTimeline::kJobkeeping;
};

TEST_F(TopologyTest, ATurnIsBookedAsTopologyAndGivesTheCategoryBack) {
  Floor(0, 16);
  topology_->StartColoringTask(At(kLeft), 10);
  CategoryTrail trail([this] { return Lines(" working.").size(); });
  grid_.SetTimeCategorySampler(&trail);
  topology_->Work(0, false);
  ASSERT_EQ(Lines(" working.").size(), 1u);
  // A turn without tasks is booked the same way.
  topology_->Work(1, false);
  grid_.SetTimeCategorySampler(nullptr);
  using Step = std::pair<int, size_t>;
  EXPECT_EQ(trail.trail, (std::vector<Step>{{FastTimeline::kTopology, 0},
                                            {FastTimeline::kJobkeeping, 1},
                                            {FastTimeline::kTopology, 1},
                                            {FastTimeline::kJobkeeping, 1}}));
  EXPECT_EQ(topology_->GetStatus(), Tasklet::IDLE);
}

// ---- connectivity questions ----

TEST_F(TopologyTest, AMissingColourStartsOneTaskAndAnswersTrue) {
  Floor(0, 16);
  Floor(32, 48);
  // The right floor coloured, the left not.
  EXPECT_TRUE(topology_->AreConnected(kRight, kRight));
  EXPECT_EQ(TaskCount(), 1u);
  ASSERT_TRUE(RunJobs());

  EXPECT_TRUE(topology_->AreConnected(kLeft, kRight));
  ASSERT_EQ(TaskCount(), 1u);
  const int32_t leftColor = ColorAt(kLeft);
  EXPECT_EQ(leftColor, 2);  // the colour after the right floor's
  // Now both have colours, and they differ: no second task.
  EXPECT_FALSE(topology_->AreConnected(kLeft, kRight));
  EXPECT_EQ(TaskCount(), 1u);
}

TEST_F(TopologyTest, PlacesWithoutSubspacesAnswerFalseAndStartNothing) {
  Floor(0, 16);
  Region3i air(Box(0, 5, 0, 4, 6, 4));
  EXPECT_FALSE(topology_->AreConnected(kLeft, kInTheAir));
  EXPECT_FALSE(topology_->AreConnected(kInTheAir, kInTheAir));
  EXPECT_FALSE(topology_->AreConnected(kLeft, air));
  EXPECT_FALSE(topology_->AreConnected(kInTheAir, Region3i(Box(0, 1, 0, 4, 2, 4))));
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(ColorAt(kLeft), -1);
}

TEST_F(TopologyTest, OneUncolouredSubspaceGetsOneTask) {
  Floor(0, 16);
  EXPECT_TRUE(topology_->AreConnected(kLeft, Point3i(12, 1, 12)));
  EXPECT_EQ(TaskCount(), 1u);
  EXPECT_TRUE(topology_->AreConnected(kLeft, Region3i(Box(3, 1, 3, 5, 2, 5))));
  EXPECT_EQ(TaskCount(), 1u);  // coloured now: equal colours
}

TEST_F(TopologyTest, RegionFormsLookForAnyConnectedPoint) {
  Floor(0, 16);
  Floor(32, 48);
  topology_->AreConnected(kLeft, kRight);
  ASSERT_TRUE(RunJobs());
  // The region's first points are in the air, then on the other floor,
  // then on this one.
  Region3i region(Box(34, 4, 0, 36, 5, 2));
  region.Add(Box(34, 1, 0, 36, 2, 2));
  EXPECT_FALSE(topology_->AreConnected(kLeft, region));
  region.Add(Box(8, 1, 8, 9, 2, 9));
  EXPECT_TRUE(topology_->AreConnected(kLeft, region));
  EXPECT_EQ(TaskCount(), 0u);
}

// The point-and-region question asked cell by cell, as the cells come
// (boxes in order, then y, x, z): the first cell whose subspace answers
// decides, and a missing colour is started from that cell's subspace.
struct CellWalk {
  bool answer = false;
  std::vector<SubspacePtr> started;  // the subspaces that must take a new colour
};

TEST_F(TopologyTest, APointAndARegionAnswerAsTheirCellsDo) {
  Floor(0, 16);                                    // tile 0: y = 1
  Fill(phys::TERRAIN, Box(16, 0, 0, 32, 3, 16));   // tile 1: a step up, y = 3
  Floor(32, 48);                                   // tile 2
  Fill(phys::TERRAIN, Box(40, 0, 0, 41, 2, 16));   // a ridge splitting tile 2
  Fill(phys::TERRAIN, Box(0, 16, 0, 16, 17, 16));  // a roof over tile 0, y = 17
  // A shelf over tile 2 filling its top layer: stood on at y = 16, in a
  // tile nothing fills.
  Fill(phys::TERRAIN, Box(32, 15, 0, 48, 16, 16));
  const Point3i east(44, 1, 8);
  topology_->AreConnected(east, east);  // only the ground east of the ridge coloured
  ASSERT_TRUE(RunJobs());
  topology_->AddBlockForMutation(Point3i(0, 1, 0));  // the roof's block

  const auto walkCells = [&](const Point3i& a, const Region3i& r) {
    CellWalk walk;
    for (const csg::Cube3i& box : r.GetContents()) {
      for (csg::Cube3PointIterator it(box), end; it != end; ++it) {
        const SubspacePtr sa = At(a), sp = At(*it);
        if (!sa || !sp) continue;
        const bool missing = sa->GetColor() == -1 || sp->GetColor() == -1;
        if (!missing && sa->GetColor() != sp->GetColor()) continue;
        walk.answer = true;
        for (const SubspacePtr& s : {sa, sp})
          if (missing && s->GetColor() == -1 && !topology_->IsBlockMutating(s->GetTileIndex()) &&
              (walk.started.empty() || walk.started[0] != s))
            walk.started.push_back(s);
        return walk;
      }
    }
    return walk;
  };
  const auto region = [](std::vector<csg::Cube3i> boxes) {
    Region3i r;
    for (const csg::Cube3i& box : boxes) r.AddUnique(box);
    return r;
  };
  struct Case {
    const char* name;
    Point3i from;
    Region3i region;
  };
  const Case cases[] = {
      {"in the air only", kLeft, region({Box(0, 5, 0, 16, 7, 16)})},
      {"outside the world", kLeft, region({Box(-40, 1, -40, -20, 2, -20)})},
      {"from the air", kInTheAir, region({Box(0, 0, 0, 48, 4, 16)})},
      {"uncoloured only", east, region({Box(32, 1, 0, 40, 2, 16)})},
      {"different colours only", east, region({Box(32, 1, 0, 40, 2, 16)})},
      {"equal colours after others", east,
       region({Box(32, 1, 0, 40, 2, 16), Box(41, 1, 0, 48, 2, 3)})},
      {"the first uncoloured cell is on a higher level", east,
       region({Box(0, 3, 0, 48, 4, 16), Box(0, 1, 0, 16, 2, 16)})},
      {"uncoloured cells in two tiles of one level", east, region({Box(10, 1, 10, 48, 4, 16)})},
      {"the earliest of two boxes", east,
       region({Box(24, 3, 8, 30, 4, 16), Box(0, 1, 0, 4, 2, 4)})},
      {"a region across tile edges and below the world", kMiddle,
       region({Box(-8, -20, -8, 50, 5, 20)})},
      {"an uncoloured start in a mutating block", Point3i(3, 17, 3),
       region({Box(0, 1, 0, 8, 2, 8)})},
      {"an uncoloured start anywhere", kLeft, region({Box(33, 1, 0, 40, 2, 16)})},
      {"on the shelf", east, region({Box(30, 12, 0, 50, 20, 16)})},
      {"from the shelf", Point3i(44, 16, 8), region({Box(0, 0, 0, 48, 20, 16)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellWalk expected = walkCells(c.from, c.region);
    const size_t tasks = TaskCount();
    EXPECT_EQ(topology_->AreConnected(c.from, c.region), expected.answer);
    EXPECT_EQ(TaskCount(), tasks + expected.started.size());
    for (const SubspacePtr& s : expected.started) EXPECT_NE(s->GetColor(), -1);
  }
}

// A strip of ground 80,000 wide and an island beside it: asked from the
// island, every level of the world under the region is looked at before
// the answer, false. Cell by cell that was 2.5 x 10^8 cells, 12 s.
TEST_F(TopologyTest, AWideRegionIsWalkedByItsSubspaces) {
  Fill(phys::TERRAIN, Box(0, 0, 0, 80000, 1, 32));
  Fill(phys::TERRAIN, Box(0, 0, 48, 16, 1, 64));
  const Point3i strip(2, 1, 2), island(2, 1, 56);
  topology_->AreConnected(strip, island);
  ASSERT_TRUE(RunJobs());
  const Region3i wide(Box(-100, -100, -100, 80100, 100, 40));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(topology_->AreConnected(island, wide));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_TRUE(topology_->AreConnected(strip, wide));
  EXPECT_EQ(TaskCount(), 0u);
}

// Nothing fills the tile above the shelf, yet its bottom level is stood on.
TEST_F(TopologyTest, ATilesTopLayerIsStoodOnInTheTileAbove) {
  Fill(phys::TERRAIN, Box(0, 15, 0, 16, 16, 16));
  Floor(16, 32);
  const Point3i floor(20, 1, 8);
  topology_->AreConnected(floor, floor);
  ASSERT_TRUE(RunJobs());
  EXPECT_TRUE(topology_->AreConnected(floor, Region3i(Box(0, 16, 0, 16, 17, 16))));
  EXPECT_EQ(TaskCount(), 1u);
  EXPECT_NE(ColorAt(Point3i(3, 16, 3)), -1);
}

TEST_F(TopologyTest, UncolouredPlacesInMutatingBlocksStartNoTask) {
  Floor(0, 16);
  topology_->AddBlockForMutation(Point3i(0, 0, 0));
  EXPECT_TRUE(topology_->IsBlockMutating(Point3i(0, 0, 0)));
  EXPECT_FALSE(topology_->IsBlockMutating(Point3i(1, 0, 0)));
  EXPECT_TRUE(topology_->AreConnected(kLeft, kLeft));
  EXPECT_TRUE(topology_->AreConnected(kLeft, Region3i(Box(3, 1, 3, 5, 2, 5))));
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(ColorAt(kLeft), -1);
}

TEST_F(TopologyTest, EntitiesAreAskedAtTheirGridLocation) {
  Floor(0, 16);
  Floor(32, 48);
  const auto mover = Place(Point3(2.3, 1, 2.4));
  const auto near = Place(Point3(9, 1, 9));
  const auto far = Place(Point3(40, 1, 8));
  const auto floating = Place(Point3(9, 7, 9));
  const auto noMob = NewEntity();

  EXPECT_EQ(topology_->GetEntityColor(mover), -1);
  topology_->AreConnected(kLeft, kRight);
  ASSERT_TRUE(RunJobs());
  const int32_t leftColor = topology_->GetEntityColor(mover);
  const int32_t rightColor = topology_->GetEntityColor(far);
  EXPECT_NE(leftColor, -1);
  EXPECT_NE(rightColor, -1);
  EXPECT_NE(leftColor, rightColor);

  EXPECT_TRUE(topology_->AreConnected(mover, near));
  EXPECT_FALSE(topology_->AreConnected(mover, far));
  EXPECT_FALSE(topology_->AreConnected(mover, floating));  // nothing standable beside it
  EXPECT_TRUE(topology_->AreConnected(mover, Point3i(12, 1, 3)));
  EXPECT_FALSE(topology_->AreConnected(mover, kRight));
  EXPECT_TRUE(topology_->AreConnected(far, Region3i(Box(30, 1, 0, 34, 2, 1))));

  EXPECT_TRUE(topology_->IsEntityReachableInColor(leftColor, mover, near));
  EXPECT_FALSE(topology_->IsEntityReachableInColor(leftColor, mover, far));
  EXPECT_TRUE(topology_->IsEntityReachableInColor(rightColor, mover, far));
  EXPECT_FALSE(topology_->IsEntityReachableInColor(leftColor, mover, floating));

  // No Mob, or no entity at all: no place, so nothing connects.
  for (const auto& nowhere : {noMob, std::shared_ptr<om::Entity>()}) {
    EXPECT_EQ(topology_->GetEntityColor(nowhere), -1);
    EXPECT_FALSE(topology_->AreConnected(nowhere, near));
    EXPECT_FALSE(topology_->AreConnected(mover, nowhere));
    EXPECT_FALSE(topology_->AreConnected(nowhere, kLeft));
    EXPECT_FALSE(topology_->IsEntityReachableInColor(leftColor, mover, nowhere));
  }
  EXPECT_EQ(TaskCount(), 0u);
}

// The region beside a target is the grid's: its helper logs at the grid's
// category level.
TEST_F(TopologyTest, TheRegionBesideATargetIsLoggedAtTheGridsLevel) {
  Floor(0, 16);
  const auto mover = Place(Point3(2, 1, 2));
  const auto target = Place(Point3(9, 1, 9));
  const auto helperLines = [&](uint32_t gridLevel) {
    const size_t before = log_.Entries().size();
    ::veldrin::testing::ScopedCategoryLevel grid(log::categories.physics.navgrid, gridLevel);
    topology_->AreConnected(mover, target);
    topology_->IsEntityReachableInColor(1, mover, target);
    const auto entries = log_.Entries();
    std::vector<uint32_t> levels;
    for (size_t i = before; i < entries.size(); ++i)
      if (entries[i].category == "movement helpers" &&
          entries[i].message.find(" location: ") != std::string::npos)
        levels.push_back(entries[i].level);
    return levels;
  };
  EXPECT_EQ(helperLines(9), (std::vector<uint32_t>{9, 9}));
  EXPECT_EQ(helperLines(8), std::vector<uint32_t>{});
}

TEST_F(TopologyTest, ATargetBesideUncolouredGroundIsReachableInAnyColour) {
  Floor(0, 16);
  const auto mover = Place(Point3(2, 1, 2));
  const auto item = Place(Point3(9, 1, 9));
  EXPECT_TRUE(topology_->IsEntityReachableInColor(77, mover, item));
  EXPECT_EQ(TaskCount(), 0u);
}

TEST_F(TopologyTest, AStoppedServiceAnswersTrueToEverything) {
  Floor(0, 16);
  Floor(32, 48);
  topology_->AreConnected(kLeft, kRight);
  ASSERT_TRUE(RunJobs());
  const auto mover = Place(Point3(2, 1, 2));
  const auto far = Place(Point3(40, 1, 8));
  const int32_t leftColor = topology_->GetEntityColor(mover);

  topology_->Stop();
  EXPECT_FALSE(topology_->IsEnabled());
  EXPECT_TRUE(topology_->AreConnected(kLeft, kRight));
  EXPECT_TRUE(topology_->AreConnected(kLeft, kInTheAir));
  EXPECT_TRUE(topology_->AreConnected(kLeft, Region3i(Box(0, 9, 0, 1, 10, 1))));
  EXPECT_TRUE(topology_->AreConnected(mover, far));
  EXPECT_TRUE(topology_->AreConnected(mover, kRight));
  EXPECT_TRUE(topology_->AreConnected(mover, Region3i(Box(40, 1, 2, 41, 2, 3))));
  EXPECT_TRUE(topology_->IsEntityReachableInColor(leftColor, mover, far));
  EXPECT_EQ(TaskCount(), 0u);
}

TEST_F(TopologyTest, StoppingTakesTheColoursOffSoRestartedColoursNeverMeetStaleOnes) {
  Floor(0, 16);
  Floor(32, 48);
  topology_->AreConnected(kLeft, kLeft);
  ASSERT_TRUE(RunJobs());
  EXPECT_EQ(ColorAt(kLeft), 1);

  topology_->Stop();
  EXPECT_EQ(ColorAt(kLeft), -1);
  EXPECT_EQ(At(kLeft)->GetColoringTask(), -1);
  topology_->Start();
  // Colour 1 again, now on the other floor: the left must not share it.
  EXPECT_TRUE(topology_->AreConnected(kRight, kRight));
  EXPECT_EQ(ColorAt(kRight), 1);
  EXPECT_EQ(topology_->GetColoringTasks().begin()->first, 1);
  EXPECT_TRUE(topology_->AreConnected(kLeft, kRight));  // left uncoloured: a task
  ASSERT_TRUE(RunJobs());
  EXPECT_FALSE(topology_->AreConnected(kLeft, kRight));
}

// ---- recolouring ----

TEST_F(TopologyTest, AWallSplitsTheFloorAndItsRemovalJoinsItAgain) {
  Floor(0, 48);
  topology_->AreConnected(kLeft, kRight);
  ASSERT_TRUE(RunJobs());
  ASSERT_TRUE(topology_->AreConnected(kLeft, kRight));

  // A wall across the middle tile, three voxels high.
  Fill(phys::COLLISION, Box(24, 1, 0, 25, 4, 16));
  EXPECT_TRUE(topology_->IsBlockMutating(Point3i(1, 0, 0)));
  services_.timers.Advance(999);
  EXPECT_TRUE(Lines("Recoloring spaces on block").empty());
  services_.timers.Advance(1000);
  EXPECT_EQ(Lines("Recoloring spaces on block"),
            std::vector<std::string>{"Recoloring spaces on block (1, 0, 0)"});
  EXPECT_FALSE(topology_->IsBlockMutating(Point3i(1, 0, 0)));
  // Floods for the two halves and the wall's top; a mutation task from
  // each outer tile, both of one family.
  const auto counters = Counters();
  EXPECT_EQ(counters.at("topology:coloring_tasks"), 2);
  EXPECT_EQ(counters.at("topology:mutation_tasks"), 2);
  EXPECT_EQ(counters.at("topology:active_families"), 1);
  EXPECT_EQ(counters.at("topology:map_colors"), 3);

  ASSERT_TRUE(RunJobs());
  EXPECT_FALSE(topology_->AreConnected(kLeft, kRight));
  EXPECT_TRUE(topology_->AreConnected(kLeft, kMiddle));
  EXPECT_TRUE(topology_->AreConnected(kRight, Point3i(30, 1, 8)));
  EXPECT_FALSE(topology_->AreConnected(kLeft, Point3i(24, 4, 8)));  // on the wall
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(Counters().at("topology:mutation_tasks"), 0);

  trackers_.pop_back();  // the wall goes
  services_.timers.Advance(2000);
  // Each old colour faces the group once: both tasks turn back at once.
  EXPECT_EQ(Lines("is singular.").size(), 2u);
  ASSERT_TRUE(RunJobs());
  EXPECT_TRUE(topology_->AreConnected(kLeft, kRight));
  EXPECT_EQ(ColorAt(kLeft), ColorAt(kMiddle));
  EXPECT_EQ(TaskCount(), 0u);
}

TEST_F(TopologyTest, OnlyNoticesOfColouredBlocksQueueThem) {
  grid_.GetTiles().SignalMeshDirty(Point3i(3, 0, 0), false);
  EXPECT_FALSE(topology_->IsBlockMutating(Point3i(3, 0, 0)));
  EXPECT_EQ(services_.timers.GetRecordCount(), 0u);
  EXPECT_TRUE(Lines("").empty());

  grid_.GetTiles().SignalMeshDirty(Point3i(3, 0, 0), true);
  grid_.GetTiles().SignalMeshDirty(Point3i(4, 0, 0), true);
  EXPECT_TRUE(topology_->IsBlockMutating(Point3i(3, 0, 0)));
  EXPECT_TRUE(topology_->IsBlockMutating(Point3i(4, 0, 0)));
  EXPECT_EQ(services_.timers.GetRecordCount(), 1u);  // one timer per batch
  EXPECT_EQ(Lines("added for mutation processing.").size(), 2u);
}

TEST_F(TopologyTest, FaceAdjacentBlocksFormOneGroupEdgesAndCornersDoNot) {
  for (const Point3i& block : {Point3i(0, 0, 0), Point3i(2, 0, 0), Point3i(5, 0, 0),
                               Point3i(1, 1, 1), Point3i(1, 0, 0), Point3i(0, 1, 1)})
    topology_->AddBlockForMutation(block);
  services_.timers.Advance(1000);
  // (0, 0, 0) starts; (1, 0, 0), then (2, 0, 0) join through faces;
  // (0, 1, 1) and (1, 1, 1) share a face with each other only.
  EXPECT_EQ(Lines("Recoloring spaces on block"),
            (std::vector<std::string>{
                "Recoloring spaces on block (0, 0, 0)", "Recoloring spaces on block (1, 0, 0)",
                "Recoloring spaces on block (2, 0, 0)", "Recoloring spaces on block (0, 1, 1)",
                "Recoloring spaces on block (1, 1, 1)", "Recoloring spaces on block (5, 0, 0)"}));
  EXPECT_FALSE(topology_->IsBlockMutating(Point3i(5, 0, 0)));
}

TEST_F(TopologyTest, StopDropsQueuedBlocksAndTheirTimer) {
  topology_->AddBlockForMutation(Point3i(0, 0, 0));
  topology_->Stop();
  EXPECT_FALSE(topology_->IsBlockMutating(Point3i(0, 0, 0)));
  services_.timers.Advance(5000);
  EXPECT_TRUE(Lines("Recoloring").empty());
  // Stopped, the grid's notices do not reach it; started, they do again.
  grid_.GetTiles().SignalMeshDirty(Point3i(0, 0, 0), true);
  EXPECT_FALSE(topology_->IsBlockMutating(Point3i(0, 0, 0)));
  topology_->Start();
  grid_.GetTiles().SignalMeshDirty(Point3i(0, 0, 0), true);
  EXPECT_TRUE(topology_->IsBlockMutating(Point3i(0, 0, 0)));
}

TEST_F(TopologyTest, ANeighbourWithoutColourStartsAPlainTask) {
  Floor(0, 32);
  topology_->AddBlockForMutation(Point3i(0, 0, 0));
  services_.timers.Advance(1000);
  // The group's own subspace is flooded; the right tile's, uncoloured,
  // gets a plain task, so no family and no mutating block.
  EXPECT_NE(ColorAt(kLeft), -1);
  ASSERT_EQ(TaskCount(), 1u);
  EXPECT_EQ(topology_->GetColoringTasks().begin()->second->GetFamilyColor(), -1);
  EXPECT_EQ(Counters().at("topology:mutation_tasks"), 0);
  EXPECT_EQ(Counters().at("topology:active_families"), 0);
  ASSERT_TRUE(RunJobs());
  EXPECT_EQ(ColorAt(kLeft), ColorAt(Point3i(20, 1, 2)));
}

// ---- against a full rebuild ----

// Terrain edits over 3 x 2 x 2 tiles: once the recolouring settles and
// every place has been asked about, every subspace has a colour, and two
// share one exactly when the subspace graph connects them.
class TopologyRebuildTest : public testing::GridWorldTest {
 protected:
  std::vector<SubspacePtr> AllSubspaces() {
    std::vector<SubspacePtr> all;
    // By index: reading a tile's subspaces may make its neighbours' tiles.
    for (int x = 0; x <= 2; ++x)
      for (int y = 0; y <= 1; ++y)
        for (int z = 0; z <= 1; ++z) {
          phys::NavGridTile& tile = grid_.GetTiles().GetGridTile(Point3i(x, y, z));
          for (int level = 0; level < 16; ++level)
            for (const SubspacePtr& s : tile.GetSubspaces(level, false)) all.push_back(s);
        }
    return all;
  }
  // Every subspace asked about once, so that each gets a colour.
  void AskEverywhere() {
    for (const SubspacePtr& s : AllSubspaces()) {
      const Point3i p = s->GetWorldBounds().min;
      topology_->AreConnected(p, p);
    }
    ASSERT_TRUE(RunJobs());
  }
  // The connected parts of the subspace graph, by a plain flood.
  std::map<const phys::Subspace*, int> Components(const std::vector<SubspacePtr>& all) {
    std::map<const phys::Subspace*, int> part;
    int next = 0;
    for (const SubspacePtr& start : all) {
      if (part.count(start.get())) continue;
      std::vector<SubspacePtr> stack{start};
      part[start.get()] = next;
      while (!stack.empty()) {
        const SubspacePtr s = stack.back();
        stack.pop_back();
        const auto visit = [&](const SubspacePtr& n) {
          if (part.emplace(n.get(), next).second) stack.push_back(n);
        };
        grid_.ForEachSubspaceNeighbor(s, visit);
        for (const SubspacePtr& n : s->GetNeighbors()) visit(n);
      }
      ++next;
    }
    return part;
  }
  void ExpectColoursMatchTheGraph(const std::string& step) {
    SCOPED_TRACE(step);
    const std::vector<SubspacePtr> all = AllSubspaces();
    const std::map<const phys::Subspace*, int> part = Components(all);
    std::map<int, int32_t> colorOfPart;
    std::map<int32_t, int> partOfColor;
    for (const SubspacePtr& s : all) {
      const int32_t color = s->GetColor();
      ASSERT_NE(color, -1) << "uncoloured subspace at " << s->GetWorldBounds();
      const int p = part.at(s.get());
      ASSERT_EQ(colorOfPart.emplace(p, color).first->second, color)
          << "one connected part in two colours, at " << s->GetWorldBounds();
      ASSERT_EQ(partOfColor.emplace(color, p).first->second, p)
          << "two unconnected parts in one colour, at " << s->GetWorldBounds();
    }
  }
  // Past the recolouring delay, then until the tasks are done.
  void Settle() {
    now_ += 2000;
    services_.timers.Advance(now_);
    ASSERT_TRUE(RunJobs());
  }

  int64_t now_ = 0;
  std::unique_ptr<TopologyService> topology_ = std::make_unique<TopologyService>(jobs_);
};

TEST_F(TopologyRebuildTest, RandomEditsLeaveTheColoursOfAFullRebuild) {
  Fill(phys::TERRAIN, Box(0, 0, 0, 48, 1, 32));
  AskEverywhere();
  ExpectColoursMatchTheGraph("floor");
  std::mt19937 random(20261228);
  const auto pick = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };
  for (int edit = 0; edit < 200 && !HasFatalFailure(); ++edit) {
    if (trackers_.size() > 1 && pick(0, 2) == 0) {
      trackers_.erase(trackers_.begin() + pick(1, int(trackers_.size()) - 1));
    } else {
      // Boxes that often reach across tile borders, above all the one at y = 16.
      const int x = pick(0, 44), y = pick(1, 20), z = pick(0, 28);
      const int w = pick(1, 6), h = pick(1, 6), d = pick(1, 6);
      Fill(phys::TERRAIN, Box(x, y, z, x + w, y + h, z + d));
    }
    // Places never coloured wait for a question, as they would in play.
    Settle();
    AskEverywhere();
    Settle();
    ExpectColoursMatchTheGraph("edit " + std::to_string(edit));
  }
}

TEST_F(TopologyRebuildTest, TilesAboveAndBelowAChangeAreColouredWithoutAQuestion) {
  Fill(phys::TERRAIN, Box(0, 0, 0, 48, 1, 32));
  Fill(phys::TERRAIN, Box(0, 16, 0, 48, 17, 32));  // a ceiling floor in the tiles above
  AskEverywhere();
  ExpectColoursMatchTheGraph("before");
  // A pillar in the lower tiles: its top stands in the tile above, and it
  // takes the standing room under the ceiling from the floor around it.
  Fill(phys::TERRAIN, Box(20, 1, 4, 22, 16, 6));
  Fill(phys::TERRAIN, Box(4, 1, 20, 6, 15, 22));
  Settle();
  ExpectColoursMatchTheGraph("after");
}

TEST_F(TopologyRebuildTest, DroppedTileDataIsColouredAgain) {
  Fill(phys::TERRAIN, Box(0, 0, 0, 48, 1, 32));
  Fill(phys::TERRAIN, Box(10, 1, 0, 11, 5, 32));  // a wall across the left tiles
  AskEverywhere();
  ExpectColoursMatchTheGraph("before");
  grid_.GetTiles().GetGridTile(Point3i(0, 0, 0)).DropTileData();
  grid_.GetTiles().GetGridTile(Point3i(1, 0, 1)).DropTileData();
  Settle();
  ExpectColoursMatchTheGraph("after the drop");
}

// ---- configuration ----

class TopologyConfigTest : public ::veldrin::testing::ConfigFixture {};

TEST_F(TopologyConfigTest, TheServiceStaysOffWhenTheSettingSaysSo) {
  core::Config& config = core::Config::GetInstance();
  Load(config, {"simulation.use_topology_service=false"});
  FairTaskScheduler jobs;
  {
    TopologyService topology(jobs);
    EXPECT_FALSE(topology.IsEnabled());
    EXPECT_TRUE(topology.AreConnected(Point3i(0, 0, 0), Point3i(9, 9, 9)));
    topology.Start();
    EXPECT_FALSE(topology.IsEnabled());
  }
  Load(config);
  TopologyService topology(jobs);
  EXPECT_TRUE(topology.IsEnabled());
}

}  // namespace
}  // namespace veldrin::simulation
