#pragma once

#include "physics/nav_grid.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::simulation::testing {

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

}  // namespace veldrin::simulation::testing
