/*
 * Builds a small world for navigation tests: a store with a root entity, a grid fed by hand-placed
 * box trackers, and a job list. The constructor hands the fixture's services to the simulation and
 * the destructor withdraws them. A test puts in terrain with Fill and entities with Place, then
 * calls RunJobs to turn the job list until it is idle.
 */
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "csg/cube.h"
#include "csg/region.h"
#include "csg/util.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/test_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::simulation::testing {

inline csg::Cube3i Box(int x0, int y0, int z0, int x1, int y1, int z1) {
  return csg::Cube3i(csg::Point3i(x0, y0, z0), csg::Point3i(x1, y1, z1), 0);
}

// A store with a root entity, a grid over hand-placed boxes, and a job
// list of the test's own.
class GridWorldTest : public ::testing::Test {
 protected:
  GridWorldTest() {
    om::RegisterObjectTypes(store_);
    root_ = store_.AllocObject<om::Entity>();
    root_->AddComponent<om::Mob>();
    grid_.SetRootEntity(root_);
    grid_.GetQueries().SetAdjacentRegionSource(std::make_shared<MovementHelperAdjacentRegions>());
    services_.grid = &grid_;
    SetSimulationServices(&services_);
  }
  // The body runs before the members go, so the services pointer is cleared while services_ and
  // grid_ still exist.
  ~GridWorldTest() override { SetSimulationServices(nullptr); }

  std::shared_ptr<om::Entity> NewEntity() {
    entities_.push_back(store_.AllocObject<om::Entity>());
    return entities_.back();
  }
  // The reference stays good as trackers_ grows, since the vector holds pointers, not trackers.
  // Popping an entry drops the fixture's hold on its box.
  BoxTracker& Fill(phys::TrackerType type, const csg::Cube3i& box) {
    trackers_.push_back(std::make_shared<BoxTracker>(grid_, type, NewEntity(), box));
    trackers_.back()->MarkChanged();
    return *trackers_.back();
  }
  // An entity standing at `location`, on the root.
  std::shared_ptr<om::Entity> Place(const csg::Point3& location) {
    const auto entity = NewEntity();
    const auto mob = entity->AddComponent<om::Mob>();
    mob->SetParent(root_);
    mob->MoveTo(location);
    return entity;
  }
  // Runs the job list until it has nothing left; false when it never
  // settles.
  bool RunJobs(int maxTurns = 100000) {
    for (int i = 0; i < maxTurns; ++i) {
      jobs_.RunOnce(i, false);
      if (jobs_.IsIdle()) return true;
    }
    return false;
  }

  // Members go in reverse order, so trackers and entities are dropped before the grid and store
  // they came from.
  dm::Store store_{1, "game"};
  phys::NavGrid grid_{0, 6};
  std::shared_ptr<om::Entity> root_;
  std::vector<std::shared_ptr<om::Entity>> entities_;
  std::vector<std::shared_ptr<BoxTracker>> trackers_;
  TestServices services_;
  FairTaskScheduler jobs_;
};

}  // namespace veldrin::simulation::testing
