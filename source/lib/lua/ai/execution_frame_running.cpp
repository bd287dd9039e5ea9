// The frame's start request and its run: from stopped, ready or started to
// finished inside one protected call, the active unit's run inside a
// second, again after each switch to a better unit.
#include <memory>
#include <string>

#include "core/assert_site.h"
#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/assert_sites.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_library.h"

namespace veldrin::lua::ai {
namespace {

constexpr char kCheckFile[] = "source/lib/lua/ai/execution_frame";

bool IsTrue(const luabind::object& value) {
  if (!value.is_valid()) return false;
  const int type = luabind::type(value);
  if (type == LUA_TNIL) return false;
  if (type == LUA_TBOOLEAN) return luabind::object_cast<bool>(value);
  return true;
}

}  // namespace

#define FLOG(L, lvl) \
  VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, _entity, lvl) << Prefix { this, L }

bool ExecutionFrame::IsThreadRunning(lua_State* L) const {
  return IsLuaTable(_thread) && ThreadIsRunning(_thread, L);
}

void ExecutionFrame::Start(lua_State* L) {
  // A script may have destroyed the frame, letting go of its thread: there
  // is nothing left to start.
  if (_state == DEAD) return;
  AI_CHECK_AT(L, IsOnRunThread(L), kFrameStartThread);
  // A start ends in the active unit's start, which runs on the frame's
  // own thread: refused before anything has changed.
  AI_CHECK(L, IsThreadRunning(L));
  FLOG(L, 9) << "start";
  DumpEntityStates(L);
  ExecutionFrame* const self = this;
  ProtectedCall(L, [self](lua_State* S) {
    self->Dispatch(S, Event::kStart, {});
    self->WaitForState(S, STARTED);
  });
}

void ExecutionFrame::StartFromThinking(lua_State* L, const EventArgs&) {
  FLOG(L, 8) << "ignoring start from thinking state.";
}

void ExecutionFrame::StartFromReady(lua_State* L, const EventArgs&) {
  AI_CHECK(L, _activeUnit);
  StopThinkingFromStarted(L, {});
  _speculativeState.reset();
  SetState(L, STARTING);
  const std::shared_ptr<ExecutionUnit> active = _activeUnit;
  active->Start(L);
  // The action's start destroyed the frame.
  if (_state == DEAD) return;
  SetState(L, STARTED);
}

void ExecutionFrame::Run(lua_State* L, const luabind::object& args) {
  if (RunLeavingRaise(L, args)) lua_error(L);
}

bool ExecutionFrame::RunLeavingRaise(lua_State* L, const luabind::object& args) {
  // Destroyed by a script before its run (while it was made, or handed to
  // one): it has no thread left, and nothing to run.
  if (_state == DEAD) {
    FLOG(L, 7) << "run of a destroyed frame: nothing to run";
    return false;
  }
  ++_runs;
  AI_CHECK_AT(L, IsThreadRunning(L), kFrameRunThread);
  FLOG(L, 9) << "run (stale:" << (IsEntityStateStale() ? 1 : 0) << ")";
  const std::shared_ptr<ExecutionFrameStack> runStack = _runStack.lock();
  ASSERT_SITE(runStack, kFrameRunStack);
  if (!runStack) return false;
  runStack->frames.push_back(shared_from_this());
  DumpFrameStack(L, "making pcall");
  // The arguments by reference, and a true value not copied: the call ends
  // within this function, and each copy of a Lua value costs a registry
  // reference.
  luabind::object fresh;
  if (!IsTrue(args)) fresh = luabind::newtable(L);
  const luabind::object& runArgs = fresh.is_valid() ? fresh : args;
  ExecutionFrame* const self = this;
  return ProtectedCallLeavingRaise(
      L,
      [self, &runArgs](lua_State* S) {
        if (self->RunBody(S, runArgs)) HandBackOnReturn();
      },
      [self](lua_State* S) { self->OnPcallCompleted(S); });
}

bool ExecutionFrame::RunBody(lua_State* L, const luabind::object& args) {
  if (_state != READY && _state != STARTED && _state != STOPPED) {
    RaiseLuaError(L,
                  std::string("invalid initial state \"") + GetAiStateName(_state) + "\" in run");
  }
  if (_state == STOPPED) {
    BeginThinking(L, args, CaptureEntityState(L));
    FLOG(L, 9) << "waiting to enter ready state (state:" << GetAiStateName(_state) << ")";
    WaitForState(L, READY);
    FLOG(L, 9) << "reached ready state!";
  }
  if (_state == READY) {
    StartFromReady(L, {});
    WaitForState(L, STARTED);
  }
  // Destroyed by an action's thinking or start: nothing is left to run.
  if (_state == DEAD) return false;
  AI_CHECK(L, _state == STARTED);
  if (RunFromStarted(L)) return true;
  // A frame destroyed during the run never finishes.
  if (_state != DEAD) WaitForState(L, FINISHED);
  return false;
}

bool ExecutionFrame::RunFromStarted(lua_State* L) {
  AI_CHECK(L, _activeUnit);
  EnterRunning(L);
  std::shared_ptr<ExecutionUnit> unit = _activeUnit;
  while (true) {
    // The callable holds the unit through its run, as the context the
    // action is handed, so the run itself holds nothing.
    const auto run = [context = std::shared_ptr<AIContext>(unit)](lua_State* S) {
      static_cast<ExecutionUnit*>(context.get())->Run(S, context);
    };
    if (ProtectedCallLeavingRaise(L, run, LuaCallback())) return true;
    // The unit's run destroyed this frame (its entity went): the run is over.
    if (_state == DEAD) return false;
    AI_CHECK(L, _activeUnit);
    if (_activeUnit == unit) {
      // The unit's run ended before a preemption's unwind arrived.
      ForgetPendingUnwind(L);
      break;
    }
    FLOG(L, 7) << "active unit switched from \"" << unit->GetLogPrefix() << "\" to \""
               << _activeUnit->GetLogPrefix() << "\" in run.  re-running";
    unit = _activeUnit;
  }
  if (_slowStart) _previousActiveUnit = unit;
  _activeUnit.reset();
  Finish(L);
  return false;
}

void ExecutionFrame::OnPcallCompleted(lua_State* L) {
  DumpFrameStack(L, "pcall completed");
  const std::shared_ptr<ExecutionFrameStack> runStack = _runStack.lock();
  ASSERT_SITE(runStack, kFrameRunStack);
  if (!runStack) return;
  AI_CHECK(L, !runStack->frames.empty());
  const std::shared_ptr<ExecutionFrame> top = std::move(runStack->frames.back());
  runStack->frames.pop_back();
  AI_CHECK(L, top.get() == this);
}

#undef FLOG

}  // namespace veldrin::lua::ai
