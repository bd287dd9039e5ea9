#pragma once

#include <string>

#include <luabind/object.hpp>

#include "lib/lua/lua_headers.h"

// How log lines show Lua values.
namespace veldrin::marshall {

// What the global "tostring" makes of the value, called in L (protected; a
// failing "__tostring" gives its error text).
std::string LuaToString(lua_State* L, const luabind::object& value);
// The same in the value's own state; "*invalid luabind object*" for a value
// of none.
std::string LuaToString(const luabind::object& value);
// "LUA_TNIL" ... "LUA_TTHREAD", "UNKNOWN " + the number for another type,
// "invalid lua object" for a value of no state.
std::string LuaTypeName(const luabind::object& value);

namespace detail {
std::string LuaToString(lua_State* L, int index);
std::string LuaTypeName(int type);
}  // namespace detail

}  // namespace veldrin::marshall
