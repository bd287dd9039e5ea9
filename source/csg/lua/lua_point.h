#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::csg {

// Point1, Point2, Point3, Point3i, Transform, Color3 and Color4, in that
// order.
luabind::scope RegisterPointTypes(lua_State* L);

// Puts plain C functions for "__add" and "__sub" on the point classes of
// `csg` (the registered module table), in place of luabind's overload
// dispatch: scripts add points in their hottest loops.
void SetFastPointOperators(lua_State* L, luabind::object& csg);

// The spatial hash of `hash`, on integer coordinates: 0 to 2147483646.
int SpatialHash(int x);
int SpatialHash(int x, int y);
int SpatialHash(int x, int y, int z);

}  // namespace veldrin::lua::csg
