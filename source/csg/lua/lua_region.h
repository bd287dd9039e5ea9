#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::csg {

// Region1, Region2, Region3i and Region3, in that order.
luabind::scope RegisterRegionTypes(lua_State* L);

// each_point of Region2 and Region3, set on the class tables once they
// are registered: it answers the three values of a generic for.
int EachPointOfRegion2(lua_State* L);
int EachPointOfRegion3(lua_State* L);

}  // namespace veldrin::lua::csg
