#include "lib/lua/ai/lua_straight_calls.h"

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>
#include <luabind/exception_handler.hpp>
#include <luabind/make_function.hpp>

#include "core/assert.h"
#include "lib/lua/ai/action.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {
namespace {

const char* const kNoReason = "no reason";

// luabind's entry for each replaced method; the closures share its
// upvalues, so it runs as if Lua had called it.
lua_CFunction runOverloads = nullptr;
lua_CFunction abortOverloads = nullptr;
lua_CFunction suspendOverloads = nullptr;
lua_CFunction resumeOverloads = nullptr;
lua_CFunction executeOverloads = nullptr;

// The object at index 1 when luabind would take it as a T&: a live,
// non-const instance of T or of a class derived from it.
template <typename T>
T* SelfAt(lua_State* L) {
  luabind::detail::object_rep* const instance = luabind::detail::get_instance(L, 1);
  if (!instance || instance->is_const()) return nullptr;
  const std::pair<void*, int> self =
      instance->get_instance(luabind::detail::registered_class<T>::id);
  return self.second >= 0 ? static_cast<T*>(self.first) : nullptr;
}

// The reason argument as luabind's overloads of a context method take it:
// none, or a string. Anything else is theirs to judge.
bool TakeReason(lua_State* L, const char** reason) {
  const int top = lua_gettop(L);
  if (top == 1) {
    *reason = kNoReason;
    return true;
  }
  if (top != 2 || lua_type(L, 2) != LUA_TSTRING) return false;
  *reason = lua_tostring(L, 2);
  return true;
}

int RunEntry(lua_State* L) {
  const int top = lua_gettop(L);
  ExecutionFrame* const frame = top == 1 || top == 2 ? SelfAt<ExecutionFrame>(L) : nullptr;
  if (!frame) return runOverloads(L);
  bool raise = false;
  // As luabind's entry: any exception becomes a Lua error with its text.
  // A run lets an abort or unwind go on outward without one.
  try {
    const luabind::object args =
        top == 2 ? luabind::object(luabind::from_stack(L, 2)) : luabind::newtable(L);
    raise = frame->RunLeavingRaise(L, args);
  } catch (...) {
    raise = true;
    luabind::detail::handle_exception_aux(L);
  }
  if (raise) return lua_error(L);
  return lua_gettop(L) - top;
}

// Calls a context method that takes a reason. A Lua error goes on as it is,
// caught nowhere on the way; the exceptions luabind's handlers know get the
// texts luabind gives them.
template <void (AIContext::*Method)(lua_State*, const char*)>
int ReasonEntry(lua_State* L, lua_CFunction overloads) {
  AIContext* const ai = SelfAt<AIContext>(L);
  const char* reason = nullptr;
  if (!ai || !TakeReason(L, &reason)) return overloads(L);
  const int top = lua_gettop(L);
  try {
    (ai->*Method)(L, reason);
    return lua_gettop(L) - top;
  } catch (const std::exception&) {
    luabind::detail::handle_exception_aux(L);
  } catch (CrashException*) {
    luabind::detail::handle_exception_aux(L);
  } catch (const char*) {
    luabind::detail::handle_exception_aux(L);
  }
  return lua_error(L);
}

// ai:execute(activity, args) and ai:execute(activity). A unit's run of the
// sub-activity leaves an abort or unwind that goes on outward to be raised
// here; another context's goes on as a Lua error from within.
int ExecuteEntry(lua_State* L) {
  const int top = lua_gettop(L);
  AIContext* const ai = SelfAt<AIContext>(L);
  if (!ai || (top != 2 && top != 3) || lua_type(L, 2) != LUA_TSTRING) return executeOverloads(L);
  const char* const activity = lua_tostring(L, 2);
  bool raise = false;
  try {
    const luabind::object args =
        top == 3 ? luabind::object(luabind::from_stack(L, 3)) : luabind::newtable(L);
    if (auto* const unit = dynamic_cast<ExecutionUnit*>(ai)) {
      raise = unit->ExecuteLeavingRaise(L, activity, args);
    } else {
      ai->execute(L, activity, args);
    }
  } catch (const std::exception&) {
    raise = true;
    luabind::detail::handle_exception_aux(L);
  } catch (CrashException*) {
    raise = true;
    luabind::detail::handle_exception_aux(L);
  } catch (const char*) {
    raise = true;
    luabind::detail::handle_exception_aux(L);
  }
  if (raise) return lua_error(L);
  return lua_gettop(L) - top;
}

int AbortEntry(lua_State* L) { return ReasonEntry<&AIContext::abort>(L, abortOverloads); }
int SuspendEntry(lua_State* L) { return ReasonEntry<&AIContext::suspend>(L, suspendOverloads); }
int ResumeEntry(lua_State* L) { return ReasonEntry<&AIContext::resume>(L, resumeOverloads); }

// Puts `entry` in place of T's method `name` in the table its instances
// read; the class itself still has no such static member.
template <typename T>
void Install(lua_State* L, const char* name, lua_CFunction entry, lua_CFunction* overloads) {
  luabind::detail::class_rep* const bound =
      luabind::detail::class_registry::get_registry(L)->find_class(typeid(T));
  if (!bound) throw std::logic_error(std::string("no luabind class for ") + name);
  bound->get_table(L);
  lua_pushstring(L, name);
  lua_rawget(L, -2);
  const lua_CFunction current = lua_tocfunction(L, -1);
  if (current == entry) {
    lua_pop(L, 2);
    return;
  }
  if (!current || !luabind::detail::is_luabind_function(L, -1)) {
    throw std::logic_error(std::string("no luabind method ") + name);
  }
  *overloads = current;
  lua_getupvalue(L, -1, 1);
  lua_getupvalue(L, -2, 2);
  lua_pushcclosure(L, entry, 2);
  lua_remove(L, -2);
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

}  // namespace

void InstallStraightCalls(lua_State* L) {
  Install<ExecutionFrame>(L, "run", &RunEntry, &runOverloads);
  Install<AIContext>(L, "abort", &AbortEntry, &abortOverloads);
  Install<AIContext>(L, "suspend", &SuspendEntry, &suspendOverloads);
  Install<AIContext>(L, "resume", &ResumeEntry, &resumeOverloads);
  Install<AIContext>(L, "execute", &ExecuteEntry, &executeOverloads);
}

}  // namespace veldrin::lua::ai
