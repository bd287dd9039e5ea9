#include "lib/lua/luabind.h"

#include <mutex>
#include <string>

#include <luabind/error.hpp>
#include <luabind/exception_handler.hpp>

#include "core/assert.h"
#include "lib/lua/failed_call_value.h"

namespace veldrin::lua {

void RegisterLuabindExceptionHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The error value is already on top of the stack: luabind raises it
    // again as it stands.
    luabind::register_exception_handler<lua_exception>([](lua_State*, const lua_exception&) {});
    // A failed Lua call that a report let go on: the failed call's stack
    // was put back, so its value comes with the exception. Any other
    // luabind::error raises what is on top, as luabind does.
    luabind::register_exception_handler<luabind::error>(
        [](lua_State* L, const luabind::error&) { PushPassedOnValue(L); });
    // A failed check inside a bound call ends that call with the check's
    // text as a Lua error in the calling script, not "Unknown C++
    // exception". The exception is ours to free once caught.
    luabind::register_exception_handler<CrashException*>(
        [](lua_State* L, CrashException* const& crash) {
          const std::string text = crash->GetText();
          delete crash;
          lua_pushlstring(L, text.data(), text.size());
        });
  });
}

}  // namespace veldrin::lua
