#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::om {

// The each_ and first_ members of T (plain C functions with several
// results) into its class table, once the class is registered. From Open
// only.
template <typename T>
void AddLuaIteration(lua_State* L, const luabind::object& classTable);

}  // namespace veldrin::lua::om
