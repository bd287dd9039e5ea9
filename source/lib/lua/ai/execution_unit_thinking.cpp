// The unit's thinking, its think outputs, its object monitor and its
// abort: the requests a unit serves before and around its run.
#include "lib/lua/ai/execution_unit.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/object_monitor.h"
#include "lib/lua/ai/unit_counters.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

constexpr char kCheckFile[] = "source/lib/lua/ai/execution_unit";

bool IsTrue(const luabind::object& value) {
  if (!value.is_valid()) return false;
  const int type = luabind::type(value);
  if (type == LUA_TNIL) return false;
  if (type == LUA_TBOOLEAN) return luabind::object_cast<bool>(value);
  return true;
}

std::weak_ptr<om::Entity> AsEntity(const luabind::object& value) {
  if (!value.is_valid()) return {};
  return luabind::object_cast_nothrow<std::weak_ptr<om::Entity>>(value).get_value_or(
      std::weak_ptr<om::Entity>());
}

// Whether the value is an entity reference whose entity is gone.
bool IsDeadEntity(const luabind::object& value) {
  if (!value.is_valid() || luabind::type(value) != LUA_TUSERDATA) return false;
  const auto entity = luabind::object_cast_nothrow<std::weak_ptr<om::Entity>>(value);
  return entity && entity->expired();
}

// Takes the new value, unless it is the very Lua value already held on
// the same Lua state: the assignment would only trade one registry
// reference for another.
void Keep(lua_State* L, luabind::object& held, const luabind::object& value) {
  if (held.is_valid() && value.is_valid() && held.interpreter() == value.interpreter()) {
    held.push(L);
    value.push(L);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (same) return;
  }
  held = value;
}

// A location as Lua's plain string conversion writes it: strings and
// numbers only.
std::string LocationText(lua_State* L, const std::shared_ptr<EntityState>& state) {
  if (!state) return "";
  const luabind::object location = state->GetLocation(L);
  if (!location.is_valid()) return "";
  const int type = luabind::type(location);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return "";
  location.push(L);
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  return text;
}

std::string Unreachable(int line) {
  return std::string("reached unreachable code: ") + kCheckFile + ":" + std::to_string(line);
}

// The frame's abort: it raises and never returns.
void AbortFrame(lua_State* L, const std::shared_ptr<ExecutionFrame>& frame,
                const std::string& reason) {
  frame->Abort(L, reason);
}

}  // namespace

#define ULOG(L, lvl) \
  VELDRIN_AI_LOG(ai.execution_unit, LogSlot::kUnit, _entity, lvl) << Prefix { this, L }

void ExecutionUnit::StartThinking(lua_State* L, const luabind::object& args,
                                  const std::shared_ptr<EntityState>& state) {
  if (!IsTrue(args)) FailCheck(L, "StartThinking called with no args");
  if (!state) FailCheck(L, "StartThinking called with no entityState");
  if (_state == DEAD) {
    ULOG(L, 8) << "ignoring \"start_thinking\" in state dead";
    return;
  }
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, state, "start_thinking (new)")) return;
  _action->push_args(L);
  if (!ProcessActionArguments(L, LuaKey::kStartThinking, args)) {
    Stop(L);
    return;
  }
  if (_state == DEAD) {
    // The argument check destroyed the unit: nothing more of the action.
    ULOG(L, 1) << "unit destroyed while checking its arguments";
    return;
  }
  Keep(L, _args, args);
  WriteArgsDebugInfo(L);
  switch (Dispatch(L, UnitRequest::kStartThinking)) {
    case UnitHandler::kStartThinkingFromStopped:
      StartThinkingFromStopped(L, state);
      return;
    case UnitHandler::kStartThinkingFromThinking:
      RestartThinkingInPlace(L, state);
      return;
    default:
      return;
  }
}

void ExecutionUnit::StartThinkingFromStopped(lua_State* L,
                                             const std::shared_ptr<EntityState>& state) {
  AI_CHECK(L, !_thinking);
  AI_CHECK(L, !_objectMonitor);
  SetState(L, THINKING);
  _objectMonitor = CreateObjectMonitor(L);
  if (_objectMonitor) {
    DoStartThinking(L, state);
    return;
  }
  ULOG(L, 3) << "failed to monitor all entities in args.  bailing.";
  // Halted, not stopped: a frame whose units all bail out hears "halted"
  // instead of thinking for ever.
  SetState(L, HALTED);
  if (const std::shared_ptr<ExecutionFrame> frame = _frame.lock()) {
    frame->UnitHalted(L, shared_from_this());
  }
}

void ExecutionUnit::RestartThinkingInPlace(lua_State* L,
                                           const std::shared_ptr<EntityState>& state) {
  ULOG(L, 8) << "_start_thinking_from_thinking (current:" << LocationText(L, _currentEntityState)
             << " new:" << LocationText(L, state) << ")";
  AI_CHECK(L, _thinking);
  AI_CHECK(L, _objectMonitor);
  // A raising stop_thinking still leaves the unit thinking on the new state,
  // as the stops a frame makes later expect of a thinking unit.
  CallThenSettle([&] { DoStopThinking(L); },
                 [&] {
                   if (!IsEnded()) DoStartThinking(L, state);
                 });
}

void ExecutionUnit::DoStartThinking(lua_State* L, const std::shared_ptr<EntityState>& state) {
  if (!state) FailCheck(L, "_do_start_thinking called with no entityState");
  ULOG(L, 7) << "_do_start_thinking (state:" << GetAiStateName(_state) << ")";
  AI_CHECK(L, !_thinking);
  // Held: the dump's scripts and the action may destroy the unit.
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, state, "new state")) return;
  _cost = _action->cost(L);
  _thinking = true;
  _currentEntityState = state;
  // The arguments are not copied: each action takes them before anything
  // it calls could destroy the unit.
  const std::shared_ptr<Action> action = _action;
  const std::weak_ptr<om::Entity> entity = _entity;
  ++GetUnitCounters().thinks;
  if (!action->start_thinking(L, hold, entity, _args) && !IsEnded()) {
    set_think_output(L, luabind::object());
  }
}

void ExecutionUnit::DoStopThinking(lua_State* L) {
  ULOG(L, 7) << "_do_stop_thinking (state:" << GetAiStateName(_state) << ")";
  AI_CHECK(L, _thinking);
  _currentEntityState.reset();
  _thinking = false;
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  const std::shared_ptr<Action> action = _action;
  const std::weak_ptr<om::Entity> entity = _entity;
  action->stop_thinking(L, hold, entity, _args);
}

bool ExecutionUnit::IsStoppingThinking() const {
  return !_thinking && (_state == THINKING || _state == READY);
}

void ExecutionUnit::StopThinkingFromThinking(lua_State* L) {
  // Asked again from inside its own stop_thinking (a script stopped the
  // frame there): the call under way settles the unit.
  if (IsStoppingThinking()) return;
  // A unit that bailed out before thinking is halted without thinking.
  AI_CHECK(L, _thinking || _state == HALTED);
  // The unit is stopped even when the action's stop_thinking raises.
  CallThenSettle(
      [&] {
        if (_thinking) DoStopThinking(L);
      },
      [&] {
        DestroyObjectMonitor(L);
        SetState(L, STOPPED);
      });
}

void ExecutionUnit::StopFromThinking(lua_State* L) {
  if (IsStoppingThinking()) return;
  AI_CHECK(L, _thinking || _state == HALTED);
  CallThenSettle(
      [&] {
        if (_thinking) DoStopThinking(L);
      },
      [&] { SetState(L, STOPPED); });
}

bool ExecutionUnit::ShouldStartThinking(lua_State* L, const luabind::object& args,
                                        const std::shared_ptr<EntityState>& state) {
  AI_CHECK(L, _state == STOPPED);
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  _action->push_args(L);
  if (!ProcessActionArguments(L, LuaKey::kShouldStartThinking, args)) return false;
  Keep(L, _args, args);
  WriteArgsDebugInfo(L);
  _currentEntityState = state;
  const std::shared_ptr<Action> action = _action;
  const luabind::object copy = _args;
  const std::weak_ptr<om::Entity> entity = _entity;
  return action->should_start_thinking(L, hold, entity, copy);
}

void ExecutionUnit::WriteArgsDebugInfo(lua_State* L) {
  UpdateDebugInfo(
      L, [this](lua_State* S, luabind::object& data) { data["args"] = FormatArgs(S, _args); });
}

void ExecutionUnit::SetThinkOutputFromThinking(lua_State* L, const luabind::object& given) {
  // The action's own value lives through this call; the arguments, which
  // the checks below may let go of, are copied.
  luabind::object arguments;
  if (!IsTrue(given)) arguments = _args;
  const luabind::object& output = IsTrue(given) ? given : arguments;
  // The template stays on the stack for the check: no object, and so no
  // registry reference, per think.
  _action->push_think_output(L);
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    _action->push_args(L);
  }
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!ProcessActionArguments(L, LuaKey::kSetThinkOutput, output)) {
    ULOG(L, 3) << "think output does not fit the action's template.  still thinking.";
    return;
  }
  AI_CHECK(L, _objectMonitor);
  ULOG(L, 8) << "pausing object monitor in SetThinkOutputFromThinking";
  _objectMonitor->Pause(L);
  SetState(L, READY);
  if (const std::shared_ptr<ExecutionFrame> frame = _frame.lock()) {
    frame->UnitReady(L, hold, output);
  }
}

void ExecutionUnit::ClearThinkOutputFromReady(lua_State* L) {
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  SetState(L, THINKING);
  if (const std::shared_ptr<ExecutionFrame> frame = _frame.lock()) {
    frame->UnitNotReady(L, hold);
  }
  // Thinking again, the unit must hear of a destruction; one remembered
  // while it was ready stops its thinking now.
  if (_state == THINKING && _objectMonitor) {
    const std::shared_ptr<ObjectMonitor> monitor = _objectMonitor;
    monitor->Resume(L);
  }
}

std::shared_ptr<ObjectMonitor> ExecutionUnit::CreateObjectMonitor(lua_State* L) {
  AI_CHECK(L, IsTrue(_args));
  AI_CHECK(L, _state == THINKING);
  if (_action->unprotected_args(L)) {
    ULOG(L, 7) << "not protecting entities on action's request";
    return std::make_shared<ObjectMonitor>(L, _entity, _name);
  }
  // Only the table's own values: keys and nested tables are not watched.
  // Only userdata can be entities, so only they become objects.
  std::vector<std::shared_ptr<om::Entity>> entities;
  if (IsLuaTable(_args)) {
    const int top = lua_gettop(L);
    _args.push(L);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      if (lua_type(L, -1) == LUA_TUSERDATA) {
        const luabind::object value(luabind::from_stack(L, -1));
        if (IsDeadEntity(value)) {
          lua_settop(L, top);
          return nullptr;
        }
        if (std::shared_ptr<om::Entity> entity = AsEntity(value).lock()) {
          entities.push_back(std::move(entity));
        }
      }
      lua_pop(L, 1);
    }
    lua_settop(L, top);
  }
  ULOG(L, 8) << "creating object monitor";
  auto monitor = std::make_shared<ObjectMonitor>(L, _entity, _name);
  for (const std::shared_ptr<om::Entity>& entity : entities) {
    ULOG(L, 8) << "protecting " << entity->GetObjectId();
    monitor->ProtectObject(L, entity);
  }
  const std::weak_ptr<ExecutionUnit> weak = weak_from_this();
  monitor->SetDestroyedCb(L, [weak](lua_State* S, int id) {
    if (const std::shared_ptr<ExecutionUnit> unit = weak.lock()) {
      unit->OnProtectedDestroyedWhileThinking(S, id);
    }
  });
  return monitor;
}

void ExecutionUnit::SetArgumentProtection(lua_State* L,
                                          const std::shared_ptr<ObjectMonitor>& monitor,
                                          const luabind::object& value, bool protect) {
  if (!monitor) return;
  const std::shared_ptr<om::Entity> entity = AsEntity(value).lock();
  if (!entity) return;
  const uint32_t id = entity->GetObjectId();
  if (protect) {
    ULOG(L, 8) << "protecting " << id;
    monitor->ProtectObject(L, entity);
  } else {
    ULOG(L, 8) << "unprotecting " << id;
    monitor->UnprotectObject(L, id);
  }
}

void ExecutionUnit::OnProtectedDestroyedWhileThinking(lua_State* L, int) {
  ULOG(L, 7) << "stopping thinking by request of object monitor!";
  StopThinking(L);
}

void ExecutionUnit::OnProtectedDestroyedWhileRunning(lua_State* L, int id) {
  const std::shared_ptr<ExecutionFrame> frame = _frame.lock();
  if (!frame) return;
  // A destruction remembered while the unit was ready comes as id 0 from
  // DoStart, on the unit's thread: it is logged and the action starts.
  if (ThreadIsRunning(_thread, L) || GetThreadStatus(_thread, L) == "normal") {
    ULOG(L, 1) << "object monitor detected destroy of " << id
               << " on the ai thread.  did you forget to unprotect?  it's not actually safe to "
                  "abort from the object monitor here!";
    return;
  }
  ULOG(L, 8) << id << " was destroyed during run.  aborting";
  const std::weak_ptr<ExecutionFrame> weak = frame;
  InterruptThread(_thread, L, [weak](lua_State* T) {
    if (const std::shared_ptr<ExecutionFrame> target = weak.lock()) {
      AbortFrame(T, target, "object was destroyed during run");
      throw std::logic_error(Unreachable(__LINE__));
    }
  });
}

void ExecutionUnit::abort(lua_State* L, const char* reason) {
  if (AbortLeavingRaise(L, reason)) lua_error(L);
}

bool ExecutionUnit::AbortLeavingRaise(lua_State* L, const char* reason) {
  ULOG(L, 5) << "__abort called (reason: " << LogSafe(reason) << ")";
  ++_numAborts;
  ++GetUnitCounters().aborts;
  const std::string why = reason;
  const std::shared_ptr<ExecutionFrame> frame = _frame.lock();
  if (!frame || !IsLuaTable(_thread)) {
    // Cleaned up: there is no frame left to abort.
    ULOG(L, 1) << "abort of a unit that has no frame any more";
    RaiseLuaError(L, "abort called on a destroyed execution unit");
  }
  if (ThreadIsRunning(_thread, L)) {
    frame->AbortLeavingRaise(L, why);
    return true;
  }
  ULOG(L, 7) << "not on the right thread to abort.  thunking over...";
  const std::weak_ptr<ExecutionFrame> weak = frame;
  const std::weak_ptr<om::Entity> entity = _entity;
  InterruptThread(_thread, L, [weak, why, entity](lua_State* T) {
    const std::shared_ptr<ExecutionFrame> target = weak.lock();
    if (!target) return;
    AbortFrame(T, target, why);
    VELDRIN_AI_LOG(ai.execution_unit, LogSlot::kUnit, entity, 1)
        << "abort should not have returned!";
    throw std::logic_error(Unreachable(__LINE__));
  });
  return false;
}

#undef ULOG

}  // namespace veldrin::lua::ai
