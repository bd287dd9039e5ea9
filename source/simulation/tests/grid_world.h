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
#include "simulation/jobs/simulation_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::simulation::testing {

inline csg::Cube3i Box(int x0, int y0, int z0, int x1, int y1, int z1) {
  return csg::Cube3i(csg::Point3i(x0, y0, z0), csg::Point3i(x1, y1, z1), 0);
}

// A box of voxels of one tracker type that the test can move or empty,
// filed as terrain and region trackers file theirs.
class BoxTracker : public phys::CollisionTracker {
 public:
  BoxTracker(phys::NavGrid& grid, phys::TrackerType type, const std::shared_ptr<om::Entity>& entity,
             const csg::Cube3i& box)
      : CollisionTracker(grid, type, entity), shape_(box) {}
  ~BoxTracker() override { GetNavGrid().OnTrackerDestroyed(*this, bounds_); }

  void SetShape(const csg::Region3i& shape) {
    shape_ = shape;
    MarkChanged();
  }
  csg::Region3i GetOverlappingRegion(const csg::Cube3i& bounds) const override {
    return shape_ & bounds;
  }
  bool Intersects(const csg::Cube3& box) const override {
    return csg::ToFloat(shape_).Intersects(box);
  }
  using CollisionTracker::Intersects;
  void ClipRegion(csg::Region3& region) const override { region.Subtract(csg::ToFloat(shape_)); }
  void MarkChanged() override {
    const csg::Cube3 bounds = csg::ToFloat(shape_.GetBounds());
    GetNavGrid().OnTrackerBoundsChanged(bounds_, bounds, *this);
    bounds_ = bounds;
  }

 private:
  csg::Region3i shape_;
  csg::Cube3 bounds_;
};

// The simulation as the jobs see it: a grid, a timer tracker and the
// single-step switch, installed for the fixture's life.
class TestServices : public SimulationServices {
 public:
  bool IsSingleStepPathfinding() const override { return singleStep; }
  phys::NavGrid* GetNavGrid() override { return grid; }
  TimeTracker* GetTimeTracker() override { return &timers; }
  void NotifyTopologyChanged() override { ++topologyChanges; }

  phys::NavGrid* grid = nullptr;
  TimeTracker timers;
  bool singleStep = false;
  int topologyChanges = 0;
};

// A store with a root entity, a grid over hand-placed boxes, and a job
// list of the test's own.
class GridWorldTest : public ::testing::Test {
 protected:
  GridWorldTest() {
    om::RegisterObjectTypes(store_);
    root_ = store_.AllocObject<om::Entity>();
    root_->AddComponent<om::Mob>();
    grid_.SetRootEntity(root_);
    services_.grid = &grid_;
    SetSimulationServices(&services_);
  }
  ~GridWorldTest() override { SetSimulationServices(nullptr); }

  std::shared_ptr<om::Entity> NewEntity() {
    entities_.push_back(store_.AllocObject<om::Entity>());
    return entities_.back();
  }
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

  dm::Store store_{1, "game"};
  phys::NavGrid grid_{0, 6};
  std::shared_ptr<om::Entity> root_;
  std::vector<std::shared_ptr<om::Entity>> entities_;
  std::vector<std::shared_ptr<BoxTracker>> trackers_;
  TestServices services_;
  FairTaskScheduler jobs_;
};

}  // namespace veldrin::simulation::testing
