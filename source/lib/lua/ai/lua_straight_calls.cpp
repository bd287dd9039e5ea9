#include "lib/lua/ai/lua_straight_calls.h"

#include <typeinfo>

#include <luabind/exception_handler.hpp>

#include "core/assert.h"
#include "lib/lua/ai/action.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/bound_member_bypass.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {
namespace {

const char* const kNoReason = "no reason";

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
  ExecutionFrame* const frame = top == 1 || top == 2 ? BoundSelf<ExecutionFrame>(L) : nullptr;
  if (!frame) return CallLuabindEntry(L);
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

// Runs `call`. A Lua error goes on as it is, caught nowhere on the way; the
// exceptions luabind's handlers know become the Lua errors luabind makes of
// them, left on top of L's stack: true then.
template <typename Call>
bool TranslatesKnownErrors(lua_State* L, const Call& call) {
  try {
    call();
    return false;
  } catch (const std::exception&) {
    luabind::detail::handle_exception_aux(L);
  } catch (CrashException*) {
    luabind::detail::handle_exception_aux(L);
  } catch (const char*) {
    luabind::detail::handle_exception_aux(L);
  }
  return true;
}

// Calls a context method that takes a reason.
template <void (AIContext::*Method)(lua_State*, const char*)>
int ReasonEntry(lua_State* L) {
  AIContext* const ai = BoundSelf<AIContext>(L);
  const char* reason = nullptr;
  if (!ai || !TakeReason(L, &reason)) return CallLuabindEntry(L);
  const int top = lua_gettop(L);
  if (TranslatesKnownErrors(L, [&] { (ai->*Method)(L, reason); })) return lua_error(L);
  return lua_gettop(L) - top;
}

// ai:execute(activity, args) and ai:execute(activity). A unit's run of the
// sub-activity leaves an abort or unwind that goes on outward to be raised
// here; another context's goes on as a Lua error from within.
int ExecuteEntry(lua_State* L) {
  const int top = lua_gettop(L);
  AIContext* const ai = BoundSelf<AIContext>(L);
  if (!ai || (top != 2 && top != 3) || lua_type(L, 2) != LUA_TSTRING) return CallLuabindEntry(L);
  const char* const activity = lua_tostring(L, 2);
  bool raise = false;
  const bool translated = TranslatesKnownErrors(L, [&] {
    const luabind::object args =
        top == 3 ? luabind::object(luabind::from_stack(L, 3)) : luabind::newtable(L);
    if (auto* const unit = dynamic_cast<ExecutionUnit*>(ai)) {
      raise = unit->ExecuteLeavingRaise(L, activity, args);
    } else {
      ai->execute(L, activity, args);
    }
  });
  if (translated || raise) return lua_error(L);
  return lua_gettop(L) - top;
}

// A unit's abort on its own thread leaves the marker to be raised here,
// so that the unwind starts below every native frame of the abort.
int AbortEntry(lua_State* L) {
  AIContext* const ai = BoundSelf<AIContext>(L);
  const char* reason = nullptr;
  if (!ai || !TakeReason(L, &reason)) return CallLuabindEntry(L);
  auto* const unit = dynamic_cast<ExecutionUnit*>(ai);
  if (!unit) return ReasonEntry<&AIContext::abort>(L);
  const int top = lua_gettop(L);
  bool raise = false;
  if (TranslatesKnownErrors(L, [&] { raise = unit->AbortLeavingRaise(L, reason); }) || raise) {
    return lua_error(L);
  }
  return lua_gettop(L) - top;
}
int SuspendEntry(lua_State* L) { return ReasonEntry<&AIContext::suspend>(L); }
int ResumeEntry(lua_State* L) { return ReasonEntry<&AIContext::resume>(L); }

}  // namespace

void InstallStraightCalls(lua_State* L) {
  ReplaceBoundMember(L, typeid(ExecutionFrame), "run", &RunEntry);
  ReplaceBoundMember(L, typeid(AIContext), "abort", &AbortEntry);
  ReplaceBoundMember(L, typeid(AIContext), "suspend", &SuspendEntry);
  ReplaceBoundMember(L, typeid(AIContext), "resume", &ResumeEntry);
  ReplaceBoundMember(L, typeid(AIContext), "execute", &ExecuteEntry);
}

}  // namespace veldrin::lua::ai
