/*
 * Carries one AI action through its life as a state machine. A request from the owning frame or
 * from a script is looked up in a table by request and current state, and the handler found there
 * calls the action, checks flags such as _thinking, and moves _state. CreateAction has to follow
 * construction before the action is used, and Destroy ends in Cleanup, which lets go of the action
 * and the Lua values. Calls into the action can run scripts that end this very unit, so the
 * request methods hold a shared pointer to it and look at the state again after such calls.
 */
#include "lib/lua/ai/execution_unit.h"

#include <iomanip>
#include <utility>

#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/create_action.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/object_monitor.h"
#include "om/components/data_store.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

constexpr char kCheckFile[] = "source/lib/lua/ai/execution_unit";

// Raised by the constructor and lowered by the destructor, so a unit that is DEAD but still held
// by someone is counted too.
uint32_t unitCount = 0;

using H = UnitHandler;
constexpr H B = H::kBadTransition;
constexpr H N = H::kNothing;
constexpr H I = H::kIgnore;

// Indexed by the integer value of UnitRequest, as are the rows of kTable, so a new request needs
// its entry at the same position in both. The strings end up in log lines and in the error text of
// a bad transition.
constexpr const char* kRequestNames[kUnitRequestCount] = {
    "start",
    "run",
    "stop",
    "start_thinking",
    "stop_thinking",
    "ChangeEntityState",
    "destroy",
    "set_think_output",
    "clear_think_output",
};

// Per request, per state: starting_thinking, thinking, ready, starting,
// started, running, finished, stopping, stopped, dead, halted, switching,
// "* invalid *".
constexpr H kTable[kUnitRequestCount][kAiStateCount] = {
    // start
    {B, B, H::kStartFromReady, B, B, B, B, B, B, I, B, B, B},
    // run
    {B, B, H::kRunFromReady, B, H::kRunFromStarted, B, B, B, B, I, B, B, B},
    // stop
    {B, H::kStopFromThinking, H::kStopFromThinking, H::kStopFromStarting, H::kStopFromStarted,
     H::kStopFromRunning, H::kStopFromFinished, N, N, I, H::kStopFromThinking, B, B},
    // start_thinking
    {B, H::kStartThinkingFromThinking, H::kStartThinkingFromThinking, B, B, B, B, B,
     H::kStartThinkingFromStopped, H::kStartThinkingFromDead, B, B, B},
    // stop_thinking
    {B, H::kStopThinkingFromThinking, H::kStopThinkingFromThinking, H::kDoStopThinking,
     H::kDoStopThinking, B, B, H::kCheckNotThinking, H::kCheckNotThinking, I,
     H::kStopThinkingFromThinking, B, B},
    // ChangeEntityState
    {B, H::kRestartThinking, H::kRestartThinking, B, B, H::kChangeRunningEntityState, N, B, N, N, B,
     B, B},
    // destroy
    {B, H::kDestroyFromThinking, H::kDestroyFromThinking, H::kDestroyFromStarting, B,
     H::kDestroyFromRunning, H::kDestroyFromFinished, H::kDestroyFromStopping,
     H::kDestroyFromStopped, N, H::kDestroyFromThinking, B, B},
    // set_think_output
    {B, H::kSetThinkOutputFromThinking, H::kSetThinkOutputFromReady, B, B, B, B, B, B, I, B, B, B},
    // clear_think_output
    {B, H::kClearThinkOutputFromThinking, H::kClearThinkOutputFromReady, B, B, N, N, B, B, I, B, B,
     B},
};

// Follows Lua's own idea of truth: only nil and false fail, so 0 and an empty string pass. The
// validity test comes first because a default-made object belongs to no Lua state and has no type
// to ask for.
bool IsTrue(const luabind::object& value) {
  if (!value.is_valid()) return false;
  const int type = luabind::type(value);
  if (type == LUA_TNIL) return false;
  if (type == LUA_TBOOLEAN) return luabind::object_cast<bool>(value);
  return true;
}

// Pushes brindlemoor.ai, or raises the Lua error a script would get.
void PushAiLibrary(lua_State* L, const LuaKeys& keys) {
  keys.Push(L, LuaKey::kBrindlemoor);
  lua_gettable(L, LUA_GLOBALSINDEX);
  if (lua_type(L, -1) != LUA_TTABLE) RaiseLuaError(L, "brindlemoor is not a table");
  keys.Push(L, LuaKey::kAi);
  lua_gettable(L, -2);
  // Takes the outer table out from under the inner one, so the caller finds exactly one new value
  // on the stack.
  lua_remove(L, -2);
  if (lua_type(L, -1) != LUA_TTABLE) RaiseLuaError(L, "brindlemoor.ai is not a table");
}

}  // namespace

const char* GetUnitRequestName(UnitRequest request) {
  return kRequestNames[static_cast<int>(request)];
}

// Only picks a handler and runs nothing. The range test guards the array: start in state 2 (ready)
// gives kStartFromReady, while -1 or kAiStateCount gives kBadTransition instead of reading outside
// the table.
UnitHandler GetUnitHandler(UnitRequest request, int32_t state) {
  if (state < 0 || state >= kAiStateCount) return UnitHandler::kBadTransition;
  return kTable[static_cast<int>(request)][state];
}

// Uses this and _entity, so it works only inside the unit's own methods; it is undefined again at
// the end of the file.
#define ULOG(L, lvl) \
  VELDRIN_AI_LOG(ai.execution_unit, LogSlot::kUnit, _entity, lvl) << Prefix { this, L }

// ActionName asks the action itself for its name, so writing a log line calls into the action.
// Once Cleanup has released the action, the brackets hold no name. From level 9 on, the Lua
// state's address and the unit's name are added.
std::ostream& operator<<(std::ostream& out, const ExecutionUnit::Prefix& prefix) {
  out << prefix.unit->_entity << " [";
  if (log::categories.ai.execution_unit.level >= 9) {
    out << "L:" << static_cast<const void*>(prefix.L) << prefix.unit->_name << " ";
  }
  return out << prefix.unit->ActionName(prefix.L) << "] ";
}

// The name is built from _id, so _id must be declared ahead of _name in the class: frame name "f"
// and id 7 give "f u:7". The action is not made here because CreateAction needs shared_from_this,
// which does not work until a shared pointer owns the object.
ExecutionUnit::ExecutionUnit(lua_State* L, const std::shared_ptr<ExecutionFrame>& frame,
                             const luabind::object& thread, const std::string& frameName,
                             std::weak_ptr<om::Entity> entity, const luabind::object& actionObject)
    : _id(NextObjectId()),
      _frame(frame),
      _thread(thread),
      _name(frameName + " u:" + std::to_string(_id)),
      _entity(std::move(entity)),
      _state(INVALID),
      _actionObject(actionObject),
      _keys(LuaKeys::For(L)) {
  if (const std::shared_ptr<om::Entity> alive = _entity.lock()) {
    _entityId = alive->IsValid() ? static_cast<int32_t>(alive->GetObjectId()) : 0;
    if (const std::shared_ptr<om::DataStore> component = alive->GetLuaComponent("brindlemoor:ai")) {
      _aiComponent = component->GetController();
    }
  }
  ULOG(L, 7) << "creating execution unit";
  // Starting from INVALID lets this first change pass SetState's check that the new state differs
  // from the old one.
  SetState(L, STOPPED);
  ++unitCount;
  LOG(ai.execution_unit, 7) << "num execution units : " << unitCount;
}

// Has no Lua state to work with, so it calls nothing on the action; that must have happened
// earlier, through Destroy.
ExecutionUnit::~ExecutionUnit() {
  LOG(ai.execution_unit, 7) << _entity << "[" << _name << "] destructor called.";
  --unitCount;
  LOG(ai.execution_unit, 7) << "num execution units : " << unitCount;
}

uint32_t ExecutionUnit::GetUnitCount() { return unitCount; }

std::string ExecutionUnit::ActionName(lua_State* L) const {
  return _action ? _action->name(L) : std::string();
}

// Hands the unit itself to the action as its context. The action's name and what it does are
// copied into members, so GetLogPrefix and AppendActiveActivities can use them without asking the
// action, even after Cleanup has released it.
void ExecutionUnit::CreateAction(lua_State* L) {
  const std::shared_ptr<AIContext> self = shared_from_this();
  _action = lua::ai::CreateAction(L, _entity, _name, self, _actionObject);
  _actionName = _action->name(L);
  _actionDoes = _action->does(L);
  ULOG(L, 7) << "finished creating action for execution unit";
  AddAIGraphNode(L, self);
}

// Uses _action unchecked, as GetActionWeight does: call them only between CreateAction and
// Cleanup.
int32_t ExecutionUnit::GetActionPriority(lua_State* L) const { return _action->priority(L); }

double ExecutionUnit::GetActionWeight(lua_State* L) const { return _action->weight(L); }

bool ExecutionUnit::IsRunnable(lua_State* L) const {
  if (GetActionPriority(L) > 0) return _state == READY;
  return _state == RUNNING;
}

std::string ExecutionUnit::GetLogPrefix() const {
  return "[u:" + std::to_string(_id) + " " + _actionName + "]";
}

// Marks this unit's activity as a key in the caller's table, then passes the same table down to
// the frame it executes and to the action. Keys make duplicates harmless: an activity met twice is
// still one entry.
void ExecutionUnit::AppendActiveActivities(lua_State* L, const luabind::object& activities) {
  activities[_actionDoes] = true;
  if (_currentExecuteFrame) _currentExecuteFrame->AppendActiveActivities(L, activities);
  if (_action) _action->append_active_activities(L, activities);
}

void ExecutionUnit::DumpStats(lua_State* L) {
  if (!_action || (_numRuns == 0 && _numAborts == 0)) return;
  LOG(test, 1) << _action->name(L) << " [(eu) runs: " << _numRuns << "  aborts:" << _numAborts
               << "]";
  log::ScopedIndent indent;
  _action->dump_stats(L);
}

// Does nothing until GetDebugInfoDatastore has made the store, so callers can report changes
// without testing for it. The change mark comes after the step, once the data holds the new
// values.
void ExecutionUnit::UpdateDebugInfo(lua_State* L,
                                    const std::function<void(lua_State*, luabind::object&)>& step) {
  if (!_debugInfo) return;
  luabind::object data = _debugInfo->GetData();
  step(L, data);
  _debugInfo->MarkDataChanged();
}

std::shared_ptr<om::DataStore> ExecutionUnit::GetDebugInfoDatastore(lua_State* L, int32_t depth) {
  // The store is made once, on first demand. A later call returns it as it is, so the depth given
  // the first time stays.
  if (_debugInfo) return _debugInfo;
  _debugInfo = CreateDatastore(L);
  _debugInfo->SetData(luabind::newtable(L));
  UpdateDebugInfo(L, [this, depth](lua_State* S, luabind::object& data) {
    data["id"] = "u:" + std::to_string(_id);
    data["priority"] = _action ? _action->priority(S) : 0;
    data["depth"] = depth + 1;
    data["state"] = GetAiStateName(_state);
    data["name"] = _action ? _action->name(S) : std::string();
    data["does"] = _action ? _action->does(S) : std::string();
    data["args"] = FormatArgs(S, _args);
    data["progress"] = _debugProgress;
    if (_pathfinderData.is_valid()) data["pathfinder_data"] = _pathfinderData;
  });
  // Must follow the fill above, because it reads the depth back out of the data.
  UpdateDebugInfoChildren(L);
  return _debugInfo;
}

// Starts from a new children table each time, so a frame no longer executed drops out of the list.
// With a stored depth of 1, the action is asked for its info at depth 2 and the executing frame is
// given 1.
void ExecutionUnit::UpdateDebugInfoChildren(lua_State* L) {
  UpdateDebugInfo(L, [this](lua_State* S, luabind::object& data) {
    PushValue(S, data);
    lua_getfield(S, -1, "depth");
    const auto depth = static_cast<int32_t>(lua_tointeger(S, -1));
    // Pops both the depth and the data table pushed before it, leaving the stack as it was found.
    lua_pop(S, 2);
    luabind::object children = luabind::newtable(S);
    children["n"] = 0;
    data["children"] = children;
    const auto append = [&](const luabind::object& child) {
      // Fetches table.insert and drops the table library from the stack, leaving the function
      // below its two arguments as the call needs.
      lua_getfield(S, LUA_GLOBALSINDEX, "table");
      lua_getfield(S, -1, "insert");
      lua_remove(S, -2);
      children.push(S);
      child.push(S);
      UnprotectedCall(S, 2, 0);
    };
    if (_action) {
      const luabind::object info = _action->get_debug_info(S, depth + 1);
      if (info.is_valid() && luabind::type(info) != LUA_TNIL) append(info);
    }
    if (_currentExecuteFrame) {
      append(luabind::object(S, _currentExecuteFrame->GetDebugInfoDatastore(S, depth)));
    }
  });
}

// Expects the argument template on top of the stack and consumes it. The Lua function gets the
// action name, the context key, the arguments and the template, and the truth of its one result is
// the answer.
bool ExecutionUnit::ProcessActionArguments(lua_State* L, LuaKey context,
                                           const luabind::object& args) {
  // An absolute index, so it still names the template after the pushes below have moved the top.
  const int argTemplate = lua_gettop(L);
  const LuaKeys& keys = *_keys;
  PushAiLibrary(L, keys);
  keys.Push(L, LuaKey::kProcessActionArguments);
  lua_gettable(L, -2);
  lua_remove(L, -2);
  lua_pushlstring(L, _actionName.data(), _actionName.size());
  keys.Push(L, context);
  PushValue(L, args);
  lua_pushvalue(L, argTemplate);
  UnprotectedCall(L, 4, 1);
  const bool accepted = lua_toboolean(L, -1) != 0;
  // Drops the result and the template together: with the template at index 5, the stack ends at
  // height 4.
  lua_settop(L, argTemplate - 1);
  return accepted;
}

void AddAIGraphNode(lua_State* L, const std::shared_ptr<AIContext>& unit) {
  PushAiLibrary(L, *LuaKeys::For(L));
  lua_getfield(L, -1, "add_ai_graph_node");
  // Moves the function below the library table, which becomes the first argument, so this is a
  // method call on brindlemoor.ai with the unit as its parameter.
  lua_insert(L, -2);
  luabind::object(L, unit).push(L);
  UnprotectedCall(L, 2, 0);
}

void ExecutionUnit::SetState(lua_State* L, int32_t state) {
  ULOG(L, 7) << "state change " << GetAiStateName(_state) << " -> " << GetAiStateName(state);
  // Asking for the state the unit already has is treated as an error, not as a harmless repeat.
  AI_CHECK(L, state != STARTING_THINKING && state != _state);
  // DEAD is final here. Code that goes on after a script has ended the unit may still ask for
  // another state, and that must not bring the unit back.
  if (_state != DEAD) _state = state;
  UpdateDebugInfo(L, [this](lua_State*, luabind::object& data) { data["state"] = _state; });
}

// The text is logged before the raise, so it is on record even if a script catches the error.
void ExecutionUnit::OnBadTransition(lua_State* L, const char* request) {
  const std::string text = std::string("bad unit transition \"") + request + "\" from \"" +
                           GetAiStateName(_state) + "\" in action " + ActionName(L);
  ULOG(L, 5) << text;
  RaiseLuaError(L, text);
}

// Relies on OnBadTransition raising, so callers don't get kBadTransition back. Ignored requests
// come back as kNothing, leaving callers a single case for doing nothing: stop on a dead unit logs
// one line and returns.
UnitHandler ExecutionUnit::Dispatch(lua_State* L, UnitRequest request) {
  const UnitHandler handler = GetUnitHandler(request, _state);
  if (handler == UnitHandler::kBadTransition) OnBadTransition(L, GetUnitRequestName(request));
  if (handler == UnitHandler::kIgnore) {
    ULOG(L, 8) << "ignoring \"" << GetUnitRequestName(request) << "\" in state "
               << GetAiStateName(_state);
    return UnitHandler::kNothing;
  }
  return handler;
}

// Returns false only when printing ended the unit; the caller must then return at once, without
// dispatching its request.
bool ExecutionUnit::DumpEntityStates(lua_State* L, const std::shared_ptr<EntityState>& state,
                                     const char* text) {
  // Every printed value calls Lua: below 11 nothing at all is done.
  if (log::categories.ai.execution_unit.level < 11) return true;
  // The scripts that print a state may end this unit.
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (state) {
    const std::string printed = EntityState::ToString(state.get(), L);
    // Checked after each call into Lua and before the next use of the unit, since the script may
    // have destroyed it meanwhile.
    if (IsEnded()) return false;
    ULOG(L, 9) << std::right << std::setw(15) << (text ? text : "") << LogSafe(printed);
  }
  // The local copy keeps the state object alive while it prints, as a clean-up started from that
  // script resets the member.
  if (const std::shared_ptr<EntityState> current = _currentEntityState) {
    const std::string printed = EntityState::ToString(current.get(), L);
    if (IsEnded()) return false;
    ULOG(L, 9) << std::right << std::setw(15) << "current" << LogSafe(printed);
  }
  return true;
}

void ExecutionUnit::Start(lua_State* L) {
  ULOG(L, 5) << "Start";
  // Start, Run, Stop and StopThinking share this order: hold the unit, print, then dispatch.
  // Dispatching last means the handler is chosen from the state as it is after the printing
  // scripts have run.
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, nullptr, nullptr)) return;
  RunHandler(L, Dispatch(L, UnitRequest::kStart));
}

void ExecutionUnit::Run(lua_State* L) { Run(L, shared_from_this()); }

// self is the context the action is given and may be another object than this unit, so the unit is
// held separately.
void ExecutionUnit::Run(lua_State* L, const std::shared_ptr<AIContext>& self) {
  ULOG(L, 9) << "Run";
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, nullptr, nullptr)) return;
  ++_numRuns;
  RunHandler(L, Dispatch(L, UnitRequest::kRun), self);
}

void ExecutionUnit::Stop(lua_State* L) {
  ULOG(L, 9) << "Stop";
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, nullptr, nullptr)) return;
  // Comes ahead of the dispatch, so the monitor is gone before the action's stop runs, and also
  // when the table ignores or refuses the request.
  DestroyObjectMonitor(L);
  RunHandler(L, Dispatch(L, UnitRequest::kStop));
}

void ExecutionUnit::StopThinking(lua_State* L) {
  ULOG(L, 9) << "StopThinking";
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, nullptr, nullptr)) return;
  RunHandler(L, Dispatch(L, UnitRequest::kStopThinking));
}

// What happens depends on the state: a running unit passes the change on to its action and
// executing frame, a thinking or ready one thinks again from the new state, and a finished,
// stopped or dead one does nothing. Other states, such as starting, raise a bad transition.
void ExecutionUnit::ChangeEntityState(lua_State* L, const std::shared_ptr<EntityState>& state,
                                      const char* reason) {
  ULOG(L, 8) << "ChangeEntityState (reason:" << LogSafe(reason)
             << " state:" << GetAiStateName(_state) << ")";
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, state, "new state!")) return;
  const UnitHandler handler = Dispatch(L, UnitRequest::kChangeEntityState);
  if (handler == UnitHandler::kChangeRunningEntityState) {
    // The frame it executes hears of the change also when the action raises.
    CallThenSettle([&] { _action->change_entity_state(L, state, reason); },
                   [&] {
                     // Read only now, after the action has heard of the change, because the action
                     // may have replaced or dropped the frame.
                     if (const std::shared_ptr<ExecutionFrame> sub = _currentExecuteFrame) {
                       sub->ChangeEntityState(L, state, reason);
                     }
                   });
  } else if (handler == UnitHandler::kRestartThinking) {
    RestartThinkingInPlace(L, state);
  }
  ULOG(L, 9) << "post change entity state";
  // The result can be dropped because nothing after this line touches the unit.
  static_cast<void>(DumpEntityStates(L, nullptr, nullptr));
}

void ExecutionUnit::Destroy(lua_State* L) {
  ULOG(L, 8) << "Destroy";
  DestroyObjectMonitor(L);
  RunHandler(L, Dispatch(L, UnitRequest::kDestroy));
}

void ExecutionUnit::DestroyObjectMonitor(lua_State* L) {
  if (!_objectMonitor) return;
  ULOG(L, 8) << "destroying object monitor. was running = "
             << (_objectMonitor->IsRunning() ? "true" : "false");
  // The member is emptied before Destroy is called, so a nested call that gets back here finds no
  // monitor and returns.
  const std::shared_ptr<ObjectMonitor> monitor = std::move(_objectMonitor);
  _objectMonitor.reset();
  monitor->Destroy(L);
}

// For the destroy handlers that must call the action first. Those with nothing to call break out
// of the switch in RunHandler and reach the same two steps at its end.
template <typename Call>
void ExecutionUnit::DestroyAfter(lua_State* L, const Call& call) {
  // A destroy is the last clean-up: the unit is dead and cleaned up even when
  // the action's calls raise, so its sub-frames and action go with it.
  CallThenSettle(call, [&] {
    SetState(L, DEAD);
    Cleanup(L);
  });
}

void ExecutionUnit::RunHandler(lua_State* L, UnitHandler handler) {
  // The frame holds the unit through the request; a handler may make the
  // frame let go of it.
  RunHandler(L, handler, shared_from_this());
}

// hold is also the context object passed to the action's stop_thinking and stop. Cases that return
// have finished their work; a break means the shared destroy ending below the switch.
void ExecutionUnit::RunHandler(lua_State* L, UnitHandler handler,
                               const std::shared_ptr<AIContext>& hold) {
  switch (handler) {
    case UnitHandler::kNothing:
      return;
    // stop_thinking on a stopping or stopped unit is accepted as a repeat, provided no thinking is
    // still going on.
    case UnitHandler::kCheckNotThinking:
      AI_CHECK(L, !_thinking);
      return;
    case UnitHandler::kDestroyFromThinking:
      // A unit that bailed out before its action thought is halted
      // without thinking; one destroyed from inside its own stop_thinking
      // (its entity went there) has thought and is stopping.
      AI_CHECK(L, _thinking || _state == HALTED || IsStoppingThinking());
      AI_CHECK(L, !_currentExecuteFrame);
      DestroyAfter(L, [&] {
        if (_thinking) _action->stop_thinking(L, hold, _entity, _args);
      });
      return;
    case UnitHandler::kDestroyFromStarting:
      AI_CHECK(L, _thinking);
      // Its start may be executing a sub-activity, whose frame goes in the
      // clean-up, as a running unit's does.
      DestroyAfter(L, [&] {
        // Nested so that stop is tried even if stop_thinking raises; DestroyAfter then marks the
        // unit dead whatever either of them did.
        CallThenSettle(
            [&] {
              if (_thinking) _action->stop_thinking(L, hold, _entity, _args);
            },
            [&] {
              // Its stop_thinking may have ended the unit already.
              if (_started && _action) _action->stop(L, hold, _entity, _args);
            });
      });
      return;
    // Stopping, stopped and finished units get no further stop from a destroy; their action only
    // sees the destroy call in Cleanup.
    case UnitHandler::kDestroyFromStopping:
      AI_CHECK(L, !_thinking);
      AI_CHECK(L, !_currentExecuteFrame);
      break;
    case UnitHandler::kDestroyFromStopped:
      AI_CHECK(L, !_thinking);
      AI_CHECK(L, !_currentExecuteFrame);
      break;
    // Does not check for an executing frame, as a running unit may well have one. The action is
    // stopped first and the frames are destroyed afterwards, in Cleanup.
    case UnitHandler::kDestroyFromRunning:
      AI_CHECK(L, !_thinking);
      DestroyAfter(L, [&] { _action->stop(L, hold, _entity, _args); });
      return;
    case UnitHandler::kDestroyFromFinished:
      AI_CHECK(L, !_thinking);
      AI_CHECK(L, !_currentExecuteFrame);
      break;
    case UnitHandler::kStartFromReady:
      StartFromReady(L);
      return;
    case UnitHandler::kRunFromReady:
      RunFromReady(L, hold);
      return;
    case UnitHandler::kRunFromStarted:
      RunFromStarted(L, hold);
      return;
    case UnitHandler::kStopFromThinking:
      StopFromThinking(L);
      return;
    case UnitHandler::kStopFromStarting:
      StopFromStarting(L);
      return;
    case UnitHandler::kStopFromStarted:
      StopFromStarted(L);
      return;
    case UnitHandler::kStopFromRunning:
      StopFromRunning(L);
      return;
    case UnitHandler::kStopFromFinished:
      StopFromFinished(L);
      return;
    case UnitHandler::kStopThinkingFromThinking:
      StopThinkingFromThinking(L);
      return;
    // A starting or started unit may or may not still be thinking, so the flag decides and not the
    // state.
    case UnitHandler::kDoStopThinking:
      if (_thinking) DoStopThinking(L);
      return;
    // Handlers that other methods switch on themselves, such as kSetThinkOutputFromReady, have no
    // case here. The raise also keeps them from running on into the destroy ending below.
    default:
      MissingHandler(L, "request");
  }
  // Every destroy handler ends here.
  SetState(L, DEAD);
  Cleanup(L);
}

void ExecutionUnit::MissingHandler(lua_State* L, const char* handler) {
  RaiseLuaError(L, std::string("not yet implemented: ExecutionUnit ") + handler);
}

// The order matters: sub-frames go while the action still exists, then the monitor and the action,
// and the members last, since the earlier steps may still need them.
void ExecutionUnit::Cleanup(lua_State* L) {
  // Each step also after one that raised: the action is destroyed and the
  // unit lets go of everything whatever a frame or the action does.
  CallThenSettle([&] { DestroyExecuteFrames(L); },
                 [&] {
                   CallThenSettle(
                       [&] {
                         DestroyObjectMonitor(L);
                         // Moved into a local first, so anything that calls back into the unit
                         // during destroy finds no action, and the object lives until its own
                         // destroy returns.
                         if (const std::shared_ptr<Action> action = std::move(_action)) {
                           _action.reset();
                           action->destroy(L);
                         }
                       },
                       [&] { ReleaseMembers(); });
                 });
}

// Lua values held from C++ can't be collected, so keeping them would keep whatever they refer to
// alive as well. The entity, id and names stay, because log lines and the destructor still print
// them.
void ExecutionUnit::ReleaseMembers() {
  _thread = luabind::object();
  _aiComponent = luabind::object();
  _args = luabind::object();
  _log = luabind::object();
  _pathfinderData = luabind::object();
  _actionObject = luabind::object();
  _frame.reset();
  _currentExecuteFrame.reset();
  _currentEntityState.reset();
  _debugInfo.reset();
}

void ExecutionUnit::DestroyExecuteFrames(lua_State* L) {
  // The loop runs over a local copy, so a destroy that reaches back into the unit can't change the
  // container being walked.
  auto frames = std::move(_executeFrames);
  _executeFrames.clear();
  for (const auto& entry : frames) {
    if (entry.second) entry.second->DispatchDestroy(L);
  }
}

void ExecutionUnit::set_cost(lua_State*, double cost) { _cost = cost; }

// Differs from unprotect_argument only in the last flag. Both work on the monitor that Stop and
// Destroy take down.
void ExecutionUnit::protect_argument(lua_State* L, const luabind::object& value) {
  SetArgumentProtection(L, _objectMonitor, value, true);
}

void ExecutionUnit::unprotect_argument(lua_State* L, const luabind::object& value) {
  SetArgumentProtection(L, _objectMonitor, value, false);
}

void ExecutionUnit::set_status_text_key(lua_State* L, const char* key,
                                        const luabind::object& data) {
  const std::shared_ptr<om::Entity> entity = _entity.lock();
  if (!entity) return;
  const std::shared_ptr<om::DataStore> component = entity->GetLuaComponent("brindlemoor:ai");
  if (!component) return;
  // Looked up again on each call instead of trusting the value from the constructor, when the
  // entity may not have had the component yet. A missing entity, component or controller ends the
  // call quietly.
  _aiComponent = component->GetController();
  if (!IsTrue(_aiComponent)) return;
  PushValue(L, _aiComponent);
  lua_getfield(L, -1, "set_status_text_key");
  lua_insert(L, -2);
  lua_pushstring(L, key);
  // Counts the component as self plus the key; data adds a third argument only when it is a table,
  // and any other value is left out.
  int nargs = 2;
  if (IsLuaTable(data)) {
    PushValue(L, data);
    nargs = 3;
  }
  UnprotectedCall(L, nargs, 0);
}

void ExecutionUnit::set_debug_progress(lua_State* L, const char* text) {
  ULOG(L, 7) << "debug progress: " << LogSafe(text);
  // Kept in a member as well, because the debug store may not exist yet; GetDebugInfoDatastore
  // copies it in when it is made.
  _debugProgress = text;
  UpdateDebugInfo(L,
                  [this](lua_State*, luabind::object& data) { data["progress"] = _debugProgress; });
}

// Takes new output only while thinking. A ready unit keeps the output it already has, a dead one
// ignores the call, and the remaining states raise a bad transition.
void ExecutionUnit::set_think_output(lua_State* L, const luabind::object& output) {
  ULOG(L, 9) << "SetThinkOutput";
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  if (!DumpEntityStates(L, nullptr, nullptr)) return;
  switch (Dispatch(L, UnitRequest::kSetThinkOutput)) {
    case UnitHandler::kSetThinkOutputFromThinking:
      SetThinkOutputFromThinking(L, output);
      return;
    case UnitHandler::kSetThinkOutputFromReady:
      ULOG(L, 7)
          << "action called set_think_output from ready state.  using previous think output!";
      return;
    default:
      return;
  }
}

// While thinking, the frame is told that this unit is not ready, if the frame still exists. A
// running or finished unit does nothing, since it has moved past its think output.
void ExecutionUnit::clear_think_output(lua_State* L, const char* reason) {
  ULOG(L, 7) << "__clear_think_output called (reason:" << LogSafe(reason) << ")";
  const std::shared_ptr<ExecutionUnit> hold = shared_from_this();
  switch (Dispatch(L, UnitRequest::kClearThinkOutput)) {
    case UnitHandler::kClearThinkOutputFromThinking:
      if (const std::shared_ptr<ExecutionFrame> frame = _frame.lock()) {
        frame->UnitNotReady(L, hold);
      }
      return;
    case UnitHandler::kClearThinkOutputFromReady:
      ClearThinkOutputFromReady(L);
      return;
    default:
      return;
  }
}

std::shared_ptr<EntityState> ExecutionUnit::get_current_entity_state(lua_State*) {
  return _currentEntityState;
}

// Builds the logger on the first call and then reuses it. The log level is passed on only at that
// moment, so a later change of the category's level does not reach a logger already made.
luabind::object ExecutionUnit::get_log(lua_State* L) {
  if (IsTrue(_log)) return _log;
  lua_getfield(L, LUA_GLOBALSINDEX, "veldrin");
  lua_getfield(L, -1, "log");
  lua_remove(L, -2);
  lua_getfield(L, -1, "create_logger");
  lua_remove(L, -2);
  lua_pushstring(L, "ai.execution_unit");
  UnprotectedCall(L, 1, 1);
  // The object keeps its own reference to the logger, so the stack slot can be popped right after.
  _log = luabind::object(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  // Calls a method on the logger with one argument, so push must leave exactly one value on the
  // stack to match the count of 2 with self.
  const auto call = [&](const char* method, auto push) {
    PushValue(L, _log);
    lua_getfield(L, -1, method);
    lua_insert(L, -2);
    push();
    UnprotectedCall(L, 2, 0);
  };
  call("set_prefix", [&] { lua_pushlstring(L, _name.data(), _name.size()); });
  call("set_entity", [&] { luabind::object(L, _entity).push(L); });
  call("set_log_level", [&] {
    lua_pushinteger(L, static_cast<lua_Integer>(log::categories.ai.execution_unit.level));
  });
  return _log;
}

// The unit does not keep its frame alive, so scripts get an empty object once the frame is gone or
// Cleanup has run.
luabind::object ExecutionUnit::get_parent_node(lua_State* L) {
  if (const std::shared_ptr<ExecutionFrame> frame = _frame.lock()) return luabind::object(L, frame);
  return luabind::object();
}

// Unlike GetDebugInfoDatastore it never creates the store: the result is null before the first
// demand and after clean-up.
std::shared_ptr<om::DataStore> ExecutionUnit::get_debug_info_datastore(lua_State*) {
  return _debugInfo;
}

#undef ULOG

}  // namespace veldrin::lua::ai
