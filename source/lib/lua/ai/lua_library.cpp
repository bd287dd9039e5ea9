#include "lib/lua/ai/lua_library.h"

#include <sstream>
#include <utility>

#include "core/log.h"
#include "dm/store.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/kept_names.h"
#include "lib/lua/ai/lua_keys.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::lua::ai {
namespace {

uint32_t nextObjectId = 1;

const char* const kInterruptClosureMeta = "veldrin.ai.interrupt_closure";

// The callable behind one interrupt's closure; Lua owns it, so a threads
// module that keeps the closure calls nothing freed.
struct InterruptCallable {
  std::function<void(lua_State*)> callback;
  bool live = true;
};

std::string ErrorText(lua_State* L, int index) {
  size_t length = 0;
  if (const char* text = lua_tolstring(L, index, &length)) return std::string(text, length);
  return luaL_typename(L, index);
}

int CollectInterruptCallable(lua_State* L) {
  static_cast<InterruptCallable*>(lua_touserdata(L, 1))->~InterruptCallable();
  return 0;
}

// Set by a callback that returns with an error to raise on top of the
// stack; nothing runs between its return and the trampoline's look.
thread_local bool raiseAfterCallback = false;

int CallbackTrampoline(lua_State* L) {
  auto* callable = static_cast<InterruptCallable*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (!callable->live) {
    lua_pushstring(L, "thread interrupt callback called after its interrupt returned");
    return lua_error(L);
  }
  CallForLua(L, callable->callback);
  if (!raiseAfterCallback) return 0;
  raiseAfterCallback = false;
  return lua_error(L);
}

// Marks the closure spent however interrupt leaves, a Lua error included.
class SpendOnExit {
 public:
  explicit SpendOnExit(InterruptCallable* callable) : callable_(callable) {}
  ~SpendOnExit() {
    callable_->live = false;
    callable_->callback = nullptr;
  }
  SpendOnExit(const SpendOnExit&) = delete;
  SpendOnExit& operator=(const SpendOnExit&) = delete;

 private:
  InterruptCallable* callable_;
};

int RunReportedBody(lua_State* L) {
  auto* body =
      static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, lua_upvalueindex(1)));
  return ProtectBoundCall(L, [&] {
    (*body)(L);
    return 0;
  });
}

// Pushes brindlemoor.<module>, erroring like Lua does when it is missing.
void PushLibraryTable(lua_State* L, const char* module) {
  lua_getfield(L, LUA_GLOBALSINDEX, "brindlemoor");
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    throw LuaCallError(std::string("brindlemoor is not a table (looking for brindlemoor.") +
                       module + ")");
  }
  lua_getfield(L, -1, module);
  lua_remove(L, -2);
}

// Pushes object[name] and object, ready for a method call.
void PushMethod(lua_State* L, const luabind::object& object, const char* name) {
  PushValue(L, object);
  lua_getfield(L, -1, name);
  lua_insert(L, -2);
}

luabind::object PopResult(lua_State* L) {
  luabind::object result(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return result;
}

luabind::object CallThreadMethod(const luabind::object& thread, lua_State* L, const char* name) {
  PushMethod(L, thread, name);
  ProtectedCall(L, 1, 1);
  return PopResult(L);
}

std::string PointerText(const void* pointer) {
  std::ostringstream out;
  out << pointer;
  return out.str();
}

// Runs fn. A Lua error that leaves it is seen by onLuaError and copied to
// *raised, and the handler left: true then. Thrown again from within the
// handler, it would stop at the handler's own clean-up on its way out, and
// each stop starts the unwind afresh. The error value stays on top of the
// stack all along.
bool SeesLuaError(lua_State* L, const std::function<void(lua_State*)>& fn,
                  void (*onLuaError)(lua_State*), lua_exception* raised) {
  try {
    fn(L);
    return false;
  } catch (const lua_exception& error) {
    onLuaError(L);
    *raised = error;
    return true;
  }
}

// With the thread on top: calls thread:get_thread_data(key), `pushName`
// pushing the method's name and `pushKey` the key once the method is
// found, and leaves the result in the thread's place. A non-zero `names`
// is the stack index of the kept names, taken off before the call.
template <typename PushName, typename PushKey>
int CallGetThreadData(lua_State* L, int names, const PushName& pushName, const PushKey& pushKey) {
  pushName();
  lua_gettable(L, -2);
  lua_insert(L, -2);
  pushKey();
  if (names != 0) lua_remove(L, names);
  ProtectedCall(L, 2, 1);
  return lua_type(L, -1);
}

}  // namespace

int CallForLua(lua_State* L, const std::function<void(lua_State*)>& fn,
               void (*onLuaError)(lua_State*), lua_exception* seen) {
  // Nothing of this frame needs destroying while fn runs: a Lua error on
  // its way through stops at no clean-up here.
  lua_State* luabindState = nullptr;
  lua_exception raised{};
  try {
    // Without a hook a Lua error is not caught here at all: a catch and
    // throw would cost a second C++ unwind.
    if (!onLuaError) {
      fn(L);
      return 0;
    }
    if (!SeesLuaError(L, fn, onLuaError, &raised)) return 0;
    // The same exception goes on, out of every handler.
    if (seen) {
      *seen = raised;
      return 1;
    }
    throw raised;
  } catch (const luabind::error& error) {
    luabindState = error.state();
  } catch (const std::exception& error) {
    const std::string failure = std::string("c++ exception: ") + error.what();
    try {
      ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
    } catch (...) {
      // Not filtering exceptions: it is raised below all the same.
    }
    lua_pushlstring(L, failure.data(), failure.size());
  } catch (CrashException* crash) {
    const std::string failure = crash->GetText();
    delete crash;
    lua_pushlstring(L, failure.data(), failure.size());
  }
  // Out of the handlers: what follows raises.
  if (luabindState) {
    // The failed call left its message on the stack it ran on.
    if (luabindState != L) {
      const std::string text = ErrorText(luabindState, -1);
      lua_pop(luabindState, 1);
      lua_pushlstring(L, text.data(), text.size());
    }
    if (onLuaError) onLuaError(L);
  }
  return lua_error(L);
}

void ProtectedCall(lua_State* L, int nargs, int nresults) {
  if (lua_pcall(L, nargs, nresults, 0) != 0) {
    std::string message = ErrorText(L, -1);
    lua_pop(L, 1);
    throw LuaCallError(message);
  }
}

void UnprotectedCall(lua_State* L, int nargs, int nresults) { lua_call(L, nargs, nresults); }

void RunReportedOn(lua_State* T, const std::function<void(lua_State*)>& body) {
  ScriptHost* const host = ScriptHost::GetScriptHost(T);
  lua_pushlightuserdata(T, const_cast<std::function<void(lua_State*)>*>(&body));
  lua_pushcclosure(T, &RunReportedBody, 1);
  try {
    ProtectedCall(T, 0, 0);
  } catch (const LuaCallError& error) {
    host->ReportLuaError(error.what(), "");
  }
}

void PushValue(lua_State* L, const luabind::object& value) {
  if (value.is_valid()) {
    value.push(L);
  } else {
    lua_pushnil(L);
  }
}

bool PushGameEntitiesField(lua_State* L, const char* name) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  for (const char* step : {"veldrin", "entities", name}) {
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      return false;
    }
    lua_getfield(L, -1, step);
    lua_remove(L, -2);
  }
  return true;
}

std::shared_ptr<ExecutionFrame> CreateExecutionFrame(const std::weak_ptr<om::Entity>& entity,
                                                     const char* activity, const char* text,
                                                     const luabind::object& args) {
  const std::shared_ptr<om::Entity> alive = entity.lock();
  if (!alive) return nullptr;
  const std::shared_ptr<om::DataStore> component = alive->GetLuaComponent("brindlemoor:ai");
  if (!component) return nullptr;
  const luabind::object controller = component->GetController();
  lua_State* L = controller.interpreter();
  if (!L) return nullptr;
  PushMethod(L, controller, "create_execution_frame");
  lua_pushstring(L, activity);
  lua_pushstring(L, text);
  PushValue(L, args);
  ProtectedCall(L, 4, 1);
  return luabind::object_cast<std::shared_ptr<ExecutionFrame>>(PopResult(L));
}

std::shared_ptr<om::DataStore> CreateDatastore(lua_State* L) {
  simulation::SimulationServices* const services = simulation::GetSimulationServices();
  dm::Store* const store = services ? services->GetStore() : nullptr;
  if (!store) RaiseLuaError(L, "no simulation store for a debug-info datastore");
  return store->AllocObject<om::DataStore>();
}

std::string FormatArgs(lua_State* L, const luabind::object& args) {
  if (!args.is_valid()) return "(invalid args)";
  const int top = lua_gettop(L);
  try {
    PushLibraryTable(L, "ai");
    lua_getfield(L, -1, "format_args");
    lua_insert(L, -2);
    PushValue(L, args);
    ProtectedCall(L, 2, 1);
    std::string text = ErrorText(L, -1);
    lua_settop(L, top);
    return text;
  } catch (const std::exception& error) {
    lua_settop(L, top);
    return std::string("<error: ") + error.what() + ">";
  }
}

int32_t NextObjectId() { return static_cast<int32_t>(nextObjectId++); }

void RaiseLuaError(lua_State* L, const std::string& message) {
  lua_pushlstring(L, message.data(), message.size());
  lua_error(L);
  throw std::logic_error("lua_error returned");  // never reached
}

luabind::object GetCurrentThread(lua_State* L) {
  PushLibraryTable(L, "threads");
  lua_getfield(L, -1, "get_current_thread");
  lua_insert(L, -2);
  ProtectedCall(L, 1, 1);
  return PopResult(L);
}

luabind::object GetThread(lua_State* L, int32_t id) {
  PushLibraryTable(L, "threads");
  lua_getfield(L, -1, "get_thread");
  lua_insert(L, -2);
  lua_pushinteger(L, id);
  ProtectedCall(L, 2, 1);
  return PopResult(L);
}

int32_t GetThreadId(const luabind::object& thread) {
  return luabind::object_cast<int32_t>(CallThreadMethod(thread, thread.interpreter(), "get_id"));
}

bool ThreadIsRunning(const luabind::object& thread, lua_State* L) {
  PushMethod(L, thread, "is_running");
  ProtectedCall(L, 1, 1);
  // A boolean is read off the stack; anything else fails the conversion.
  if (lua_type(L, -1) != LUA_TBOOLEAN) return luabind::object_cast<bool>(PopResult(L));
  const bool running = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return running;
}

luabind::object GetThreadCoroutine(const luabind::object& thread) { return thread["_co"]; }

std::string GetThreadStatus(const luabind::object& thread, lua_State* L) {
  const luabind::object co = GetThreadCoroutine(thread);
  if (!co) return "";
  lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
  lua_getfield(L, -1, "status");
  lua_remove(L, -2);
  PushValue(L, co);
  ProtectedCall(L, 1, 1);
  return luabind::object_cast<std::string>(PopResult(L));
}

luabind::object GetThreadData(const luabind::object& thread, lua_State* L, const char* key) {
  PushThreadData(thread, L, key);
  return PopResult(L);
}

int PushThreadData(const luabind::object& thread, lua_State* L, const char* key) {
  const int names = PushKeptNames(L);
  PushValue(L, thread);
  return CallGetThreadData(
      L, names, [&] { PushKeptName(L, names, KeptName::kGetThreadData); },
      [&] { PushKeptText(L, names, key); });
}

int PushTableThreadData(const luabind::object& thread, lua_State* L, const LuaKeys& keys,
                        LuaKey key) {
  // Read on every frame state change: the thread is pushed once, for the
  // check and the call.
  if (!thread.is_valid()) return LUA_TNONE;
  thread.push(L);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return LUA_TNONE;
  }
  return CallGetThreadData(
      L, 0, [&] { keys.Push(L, LuaKey::kGetThreadData); }, [&] { keys.Push(L, key); });
}

void SetThreadData(const luabind::object& thread, lua_State* L, const char* key,
                   const luabind::object& value) {
  PushMethod(L, thread, "set_thread_data");
  lua_pushstring(L, key);
  PushValue(L, value);
  ProtectedCall(L, 3, 0);
}

void ResumeThread(const luabind::object& thread, lua_State* L, const char* reason) {
  PushMethod(L, thread, "resume");
  lua_pushstring(L, reason);
  UnprotectedCall(L, 2, 0);
}

void SuspendThread(const luabind::object& thread, lua_State* L, const char* reason) {
  PushMethod(L, thread, "suspend");
  lua_pushstring(L, reason);
  UnprotectedCall(L, 2, 0);
}

void SuspendThread(luabind::object&& thread, lua_State* L, const char* reason) {
  PushMethod(L, thread, "suspend");
  lua_pushstring(L, reason);
  // The call suspends this coroutine: nothing of ours may stay referenced
  // across it.
  thread = luabind::object();
  UnprotectedCall(L, 2, 0);
}

void InterruptThread(const luabind::object& thread, lua_State* L,
                     const std::function<void(lua_State*)>& callback) {
  PushMethod(L, thread, "interrupt");
  auto* callable = new (lua_newuserdata(L, sizeof(InterruptCallable))) InterruptCallable();
  if (luaL_newmetatable(L, kInterruptClosureMeta)) {
    lua_pushcclosure(L, &CollectInterruptCallable, 0);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  callable->callback = callback;
  lua_pushcclosure(L, &CallbackTrampoline, 1);
  if (log::categories.ai.thread.level >= 9) {
    std::string running;
    std::string co;
    std::string current;
    std::string hostThread;
    try {
      running = ThreadIsRunning(thread, L) ? "true" : "false";
      co = LuaValueToString(GetThreadCoroutine(thread));
      lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
      lua_getfield(L, -1, "running");
      lua_remove(L, -2);
      ProtectedCall(L, 0, 1);
      current = LuaValueToString(PopResult(L));
      hostThread = PointerText(ScriptHost::GetScriptHost(L)->GetCallbackThread());
    } catch (const std::exception& error) {
      hostThread += std::string("<error: ") + error.what() + ">";
    }
    LOG(ai.thread, 9) << "[t:" << GetThreadId(thread) << " L:" << static_cast<const void*>(L)
                      << "] (LTS) calling interrupt thread threadL:"
                      << static_cast<const void*>(thread.interpreter())
                      << " threadRunning:" << running << " aiThread:" << co
                      << " coroutine.running():" << current << " scriptHostCb:" << hostThread;
  }
  SpendOnExit spend(callable);
  UnprotectedCall(L, 2, 0);
}

void RaiseAfterCallback() { raiseAfterCallback = true; }

PendingError PendingError::Current() {
  PendingError pending;
  try {
    throw;
  } catch (const lua_exception& error) {
    // The text now: the stack below a travelling error is no place to find
    // it again.
    pending.state_ = error.L;
    const char* value = lua_isstring(error.L, -1) ? lua_tostring(error.L, -1) : nullptr;
    pending.text_ = value ? value : "(error object is not a string)";
  } catch (const std::exception& error) {
    pending.text_ = error.what();
  } catch (...) {
    pending.text_ = "unknown exception";
  }
  return pending;
}

void PendingError::Report(lua_State* L) const {
  if (state_) L = state_;
  if (!L) {
    LOG(lua.code, 1) << "an error replaced by a later one: " << text_;
    return;
  }
  try {
    ScriptHost::GetScriptHost(L)->ReportLuaError(text_, "");
  } catch (...) {
    // A host that rethrows on Lua errors: the later error goes on anyway.
  }
}

bool IsLuaTable(const luabind::object& value) {
  return value.is_valid() && luabind::type(value) == LUA_TTABLE;
}

std::string LuaValueToString(const luabind::object& value) {
  if (!value.is_valid()) return "*invalid luabind object*";
  lua_State* L = value.interpreter();
  const int top = lua_gettop(L);
  try {
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    value.push(L);
    ProtectedCall(L, 1, 1);
    std::string text = ErrorText(L, -1);
    lua_settop(L, top);
    return text;
  } catch (const std::exception& error) {
    lua_settop(L, top);
    return std::string("<error: ") + error.what() + ">";
  }
}

}  // namespace veldrin::lua::ai
