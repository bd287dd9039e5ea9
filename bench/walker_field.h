#pragma once

#include <string>

namespace veldrin::simulation {
class Simulation;
}

namespace veldrin::bench {

// Runs `code` in the simulation's Lua state; a failure throws
// std::runtime_error with Lua's message.
void RunServerLua(simulation::Simulation& sim, const std::string& code);

// Puts `count` entities of `uri` on the test game's field in place of the
// game's own walkers: two voxels apart, row by row from one corner; a field
// too small for them is laid out wider first. Throws when not all of them
// were placed.
void PlaceWalkers(simulation::Simulation& sim, int count, const std::string& uri);

}  // namespace veldrin::bench
