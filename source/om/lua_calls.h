#pragma once

#include <exception>
#include <utility>

#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::om {

// A present Lua value that is neither nil nor false.
inline bool IsTruthy(const luabind::object& value) { return value.is_valid() && value; }

// Runs `work`, which calls into Lua on L. A Lua error was reported by the
// call's message handler already; any other failure goes to the script
// host, and the caller goes on.
template <typename F>
void ReportingFailures(lua_State* L, F&& work) {
  lua::CallGuard guard(L);
  try {
    std::forward<F>(work)();
  } catch (const luabind::error&) {
  } catch (const std::exception& error) {
    lua::ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
  }
}

}  // namespace veldrin::om
