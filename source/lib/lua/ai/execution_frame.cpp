/*
 * Drives one AI frame through its states. Events enter through Dispatch, which picks a handler by
 * event and current state; SetState then stores the new state, matches the entity watch to it,
 * resumes waiters and reports readiness. The frame holds two pictures of its entity: the upstream
 * one it was given and a speculative one that follows the active unit. While it plans, a change of
 * the live entity replaces both and is passed to the units. Destroying clears the units, enters
 * DEAD and then lets go of everything held, in that order.
 */
#include "lib/lua/ai/execution_frame.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <stdexcept>
#include <utility>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "lib/lua/ai/action_index.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/entity_watch.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_keys.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/entity.h"

namespace veldrin::lua::ai {

// These texts travel inside Lua error messages and are found there by search, so none may be part
// of another: ":unwind_next_frame:" does not occur in ":unwind_next_frame_2:".
const char* const kExamineMarker = ":unwind_next_frame_2:veldrin_policy_rethrow";
const char* const kPassThroughMarker = ":unwind_next_frame:veldrin_policy_rethrow";
const char* const kAbortedMarker = ":aborted_frame:veldrin_policy_rethrow";

namespace {

constexpr char kCheckFile[] = "source/lib/lua/ai/execution_frame";
const char* const kUnwindKey = "brindlemoor:unwind_to_frame";
// Its address keys the registry slot naming the control error the engine
// raised last: no text to intern on every mark and look.
const char kControlErrorKey = 0;
// The constants PushMark keeps by address. A marker missing from this list would still be
// recognised, but each mark would then make a Lua string.
const char* const kMarkers[] = {kExamineMarker, kPassThroughMarker, kAbortedMarker};

// By event, as the bad-transition error names it.
constexpr const char* kEventNames[] = {
    "start",      "stop",          "destroy",    "start_thinking", "stop_thinking",
    "add_action", "remove_action", "unit_ready", "unit_not_ready", "unit_halted",
};

uint32_t frameCount = 0;
// -1 means not read yet, 0 off and 1 on. The first frame made reads it, and it is kept until
// ForgetSlowStartSetting.
int slowStartSetting = -1;
std::vector<core::StaticString> slowStartActivities;

void ReadSlowStartActivities(lua_State* L) {
  slowStartActivities.clear();
  // Gathered apart from the live list, so a table with one bad value does not leave half its
  // activities slow.
  std::vector<core::StaticString> read;
  bool wellFormed = false;
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "brindlemoor");
  for (const char* step : {"constants", "ai", "SLOW_START_ACTIVITIES"}) {
    if (lua_type(L, -1) != LUA_TTABLE) break;
    lua_getfield(L, -1, step);
  }
  // A full walk leaves four values above top: brindlemoor, constants, ai and the list. When
  // constants is missing the walk breaks with two, and this test fails.
  if (lua_gettop(L) == top + 4 && lua_type(L, -1) == LUA_TTABLE) {
    wellFormed = true;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      if (lua_type(L, -1) == LUA_TSTRING) {
        read.emplace_back(lua_tostring(L, -1));
      } else {
        wellFormed = false;
      }
      lua_pop(L, 1);
    }
  }
  // Drops whatever the walk left, however far it got.
  lua_settop(L, top);
  if (!wellFormed) {
    LOG(ai.execution_frame, 1) << "brindlemoor.constants.ai.SLOW_START_ACTIVITIES is missing or "
                                  "holds a value that is no string; no activity starts slowly";
    return;
  }
  slowStartActivities = std::move(read);
}

}  // namespace

namespace {

void PushControlErrorKey(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kControlErrorKey));
}

// A marker is kept as the address of its constant, so reading the mark
// copies and interns nothing; any other text as a Lua string.
void PushMark(lua_State* L, const char* marker) {
  if (!marker) {
    lua_pushnil(L);
    return;
  }
  // The address is tried first because it is cheap; the text comparison catches an equal marker
  // held at another address.
  for (const char* const known : kMarkers) {
    if (marker == known || std::strcmp(marker, known) == 0) {
      lua_pushlightuserdata(L, const_cast<char*>(known));
      return;
    }
  }
  lua_pushstring(L, marker);
}

}  // namespace

// A null marker stores nil, which empties the slot.
void MarkControlError(lua_State* L, const char* marker) {
  PushControlErrorKey(L);
  PushMark(L, marker);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

const char* GetMarkedControlError(lua_State* L) {
  PushControlErrorKey(L);
  lua_rawget(L, LUA_REGISTRYINDEX);
  // Light userdata is the address of a known marker and a string is any other text. For an empty
  // slot lua_tostring gives null, which becomes "" below, so callers can compare without a null
  // test.
  const char* const marked = lua_type(L, -1) == LUA_TLIGHTUSERDATA
                                 ? static_cast<const char*>(lua_touserdata(L, -1))
                                 : lua_tostring(L, -1);
  // A text stays alive in the registry until the next mark.
  lua_pop(L, 1);
  return marked ? marked : "";
}

void RaiseControlError(lua_State* L, const char* marker) {
  // The mark has to be in place before the raise, since nothing after lua_error runs and
  // IsControlError looks for it once the error is caught.
  MarkControlError(L, marker);
  // Raised from here: a temporary text would cost the unwind a stop.
  lua_pushstring(L, marker);
  lua_error(L);
  throw std::logic_error("lua_error returned");  // never reached
}

// With the mark set, the marker counts anywhere in the message, so text added after it, such as a
// traceback, does no harm. Without the mark the message has to end in the marker, which keeps a
// script error that merely quotes it from passing. The mark is cleared when it has served, so it
// matches one error only.
bool IsControlError(lua_State* L, const std::string& message, const char* marker) {
  const bool ours = std::strcmp(GetMarkedControlError(L), marker) == 0;
  if (ours && message.find(marker) != std::string::npos) {
    MarkControlError(L, nullptr);
    return true;
  }
  const size_t length = std::char_traits<char>::length(marker);
  // The size test comes first: the sizes are unsigned, and for a message shorter than the marker
  // the subtraction would wrap round.
  return message.size() >= length && message.compare(message.size() - length, length, marker) == 0;
}

// Uses `this` and _entity, so it fits only inside the frame's members. Callbacks that reach the
// frame through another pointer write the log line out in full.
#define FLOG(L, lvl) \
  VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, _entity, lvl) << Prefix { this, L }

std::ostream& operator<<(std::ostream& out, const ExecutionFrame::Prefix& prefix) {
  out << prefix.frame->_entity << " [";
  if (log::categories.ai.execution_frame.level >= 9) {
    out << "L:" << static_cast<const void*>(prefix.L) << prefix.frame->_debugName << " ";
  }
  return out << prefix.frame->_activityName.c_str() << "] ";
}

std::ostream& operator<<(std::ostream& out, const ExecutionFrame::ThreadDiagnostics& diagnostics) {
  const ExecutionFrame& frame = *diagnostics.frame;
  lua_State* L = diagnostics.L;
  out << " threadL:" << static_cast<const void*>(frame._thread.interpreter());
  // Lua runs in here. An exception becomes part of the text, so the diagnostics do not break off
  // the state change they describe.
  try {
    out << " threadRunning:"
        << (IsLuaTable(frame._thread) && ThreadIsRunning(frame._thread, L) ? "true" : "false");
    out << " aiThread:"
        << (IsLuaTable(frame._thread) ? LuaValueToString(GetThreadCoroutine(frame._thread))
                                      : LuaValueToString(luabind::object()));
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "running");
    lua_remove(L, -2);
    ProtectedCall(L, 0, 1);
    luabind::object running(luabind::from_stack(L, -1));
    lua_pop(L, 1);
    out << " coroutine.running():" << LuaValueToString(running);
    out << " scriptHostCb:"
        << static_cast<const void*>(ScriptHost::GetScriptHost(L)->GetCallbackThread());
  } catch (const std::exception& error) {
    out << " <error: " << LogSafe(error.what()) << ">";
  }
  return out;
}

// Members are initialised in the order of their declaration, and _debugName is built from _id, so
// _id has to be declared ahead of it.
ExecutionFrame::ExecutionFrame(lua_State* L, const luabind::object& thread,
                               const luabind::object& parentNode,
                               const std::shared_ptr<ExecutionFrameStack>& runStack,
                               std::weak_ptr<om::Entity> entity,
                               std::shared_ptr<ActionIndex> actionIndex,
                               const std::string& activity, const std::string& debugText)
    : _id(static_cast<uint32_t>(NextObjectId())),
      _entity(std::move(entity)),
      _parentNode(parentNode),
      _debugName(debugText + " f:" + std::to_string(_id)),
      _activityName(activity),
      _thread(thread),
      _actionIndex(std::move(actionIndex)),
      _state(STOPPED),
      _waitingForState(INVALID),
      _runStack(runStack),
      _keys(LuaKeys::For(L)) {
  // For a gone entity, or one without the component, _aiComponent stays unset and ReleaseResources
  // has nothing to unregister from.
  if (const std::shared_ptr<om::Entity> alive = _entity.lock()) {
    if (const std::shared_ptr<om::DataStore> component = alive->GetLuaComponent("brindlemoor:ai")) {
      _aiComponent = component->GetController();
    }
  }
  // Read by the first frame made and shared by those after it. The activity list is fetched only
  // when the setting is on, and a frame looks up its own activity once, here.
  if (slowStartSetting < 0) {
    slowStartSetting =
        core::Config::GetInstance().Get<bool>("mods.brindlemoor.enable_ai_slow_start", false) ? 1
                                                                                              : 0;
    FLOG(L, 0) << "ai slow start is " << slowStartSetting;
    if (slowStartSetting == 1) ReadSlowStartActivities(L);
  }
  if (slowStartSetting == 1) {
    _slowStart = std::find(slowStartActivities.begin(), slowStartActivities.end(), _activityName) !=
                 slowStartActivities.end();
  }
  FLOG(L, 7) << "creating execution frame [" << _debugName << "]";
  ++frameCount;
  LOG(ai.execution_frame, 7) << "num execution frames : " << frameCount;
}

ExecutionFrame::~ExecutionFrame() {
  // The log prefix does no more with the Lua state than print its address, so null will do.
  lua_State* const L = nullptr;
  FLOG(L, 7) << "destroying frame " << _id << "[" << _debugName << "]";
  --frameCount;
  LOG(ai.execution_frame, 7) << "num execution frames : " << frameCount;
}

uint32_t ExecutionFrame::GetFrameCount() { return frameCount; }

// The next frame made reads the setting and the list anew. Frames that exist keep the _slowStart
// they worked out when they were made.
void ExecutionFrame::ForgetSlowStartSetting() {
  slowStartSetting = -1;
  slowStartActivities.clear();
}

std::string ExecutionFrame::GetStateName() const { return GetAiStateName(_state); }

std::string ExecutionFrame::GetFriendlyName() const {
  return std::string("frame: ") + _activityName.c_str();
}

// Answers the cost SetActiveUnit stored along with the unit and does not ask the unit again.
double ExecutionFrame::GetCost() const { return _activeUnit ? _activeUnitCost : 0.0; }

int32_t ExecutionFrame::GetActiveUnitPriority(lua_State* L) const {
  return _activeUnit ? _activeUnit->GetActionPriority(L) : 0;
}

void ExecutionFrame::SetLastAbortReason(const std::string& reason) {
  _lastAbortReason = reason;
  // The reason is also passed to the bottom frame of the run stack. A frame without a parent node
  // keeps it to itself, and the test against `this` below ends the recursion once the bottom frame
  // is reached.
  if (!_parentNode || !_parentNode.is_valid()) return;
  const std::shared_ptr<ExecutionFrameStack> stack = _runStack.lock();
  if (!stack || stack->frames.empty()) return;
  const std::shared_ptr<ExecutionFrame>& bottom = stack->frames.front();
  if (bottom && bottom.get() != this) bottom->SetLastAbortReason(reason);
}

void ExecutionFrame::AppendActiveActivities(lua_State* L, const luabind::object& activities) {
  // The table serves as a set keyed by activity name, so an activity met twice is entered once.
  // Only the active unit is asked for more; the frame's other units add nothing.
  activities[_activityName.c_str()] = true;
  if (_activeUnit) _activeUnit->AppendActiveActivities(L, activities);
}

void ExecutionFrame::AddUnit(core::StaticString key, const std::shared_ptr<ExecutionUnit>& unit,
                             bool filter) {
  (filter ? _filters : _units)[key] = unit;
  // UnitsById lists _units alone, so a new filter leaves its cached list right.
  if (!filter) UnitsChanged();
}

void ExecutionFrame::SetState(lua_State* L, int32_t state) {
  ASSERT_AT(L, kCheckFile, __LINE__);
  FLOG(L, 9) << "(LTS) in set state" << ThreadDiagnostics{this, L};
  FLOG(L, 7) << "state change " << GetAiStateName(_state) << " -> " << GetAiStateName(state)
             << " (waiting until?: " << GetAiStateName(_waitingForState) << ")";
  // A dead frame stays dead: an action's call may have destroyed it
  // beneath the step that goes on to its next state.
  if (_state == DEAD && state != DEAD) return;
  // Stored before anything reacts: the entity watch, the debug data and the resumed waiters all go
  // by the new value.
  _state = state;
  UpdateEntityWatch(L);
  WriteDebugInfo(
      L, [this](lua_State*, luabind::object& data) { data["state"] = GetAiStateName(_state); });
  // Waiters must not be resumed while the frame's thread is unwinding to a frame, so a state
  // change in the middle of an unwind fails here.
  AI_CHECK(L, !GetUnwindToFrame(L));
  ResumeWaiters(L);
  if (state != READY) return;
  if (!_thinkProgressCb) {
    FLOG(L, 9) << "no think progress callback in ready state!";
    return;
  }
  FLOG(L, 9) << "calling think progress callback on transition into ready state";
  AI_CHECK(L, _activeUnit);
  // The output has to be true in Lua's sense: nil and false are refused, while 0 or an empty table
  // passes.
  AI_CHECK(L, _thinkOutput.is_valid() && luabind::type(_thinkOutput) != LUA_TNIL &&
                  !(luabind::type(_thinkOutput) == LUA_TBOOLEAN &&
                    !luabind::object_cast<bool>(_thinkOutput)));
  // A copy: the callback may replace itself.
  const ThinkProgressCb callback = _thinkProgressCb;
  callback(L, "ready", _thinkOutput);
}

void ExecutionFrame::SetThinkProgressCallback(lua_State* L, const ThinkProgressCallback& callback) {
  FLOG(L, 9) << "registering think progress callback (state: " << GetAiStateName(_state) << ")";
  if (!callback) {
    _thinkProgressCb = nullptr;
    FLOG(L, 7) << "clearing think progress callback";
    return;
  }
  FLOG(L, 9) << "(LTS) top of set think progress fn" << ThreadDiagnostics{this, L};
  // Remembers the thread that registers. The callback below runs directly when that thread is the
  // running one or there is none, and is posted to it otherwise.
  const luabind::object home = lua::ai::GetCurrentThread(L);
  // A plain pointer, because the closure is stored in the frame: a shared pointer would make the
  // frame hold itself and it would not be freed.
  ExecutionFrame* const frame = this;
  _thinkProgressCb = [callback, home, frame](lua_State* CL, const char* kind,
                                             luabind::object output) {
    // The frame is held for the call: the callback may destroy it.
    const std::shared_ptr<ExecutionFrame> self = frame->shared_from_this();
    VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, self->_entity, 9)
        << Prefix{frame, CL} << "(LTS) in this progress closure" << ThreadDiagnostics{frame, CL};
    if (!IsLuaTable(home) || ThreadIsRunning(home, CL)) {
      VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, self->_entity, 8)
          << Prefix{frame, CL} << "calling think progress (" << kind
          << ") notification without thunk";
      callback(CL, self, kind, output);
      return;
    }
    VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, self->_entity, 8)
        << Prefix{frame, CL} << "ai thread is not running trying to deliver think progress ("
        << kind << ") notification.  thunking.";
    // Copied, since `kind` is a bare pointer and the interrupt may run after the caller's text is
    // gone.
    const std::string event = kind;
    const std::weak_ptr<ExecutionFrame> weak = self;
    InterruptThread(home, CL, [callback, weak, event, output](lua_State* TL) {
      // Posted: a frame gone by the time the thread runs it hears nothing.
      const std::shared_ptr<ExecutionFrame> target = weak.lock();
      if (!target) return;
      VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, target->_entity, 9)
          << Prefix{target.get(), TL} << "(LTS) in thread interrupt for SetThinkProgress"
          << ThreadDiagnostics{target.get(), TL};
      AI_CHECK(TL, callback);
      VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, target->_entity, 8)
          << Prefix{target.get(), TL} << "calling think progress (" << event
          << ") notification with thunk";
      callback(TL, target, event.c_str(), output);
    });
  };
}

void ExecutionFrame::SetThinkProgressCb(lua_State* L, const luabind::object& function) {
  // A value that is no function is ignored and leaves the present callback in place, so passing
  // nil does not clear it.
  if (!function.is_valid() || luabind::type(function) != LUA_TFUNCTION) return;
  SetThinkProgressCallback(
      L, [function](lua_State* CL, const std::shared_ptr<ExecutionFrame>& frame, const char* kind,
                    luabind::object output) {
        // Three arguments for the Lua function: the frame, the kind such as "ready", and the
        // output.
        PushValue(CL, function);
        luabind::object(CL, frame).push(CL);
        lua_pushstring(CL, kind);
        PushValue(CL, output);
        UnprotectedCall(CL, 3, 0);
      });
}

void ExecutionFrame::DeliverThinkProgress(lua_State* L, const char* kind,
                                          const luabind::object& output) {
  if (!_thinkProgressCb) return;
  // Copied for the same reason as in SetState: clearing the member during the call would destroy
  // the closure that is running.
  const ThinkProgressCb callback = _thinkProgressCb;
  callback(L, kind, output);
}

void ExecutionFrame::OnBadTransition(lua_State* L, const char* event) {
  ClassicStream text;
  text << _entity << " (" << _activityName.c_str() << ") bad frame transition to \"" << event
       << "\" from \"" << GetAiStateName(_state) << "\"";
  FLOG(L, 5) << text.str();
  RaiseLuaError(L, text.str());
}

void ExecutionFrame::Dispatch(lua_State* L, Event event, const EventArgs& args) {
  const Handler handler = FindHandler(event, _state);
  // The call below must not see a null handler, so OnBadTransition has to leave by raising its
  // error.
  if (!handler) OnBadTransition(L, kEventNames[static_cast<int>(event)]);
  (this->*handler)(L, args);
}

// Stands for events that may arrive when they no longer matter, such as a stop for a frame already
// STOPPED. A pair without a handler is an error instead, so a harmless one has to be listed with
// this.
void ExecutionFrame::Ignore(lua_State*, const EventArgs&) {}

ExecutionFrame::Handler ExecutionFrame::FindHandler(Event event, int32_t state) {
  using E = Event;
  using F = ExecutionFrame;
  // Every pair not named here is a bad transition.
  static constexpr Transition kTransitions[] = {
      {E::kStart, THINKING, &F::StartFromThinking},
      {E::kStart, READY, &F::StartFromReady},

      {E::kStop, THINKING, &F::StopFromThinking},
      {E::kStop, READY, &F::StopFromStarted},
      {E::kStop, STARTING, &F::StopFromStarted},
      {E::kStop, STARTED, &F::StopFromStarted},
      {E::kStop, RUNNING, &F::StopFromRunning},
      {E::kStop, FINISHED, &F::StopFromFinished},
      {E::kStop, STOPPED, &F::Ignore},
      {E::kStop, DEAD, &F::Ignore},

      {E::kDestroy, STARTING_THINKING, &F::DestroyFromStarting},
      {E::kDestroy, THINKING, &F::DestroyFromStarting},
      {E::kDestroy, READY, &F::DestroyFromStarting},
      {E::kDestroy, STARTING, &F::DestroyFromStarting},
      {E::kDestroy, STARTED, &F::DestroyFromStarting},
      {E::kDestroy, RUNNING, &F::DestroyFromRunning},
      {E::kDestroy, FINISHED, &F::DestroyFromStopped},
      {E::kDestroy, STOPPED, &F::DestroyFromStopped},
      {E::kDestroy, DEAD, &F::Ignore},

      {E::kStartThinking, STOPPED, &F::StartThinkingFromStopped},

      {E::kStopThinking, STARTING_THINKING, &F::StopThinkingFromThinking},
      {E::kStopThinking, THINKING, &F::StopThinkingFromThinking},
      {E::kStopThinking, READY, &F::StopThinkingFromReady},
      {E::kStopThinking, STARTING, &F::StopThinkingFromStarted},
      {E::kStopThinking, STARTED, &F::StopThinkingFromStarted},
      {E::kStopThinking, STOPPING, &F::Ignore},
      {E::kStopThinking, STOPPED, &F::Ignore},
      {E::kStopThinking, DEAD, &F::Ignore},

      {E::kAddAction, THINKING, &F::AddActionFromThinking},
      {E::kAddAction, READY, &F::AddActionFromReady},
      {E::kAddAction, STARTED, &F::AddActionFromRunning},
      {E::kAddAction, RUNNING, &F::AddActionFromRunning},
      {E::kAddAction, FINISHED, &F::AddActionFromStopped},
      {E::kAddAction, STOPPED, &F::AddActionFromStopped},
      {E::kAddAction, SWITCHING, &F::AddActionFromStopped},

      {E::kRemoveAction, THINKING, &F::RemoveActionFromStopped},
      {E::kRemoveAction, READY, &F::RemoveActionFromReady},
      {E::kRemoveAction, STARTING, &F::RemoveActionFromRunning},
      {E::kRemoveAction, STARTED, &F::RemoveActionFromRunning},
      {E::kRemoveAction, RUNNING, &F::RemoveActionFromRunning},
      {E::kRemoveAction, FINISHED, &F::RemoveActionFromStopped},
      {E::kRemoveAction, STOPPING, &F::RemoveActionFromStopped},
      {E::kRemoveAction, STOPPED, &F::RemoveActionFromStopped},
      {E::kRemoveAction, SWITCHING, &F::RemoveActionFromRunning},

      {E::kUnitReady, STARTING_THINKING, &F::UnitReadyFromStartingThinking},
      {E::kUnitReady, THINKING, &F::UnitReadyFromThinking},
      {E::kUnitReady, READY, &F::UnitReadyFromReady},
      {E::kUnitReady, STARTED, &F::UnitReadyFromStarted},
      {E::kUnitReady, RUNNING, &F::UnitReadyFromRunning},
      {E::kUnitReady, FINISHED, &F::Ignore},
      {E::kUnitReady, STOPPED, &F::Ignore},
      {E::kUnitReady, SWITCHING, &F::Ignore},
      {E::kUnitReady, DEAD, &F::UnitReadyFromDead},

      {E::kUnitNotReady, THINKING, &F::UnitNotReadyFromThinking},
      {E::kUnitNotReady, READY, &F::UnitNotReadyFromReady},
      {E::kUnitNotReady, RUNNING, &F::UnitNotReadyFromRunning},
      {E::kUnitNotReady, FINISHED, &F::Ignore},
      {E::kUnitNotReady, STOPPED, &F::Ignore},
      {E::kUnitNotReady, DEAD, &F::Ignore},

      {E::kUnitHalted, STARTING_THINKING, &F::UnitHaltedFromStartingThinking},
      {E::kUnitHalted, THINKING, &F::UnitHaltedFromThinking},
  };
  // The table laid out by event and state, so a dispatch is one look-up.
  struct Grid {
    // Cells start null, and a cell left null is what Dispatch takes for a bad transition.
    Handler cells[kEventCount][kAiStateCount] = {};
  };
  static constexpr Grid kGrid = [] {
    Grid grid;
    for (const Transition& transition : kTransitions) {
      // A second row for the same event and state would replace the first without a word, so a
      // pair may be listed only once.
      grid.cells[static_cast<int>(transition.event)][transition.state] = transition.handler;
    }
    return grid;
  }();
  // The names are looked up by the event's number and must follow the order of the enum. This
  // check finds a missing name but not two that are swapped.
  static_assert(sizeof kEventNames / sizeof kEventNames[0] == kEventCount);
  // A number that is no state gives null, and so the bad-transition error, rather than a read
  // outside the array.
  if (state < 0 || state >= kAiStateCount) return nullptr;
  // For example, kStop in STOPPED finds Ignore, while kStart in RUNNING has no row and finds null.
  return kGrid.cells[static_cast<int>(event)][state];
}

void ExecutionFrame::DispatchDestroy(lua_State* L) {
  FLOG(L, 8) << "Destroy (state:" << GetAiStateName(_state) << ")";
  Dispatch(L, Event::kDestroy, {});
}

void ExecutionFrame::DestroyFromStarting(lua_State* L, const EventArgs&) {
  FLOG(L, 7) << "DestroyFromStarting (state:" << GetAiStateName(_state) << ")";
  // Each call apart, as the stops do: a raising action still leaves the
  // other units, and this frame, destroyed.
  // The frame ends dead also when a control error leaves a unit's call.
  CallThenSettle(
      [&] {
        for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
          // The active unit is stopped first; then it is treated like the others, which end their
          // thinking before they are destroyed.
          if (unit == _activeUnit) CleanUpUnit(L, unit, &ExecutionUnit::Stop);
          CleanUpUnit(L, unit, &ExecutionUnit::StopThinking);
          CleanUpUnit(L, unit, &ExecutionUnit::Destroy);
        }
      },
      [&] { EndDestroy(L); });
}

void ExecutionFrame::DestroyFromRunning(lua_State* L, const EventArgs&) {
  // Asked from another AI's thread (a walker killed by another walker's
  // action) while the run is parked: the destroy is done on the run's own
  // thread, which then unwinds the run.
  if (!IsOnRunThread(L) && IsLuaTable(_thread) && GetThreadStatus(_thread, L) == "suspended") {
    DestroyOnRunThread(L);
    return;
  }
  // A run thread that a raise ended left the frame running with nothing
  // parked: there is no run to unwind, and the destroy is done here.
  AI_CHECK(L, IsOnRunThread(L) || !IsLuaTable(_thread) || GetThreadStatus(_thread, L) == "dead");
  CallThenSettle([&] { DestroyUnits(L); }, [&] { EndDestroy(L); });
}

void ExecutionFrame::DestroyOnRunThread(lua_State* L) {
  FLOG(L, 7) << "destroy from another thread: destroying on the run's thread";
  // Weak, because the interrupt may run later: by then the frame may be gone or destroyed by
  // another caller, and either way nothing is left to do.
  const std::weak_ptr<ExecutionFrame> weak = weak_from_this();
  InterruptThread(_thread, L, [weak](lua_State* T) {
    const std::shared_ptr<ExecutionFrame> frame = weak.lock();
    if (!frame || frame->_state == DEAD) return;
    frame->Destroy(T);
    // The run beneath the park point holds the frames it ran: an abort
    // takes them off the thread, as after any destroy of a parked run.
    const std::shared_ptr<ExecutionFrameStack> stack = frame->_runStack.lock();
    // A frame that is not on its run stack has no run of its own to unwind, so the thread goes on
    // from where it was parked.
    if (!stack ||
        std::find(stack->frames.begin(), stack->frames.end(), frame) == stack->frames.end()) {
      return;
    }
    // Switched off just ahead of a raise that is intended.
    SetDebuggerBreakOnError(T, false);
    RaiseControlError(T, kAbortedMarker);
  });
}

void ExecutionFrame::DestroyFromStopped(lua_State* L, const EventArgs&) {
  FLOG(L, 7) << "DestroyFromStopped (state:" << GetAiStateName(_state) << ")";
  // In FINISHED and STOPPED no unit may be active, so the units are destroyed without a stop.
  AI_CHECK(L, !_activeUnit);
  CallThenSettle([&] { DestroyUnits(L); }, [&] { EndDestroy(L); });
}

ExecutionFrame::UnitList ExecutionFrame::UnitsById() const {
  // Built on first use and sorted by unit id, so a walk takes the units in the same order however
  // the map keeps them.
  if (!_unitsById) {
    auto units = std::make_shared<UnitList::Vector>();
    units->reserve(_units.size());
    for (const auto& entry : _units) units->push_back(entry.second);
    std::sort(units->begin(), units->end(),
              [](const auto& a, const auto& b) { return a->GetId() < b->GetId(); });
    _unitsById = std::move(units);
  }
  // The list shares ownership of the vector. A loop over it can go on when a unit's call adds or
  // removes units and the cache is dropped, because a later call builds a new vector and leaves
  // this one alone.
  return UnitList(_unitsById);
}

void ExecutionFrame::DestroyUnits(lua_State* L) {
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
    CleanUpUnit(L, unit, &ExecutionUnit::Destroy);
  }
}

void ExecutionFrame::EndDestroy(lua_State* L) {
  // The units go before the state becomes DEAD, so a waiter resumed by SetState finds none left in
  // the frame.
  _filters.clear();
  _units.clear();
  UnitsChanged();
  // The threads that waited for dead run here; the frame lets go of what it
  // holds whatever they do.
  CallThenSettle([&] { SetState(L, DEAD); }, [&] { ReleaseResources(); });
}

void ExecutionFrame::ReleaseResources() {
  // The frame may go with its last reference during the calls below.
  const std::shared_ptr<ExecutionFrame> hold = weak_from_this().lock();
  // Taken out before ReleaseMembers clears the member, and only if it is neither nil nor false, as
  // the method lookup below needs a real component.
  luabind::object component;
  if (_aiComponent.is_valid() && luabind::type(_aiComponent) != LUA_TNIL &&
      !(luabind::type(_aiComponent) == LUA_TBOOLEAN && !luabind::object_cast<bool>(_aiComponent))) {
    component = _aiComponent;
  }
  // Released before the component hears of it: its error leaves nothing held.
  ReleaseMembers();
  if (!component.is_valid()) return;
  // No Lua state is passed in, so the component's own is used.
  lua_State* L = component.interpreter();
  PushValue(L, component);
  lua_getfield(L, -1, "_unregister_execution_frame");
  lua_insert(L, -2);
  lua_pushstring(L, _activityName.c_str());
  // When no shared pointer owns the frame any more, as during its destruction, the component gets
  // nil in its place.
  if (hold) {
    luabind::object(L, hold).push(L);
  } else {
    lua_pushnil(L);
  }
  // The three arguments are the component as self, the activity name and the frame or nil.
  lua::ai::ProtectedCall(L, 3, 0);
}

// A luabind object keeps its value in the registry, out of the collector's reach. A Lua value that
// in turn holds this frame would keep both alive, so the frame has to let go of its side when it
// dies.
void ExecutionFrame::ReleaseMembers() {
  _aiComponent = luabind::object();
  _thread = luabind::object();
  _parentNode = luabind::object();
  _args = luabind::object();
  _thinkOutput = luabind::object();
  _thinkProgressCb = nullptr;
  _actionIndex.reset();
  _previousActiveUnit.reset();
  _activeUnit.reset();
  _nextActiveUnit.reset();
  _upstreamState.reset();
  _speculativeState.reset();
  _entityWatch.reset();
  _debugInfo.reset();
  _units.clear();
  UnitsChanged();
  _filters.clear();
  CancelSlowStart();
  _unitThinkOutputs.clear();
}

void ExecutionFrame::ChangeEntityState(lua_State* L, const std::shared_ptr<EntityState>& state,
                                       const char* reason) {
  FLOG(L, 9) << "enter _change_entity_state (reason:" << LogSafe(reason)
             << " , state:" << GetAiStateName(_state) << ")";
  // Comes before the units are told, because each clone made below is taken from the new
  // _upstreamState.
  SetUpstreamState(L, state);
  // Every unit thinks on the new state, also after one whose action raised.
  EachUnitApart(L, [&](const std::shared_ptr<ExecutionUnit>& unit) {
    // A null source makes CloneEntityState copy the upstream state. Each unit gets a clone of its
    // own, so what one writes while it thinks does not show in another's.
    unit->ChangeEntityState(L, CloneEntityState(L, nullptr), reason);
  });
  FLOG(L, 9) << "exit _change_entity_state (reason:" << LogSafe(reason)
             << " , state:" << GetAiStateName(_state) << ")";
  DumpEntityStates(L, state, "changed state");
}

void ExecutionFrame::SetUpstreamState(lua_State* L, const std::shared_ptr<EntityState>& state) {
  // The upstream state is a private copy, while the caller's object itself becomes the speculative
  // state. What SetActiveUnit and ResetSpeculationState later write into it therefore shows to
  // whoever passed it in.
  _upstreamState = CloneEntityState(L, state);
  _speculativeState = state;
  DumpEntityStates(L, state, "new upstream state!");
}

std::shared_ptr<EntityState> ExecutionFrame::CloneEntityState(
    lua_State* L, const std::shared_ptr<EntityState>& source) {
  auto clone = std::make_shared<EntityState>(_entity);
  // Without a source the upstream state is copied. Without either, the clone stays fresh and reads
  // through to the world.
  const std::shared_ptr<EntityState>& from = source ? source : _upstreamState;
  FLOG(L, 9) << "cloning entity state (" << static_cast<const void*>(from.get()) << ")";
  if (from) clone->CopyFrom(L, *from);
  return clone;
}

void ExecutionFrame::ResetSpeculationState(lua_State* L) {
  AI_CHECK(L, _speculativeState);
  AI_CHECK(L, _upstreamState);
  FLOG(L, 7) << "ResetSpeculationState";
  DumpEntityStates(L);
  // Copied into the existing object and not replaced by a new one, so others that share the
  // speculative state see it go back as well.
  _speculativeState->CopyFrom(L, *_upstreamState);
}

void ExecutionFrame::SetActiveUnit(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit,
                                   const luabind::object& thinkOutput) {
  FLOG(L, 8) << "replacing active unit \""
             << (_activeUnit ? _activeUnit->GetLogPrefix() : std::string("none")) << "\" with \""
             << (unit ? unit->GetLogPrefix() : std::string("none")) << "\"";
  _activeUnit = unit;
  _activeUnitCost = unit ? unit->GetCost() : 0.0;
  _thinkOutput = thinkOutput;
  // Until an upstream state has been set there is no speculative state to bring into line.
  if (!_speculativeState) return;
  // The speculative state follows the choice: it shows the active unit's state, or the upstream
  // one when the unit was taken away.
  const std::shared_ptr<EntityState> source =
      _activeUnit ? _activeUnit->get_current_entity_state(L) : _upstreamState;
  if (_activeUnit) {
    FLOG(L, 9) << "copying unit state " << static_cast<const void*>(source.get())
               << " to speculation state " << static_cast<const void*>(_speculativeState.get());
  } else {
    FLOG(L, 9) << "copying upstream state " << static_cast<const void*>(source.get())
               << " to speculation state " << static_cast<const void*>(_speculativeState.get());
  }
  AI_CHECK(L, source);
  _speculativeState->CopyFrom(L, *source);
  DumpEntityStates(L, source, "new spec state!");
}

bool ExecutionFrame::IsEntityStateStale() {
  lua_State* L = _aiComponent.interpreter();
  // An unset component has no interpreter to ask, and the answer is then "not stale".
  if (!L) return false;
  PushValue(L, _aiComponent);
  lua_getfield(L, -1, "get_entity_state_is_stale");
  lua_insert(L, -2);
  UnprotectedCall(L, 1, 1);
  const bool stale = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return stale;
}

std::shared_ptr<EntityState> ExecutionFrame::CaptureEntityState(lua_State* L) {
  // Nothing is read from the world yet: a fresh state has no written values, so each is looked up
  // when it is asked for.
  auto state = std::make_shared<EntityState>(_entity);
  DumpEntityStates(L, state, "captured");
  return state;
}

void ExecutionFrame::UpdateEntityWatch(lua_State* L) {
  // Only a frame that plans watches: a running one moves its entity itself,
  // and the frames its actions think with keep watches of their own.
  const bool watched = _state == STARTING_THINKING || _state == THINKING || _state == READY;
  // Nothing to do while the watch already matches: going from THINKING to READY keeps the watch
  // and the position it recorded. A watch that could not be started leaves null here, so the next
  // planning state tries again.
  if (watched == static_cast<bool>(_entityWatch)) return;
  if (!watched) {
    _entityWatch.reset();
    return;
  }
  // Weak, since the frame owns the watch and the watch holds this closure; a shared pointer would
  // close the circle.
  const std::weak_ptr<ExecutionFrame> weak = weak_from_this();
  _entityWatch = EntityWatch::Start(L, _entity, [weak](lua_State* T, EntityChange change) {
    if (const std::shared_ptr<ExecutionFrame> frame = weak.lock()) {
      frame->PostEntityChange(T, change);
    }
  });
}

void ExecutionFrame::PostEntityChange(lua_State* L, EntityChange change) {
  const std::weak_ptr<ExecutionFrame> weak = weak_from_this();
  const auto react = [weak, change](lua_State* T) {
    const std::shared_ptr<ExecutionFrame> frame = weak.lock();
    // The frame may have moved on before its thread got to it.
    if (!frame || !frame->_entityWatch) return;
    if (change == EntityChange::kMoved) {
      frame->OnEntityMoved(T);
    } else {
      frame->OnCarryingChanged(T);
    }
  };
  // Reports arrive on the host's callback thread, so the reaction is posted to the frame's own. A
  // frame without a thread table reacts at once.
  if (IsLuaTable(_thread)) {
    InterruptThread(_thread, L, react);
  } else {
    react(L);
  }
}

void ExecutionFrame::OnEntityMoved(lua_State* L) {
  TakeFreshEntityState(L, "entity moved!  changing entity state... (state:", "entity moved");
}

void ExecutionFrame::OnCarryingChanged(lua_State* L) {
  TakeFreshEntityState(L,
                       "carrying changed!  changing entity state... (state:", "carrying changed");
}

void ExecutionFrame::TakeFreshEntityState(lua_State* L, const char* message, const char* reason) {
  // The units' actions run inside this call and may drop the last other reference to the frame.
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  FLOG(L, 7) << message << GetAiStateName(_state) << ")";
  // The frame's own reaction has no caller to hand an error to: raised on
  // the frame's thread, it would end whatever that thread was waiting in.
  CleanUp(L, [this, reason](lua_State* S) { ChangeEntityState(S, CaptureEntityState(S), reason); });
}

void ExecutionFrame::DumpEntityStates(lua_State* L) { DumpEntityStates(L, nullptr, nullptr); }

void ExecutionFrame::DumpEntityStates(lua_State* L, const std::shared_ptr<EntityState>& state,
                                      const char* message) {
  // Every printed value calls Lua: below 11 nothing at all is done.
  if (log::categories.ai.execution_frame.level < 11) return;
  if (message) {
    FLOG(L, 9) << std::right << std::setw(15) << message
               << LogSafe(EntityState::ToString(state.get(), L));
  }
  FLOG(L, 9) << std::right << std::setw(15) << "upstream "
             << LogSafe(EntityState::ToString(_upstreamState.get(), L));
  FLOG(L, 9) << std::right << std::setw(15) << "speculative "
             << LogSafe(EntityState::ToString(_speculativeState.get(), L));
}

// True when the frame's thread is the running one, but also when the caller is on no AI thread at
// all, or on one whose data marks it as an autotest thread. DestroyFromRunning then destroys on
// the spot instead of posting.
bool ExecutionFrame::IsOnRunThread(lua_State* L) {
  if (IsLuaTable(_thread) && ThreadIsRunning(_thread, L)) return true;
  const luabind::object current = lua::ai::GetCurrentThread(L);
  if (!IsLuaTable(current)) return true;
  const luabind::object marked = GetThreadData(current, L, "autotest_framework:is_autotest_thread");
  return marked.is_valid() && luabind::type(marked) != LUA_TNIL &&
         !(luabind::type(marked) == LUA_TBOOLEAN && !luabind::object_cast<bool>(marked));
}

std::shared_ptr<ExecutionFrame> ExecutionFrame::GetUnwindToFrame(lua_State* L) {
  // Looked at on the stack: asked on every state change, and nearly always
  // nil.
  const int type = PushTableThreadData(_thread, L, *_keys, LuaKey::kUnwindToFrame);
  // With LUA_TNONE nothing was pushed, so nothing may be popped; the paths below each pop the one
  // value.
  if (type == LUA_TNONE) return nullptr;
  // False counts as no target, just as nil does.
  if (type == LUA_TNIL || (type == LUA_TBOOLEAN && !lua_toboolean(L, -1))) {
    lua_pop(L, 1);
    return nullptr;
  }
  const luabind::object target(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return luabind::object_cast<std::shared_ptr<ExecutionFrame>>(target);
}

std::shared_ptr<ExecutionFrame> ExecutionFrame::GetFrameStackTop(lua_State* L) {
  const std::shared_ptr<ExecutionFrameStack> stack = _runStack.lock();
  AI_CHECK(L, stack);
  AI_CHECK(L, !stack->frames.empty());
  // The stack grows toward the back: front() is the bottom frame, as SetLastAbortReason uses it,
  // and back() the one entered last.
  return stack->frames.back();
}

void ExecutionFrame::SetDebuggerBreakOnError(lua_State* L, bool flag) {
  lua_getfield(L, LUA_GLOBALSINDEX, "decoda_break_on_error");
  // Does nothing unless a global function of that name is present.
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return;
  }
  lua_pushboolean(L, flag);
  UnprotectedCall(L, 1, 0);
}

void ExecutionFrame::WriteDebugInfo(
    lua_State* L, const std::function<void(lua_State*, luabind::object&)>& writer) {
  // The writer is not run without debug data, so callers can pass costly ones freely.
  if (!_debugInfo) return;
  luabind::object data = _debugInfo->GetData();
  writer(L, data);
  // Marked after the writer has run, so the mark covers what it wrote.
  _debugInfo->MarkDataChanged();
}

#undef FLOG

}  // namespace veldrin::lua::ai
