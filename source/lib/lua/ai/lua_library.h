#pragma once

// How native AI code reaches the Lua side of the AI: the game's threads
// module and AI library, the AI component's controller, the id counter and
// Lua errors.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::om {
class DataStore;
class Entity;
}  // namespace veldrin::om

namespace veldrin::lua::ai {

class ExecutionFrame;
class LuaKeys;
enum class LuaKey : int;

// A failed protected call: the Lua error's text (a non-string error value
// gives its tostring form).
class LuaCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls the function beneath `nargs` arguments on L as a protected call;
// a failure pops the error and throws LuaCallError.
void ProtectedCall(lua_State* L, int nargs, int nresults);
// The same unprotected: a Lua error goes on through the caller as a Lua
// error, its value intact.
void UnprotectedCall(lua_State* L, int nargs, int nresults);
// Runs body(T) as a protected call on T, for native notices that reach
// Lua outside any call from it: a failure is reported as a Lua error of
// the script host of T.
void RunReportedOn(lua_State* T, const std::function<void(lua_State*)>& body);

// The body of a C function that Lua calls: runs fn(L) and returns 0. A Lua
// error goes on unchanged (after onLuaError, which must not throw); a
// failed luabind call goes on with its message, any other exception as a
// Lua error with its text ("c++ exception: " + what() after the host's
// report), since the runtime's protected calls catch nothing else.
// Given `seen`, a Lua error that onLuaError saw is copied there instead and
// 1 returned, its value still on top of the stack: the caller throws it on
// from its own frame, one native frame fewer for the unwind.
int CallForLua(lua_State* L, const std::function<void(lua_State*)>& fn,
               void (*onLuaError)(lua_State*) = nullptr, lua_exception* seen = nullptr);

// The text of the error in flight when it is taken, a Lua error's or an
// exception's. Reported when a later error takes its place, so that
// neither goes unsaid.
class PendingError {
 public:
  // Inside a handler only.
  static PendingError Current();
  // Reports it through the script host of its Lua state, or of `L` for an
  // exception that has none.
  void Report(lua_State* L) const;

 private:
  std::string text_;
  lua_State* state_ = nullptr;
};

// Runs call, then settle, also when an error leaves call (a Lua error, or
// the failure of a protected call into Lua): a clean-up that raises still
// leaves its object as the clean-up would. The error goes on once settle
// has run; when settle raises as well, the first is reported and the
// second goes on.
template <typename Call, typename Settle>
void CallThenSettle(const Call& call, const Settle& settle) {
  try {
    call();
  } catch (...) {
    const PendingError first = PendingError::Current();
    try {
      settle();
    } catch (const lua_exception& second) {
      first.Report(second.L);
      throw;
    } catch (...) {
      first.Report(nullptr);
      throw;
    }
    throw;
  }
  settle();
}

// Pushes the value, nil for an empty one.
void PushValue(lua_State* L, const luabind::object& value);

// Pushes veldrin.entities[name], of the game's entity library, and answers
// true; answers false with nothing pushed when a step of the way is no
// table. Each step is checked, so it also serves on a thread without a
// protected call.
bool PushGameEntitiesField(lua_State* L, const char* name);

// controller:create_execution_frame(activity, text, args) of the entity's
// "brindlemoor:ai" component; empty when the entity is gone or has none.
std::shared_ptr<ExecutionFrame> CreateExecutionFrame(const std::weak_ptr<om::Entity>& entity,
                                                     const char* activity, const char* text,
                                                     const luabind::object& args);

// A new datastore in the simulation's store, for debug information; a Lua
// error while there is no world.
std::shared_ptr<om::DataStore> CreateDatastore(lua_State* L);

// brindlemoor.ai:format_args(args) for log lines; "(invalid args)" for an
// empty value, "<error: ...>" when the call fails.
std::string FormatArgs(lua_State* L, const luabind::object& args);

// 1, 2, 3, ... shared by units, frames and compound actions.
int32_t NextObjectId();

[[noreturn]] void RaiseLuaError(lua_State* L, const std::string& message);

luabind::object GetCurrentThread(lua_State* L);
luabind::object GetThread(lua_State* L, int32_t id);
int32_t GetThreadId(const luabind::object& thread);
bool ThreadIsRunning(const luabind::object& thread, lua_State* L);
luabind::object GetThreadCoroutine(const luabind::object& thread);
std::string GetThreadStatus(const luabind::object& thread, lua_State* L);
luabind::object GetThreadData(const luabind::object& thread, lua_State* L, const char* key);
// The same left on L's stack, for callers that only look at it; answers
// its Lua type.
int PushThreadData(const luabind::object& thread, lua_State* L, const char* key);
// The same for a thread that may be no table: then nothing is pushed or
// called, and the answer is LUA_TNONE. The names come from `keys`.
int PushTableThreadData(const luabind::object& thread, lua_State* L, const LuaKeys& keys,
                        LuaKey key);
void SetThreadData(const luabind::object& thread, lua_State* L, const char* key,
                   const luabind::object& value);
void ResumeThread(const luabind::object& thread, lua_State* L, const char* reason);
// thread:suspend(reason). A thread held by the caller is only read; a
// temporary one is let go of before the call suspends this coroutine, so
// nothing stays referenced by a thread that never comes back.
void SuspendThread(const luabind::object& thread, lua_State* L, const char* reason);
void SuspendThread(luabind::object&& thread, lua_State* L, const char* reason);
// thread:interrupt(fn), where fn runs `callback` with the state it is called
// on. fn is spent once interrupt returns: a later call raises a Lua error.
void InterruptThread(const luabind::object& thread, lua_State* L,
                     const std::function<void(lua_State*)>& callback);
// Called last by such a callback that leaves an error on top of L's stack:
// fn raises it once the callback has returned, so that it crosses none of
// the callback's native frames.
void RaiseAfterCallback();

bool IsLuaTable(const luabind::object& value);
// tostring(value); "*invalid luabind object*" for an empty value.
std::string LuaValueToString(const luabind::object& value);

}  // namespace veldrin::lua::ai
