#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::om {

// The Lua class (or classes) of T below `_veldrin.om`, with its convertor
// registered on the host of L. Once per state, from Open only.
template <typename T>
luabind::scope RegisterLuaType(lua_State* L);

}  // namespace veldrin::lua::om
