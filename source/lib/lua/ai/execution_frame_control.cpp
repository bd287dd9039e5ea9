// The frame's protected calls with their error policies, aborts and the
// unwinding to a preempting frame, the stop and destroy requests, the
// waits for a state and the activity events.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/assert_sites.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/kept_names.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

constexpr char kCheckFile[] = "source/lib/lua/ai/execution_frame";
const char* const kUnwindKey = "brindlemoor:unwind_to_frame";
const char* const kRethrowMarker = "veldrin_policy_rethrow";

std::vector<core::StaticString> eventableActivities;

// Destroys and stops under way on the simulation thread, outermost first.
class ControlDepth {
 public:
  ControlDepth() { ++depth; }
  ~ControlDepth() { --depth; }
  ControlDepth(const ControlDepth&) = delete;
  ControlDepth& operator=(const ControlDepth&) = delete;
  static bool IsOutermost() { return depth == 1; }

 private:
  static int depth;
};

int ControlDepth::depth = 0;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

enum class Policy { kExamine, kPassThrough, kAborted, kRethrow, kPlain };

// How a protected call handles the error `text`. `consume` takes the
// engine's mark once it has been matched.
Policy Classify(lua_State* L, std::string_view text, bool consume) {
  const char* const raised = GetMarkedControlError(L);
  const std::pair<const char*, Policy> markers[] = {{kExamineMarker, Policy::kExamine},
                                                    {kPassThroughMarker, Policy::kPassThrough},
                                                    {kAbortedMarker, Policy::kAborted}};
  for (const auto& [marker, policy] : markers) {
    const bool ours = (raised == marker || std::strcmp(raised, marker) == 0) &&
                      text.find(marker) != std::string_view::npos;
    if (!ours && !EndsWith(text, marker)) continue;
    if (ours && consume) MarkControlError(L, nullptr);
    return policy;
  }
  return EndsWith(text, kRethrowMarker) ? Policy::kRethrow : Policy::kPlain;
}

// The error at the top of L's stack as it lies there; empty for a value
// that is no string.
std::string_view TopView(lua_State* L) {
  size_t length = 0;
  const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
  return text ? std::string_view(text, length) : std::string_view();
}

// Reports a plain error while the code that raised it is still on the Lua
// call stack, so the traceback shows it. Never throws.
void ReportWhereRaised(lua_State* L) {
  try {
    // Read in place: the error stays on the stack while it is looked at.
    const std::string_view text = TopView(L);
    if (Classify(L, text, false) != Policy::kPlain) return;
    ScriptHost* host = ScriptHost::GetScriptHost(L);
    const std::string error(text);
    host->ReportLuaError(error, host->GetTracebackFor(L, error));
  } catch (...) {
    // A host that rethrows on Lua errors: the error goes on below anyway.
  }
}

// Set by a protected function that returns with an error to pass outward
// on top of the stack: the trampoline hands it back as its result, and the
// protected call takes it as the error the call ended with. No C++ unwind
// crosses the function's frames for it, and no handler catches it.
thread_local bool handBack = false;

// What the protected call runs: the callable; a plain error is reported
// where it was raised. Answers nil, or the error handed back.
int Trampoline(lua_State* L) {
  const auto* fn = static_cast<const ExecutionFrame::LuaCallback*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  // A Lua error goes on from here, the only native frame between it and
  // the protected call.
  lua_exception raised{};
  if (CallForLua(L, *fn, &ReportWhereRaised, &raised) != 0) throw raised;
  if (!handBack) return 0;
  handBack = false;
  return 1;
}

// Its address keys the trampoline in the registry.
const char kTrampolineKey = 0;

// Pushes the trampoline, made once per Lua state: a new C function per
// protected call was garbage for the collector each time.
void PushTrampoline(lua_State* L) {
  PushKeptValue(L, &kTrampolineKey, LUA_TFUNCTION,
                [](lua_State* S) { lua_pushcfunction(S, &Trampoline); });
}

// Leaves `text` on top of L's stack as the control error `marker`: the
// registry names the marker, so the text alone never decides.
bool LeaveMarked(lua_State* L, const char* marker, const std::string& text) {
  MarkControlError(L, marker);
  lua_pushlstring(L, text.data(), text.size());
  return true;
}

bool LeaveControlError(lua_State* L, const char* marker) {
  MarkControlError(L, marker);
  lua_pushstring(L, marker);
  return true;
}

}  // namespace

#define FLOG(L, lvl) \
  VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, _entity, lvl) << Prefix { this, L }

void ExecutionFrame::Destroy(lua_State* L) {
  FLOG(L, 9) << "destroy";
  ExecutionFrame* const self = this;
  // Taken first: the destroy lets go of it.
  const luabind::object thread = _thread;
  const ControlDepth depth;
  // The thread by reference: the call ends before this frame of ours, and
  // each copy of a Lua value costs a registry reference.
  ProtectedCall(L, [self, &thread](lua_State* S) {
    self->DispatchDestroy(S);
    self->WaitForState(S, DEAD);
    // The frames that this destroy destroyed or stopped on the way leave the
    // unwind to it: one abort takes them all off the parked thread.
    if (ControlDepth::IsOutermost()) self->AbortParkedRun(S, thread);
  });
}

void ExecutionFrame::AbortParkedRun(lua_State* L, const luabind::object& thread) {
  if (!IsLuaTable(thread) || ThreadIsRunning(thread, L)) return;
  const std::shared_ptr<ExecutionFrameStack> stack = _runStack.lock();
  if (!stack || std::find(stack->frames.begin(), stack->frames.end(), shared_from_this()) ==
                    stack->frames.end()) {
    return;
  }
  // "normal": the thread resumed the coroutine this destroy runs on, so its
  // run is not parked.
  if (GetThreadStatus(thread, L) != "suspended") return;
  FLOG(L, 7) << "aborting the run parked on its thread";
  InterruptThread(thread, L, [](lua_State* TL) {
    SetDebuggerBreakOnError(TL, false);
    RaiseControlError(TL, kAbortedMarker);
  });
}

void ExecutionFrame::Stop(lua_State* L) {
  // A dead frame has let go of its thread: there is nothing to stop.
  if (_state == DEAD) return;
  AI_CHECK_AT(L, IsOnRunThread(L), kFrameStopThread);
  FLOG(L, 9) << "stop (state:" << GetAiStateName(_state) << ")";
  ExecutionFrame* const self = this;
  const luabind::object thread = _thread;
  const ControlDepth depth;
  ProtectedCall(L, [self, &thread](lua_State* S) {
    self->Dispatch(S, Event::kStop, {});
    self->WaitForState(S, STOPPED);
    // Stopped from outside while its run is parked: a resume would find the
    // run's frames stopped, so the run is unwound as after a destroy.
    if (ControlDepth::IsOutermost()) self->AbortParkedRun(S, thread);
  });
}

bool ExecutionFrame::HasUnit(const std::shared_ptr<ExecutionUnit>& unit) const {
  for (const auto& entry : _units) {
    if (entry.second == unit) return true;
  }
  return false;
}

void ExecutionFrame::StopFromThinking(lua_State* L, const EventArgs&) {
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
    if (HasUnit(unit)) CleanUpUnit(L, unit, &ExecutionUnit::StopThinking);
  }
  // Chosen while the frame still thinks, when a stop of the other units
  // (a script) stops the frame: it goes with them.
  if (_activeUnit) SetActiveUnit(L, nullptr, luabind::object());
  CancelSlowStart();
  SetState(L, STOPPED);
}

void ExecutionFrame::StopFromStarted(lua_State* L, const EventArgs&) {
  AI_CHECK(L, _activeUnit);
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
    if (HasUnit(unit)) CleanUpUnit(L, unit, &ExecutionUnit::Stop);
  }
  SetActiveUnit(L, nullptr, luabind::object());
  CancelSlowStart();
  SetState(L, STOPPED);
}

void ExecutionFrame::StopFromRunning(lua_State* L, const EventArgs&) {
  AI_CHECK(L, IsOnRunThread(L));
  AI_CHECK(L, _activeUnit);
  ForgetPendingUnwind(L);
  SetState(L, STOPPING);
  // The active unit goes first: its stop must not see itself chosen.
  SetActiveUnit(L, nullptr, luabind::object());
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
    if (HasUnit(unit)) CleanUpUnit(L, unit, &ExecutionUnit::Stop);
  }
  CancelSlowStart();
  SetState(L, STOPPED);
}

void ExecutionFrame::StopFromFinished(lua_State* L, const EventArgs&) {
  FLOG(L, 8) << "StopFromFinished";
  AI_CHECK(L, !_activeUnit);
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
    if (!HasUnit(unit)) continue;
    FLOG(L, 8) << "stopping execution unit \"" << unit->GetLogPrefix() << "\"";
    CleanUpUnit(L, unit, &ExecutionUnit::Stop);
  }
  CancelSlowStart();
  SetState(L, STOPPED);
}

void ExecutionFrame::CleanUpUnit(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit,
                                 void (ExecutionUnit::*stop)(lua_State*)) {
  CleanUp(L, [&unit, stop](lua_State* S) { ((*unit).*stop)(S); });
}

void ExecutionFrame::EachUnitApart(
    lua_State* L, const std::function<void(const std::shared_ptr<ExecutionUnit>&)>& fn) {
  std::exception_ptr first;
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
    if (!HasUnit(unit)) continue;
    try {
      fn(unit);
    } catch (const lua_exception&) {
      // A control error unwinds the run: it goes on at once.
      if (Classify(L, TopView(L), false) != Policy::kPlain) throw;
      if (!first) {
        // Its value stays on top of the stack, where the throw expects it.
        first = std::current_exception();
        continue;
      }
      ReportWhereRaised(L);
      lua_pop(L, 1);
    } catch (const std::exception& error) {
      // A protected call's failure: its value is off the stack already.
      if (!first) {
        first = std::current_exception();
        continue;
      }
      ScriptHost::GetScriptHost(L)->ReportLuaError(error.what(), "");
    }
  }
  if (first) std::rethrow_exception(first);
}

void ExecutionFrame::CleanUp(lua_State* L, const LuaCallback& request) {
  PushTrampoline(L);
  lua_pushlightuserdata(L, const_cast<LuaCallback*>(&request));
  const int result = lua_pcall(L, 1, 1, 0);
  if (result == 0 && lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  // The trampoline has reported a plain error; anything else is for the
  // protected call around the stop.
  if (Classify(L, TopView(L), false) != Policy::kPlain) lua_error(L);
  lua_pop(L, 1);
}

void ExecutionFrame::ProtectedCall(lua_State* L, const LuaCallback& fn) {
  ProtectedCall(L, fn, LuaCallback());
}

void ExecutionFrame::ProtectedCall(lua_State* L, const LuaCallback& fn, const LuaCallback& onDone) {
  if (ProtectedCallLeavingRaise(L, fn, onDone)) lua_error(L);
}

void ExecutionFrame::HandBackOnReturn() { handBack = true; }

bool ExecutionFrame::ProtectedCallLeavingRaise(lua_State* L, const LuaCallback& fn,
                                               const LuaCallback& onDone) {
  // onDone may let go of the last other reference to this frame.
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  FLOG(L, 8) << "making protected call.";
  // The caller's callable lives through the call; Trampoline only reads it.
  PushTrampoline(L);
  lua_pushlightuserdata(L, const_cast<LuaCallback*>(&fn));
  int result = lua_pcall(L, 1, 1, 0);
  if (result == 0 && lua_isnil(L, -1)) {
    lua_pop(L, 1);
    FLOG(L, 8) << "protected call returned with result " << result;
    if (onDone) onDone(L);
    return false;
  }
  // An error handed back is the error the call ended with.
  if (result == 0) result = LUA_ERRRUN;
  FLOG(L, 8) << "protected call returned with result " << result;
  // The error is copied off the stack: what follows may suspend, and
  // callers find the stack as it was.
  if (!lua_isstring(L, -1)) {
    LOG(lua.code, 3) << "error string missing at top of stack in ProtectedCall. Was there an "
                        "assert without a message?";
  }
  const std::string text(TopView(L));
  lua_pop(L, 1);
  switch (Classify(L, text, true)) {
    case Policy::kExamine:
      SetDebuggerBreakOnError(L, true);
      DumpFrameStack(L, "in UNWIND_NEXT_FRAME_2 handler...");
      if (UnwindCallStack(L, onDone)) return true;
      // The unit started in this frame's place ended the frame (its start
      // destroyed the entity): the call is over, with nothing to finish.
      if (_state == DEAD) return false;
      AI_CHECK(L, _activeUnit);
      if (onDone) onDone(L);
      return false;
    case Policy::kPassThrough:
      SetDebuggerBreakOnError(L, true);
      if (onDone) onDone(L);
      DumpFrameStack(L, "in UNWIND_NEXT_FRAME handler...");
      SetDebuggerBreakOnError(L, false);
      return LeaveControlError(L, kExamineMarker);
    case Policy::kAborted: {
      LOG(ai.execution_frame, 7) << "aborting on error \"" << LogSafe(text)
                                 << "\" (state:" << GetAiStateName(_state) << ")";
      if (_state != DEAD) {
        Dispatch(L, Event::kStop, {});
        // A unit's stop may have destroyed the frame.
        if (_state != STOPPED && _state != DEAD) {
          FailCheck(L, std::string("stop during abort took us to non-stopped state:") +
                           GetAiStateName(_state));
        }
      }
      SetDebuggerBreakOnError(L, true);
      if (onDone) onDone(L);
      const std::shared_ptr<ExecutionFrameStack> stack = _runStack.lock();
      if (!stack || stack->frames.empty()) return false;
      SetDebuggerBreakOnError(L, false);
      return LeaveMarked(L, kAbortedMarker, text);
    }
    case Policy::kRethrow:
      SetDebuggerBreakOnError(L, false);
      lua_pushlstring(L, text.data(), text.size());
      return true;
    case Policy::kPlain: {
      ScriptHost* host = ScriptHost::GetScriptHost(L);
      host->ReportLuaError(text, host->GetTracebackFor(L, text));
      if (onDone) onDone(L);
      return false;
    }
  }
  throw std::logic_error(std::string("reached unreachable code: ") + kCheckFile + ":" +
                         std::to_string(__LINE__));
}

void ExecutionFrame::Abort(lua_State* L, const std::string& reason) {
  AbortLeavingRaise(L, reason);
  lua_error(L);
  throw std::logic_error("lua_error returned");  // never reached
}

void ExecutionFrame::AbortLeavingRaise(lua_State* L, const std::string& reason) {
  // The thread first: a refused abort must leave nothing behind.
  AI_CHECK_AT(L, IsOnRunThread(L), kFrameAbortThread);
  SetLastAbortReason(reason);
  FLOG(L, 7) << "abort";
  AI_CHECK_AT(L, !_aborting, kFrameAbortTwice);
  _aborting = true;
  _aborted = true;
  TriggerActivityEvent(L, "abort");
  SetDebuggerBreakOnError(L, false);
  LeaveControlError(L, kAbortedMarker);
}

bool ExecutionFrame::UnwindCallStack(lua_State* L, const LuaCallback& onDone) {
  const std::shared_ptr<ExecutionFrame> target = GetUnwindToFrame(L);
  AI_CHECK(L, target);
  DumpFrameStack(L, "UnwindCallStack ", target->_activityName.c_str());
  std::shared_ptr<ExecutionFrame> top = GetFrameStackTop(L);
  AI_CHECK(L, top.get() == this);
  AI_CHECK(L, IsLuaTable(_thread) && ThreadIsRunning(_thread, L));
  if (target.get() != this) {
    FLOG(L, 8) << "still unwinding... aborting current pcall";
    if (onDone) onDone(L);
    top = GetFrameStackTop(L);
    const char* const marker = top == target ? kExamineMarker : kPassThroughMarker;
    top.reset();
    SetDebuggerBreakOnError(L, false);
    return LeaveControlError(L, marker);
  }
  FLOG(L, 8) << "reached unwind frame!... starting new unit";
  SetThreadData(_thread, L, kUnwindKey, luabind::object());
  AI_CHECK(L, _state == RUNNING);
  AI_CHECK(L, _nextActiveUnit);
  AI_CHECK(L, _nextActiveUnit->GetState() == READY);
  _activeUnit = std::move(_nextActiveUnit);
  _nextActiveUnit.reset();
  // The other units' stop may end this frame or its entity: nothing starts.
  const std::shared_ptr<ExecutionFrame> self = shared_from_this();
  const std::shared_ptr<ExecutionUnit> active = _activeUnit;
  StopNonActiveUnits(L);
  if (_state != RUNNING || _activeUnit != active || active->GetState() == DEAD) return false;
  active->Start(L);
  return false;
}

void ExecutionFrame::ForgetPendingUnwind(lua_State* L) {
  if (GetUnwindToFrame(L).get() != this) return;
  FLOG(L, 7) << "the unwind to this frame has not arrived: forgotten";
  _nextActiveUnit.reset();
  SetThreadData(_thread, L, kUnwindKey, luabind::object());
}

bool ExecutionFrame::OnUnwindInterrupt(lua_State* L) {
  const std::shared_ptr<ExecutionFrame> target = GetUnwindToFrame(L);
  if (!target) {
    FLOG(L, 7) << "unwind interrupt after its unwind was forgotten: nothing to unwind";
    return false;
  }
  FLOG(L, 8) << "starting unwind to frame " << target->_activityName.c_str();
  SetDebuggerBreakOnError(L, false);
  return LeaveControlError(L, kExamineMarker);
}

void ExecutionFrame::DumpFrameStack(lua_State* L, const char* message, const char* detail) {
  FLOG(L, 8) << message << detail;
  const std::shared_ptr<ExecutionFrameStack> runStack = _runStack.lock();
  ASSERT_AT(runStack, kCheckFile, __LINE__);
  if (!runStack) return;
  // Runs on every run: the frames are copied only when their lines are written.
  if (!Admits(log::categories.ai.execution_frame.level, LogSlot::kFrame, _entity, 9)) return;
  // A copy: FormatArgs calls Lua.
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = runStack->frames;
  for (size_t i = frames.size(); i-- > 0;) {
    const ExecutionFrame& frame = *frames[i];
    FLOG(L, 9) << "  [" << i << "] - (" << frame._id << ") " << frame._activityName.c_str() << " "
               << LogSafe(FormatArgs(L, frame._args));
  }
}

void ExecutionFrame::WaitForState(lua_State* L, int32_t state) {
  // A dead frame reaches no other state.
  if (_state == state || _state == DEAD) return;
  _waitingForState = state;
  const int32_t id = [&] {
    const luabind::object thread = lua::ai::GetCurrentThread(L);
    AI_CHECK(L, IsLuaTable(thread));
    return GetThreadId(thread);
  }();
  _waitingThreadId = id;
  _waiters.emplace_back(state, id);
  while (_state != state && _state != DEAD) {
    FLOG(L, 9) << "waiting to enter " << GetAiStateName(state)
               << " state (current:" << GetAiStateName(_state) << ").  suspending thread.";
    // On this stack, not the heap: a thread dropped while suspended never
    // comes back to free anything.
    char reason[64];
    std::snprintf(reason, sizeof reason, "waiting for %s", GetAiStateName(_state));
    SuspendThread(lua::ai::GetCurrentThread(L), L, reason);
  }
  const auto mine = std::find(_waiters.begin(), _waiters.end(), std::make_pair(state, id));
  if (mine != _waiters.end()) _waiters.erase(mine);
  _waitingThreadId = _waiters.empty() ? -1 : _waiters.back().second;
}

void ExecutionFrame::ResumeWaiters(lua_State* L) {
  std::vector<int32_t> due;
  for (const auto& [state, id] : _waiters) {
    if (state == _state) due.push_back(id);
  }
  const int32_t reached = _state;
  for (const int32_t id : due) {
    // An earlier resume may have moved the frame on or ended this wait.
    if (_state != reached || std::find(_waiters.begin(), _waiters.end(),
                                       std::make_pair(reached, id)) == _waiters.end()) {
      continue;
    }
    const luabind::object thread = lua::ai::GetThread(L, id);
    // A thread the threads module no longer knows has nothing to resume.
    if (!IsLuaTable(thread)) continue;
    FLOG(L, 9) << "reached waiting state.  resuming previous calling thread";
    const std::string reason = std::string("transitioned to ") + GetAiStateName(reached);
    ResumeThread(thread, L, reason.c_str());
  }
}

void ExecutionFrame::Finish(lua_State* L) {
  SetState(L, FINISHED);
  if (!_aborted) TriggerActivityEvent(L, "finish");
}

void ExecutionFrame::EnterRunning(lua_State* L) {
  SetState(L, RUNNING);
  TriggerActivityEvent(L, "run");
}

void ExecutionFrame::TriggerActivityEvent(lua_State* L, const char* phase) {
  if (std::find(eventableActivities.begin(), eventableActivities.end(), _activityName) ==
      eventableActivities.end()) {
    return;
  }
  ScriptHost* const host = ScriptHost::GetScriptHost(L);
  const luabind::object sender(L, _entity);
  lua_newtable(L);
  PushValue(L, _args);
  lua_setfield(L, -2, "args");
  lua_pushstring(L, _activityName.c_str());
  lua_setfield(L, -2, "activity_name");
  PushValue(L, _thinkOutput);
  lua_setfield(L, -2, "think_output");
  const luabind::object data(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  host->TriggerOn(sender, std::string("brindlemoor:ai:activity:") + phase, data);
}

void ExecutionFrame::SetEventableActivities(lua_State* L, const luabind::object& activities) {
  if (!IsLuaTable(activities)) {
    RaiseLuaError(L, "set_eventable_activities expects a table of activity names");
  }
  std::vector<core::StaticString> names;
  for (luabind::iterator it(activities), end; it != end; ++it) {
    if (luabind::type(*it) != LUA_TSTRING) {
      RaiseLuaError(L, "set_eventable_activities expects a table of activity names");
    }
    names.emplace_back(luabind::object_cast<std::string>(*it));
  }
  eventableActivities = std::move(names);
}

#undef FLOG

}  // namespace veldrin::lua::ai
