#pragma once

namespace veldrin::simulation {
class Simulation;
}

namespace veldrin::fuzz {

// The server of a running game over the fixture mods, made on first use
// and kept for the process: the configuration root and the data folder are
// in the process's scratch folder, which is also the working folder, so a
// script's file names land there. Needs SetUpProcess first.
simulation::Simulation& RunningSimulation();

}  // namespace veldrin::fuzz
