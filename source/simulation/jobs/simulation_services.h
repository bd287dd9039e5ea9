#pragma once

namespace veldrin::phys {
class NavGrid;
}

namespace veldrin::simulation {

class TimeTracker;

// What jobs ask of the server that runs them. The simulation implements it
// and installs itself when it starts; tests install their own.
class SimulationServices {
 public:
  virtual ~SimulationServices() = default;

  // While set, the jobs that look at it work only when stepped by hand.
  virtual bool IsSingleStepPathfinding() const = 0;

  // The world's navigation grid, the one the topology service colours;
  // null while there is no world.
  virtual phys::NavGrid* GetNavGrid() = 0;
  // Counts milliseconds of running play; null while there is no world.
  virtual TimeTracker* GetTimeTracker() = 0;
  // A colouring completed: the item path finders look at their items again.
  virtual void NotifyTopologyChanged() = 0;
};

// Not owned; null until installed (and again after SetSimulationServices(nullptr)).
void SetSimulationServices(SimulationServices* services);
SimulationServices* GetSimulationServices();

}  // namespace veldrin::simulation
