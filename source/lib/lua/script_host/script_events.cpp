#include "lib/lua/script_host/script_events.h"

#include <stdexcept>

#include <luabind/luabind.hpp>

#include "lib/lua/script_host/script_errors.h"

namespace veldrin::lua {

ScriptEvents::ScriptEvents(lua_State* L, lua_State* callbackThread, ScriptErrors& errors)
    : L_(L), callback_thread_(callbackThread), errors_(errors) {}

// Straight on the callback thread's stack, with no registry references:
// the engine raises events every game step.
void ScriptEvents::CallEvents(const char* function, const std::string& event,
                              const luabind::object& args) {
  // Every read is checked first: indexing a non-table would raise a Lua
  // error outside any protected call.
  lua_State* T = callback_thread_;
  const int sender = lua_gettop(T);
  lua_getglobal(T, "veldrin");
  if (lua_istable(T, -1)) lua_getfield(T, -1, "events");
  if (lua_istable(T, -1)) lua_getfield(T, -1, function);
  // Three values only when both tables were there.
  if (lua_gettop(T) != sender + 3 || !lua_isfunction(T, -1)) {
    throw std::runtime_error(std::string("veldrin.events.") + function + " is not a function");
  }
  lua_replace(T, sender + 1);
  lua_settop(T, sender + 1);
  lua_insert(T, sender);
  lua_pushlstring(T, event.data(), event.size());
  if (args.is_valid() && args) {
    args.push(T);
  } else {
    lua_newtable(T);
  }
  errors_.ProtectedCall(T, 3, 0);
}

void ScriptEvents::CallReported(const char* function, const std::string& event,
                                const luabind::object& args) {
  const int top = lua_gettop(callback_thread_) - 1;
  try {
    CallEvents(function, event, args);
  } catch (const std::exception& error) {
    // Nothing of a failed call stays on the callback thread's stack.
    lua_settop(callback_thread_, top);
    errors_.ReportCStackException(callback_thread_, error);
  }
}

void ScriptEvents::TriggerOn(const luabind::object& sender, const std::string& event,
                             const luabind::object& args) {
  sender.push(callback_thread_);
  CallReported("trigger", event, args);
}

void ScriptEvents::AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                                  const luabind::object& args) {
  sender.push(callback_thread_);
  CallReported("trigger_async", event, args);
}

void ScriptEvents::Trigger(const std::string& event, const luabind::object& args) {
  RaiseFromModule("trigger", event, args);
}

void ScriptEvents::AsyncTrigger(const std::string& event, const luabind::object& args) {
  RaiseFromModule("trigger_async", event, args);
}

void ScriptEvents::RaiseFromModule(const char* function, const std::string& event,
                                   const luabind::object& args) {
  const int top = lua_gettop(callback_thread_);
  try {
    lua_getglobal(callback_thread_, "veldrin");
    CallReported(function, event, args);
  } catch (const std::exception& error) {
    lua_settop(callback_thread_, top);
    errors_.ReportCStackException(callback_thread_, error);
  }
}

}  // namespace veldrin::lua
