#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::dm {

// Fills `_veldrin.dm` of this state: the trace wrapper classes (sets, maps,
// boxes, then the plain one), then NumberMap, StringMap, Point2Map,
// Point3Map, TraceCategories and SaveState. Once per state.
void Open(lua_State* L);

}  // namespace veldrin::lua::dm
