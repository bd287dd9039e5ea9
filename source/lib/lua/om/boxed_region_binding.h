#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::om {

// Region2iBoxed, Region2Boxed, Region3iBoxed and Region3Boxed, with their
// convertors (type ids 1023 to 1026) on the host of L.
luabind::scope RegisterBoxedRegionClasses(lua_State* L);

}  // namespace veldrin::lua::om
