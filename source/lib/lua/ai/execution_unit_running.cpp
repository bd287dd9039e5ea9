// A chosen unit's start, run and stop, and the services its running
// action asks for: sub-activities, new frames, suspending and resuming
// its AI thread, halting.
#include <memory>
#include <string>

#include "core/assert.h"
#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/object_monitor.h"
#include "lib/lua/ai/unit_counters.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::lua::ai {
namespace {

constexpr char kCheckFile[] = "source/lib/lua/ai/execution_unit";

}  // namespace

#define ULOG(L, lvl) \
  VELDRIN_AI_LOG(ai.execution_unit, LogSlot::kUnit, _entity, lvl) << Prefix { this, L }

bool ExecutionUnit::IsThreadRunning(lua_State* L) const {
  return IsLuaTable(_thread) && ThreadIsRunning(_thread, L);
}

bool ExecutionUnit::IsEnded() const {
  if (_state == DEAD || !_action) return true;
  const std::shared_ptr<ExecutionFrame> frame = _frame.lock();
  // A gone entity is not asked: its frames are destroyed with it, and the
  // destroy's own stops must still reach the actions.
  return !frame || frame->GetState() == DEAD;
}

void ExecutionUnit::StartFromReady(lua_State* L) {
  AI_CHECK(L, _thinking);
  DoStart(L);
  if (IsEnded()) return;
  DoStopThinking(L);
}

void ExecutionUnit::RunFromReady(lua_State* L, const std::shared_ptr<AIContext>& self) {
  AI_CHECK(L, _thinking);
  AI_CHECK(L, _objectMonitor);
  AI_CHECK(L, !_objectMonitor->IsRunning());
  DoStart(L);
  if (IsEnded()) return;
  SetState(L, RUNNING);
  DoStopThinking(L);
  if (IsEnded()) return;
  DoRun(L, self);
}

void ExecutionUnit::RunFromStarted(lua_State* L, const std::shared_ptr<AIContext>& self) {
  AI_CHECK(L, !_thinking);
  AI_CHECK(L, _objectMonitor);
  AI_CHECK(L, _objectMonitor->IsRunning());
  SetState(L, RUNNING);
  DoRun(L, self);
}

void ExecutionUnit::DoStart(lua_State* L) {
  ULOG(L, 7) << "DoStart (state:" << GetAiStateName(_state) << ")";
  AI_CHECK(L, IsThreadRunning(L));
  AI_CHECK(L, _thinking);
  AI_CHECK(L, !_started);
  AI_CHECK(L, _objectMonitor);
  AI_CHECK(L, !_objectMonitor->IsRunning());
  const std::shared_ptr<ExecutionUnit> self = shared_from_this();
  if (const std::optional<std::string> key = _action->status_text_key(L)) {
    set_status_text_key(L, key->c_str(), luabind::object());
  }
  const std::weak_ptr<ExecutionUnit> weak = self;
  _objectMonitor->SetDestroyedCb(L, [weak](lua_State* S, int id) {
    if (const std::shared_ptr<ExecutionUnit> unit = weak.lock()) {
      unit->OnProtectedDestroyedWhileRunning(S, id);
    }
  });
  // A watched entity that went while the unit was ready is reported here.
  _objectMonitor->Resume(L);
  SetState(L, STARTING);
  _started = true;
  ++GetUnitCounters().runs;
  const std::shared_ptr<Action> action = _action;
  action->start(L, self, _entity, _args);
  if (IsEnded()) return;
  SetState(L, STARTED);
}

void ExecutionUnit::DoRun(lua_State* L, const std::shared_ptr<AIContext>& self) {
  ASSERT_AT(_state == RUNNING, kCheckFile, __LINE__);
  // Every run, before the action's: its scheduler priority, or 1 for the
  // top activity.
  if (simulation::SimulationServices* services = simulation::GetSimulationServices()) {
    const float priority = _action->scheduler_priority(L);
    if (priority > 0) {
      services->SetEntityJobSchedulerPriority(_entityId, priority);
    } else if (_actionDoes == "brindlemoor:top") {
      services->SetEntityJobSchedulerPriority(_entityId, 1.0f);
    }
  }
  ULOG(L, 7) << "calling run";
  // Held: a run that destroys its entity destroys this unit and lets go of
  // the action while it runs.
  const std::shared_ptr<Action> action = _action;
  action->run(L, self, _entity, _args);
  if (IsEnded()) return;
  DestroyObjectMonitor(L);
  // A unit stopped while its action ran stays stopped.
  if (_state == RUNNING) SetState(L, FINISHED);
}

void ExecutionUnit::StopFromStarting(lua_State* L) {
  // An action's start may execute a sub-activity: it stops first.
  StopExecuteFrame(L);
  if (IsEnded()) return;
  // The stop runs, and the unit ends stopped, even when stop_thinking raises.
  CallThenSettle(
      [&] {
        if (_thinking) DoStopThinking(L);
      },
      [&] {
        if (!IsEnded()) DoStop(L);
      });
}

void ExecutionUnit::StopFromStarted(lua_State* L) {
  AI_CHECK(L, !_thinking);
  DoStop(L);
}

void ExecutionUnit::StopFromRunning(lua_State* L) {
  AI_CHECK(L, !_thinking);
  StopExecuteFrame(L);
  // The sub-frame's stops may have ended this unit.
  if (IsEnded()) return;
  DoStop(L);
}

void ExecutionUnit::StopExecuteFrame(lua_State* L) {
  const std::shared_ptr<ExecutionFrame> sub = _currentExecuteFrame;
  if (!sub) return;
  // A sub-frame destroyed while it ran has no thread left to stop it on.
  if (sub->GetState() != DEAD) sub->Stop(L);
  if (_currentExecuteFrame == sub) _currentExecuteFrame.reset();
  UpdateDebugInfoChildren(L);
}

void ExecutionUnit::StopFromFinished(lua_State* L) {
  AI_CHECK(L, !_thinking);
  DoStop(L);
}

void ExecutionUnit::DoStop(lua_State* L) {
  ULOG(L, 7) << "DoStop (state:" << GetAiStateName(_state) << ")";
  AI_CHECK(L, !_currentExecuteFrame);
  AI_CHECK(L, !_thinking);
  if (!_started) FailCheck(L, "DoStop called before start");
  const std::shared_ptr<ExecutionUnit> self = shared_from_this();
  SetState(L, STOPPING);
  _started = false;
  // A stop is a clean-up: the unit is stopped even when the action's raises.
  const std::shared_ptr<Action> action = _action;
  CallThenSettle([&] { action->stop(L, self, _entity, _args); }, [&] { SetState(L, STOPPED); });
}

void ExecutionUnit::execute(lua_State* L, const char* activity, const luabind::object& args) {
  if (ExecuteLeavingRaise(L, activity, args)) lua_error(L);
}

bool ExecutionUnit::ExecuteLeavingRaise(lua_State* L, const char* activity,
                                        const luabind::object& args) {
  ULOG(L, 7) << "__execute " << LogSafe(activity) << " " << LogSafe(FormatArgs(L, args))
             << " called";
  // A script ended the unit or its frame, and the action goes on: an ended
  // unit has no thread left to run a sub-frame on.
  if (IsEnded()) {
    ULOG(L, 7) << "__execute " << LogSafe(activity) << " of an ended unit: nothing to run";
    return false;
  }
  // Any script can call it, as it can suspend: refused as suspend is.
  if (!IsThreadRunning(L)) FailCheck(L, "cannot call ai:execute() when thread is not running");
  AI_CHECK(L, !_currentExecuteFrame);
  std::shared_ptr<ExecutionFrame> frame = _executeFrames[activity];
  // A kept frame a script destroyed since its last run is made again.
  if (!frame || frame->GetState() == DEAD) {
    const std::shared_ptr<AIContext> self = shared_from_this();
    frame = CreateExecutionFrame(_entity, activity, _name.c_str(), luabind::object(L, self));
    // The scripts that make the frame may have ended this unit, its entity
    // or the frame itself: then there is nothing to execute.
    if (!frame || frame->GetState() == DEAD || IsEnded()) {
      ULOG(L, 7) << "__execute " << LogSafe(activity) << ": no frame to run, or it ended";
      _executeFrames.erase(activity);
      // An ended unit has let go of its frames, or is letting go: this one
      // goes too.
      if (frame && frame->GetState() != DEAD) frame->Destroy(L);
      return false;
    }
    _executeFrames[activity] = frame;
  }
  _currentExecuteFrame = frame;
  AI_CHECK(L, frame->GetState() == STOPPED);
  UpdateDebugInfoChildren(L);
  if (frame->RunLeavingRaise(L, args)) return true;
  if (frame->GetState() == DEAD) {
    // Destroyed during its run: it has no thread left to stop on, and the
    // next execute of the activity makes a new one.
    const auto kept = _executeFrames.find(activity);
    if (kept != _executeFrames.end() && kept->second == frame) _executeFrames.erase(kept);
  } else {
    frame->Stop(L);
  }
  // A stop of this unit during the run may have let go of the frame.
  if (_currentExecuteFrame == frame) _currentExecuteFrame.reset();
  UpdateDebugInfoChildren(L);
  return false;
}

std::shared_ptr<ExecutionFrame> ExecutionUnit::spawn(lua_State* L, const char* activity,
                                                     const char* requester,
                                                     const luabind::object& args) {
  ULOG(L, 7) << "__spawn " << LogSafe(activity) << " called";
  return CreateExecutionFrame(_entity, activity, requester, args);
}

void ExecutionUnit::suspend(lua_State* L, const char* reason) {
  if (_state != RUNNING) FailCheck(L, "cannot call ai:suspend() outside of your :run() method");
  if (!IsThreadRunning(L)) FailCheck(L, "cannot call ai:suspend() when thread is not running");
  ULOG(L, 9) << "__suspend called (reason: " << LogSafe(reason) << ")";
  SuspendThread(_thread, L, reason);
  // Stopped or destroyed while parked: the action's run ends here.
  if (_state != RUNNING) FailCheck(L, "thread resumed into non-dead state.");
}

void ExecutionUnit::resume(lua_State* L, const char* reason) {
  ULOG(L, 9) << "__resume called (reason: " << LogSafe(reason) << ")";
  if (_state != RUNNING) {
    ULOG(L, 7) << "ignoring call to resume in " << GetAiStateName(_state) << " state";
    return;
  }
  ResumeThread(_thread, L, reason);
}

void ExecutionUnit::halt(lua_State* L, const char* reason) {
  ULOG(L, 9) << "__halt called (reason: " << LogSafe(reason) << ")";
  if (_state != THINKING && _state != READY) {
    ULOG(L, 7) << "ignoring invalid state in call to __halt";
    return;
  }
  const std::shared_ptr<ExecutionUnit> self = shared_from_this();
  SetState(L, HALTED);
  if (const std::shared_ptr<ExecutionFrame> frame = _frame.lock()) frame->UnitHalted(L, self);
}

#undef ULOG

}  // namespace veldrin::lua::ai
