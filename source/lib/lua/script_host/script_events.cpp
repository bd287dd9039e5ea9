#include "lib/lua/script_host/script_events.h"

#include <stdexcept>

#include <luabind/luabind.hpp>

#include "lib/lua/call_out.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/script_host/script_errors.h"

namespace veldrin::lua {
namespace {

constexpr const char* kKeyNames[] = {"veldrin", "events", "trigger", "trigger_async"};

void PushName(lua_State* T, const std::string& name) {
  lua_pushlstring(T, name.data(), name.size());
}

void PushName(lua_State* T, const luabind::object& name) { name.push(T); }

}  // namespace

ScriptEvents::ScriptEvents(lua_State* L, lua_State* callbackThread, ScriptErrors& errors)
    : L_(L), callback_thread_(callbackThread), errors_(errors) {
  static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == kKeyCount);
  for (int key = 0; key < kKeyCount; ++key) {
    lua_pushstring(L_, kKeyNames[key]);
    keys_[key] = luaL_ref(L_, LUA_REGISTRYINDEX);
  }
}

// Straight on the callback thread's stack, with no registry references:
// the engine raises events every game step.
void ScriptEvents::CallEvents(Key function, const luabind::object& args) {
  // Every read is checked first: indexing a non-table would raise a Lua
  // error outside any protected call. The reads are ordinary indexed ones,
  // as lua_getglobal and lua_getfield make them, protected: the tables are
  // the scripts', and so are their hooks.
  lua_State* T = callback_thread_;
  const int sender = lua_gettop(T) - 1;
  PushKey(kVeldrin);
  IndexedRead(T, LUA_GLOBALSINDEX);
  if (lua_istable(T, -1)) {
    PushKey(kEvents);
    IndexedRead(T, -2);
  }
  if (lua_istable(T, -1)) {
    PushKey(function);
    IndexedRead(T, -2);
  }
  // Three values above the name only when both tables were there.
  if (lua_gettop(T) != sender + 4 || !lua_isfunction(T, -1)) {
    throw std::runtime_error(std::string("veldrin.events.") + kKeyNames[function] +
                             " is not a function");
  }
  lua_replace(T, sender + 2);
  lua_settop(T, sender + 2);
  lua_insert(T, sender);
  if (args.is_valid() && args) {
    args.push(T);
  } else {
    lua_newtable(T);
  }
  CallOutSite site("event listener");
  errors_.ProtectedCall(T, 3, 0);
}

void ScriptEvents::CallReported(Key function, const luabind::object& args) {
  const int top = lua_gettop(callback_thread_) - 2;
  try {
    CallEvents(function, args);
  } catch (const std::exception& error) {
    // Nothing of a failed call stays on the callback thread's stack.
    lua_settop(callback_thread_, top);
    errors_.ReportCStackException(callback_thread_, error);
  }
}

void ScriptEvents::TriggerOn(const luabind::object& sender, const std::string& event,
                             const luabind::object& args) {
  sender.push(callback_thread_);
  PushName(callback_thread_, event);
  CallReported(kTrigger, args);
}

void ScriptEvents::AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                                  const luabind::object& args) {
  sender.push(callback_thread_);
  PushName(callback_thread_, event);
  CallReported(kTriggerAsync, args);
}

void ScriptEvents::Trigger(const std::string& event, const luabind::object& args) {
  RaiseFromModule(kTrigger, event, args);
}

void ScriptEvents::Trigger(const luabind::object& event, const luabind::object& args) {
  RaiseFromModule(kTrigger, event, args);
}

void ScriptEvents::AsyncTrigger(const std::string& event, const luabind::object& args) {
  RaiseFromModule(kTriggerAsync, event, args);
}

template <typename Name>
void ScriptEvents::RaiseFromModule(Key function, const Name& event, const luabind::object& args) {
  const int top = lua_gettop(callback_thread_);
  try {
    PushKey(kVeldrin);
    IndexedRead(callback_thread_, LUA_GLOBALSINDEX);
    PushName(callback_thread_, event);
    CallReported(function, args);
  } catch (const std::exception& error) {
    lua_settop(callback_thread_, top);
    errors_.ReportCStackException(callback_thread_, error);
  }
}

}  // namespace veldrin::lua
