#pragma once

#include <exception>
#include <utility>

#include "lib/lua/call_out.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua::client {

// A Lua function the client keeps for later calls, held on the script
// host's callback thread so that it outlives the coroutine that gave it.
// A failed call is reported through the host and never reaches the
// native caller (unless the host is told to rethrow native failures).
class KeptFunction {
 public:
  KeptFunction() = default;
  KeptFunction(lua_State* L, const luabind::object& function);

  template <typename... Args>
  void operator()(const Args&... args) const {
    lua_State* thread = function_.interpreter();
    if (!thread) return;
    ScriptHost* host = host_;
    try {
      const StackRestore restore{thread, lua_gettop(thread)};
      CheckStack(thread, static_cast<int>(sizeof...(Args)) + 3);
      // The handler goes first, beneath the function, so that no value has
      // to move under it.
      host->PushMessageHandler(thread);
      function_.push(thread);
      // Pushed straight: an object per argument would take and free a
      // registry reference each.
      (luabind::detail::convert_to_lua(thread, args), ...);
      lua::CallOutSite site("kept function");
      host->ProtectedCallWithHandler(thread, restore.top + 1, static_cast<int>(sizeof...(Args)), 0);
    } catch (const std::exception& error) {
      host->ReportCStackException(thread, error);
    }
  }

  const luabind::object& GetFunction() const { return function_; }

 private:
  // Drops whatever a call left above `top`, the handler included, however
  // the call ends.
  struct StackRestore {
    lua_State* thread;
    int top;
    ~StackRestore() { lua_settop(thread, top); }
  };

  luabind::object function_;
  // The callback thread's host, found once: frame hooks call every frame,
  // and the look-up interns its key each time.
  ScriptHost* host_ = nullptr;
};

}  // namespace veldrin::lua::client
