#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::simulation {
class Simulation;
}

namespace veldrin::lua::sim {

// Fills `_veldrin.sim` (entities, containers, saved objects, versions, the
// clock, ids and movement queries) and sets the global `_sim`, nil when no
// simulation is given. The functions reach the given simulation; without
// one they raise a Lua error. Server only.
void Open(lua_State* L, simulation::Simulation* simulation);

// The simulation given to Open on L's state; throws std::logic_error when
// there is none.
simulation::Simulation& GetSimulation(lua_State* L);

}  // namespace veldrin::lua::sim
