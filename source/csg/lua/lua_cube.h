#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::csg {

// construct_cube3, Cube3, Cube3i, Rect2 and Line1, in that order.
luabind::scope RegisterCubeTypes(lua_State* L);

// each_point of Cube3 and Rect2, which answers the three values of a
// generic for; set on the class tables once they are registered.
int EachPointOfCube3(lua_State* L);
int EachPointOfRect2(lua_State* L);

}  // namespace veldrin::lua::csg
