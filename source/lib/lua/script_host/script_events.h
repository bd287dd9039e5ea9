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
  // The same with the name as a Lua string the raiser keeps, for names
  // raised every step: they are then not interned again on each raise.
  void Trigger(const luabind::object& event, const luabind::object& args);
  void AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                      const luabind::object& args);
  void AsyncTrigger(const std::string& event, const luabind::object& args);

 private:
  // The names every raise reads, interned once and held by the registry.
  enum Key { kVeldrin, kEvents, kTrigger, kTriggerAsync, kKeyCount };

  void PushKey(Key key) const { lua_rawgeti(callback_thread_, LUA_REGISTRYINDEX, keys_[key]); }
  // These two take the sender and the event name from the top of the
  // callback thread's stack; a failure leaves nothing of them there.
  void CallEvents(Key function, const luabind::object& args);
  void CallReported(Key function, const luabind::object& args);
  // The engine mod's module ("veldrin") as sender.
  template <typename Name>
  void RaiseFromModule(Key function, const Name& event, const luabind::object& args);

  lua_State* L_;
  lua_State* callback_thread_;
  ScriptErrors& errors_;
  int keys_[kKeyCount];
};

}  // namespace veldrin::lua
