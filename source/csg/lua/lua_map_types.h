#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::csg {

// HeightMap and Array2D.
luabind::scope RegisterMapTypes(lua_State* L);
// convert_heightmap_to_region2 and the outline classes of the six
// variants, "1i", "2i", "3i", "1", "2", "3".
luabind::scope RegisterEdgeTypes(lua_State* L);

}  // namespace veldrin::lua::csg
