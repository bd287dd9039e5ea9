#pragma once

namespace veldrin::simulation {

// What jobs ask of the server that runs them. The simulation implements it
// and installs itself when it starts; tests install their own.
class SimulationServices {
 public:
  virtual ~SimulationServices() = default;

  // While set, the jobs that look at it work only when stepped by hand.
  virtual bool IsSingleStepPathfinding() const = 0;
};

// Not owned; null until installed (and again after SetSimulationServices(nullptr)).
void SetSimulationServices(SimulationServices* services);
SimulationServices* GetSimulationServices();

}  // namespace veldrin::simulation
