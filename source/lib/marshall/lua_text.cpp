/*
 * Turns Lua values into text for log lines. The object overloads check for a state first, then
 * push the value or read its type and leave the rest to the index and type versions in detail.
 */
#include "lib/marshall/lua_text.h"

#include "lib/lua/lua_reads.h"

namespace veldrin::marshall {

namespace detail {

std::string LuaToString(lua_State* L, int index) {
  // The call below pushes onto the stack, which would shift a relative index. With five values on
  // it, -1 becomes 5.
  index = index < 0 ? lua_gettop(L) + index + 1 : index;
  // A failed call leaves its error text, which shows as well.
  lua::CallGlobalProtected(L, "tostring", index);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // A "tostring" that leaves something other than a string or number gives null here, shown as
  // empty text.
  std::string result = text ? std::string(text, length) : std::string();
  lua_pop(L, 1);
  return result;
}

std::string LuaTypeName(int type) {
  static const char* const kNames[] = {"LUA_TNIL",      "LUA_TBOOLEAN",  "LUA_TLIGHTUSERDATA",
                                       "LUA_TNUMBER",   "LUA_TSTRING",   "LUA_TTABLE",
                                       "LUA_TFUNCTION", "LUA_TUSERDATA", "LUA_TTHREAD"};
  if (type >= 0 && type <= 8) return kNames[type];
  return "UNKNOWN " + std::to_string(type);
}

}  // namespace detail

std::string LuaToString(lua_State* L, const luabind::object& value) {
  value.push(L);
  std::string text = detail::LuaToString(L, -1);
  lua_pop(L, 1);
  return text;
}

std::string LuaToString(const luabind::object& value) {
  if (!value.interpreter()) return "*invalid luabind object*";
  return LuaToString(value.interpreter(), value);
}

std::string LuaTypeName(const luabind::object& value) {
  if (!value.interpreter()) return "invalid lua object";
  return detail::LuaTypeName(luabind::type(value));
}

}  // namespace veldrin::marshall
