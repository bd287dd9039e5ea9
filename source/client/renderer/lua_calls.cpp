/*
 * Wraps protected Lua calls so that the stack is back at the caller's level whether the call
 * returns or throws, and adds guarded field reads and error reports.
 */
#include "client/renderer/lua_calls.h"

#include <exception>

#include "lib/lua/script_host/script_host.h"

namespace veldrin::client {

luabind::object FieldOf(const luabind::object& value, const char* name) {
  const int type = luabind::type(value);
  if (type != LUA_TTABLE && type != LUA_TUSERDATA) return luabind::object();
  return value[name];
}

namespace {

// With top 5, a function and two arguments bring the stack to 8; a failure cuts it back to 5
// before the exception goes on.
void Call(lua::ScriptHost& host, lua_State* L, int top, int nargs, int nresults) {
  try {
    host.ProtectedCall(L, nargs, nresults);
  } catch (...) {
    lua_settop(L, top);
    throw;
  }
}

}  // namespace

void CallDroppingResults(lua::ScriptHost& host, lua_State* L, int top, int nargs) {
  Call(host, L, top, nargs, 0);
  lua_settop(L, top);
}

luabind::object CallForResult(lua::ScriptHost& host, lua_State* L, int top, int nargs) {
  Call(host, L, top, nargs, 1);
  // The object takes its own reference to the value, so it must be made before lua_settop pops the
  // result.
  luabind::object result(luabind::from_stack(L, -1));
  lua_settop(L, top);
  return result;
}

void ReportQuietly(lua::ScriptHost& host, lua_State* L, const std::exception& error) {
  try {
    host.ReportCStackException(L, error);
  } catch (const std::exception&) {
  }
}

}  // namespace veldrin::client
