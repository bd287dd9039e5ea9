#pragma once

#include <exception>
#include <utility>

#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::om {

// A present Lua value that is neither nil nor false.
inline bool IsTruthy(const luabind::object& value) { return value.is_valid() && value; }

// Runs `work`, which calls into Lua on L. Every failure, a Lua error
// included, goes to the script host's report once the stack is back as it
// was; the caller goes on unless the host passes failures on.
template <typename F>
void ReportingFailures(lua_State* L, F&& work) {
  try {
    // Gone before the handler runs: a failed call's message leaves with it.
    lua::CallGuard guard(L);
    std::forward<F>(work)();
  } catch (const std::exception& error) {
    lua::ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
  }
}

}  // namespace veldrin::om
