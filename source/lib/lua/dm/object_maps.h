#pragma once

// NumberMap, StringMap, Point2Map and Point3Map: the maps of Lua values
// that scripts keep in the data model.
#include "lib/lua/luabind.h"

namespace veldrin::lua::dm {

// The four classes, in that order, for `_veldrin.dm`. Their "each" and
// "__tojson" answer nil too, so they are plain C functions, set on the
// class tables by SetObjectMapFunctions once the scope is committed.
luabind::scope ObjectMapClasses();
void SetObjectMapFunctions(lua_State* L);

}  // namespace veldrin::lua::dm
