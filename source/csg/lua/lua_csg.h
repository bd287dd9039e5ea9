#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::csg {

// Fills `_veldrin.csg` of this state: its classes, free functions,
// AdjacencyFlags and constants. Once per state, before its scripts run.
void Open(lua_State* L);

}  // namespace veldrin::lua::csg
