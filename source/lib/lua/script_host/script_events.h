#pragma once

#include <string>

#include <luabind/object.hpp>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua {

class ScriptErrors;

// Events raised from native code, delivered to the engine mod's
// `veldrin.events` ("trigger" or "trigger_async") on the host's callback
// thread. A failure is reported and the raiser goes on (unless
// "lua.filter_exceptions" is off).
class ScriptEvents {
 public:
  ScriptEvents(lua_State* L, lua_State* callbackThread, ScriptErrors& errors);

  void TriggerOn(const luabind::object& sender, const std::string& event,
                 const luabind::object& args);
  void Trigger(const std::string& event, const luabind::object& args);
  void AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                      const luabind::object& args);
  void AsyncTrigger(const std::string& event, const luabind::object& args);

 private:
  // These three take the sender from the top of the callback thread's
  // stack; a failure leaves nothing of it there.
  void CallEvents(const char* function, const std::string& event, const luabind::object& args);
  void CallReported(const char* function, const std::string& event, const luabind::object& args);
  // The engine mod's module ("veldrin") as sender.
  void RaiseFromModule(const char* function, const std::string& event, const luabind::object& args);

  lua_State* L_;
  lua_State* callback_thread_;
  ScriptErrors& errors_;
};

}  // namespace veldrin::lua
