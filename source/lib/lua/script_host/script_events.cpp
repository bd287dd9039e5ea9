#include "lib/lua/script_host/script_events.h"

#include <stdexcept>

#include <luabind/luabind.hpp>

#include "lib/lua/script_host/script_errors.h"

namespace veldrin::lua {

ScriptEvents::ScriptEvents(lua_State* L, lua_State* callbackThread, ScriptErrors& errors)
    : L_(L), callback_thread_(callbackThread), errors_(errors) {}

void ScriptEvents::CallEvents(const char* function, const luabind::object& sender,
                              const std::string& event, const luabind::object& args) {
  luabind::object table = args;
  if (!table.is_valid() || !table) table = luabind::newtable(L_);
  // Every read is checked first: indexing a non-table would raise a Lua
  // error outside any protected call.
  lua_State* T = callback_thread_;
  const int top = lua_gettop(T);
  lua_getglobal(T, "veldrin");
  if (lua_istable(T, -1)) lua_getfield(T, -1, "events");
  if (lua_istable(T, -1)) lua_getfield(T, -1, function);
  // Three values only when both tables were there.
  if (lua_gettop(T) != top + 3 || !lua_isfunction(T, -1)) {
    lua_settop(T, top);
    throw std::runtime_error(std::string("veldrin.events.") + function + " is not a function");
  }
  lua_replace(T, top + 1);
  lua_settop(T, top + 1);
  sender.push(T);
  lua_pushlstring(T, event.data(), event.size());
  table.push(T);
  errors_.ProtectedCall(T, 3, 0);
}

void ScriptEvents::CallReported(const char* function, const luabind::object& sender,
                                const std::string& event, const luabind::object& args) {
  const int top = lua_gettop(callback_thread_);
  try {
    CallEvents(function, sender, event, args);
  } catch (const std::exception& error) {
    // Nothing of a failed call stays on the callback thread's stack.
    lua_settop(callback_thread_, top);
    errors_.ReportCStackException(callback_thread_, error);
  }
}

void ScriptEvents::TriggerOn(const luabind::object& sender, const std::string& event,
                             const luabind::object& args) {
  CallReported("trigger", sender, event, args);
}

void ScriptEvents::AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                                  const luabind::object& args) {
  CallReported("trigger_async", sender, event, args);
}

void ScriptEvents::Trigger(const std::string& event, const luabind::object& args) {
  try {
    TriggerOn(luabind::globals(callback_thread_)["veldrin"], event, args);
  } catch (const std::exception& error) {
    errors_.ReportCStackException(callback_thread_, error);
  }
}

void ScriptEvents::AsyncTrigger(const std::string& event, const luabind::object& args) {
  try {
    AsyncTriggerOn(luabind::globals(callback_thread_)["veldrin"], event, args);
  } catch (const std::exception& error) {
    errors_.ReportCStackException(callback_thread_, error);
  }
}

}  // namespace veldrin::lua
