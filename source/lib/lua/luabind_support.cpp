#include "lib/lua/luabind.h"

#include <mutex>

#include <luabind/exception_handler.hpp>

namespace veldrin::lua {

void RegisterLuabindExceptionHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The error value is already on top of the stack: luabind raises it
    // again as it stands.
    luabind::register_exception_handler<lua_exception>([](lua_State*, const lua_exception&) {});
  });
}

}  // namespace veldrin::lua
