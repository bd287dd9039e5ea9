// Events to the engine mod's Lua module, and control of the collector.
#include <stdexcept>

#include <luabind/luabind.hpp>

#include "core/assert.h"
#include "core/log.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua {

void ScriptHost::CallEvents(const char* function, const luabind::object& sender,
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
  ProtectedCall(T, 3, 0);
}

void ScriptHost::TriggerOn(const luabind::object& sender, const std::string& event,
                           const luabind::object& args) {
  const int top = lua_gettop(callback_thread_);
  try {
    CallEvents("trigger", sender, event, args);
  } catch (const std::exception& error) {
    // Nothing of a failed call stays on the callback thread's stack.
    lua_settop(callback_thread_, top);
    ReportCStackException(callback_thread_, error);
  }
}

void ScriptHost::AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                                const luabind::object& args) {
  const int top = lua_gettop(callback_thread_);
  try {
    CallEvents("trigger_async", sender, event, args);
  } catch (const std::exception& error) {
    // Nothing of a failed call stays on the callback thread's stack.
    lua_settop(callback_thread_, top);
    ReportCStackException(callback_thread_, error);
  }
}

void ScriptHost::Trigger(const std::string& event, const luabind::object& args) {
  try {
    TriggerOn(luabind::globals(callback_thread_)["veldrin"], event, args);
  } catch (const std::exception& error) {
    ReportCStackException(callback_thread_, error);
  }
}

void ScriptHost::AsyncTrigger(const std::string& event, const luabind::object& args) {
  try {
    AsyncTriggerOn(luabind::globals(callback_thread_)["veldrin"], event, args);
  } catch (const std::exception& error) {
    ReportCStackException(callback_thread_, error);
  }
}

void ScriptHost::Shutdown() {
  if (game_created_) {
    LOG(script_host, 5) << "triggering veldrin:shut_down";
    Trigger("veldrin:shut_down", luabind::object());
    LOG(script_host, 5) << "finished triggering veldrin:shut_down";
  }
  shut_down_ = true;
}

void ScriptHost::SetGCSuspended(bool suspended) { lua_gc(L_, LUA_GCSUSPEND, suspended ? 1 : 0); }

void ScriptHost::EnableGC(bool enable) {
  _suspendGCCount += enable ? -1 : 1;
  ASSERT(L_);
  ASSERT(_suspendGCCount >= 0);
  LOG(script_host, 7) << "enable gc request (enabled:" << (enable ? 1 : 0)
                      << " count:" << _suspendGCCount << ")";
  if (enable && _suspendGCCount == 0) {
    LOG(script_host, 7) << "restarting gc";
    SetGCSuspended(false);
  } else if (!enable && _suspendGCCount == 1) {
    LOG(script_host, 7) << "suspending gc";
    SetGCSuspended(true);
  }
}

void ScriptHost::FullGC() {
  if (L_ == nullptr) return;
  if (_suspendGCCount > 0) {
    LOG(script_host, 7) << "restarting gc for full gc";
    SetGCSuspended(false);
  }
  lua_gc(L_, LUA_GCCOLLECT, 0);
  if (_suspendGCCount > 0) {
    LOG(script_host, 7) << "suspending gc after full gc";
    SetGCSuspended(true);
  }
}

void ScriptHost::StepGC(const platform::CountdownTimer& timer) {
  if (_suspendGCCount > 0) SetGCSuspended(false);
  bool cycleEnded = false;
  while (!cycleEnded && !timer.Expired()) cycleEnded = lua_gc(L_, LUA_GCSTEP, 5) == 1;
  if (_suspendGCCount > 0) SetGCSuspended(true);
}

void ScriptHost::SaveLuaPromise(std::shared_ptr<HeldPromise> promise) {
  lua_promises_.insert(std::move(promise));
}

void ScriptHost::FreeLuaPromise(std::shared_ptr<HeldPromise> promise) {
  lua_promises_.erase(promise);
}

}  // namespace veldrin::lua
