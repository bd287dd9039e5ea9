// Straight walks to a location or next to an entity, at once.
#include "simulation/jobs/direct_path_finder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/oct_tree.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/test_services.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using Points = Path::Points;

// A small world for the finder: a root entity with a mob, and a floor of 16 by 16 cells filling y
// 0 to 1, so whatever stands on it is at y = 1. Tests add obstacles with Fill and movers or
// targets with Place.
class DirectPathFinderTest : public ::testing::Test {
 protected:
  DirectPathFinderTest() {
    om::RegisterObjectTypes(store_);
    // The world's trackers trace their entities on these.
    store_.AddTracer(std::make_shared<dm::TracerSync>("physics"), 0);
    store_.AddTracer(std::make_shared<dm::TracerSync>("sensors"), 6);
    // The root is made and given to the tree only after both tracers are in the store, since
    // trackers created from then on look for them there.
    root_ = store_.AllocObject<om::Entity>();
    root_->AddComponent<om::Mob>();
    tree_.SetRootEntity(root_);
    services_.grid = &tree_.GetNavGrid();
    SetSimulationServices(&services_);
    Fill(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(16, 1, 16)));
  }
  // The services are a member of this fixture, so the global pointer to them is cleared before
  // they are destroyed.
  ~DirectPathFinderTest() override { SetSimulationServices(nullptr); }

  // Adds solid terrain backed by an entity of its own that has no mob. The tracker is not filed
  // with the grid until MarkChanged runs, so without that last call the box would not be reported
  // to it.
  void Fill(const csg::Cube3i& box) {
    entities_.push_back(store_.AllocObject<om::Entity>());
    trackers_.push_back(std::make_shared<testing::BoxTracker>(tree_.GetNavGrid(), phys::TERRAIN,
                                                              entities_.back(), box));
    trackers_.back()->MarkChanged();
  }
  std::shared_ptr<om::Entity> Place(const Point3& location) {
    entities_.push_back(store_.AllocObject<om::Entity>());
    const auto mob = entities_.back()->AddComponent<om::Mob>();
    mob->SetParent(root_);
    mob->MoveTo(location);
    return entities_.back();
  }
  // Each call builds a new finder, so a destination or option set for one check cannot carry over
  // into the next.
  DirectPathFinder::Ptr Make(const std::shared_ptr<om::Entity>& entity) {
    return std::make_shared<DirectPathFinder>(tree_, entity);
  }
  // The message of the last line on the direct finder's category.
  std::string LastLine(const veldrin::testing::LogFile& log) const {
    // Later matches overwrite earlier ones; the result stays empty when the category logged
    // nothing.
    std::string last;
    for (const auto& entry : log.Entries())
      if (entry.category == "simulation.pathfinder.direct") last = entry.message;
    return last;
  }

  dm::Store store_{1, "game"};
  // Declared before the trackers and so destroyed after them: a BoxTracker's destructor still
  // calls into this tree's nav grid.
  phys::OctTree tree_{0, 6};
  std::shared_ptr<om::Entity> root_;
  std::vector<std::shared_ptr<om::Entity>> entities_;
  std::vector<std::shared_ptr<testing::BoxTracker>> trackers_;
  testing::TestServices services_;
};

TEST_F(DirectPathFinderTest, WalksStraightToALocation) {
  const auto mover = Place(Point3(2, 1, 2));
  const PathPtr path = Make(mover)->SetEndLocation(Point3(6, 1, 4))->GetPath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetStartPoint(), Point3(2, 1, 2));
  EXPECT_EQ(path->GetFinishPoint(), Point3(6, 1, 4));
  // Four cells along x and two along z give five points, the start plus four steps, so the z moves
  // share steps with x moves; one axis at a time would take seven points.
  EXPECT_EQ(path->GetPoints().size(), 5u);
  EXPECT_EQ(path->GetDestinationPointOfInterest(), Point3(6, 1, 4));
}

TEST_F(DirectPathFinderTest, EndsNextToADestinationEntity) {
  const auto mover = Place(Point3(2, 1, 2));
  const auto target = Place(Point3(8, 1, 2));
  const PathPtr path = Make(mover)->SetDestinationEntity(target)->GetPath();
  ASSERT_NE(path, nullptr);
  // The walk stops one cell short, at x = 7, while the point of interest is the target's own cell
  // at x = 8.
  EXPECT_EQ(path->GetFinishPoint(), Point3(7, 1, 2));
  EXPECT_EQ(path->GetDestination().lock(), target);
  EXPECT_EQ(path->GetDestinationPointOfInterest(), Point3(8, 1, 2));

  // A location set afterwards wins; the path still names the entity.
  const PathPtr toLocation =
      Make(mover)->SetDestinationEntity(target)->SetEndLocation(Point3(2, 1, 9))->GetPath();
  ASSERT_NE(toLocation, nullptr);
  EXPECT_EQ(toLocation->GetFinishPoint(), Point3(2, 1, 9));
  EXPECT_EQ(toLocation->GetDestination().lock(), target);
}

TEST_F(DirectPathFinderTest, AWallStopsTheWalkUnlessIncompletePathsAreAllowed) {
  // The wall fills x = 3 from the floor up to y = 4 and spans the floor's whole depth, directly in
  // front of the mover at x = 2.
  Fill(csg::Cube3i(csg::Point3i(3, 1, 0), csg::Point3i(4, 4, 16)));
  const auto mover = Place(Point3(2, 1, 2));
  EXPECT_EQ(Make(mover)->SetEndLocation(Point3(8, 1, 2))->GetPath(), nullptr);
  const PathPtr partial =
      Make(mover)->SetEndLocation(Point3(8, 1, 2))->SetAllowIncompletePath(true)->GetPath();
  ASSERT_NE(partial, nullptr);
  // The first step is already blocked, so the incomplete path is just the starting cell, yet it is
  // a path and not null.
  EXPECT_EQ(partial->GetPoints(), Points{Point3(2, 1, 2)});
  EXPECT_EQ(partial->GetDestinationPointOfInterest(), Point3(8, 1, 2));
}

TEST_F(DirectPathFinderTest, ADropOfTwoCellsIsOnlyTakenOneWay) {
  Fill(csg::Cube3i(csg::Point3i(0, 1, 0), csg::Point3i(4, 3, 16)));  // a ledge two cells high
  // The ledge's top is at y = 3 and ends at x = 4, so the walk to x = 6 drops from 3 to 1. A
  // reversible path would also need the climb back up those two cells, and is refused.
  const auto mover = Place(Point3(2, 3, 2));
  EXPECT_NE(Make(mover)->SetEndLocation(Point3(6, 1, 2))->GetPath(), nullptr);
  EXPECT_EQ(Make(mover)->SetEndLocation(Point3(6, 1, 2))->SetReversiblePath(true)->GetPath(),
            nullptr);
}

// Steps go from cell to cell, so from x = 2 the walk gets to 6 and the remaining 0.4 is never
// covered. That counts as incomplete: null by default, a path ending at 6 when incomplete paths
// are allowed.
TEST_F(DirectPathFinderTest, AFractionalEndIsNeverReachedExactly) {
  const auto mover = Place(Point3(2, 1, 2));
  EXPECT_EQ(Make(mover)->SetEndLocation(Point3(6.4, 1, 2))->GetPath(), nullptr);
  const PathPtr path =
      Make(mover)->SetEndLocation(Point3(6.4, 1, 2))->SetAllowIncompletePath(true)->GetPath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetFinishPoint(), Point3(6, 1, 2));
}

TEST_F(DirectPathFinderTest, FailsWithALogLineForWhatItCannotWalk) {
  const auto level = log::categories.simulation.pathfinder.direct.level;
  // The level belongs to the whole process, so it is put back at the end. The checks in between
  // are EXPECTs, which do not return early on failure and so do not skip that.
  log::categories.simulation.pathfinder.direct.level = 3;
  const auto mover = Place(Point3(2, 1, 2));
  // Never given a mob, this entity serves both as an unreachable destination and as a mover that
  // cannot start.
  const auto bare = store_.AllocObject<om::Entity>();
  entities_.push_back(bare);
  struct Case {
    const char* name;
    // A function and not a finished finder, so that each one is built and run inside the loop,
    // while its own case's LogFile exists.
    std::function<DirectPathFinder::Ptr()> make;
    const char* line;
  };
  const Case cases[] = {
      {"no destination", [&] { return Make(mover); }, "destination entity is invalid."},
      {"destination without a mob", [&] { return Make(mover)->SetDestinationEntity(bare); },
       "destination entity is not in the world."},
      {"mover without a mob", [&] { return Make(bare)->SetEndLocation(Point3(4, 1, 4)); },
       "source entity is not in the world."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veldrin::testing::LogFile log;
    EXPECT_EQ(c.make()->GetPath(), nullptr);
    EXPECT_EQ(LastLine(log), c.line);
  }
  // The lookups add no component.
  EXPECT_EQ(bare->GetComponent<om::Mob>(), nullptr);
  log::categories.simulation.pathfinder.direct.level = level;
}

}  // namespace
}  // namespace veldrin::simulation
