#pragma once

#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::lua {
class ScriptHost;
}

namespace veldrin::client {

// The field of a table or userdata; nil for other values, which raising
// outside a protected call would end the process.
luabind::object FieldOf(const luabind::object& value, const char* name);

// Calls the function and its arguments pushed on L above `top` through the
// host's protected call; leaves L at `top` either way. A failure throws
// luabind::error carrying the Lua message.
void CallDroppingResults(lua::ScriptHost& host, lua_State* L, int top, int nargs);
// The same, keeping the one result.
luabind::object CallForResult(lua::ScriptHost& host, lua_State* L, int top, int nargs);

// With the host's filtering off the report rethrows; teardown goes on.
void ReportQuietly(lua::ScriptHost& host, lua_State* L, const std::exception& error);

}  // namespace veldrin::client
