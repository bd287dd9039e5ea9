/*
 * Holds one file-local pointer that the setter overwrites and the getter returns as it is, null
 * included.
 */
#include "simulation/jobs/simulation_services.h"

namespace veldrin::simulation {
namespace {

SimulationServices* installed = nullptr;

}  // namespace

void SetSimulationServices(SimulationServices* services) { installed = services; }

SimulationServices* GetSimulationServices() { return installed; }

}  // namespace veldrin::simulation
