// The frame's units from its activity's actions, its thinking, the choice
// of its active unit, slow start, and what its units report.
#include "lib/lua/ai/execution_frame.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/random_number_generator.h"
#include "lib/lua/ai/action_index.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::lua::ai {
namespace {

// Turns an activity's actions into units, lets them think, and settles which one the frame runs.
// Units report ready, unready or halted, and Dispatch passes each report to a handler suited to
// the frame's state; the handlers record think outputs, replace the active unit and move the state
// on. Much of this calls Lua, which may stop or destroy the frame midway, so methods hold a shared
// pointer to the frame and look at the state again after such calls. The list of units still to be
// started is shared between RestartThinking and the slow-start timer.
constexpr char kCheckFile[] = "source/lib/lua/ai/execution_frame";
// The thread-data key under which UnitReadyFromRunning leaves the frame that the run thread is to
// unwind to.
const char* const kUnwindKey = "brindlemoor:unwind_to_frame";
// The wait before each slow-started unit. With four candidates, one starts at once and the others
// follow at about 500, 1000 and 1500 ms, as long as the ticks go on.
constexpr uint32_t kSlowStartDelayMs = 500;

using UnitPtr = std::shared_ptr<ExecutionUnit>;

// Lua's own truth rule: nil and false are false, while 0 and the empty string are true. An object
// that holds no Lua value at all counts as false too.
bool IsTrue(const luabind::object& value) {
  if (!value.is_valid()) return false;
  const int type = luabind::type(value);
  if (type == LUA_TNIL) return false;
  if (type == LUA_TBOOLEAN) return luabind::object_cast<bool>(value);
  return true;
}

std::string NameOf(const UnitPtr& unit) { return unit ? unit->GetLogPrefix() : "-none-"; }

// Costs come from scripts: one that is no number sorts after every other.
double CostKey(double cost) {
  // NaN compares false with everything, which would break the strict ordering std::stable_sort
  // requires. As infinity it merely ties with other infinite costs.
  return std::isnan(cost) ? std::numeric_limits<double>::infinity() : cost;
}

// Higher priority first, then lower cost: priority 5 at cost 10 comes before priority 3 at cost 1,
// but after priority 5 at cost 2. Equal pairs give false both ways round, as a sort needs.
bool SortsBefore(int32_t priorityA, double costA, int32_t priorityB, double costB) {
  if (priorityA != priorityB) return priorityA > priorityB;
  return CostKey(costA) < CostKey(costB);
}

// Best first. Priorities are read once per sort, so Lua cannot change the
// order under the sort.
void SortUnits(lua_State* L, std::vector<UnitPtr>& units) {
  struct Keyed {
    int32_t priority;
    double cost;
    UnitPtr unit;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(units.size());
  for (UnitPtr& unit : units) {
    // A braced list is evaluated left to right, so priority and cost are read before the pointer
    // is moved out of the unit list.
    keyed.push_back({unit->GetActionPriority(L), unit->GetCost(), std::move(unit)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return SortsBefore(a.priority, a.cost, b.priority, b.cost);
  });
  for (size_t i = 0; i < keyed.size(); ++i) units[i] = std::move(keyed[i].unit);
}

}  // namespace

// Uses this and _entity, so it works only inside the frame's members, and it needs a Lua state for
// the prefix.
#define FLOG(L, lvl) \
  VELDRIN_AI_LOG(ai.execution_frame, LogSlot::kFrame, _entity, lvl) << Prefix { this, L }

// Units and filters.

std::vector<UnitPtr> ExecutionFrame::FiltersById() const {
  // Returns a copy sorted by id. The order does not depend on how the map stores its keys, and a
  // filter's script may remove filters while RestartThinking walks the list.
  std::vector<UnitPtr> filters;
  filters.reserve(_filters.size());
  for (const auto& entry : _filters) filters.push_back(entry.second);
  std::sort(filters.begin(), filters.end(),
            [](const auto& a, const auto& b) { return a->GetId() < b->GetId(); });
  return filters;
}

void ExecutionFrame::CreateExecutionUnits(lua_State* L) {
  // The script called below may drop the last outside reference to the frame; this one keeps it
  // alive until the method returns.
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  lua_getfield(L, LUA_GLOBALSINDEX, "brindlemoor");
  if (lua_type(L, -1) != LUA_TTABLE) RaiseLuaError(L, "brindlemoor is not a table");
  lua_getfield(L, -1, "ai");
  lua_remove(L, -2);
  if (lua_type(L, -1) != LUA_TTABLE) RaiseLuaError(L, "brindlemoor.ai is not a table");
  lua_getfield(L, -1, "add_ai_graph_node");
  // Moves the function below the ai table, which so becomes the first argument, with the frame as
  // the second. The call is brindlemoor.ai:add_ai_graph_node(frame) in Lua terms.
  lua_insert(L, -2);
  luabind::object(L, hold).push(L);
  UnprotectedCall(L, 2, 0);
  // The graph's script may destroy the frame it is handed: a dead frame
  // makes no units.
  if (_state == DEAD) return;

  const ActionIndex::Actions* actions = _actionIndex ? _actionIndex->Find(_activityName) : nullptr;
  if (!actions) {
    FLOG(L, 5) << "no actions for " << _activityName.c_str()
               << " at the moment.  this is actually ok for tasks (they may come later)";
    return;
  }
  // A copy: the actions' Lua may change the index while units are made.
  const ActionIndex::Actions entries = *actions;
  for (const auto& entry : entries) {
    CreateExecutionUnit(L, core::StaticString(entry.first.c_str()), entry.second);
    // Making one action may destroy the frame, and then the remaining entries must not be made.
    if (_state == DEAD) return;
  }
}

// Hands an index change over to the frame's own thread. Any op other than "add" counts as a
// removal.
void ExecutionFrame::PostActionIndexChanged(lua_State* L, const std::string& op,
                                            const std::string& key, const luabind::object& action) {
  const bool add = op == "add";
  const core::StaticString name(key.c_str());
  if (!IsLuaTable(_thread)) {
    // Released with the frame's death: nothing to post to, nothing to do.
    OnActionIndexChanged(L, add, name, action);
    return;
  }
  const std::weak_ptr<ExecutionFrame> weak = weak_from_this();
  // The callback owns copies of the name and the action and holds the frame weakly, so a posted
  // change does not keep the frame alive and does nothing once the frame is gone.
  InterruptThread(_thread, L, [weak, add, name, action](lua_State* T) {
    if (const std::shared_ptr<ExecutionFrame> frame = weak.lock()) {
      frame->OnActionIndexChanged(T, add, name, action);
    }
  });
}

void ExecutionFrame::OnActionIndexChanged(lua_State* L, bool add, core::StaticString key,
                                          const luabind::object& action) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  FLOG(L, 7) << "OnActionIndexChanged " << (add ? "add" : "remove") << "(key:" << key.c_str()
             << " state:" << GetAiStateName(_state) << ")";
  if (_state == DEAD) return;
  UnitPtr unit;
  // A key may belong to a unit or to a filter, so both maps are searched. The result decides below
  // whether the change means anything: adding a known key and removing an unknown one are both
  // ignored.
  auto found = _units.find(key);
  if (found != _units.end()) {
    unit = found->second;
  } else {
    found = _filters.find(key);
    if (found != _filters.end()) unit = found->second;
  }
  if (add) {
    if (!unit) Dispatch(L, Event::kAddAction, {nullptr, &action, nullptr, &key});
  } else if (unit) {
    FLOG(L, 8) << "Remove action: " << unit->GetLogPrefix() << " state:" << _state;
    // The event carries a pointer to the local variable, valid only during this dispatch. A
    // handler that defers its work has to copy the unit, as RemoveActionFromRunning does.
    Dispatch(L, Event::kRemoveAction, {&unit});
  }
}

// Makes the unit for one action and files it under its key, as a filter or as a unit to choose
// from. Returns null when there is no action to use or when the frame died on the way, so callers
// must check the result before using it. It does not start the unit's thinking; that is left to
// the caller.
UnitPtr ExecutionFrame::CreateExecutionUnit(lua_State* L, core::StaticString key,
                                            luabind::object action) {
  FLOG(L, 7) << "adding new execution unit: " << key.c_str();
  // Callers may pass no action, in which case it is looked up in the index under the same key.
  if (!IsTrue(action)) {
    const ActionIndex::Actions* actions =
        _actionIndex ? _actionIndex->Find(_activityName) : nullptr;
    if (!actions) {
      FLOG(L, 5) << "no actions for " << _activityName.c_str()
                 << " at the moment.  this is actually ok for tasks (they may come later)";
      return nullptr;
    }
    const auto entry = actions->find(key.c_str());
    // Scripts name the key, and fill the index: a key without an action
    // (never added, or its constructor failed to be made) makes no unit.
    if (entry == actions->end() || !IsTrue(entry->second)) {
      FLOG(L, 5) << "no action under " << key.c_str() << ": no unit made";
      return nullptr;
    }
    action = entry->second;
  }
  auto unit =
      std::make_shared<ExecutionUnit>(L, shared_from_this(), _thread, _debugName, _entity, action);
  unit->CreateAction(L);
  // The action's making may destroy the frame, which has let go of its
  // units by then: this one goes at once.
  if (_state == DEAD) {
    unit->Destroy(L);
    return nullptr;
  }
  // The type is known only once the action has been made. Filters are kept out of _units because
  // they do not compete to be active: RestartThinking merely asks them whether thinking may start.
  if (unit->GetAction(L)->type(L) == "filter") {
    AI_CHECK(L, _filters.find(key) == _filters.end());
    _filters[key] = unit;
  } else {
    AI_CHECK(L, _units.find(key) == _units.end());
    _units[key] = unit;
    // Follows the insertion here as it follows the erasure in RemoveExecutionUnit, and comes
    // before the debug info is rebuilt from the units.
    UnitsChanged();
    RefreshDebugInfo(L);
  }
  return unit;
}

void ExecutionFrame::StartUnitThinking(lua_State* L, const UnitPtr& unit) {
  // The entity state is cloned anew for each start, while the arguments are the ones
  // StartThinkingFromStopped stored.
  unit->StartThinking(L, _args, CloneEntityState(L, nullptr));
}

void ExecutionFrame::AddActionFromThinking(lua_State* L, const EventArgs& args) {
  if (const UnitPtr unit = CreateExecutionUnit(L, *args.key, *args.value)) {
    StartUnitThinking(L, unit);
  }
}

void ExecutionFrame::AddActionFromReady(lua_State* L, const EventArgs& args) {
  // Just made, not started: a ready frame already has its active unit, and the new one gets its
  // turn at a later thinking pass.
  CreateExecutionUnit(L, *args.key, *args.value);
}

void ExecutionFrame::AddActionFromStopped(lua_State* L, const EventArgs& args) {
  FLOG(L, 8) << "AddActionFromStopped (state:" << GetAiStateName(_state) << ")";
  CreateExecutionUnit(L, *args.key, *args.value);
}

void ExecutionFrame::AddActionFromRunning(lua_State* L, const EventArgs& args) {
  const UnitPtr unit = CreateExecutionUnit(L, *args.key, *args.value);
  if (!unit) return;
  // While the frame runs, a new unit is worth starting only if it could preempt the active one.
  // Otherwise it stays in _units, idle, for a later pass.
  if (IsBetterExecutionUnit(L, unit)) {
    FLOG(L, 8) << "new action " << unit->GetLogPrefix() << " is better than active "
               << NameOf(_activeUnit) << ".  calling start_thinking";
    StartUnitThinking(L, unit);
  } else {
    FLOG(L, 8) << "new action " << unit->GetLogPrefix() << " is not better than active "
               << NameOf(_activeUnit) << ".";
  }
}

void ExecutionFrame::RemoveActionFromStopped(lua_State* L, const EventArgs& args) {
  RemoveExecutionUnit(L, *args.unit);
}

void ExecutionFrame::RemoveActionFromReady(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  // Removed also when the "unready" that its going sends raises.
  CallThenSettle(
      [&] {
        // RemoveExecutionUnit refuses the active unit. Reporting it unready first clears
        // _activeUnit and takes the frame back to thinking, which makes the removal legal.
        if (unit == _activeUnit) UnitNotReady(L, unit);
      },
      [&] { RemoveExecutionUnit(L, unit); });
}

void ExecutionFrame::RemoveActionFromRunning(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  FLOG(L, 8) << "RemoveActionFromRunning (state: " << GetAiStateName(_state) << ")";
  // A unit that is not active can go at once. The active one has its run on the stack of the
  // frame's thread, so its removal is sent there as an interrupt.
  if (unit != _activeUnit) {
    RemoveExecutionUnit(L, unit);
    return;
  }
  if (_aborting) return;
  const std::string reason = "Removing action that is active unit: " + unit->GetLogPrefix();
  const std::weak_ptr<ExecutionFrame> weak = weak_from_this();
  // The callback copies the unit and the reason, since the event's pointers are good only during
  // the dispatch.
  InterruptThread(_thread, L, [weak, unit, reason](lua_State* T) {
    if (const std::shared_ptr<ExecutionFrame> frame = weak.lock()) {
      frame->RemoveRunningUnit(T, unit, reason);
    }
  });
}

void ExecutionFrame::RemoveRunningUnit(lua_State* L, const UnitPtr& unit,
                                       const std::string& reason) {
  // The order matters: the frame stops, then lets go of its active unit, since RemoveExecutionUnit
  // checks that the unit is not active. The abort comes last because it ends the run that this
  // code is called from.
  Dispatch(L, Event::kStop, {});
  SetActiveUnit(L, nullptr, luabind::object());
  // A clean-up: the frame has stopped, so its run is aborted also when the
  // unit's destroy raises.
  CleanUp(L, [&unit, this](lua_State* S) { RemoveExecutionUnit(S, unit); });
  Abort(L, reason);
}

// Destroys a unit and drops it from whichever map holds it. The unit must not be the active one. A
// unit found in neither map is left alone, so removing it a second time does nothing.
void ExecutionFrame::RemoveExecutionUnit(lua_State* L, const UnitPtr& unit) {
  AI_CHECK(L, unit);
  AI_CHECK(L, unit != _activeUnit);
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  // Found by value; erased after Destroy, which calls Lua, found afresh.
  const auto eraseFrom = [&unit](Units& units) {
    for (auto it = units.begin(); it != units.end(); ++it) {
      // Compared by pointer, because callers have the unit but not the key it was filed under.
      if (it->second == unit) {
        units.erase(it);
        return;
      }
    }
  };
  const auto holds = [&unit](const Units& units) {
    return std::any_of(units.begin(), units.end(),
                       [&unit](const auto& entry) { return entry.second == unit; });
  };
  // The unit leaves the frame even when its action's destroy raises: a dead
  // unit without its action must not stay among those chosen from.
  if (holds(_units)) {
    FLOG(L, 7) << "removing execution unit \"" << unit->GetLogPrefix() << "\"";
    CallThenSettle([&] { unit->Destroy(L); },
                   [&] {
                     eraseFrom(_units);
                     UnitsChanged();
                     // Erased, not set to nil: a frame with churning actions
                     // would keep every destroyed unit as a key.
                     const auto output = FindUnitThinkOutput(unit);
                     if (output != _unitThinkOutputs.end()) _unitThinkOutputs.erase(output);
                     RefreshDebugInfo(L);
                   });
    return;
  }
  if (holds(_filters)) {
    FLOG(L, 7) << "removing execution unit filter \"" << unit->GetLogPrefix() << "\"";
    // A filter has no stored think output and is not among the units, so erasing it from its own
    // map is all there is to settle.
    CallThenSettle([&] { unit->Destroy(L); }, [&] { eraseFrom(_filters); });
  }
}

// Thinking.

luabind::object ExecutionFrame::StartThinking(lua_State* L, const luabind::object& args,
                                              const std::shared_ptr<EntityState>& state) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  // Only a frame that became ready during the call has an output to return. An invalid object
  // tells the caller that thinking is still going on.
  if (BeginThinking(L, args, state)) return _thinkOutput;
  return luabind::object();
}

// Shared by StartThinking and by a run that begins in the stopped state. Returns whether the frame
// is ready already; false is not a failure, since a unit may report ready later. Missing
// arguments, a missing entity state and a frame that is not stopped are errors.
bool ExecutionFrame::BeginThinking(lua_State* L, const luabind::object& args,
                                   const std::shared_ptr<EntityState>& state) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  if (_aborting) {
    FLOG(L, 7) << "clearing abort status from previous (presumedly failed) execution.";
    // The flag may be left over from an earlier run. If it stayed set, RemoveActionFromRunning
    // would ignore the removal of the active unit during the new one.
    _aborting = false;
  }
  FLOG(L, 9) << "start_thinking (state: " << GetAiStateName(_state) << ")";
  DumpEntityStates(L, state, "new upstream");
  if (!IsTrue(args)) FailCheck(L, "start_thinking called with no arguments");
  if (!state) FailCheck(L, "start_thinking called with no entity_state");
  if (_state != STOPPED) {
    FailCheck(L, std::string("start thinking called from non-stopped state \"") +
                     GetAiStateName(_state) + "\"");
  }
  if (!args.is_valid()) FailCheck(L, "start_thinking called with no arguments");
  Dispatch(L, Event::kStartThinking, {nullptr, &args, &state});
  // Units may report ready before their start returns, so the dispatch alone can take the frame
  // all the way to ready.
  if (_state == READY) {
    AI_CHECK(L, IsTrue(_thinkOutput));
    return true;
  }
  FLOG(L, 9) << "not immediately ready after start_thinking.";
  return false;
}

void ExecutionFrame::StartThinkingFromStopped(lua_State* L, const EventArgs& event) {
  const luabind::object& args = *event.value;
  FLOG(L, 7) << "StartThinkingFromStopped";
  // Both the upstream state and the arguments must be in place before RestartThinking, because
  // starting a unit reads them.
  SetUpstreamState(L, *event.state);
  _args = args;
  FLOG(L, 7) << "set execution frame arguments to " << _activityName.c_str() << " "
             << LogSafe(FormatArgs(L, args));
  // In this state a unit that reports ready at once only has its output stored. The choice is then
  // made one time, at the end of the pass, instead of falling to whichever unit answered first.
  SetState(L, STARTING_THINKING);
  if (!RestartThinking(L, "thinking from stopped")) SetState(L, THINKING);
}

// Runs one thinking pass: asks the filters, starts the units that could beat the active one, then
// chooses among those that are ready. True means that a new active unit was set, even if stopping
// the others then ended the frame. False covers a pass that was refused, one with nothing better
// to offer, and one where a unit's report had already changed the active unit.
bool ExecutionFrame::RestartThinking(lua_State* L, const char* reason) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  FLOG(L, 8) << "RestartThinking (reason:" << reason << " state:" << GetAiStateName(_state) << ")";
  if (_state == RUNNING) {
    const luabind::object current = lua::ai::GetCurrentThread(L);
    // A running frame may be rethought only from its own thread, so the ids of the current thread
    // and the frame's thread have to match.
    if (!IsLuaTable(current) || !IsLuaTable(_thread) ||
        GetThreadId(current) != GetThreadId(_thread)) {
      FailCheck(L, "on wrong thread in execution frame restart thinking");
    }
  }
  if (_state != STARTING_THINKING && _state != THINKING && _state != READY && _state != RUNNING) {
    FLOG(L, 9) << "RestartThinking returning without doing anything.(state:"
               << GetAiStateName(_state) << ")";
    return false;
  }
  // Comes before the filters, which are handed the speculative state.
  ResetSpeculationState(L);
  for (const UnitPtr& filter : FiltersById()) {
    if (filter->GetState() == DEAD) continue;
    // One refusal ends the pass before any unit has been started.
    if (!filter->ShouldStartThinking(L, _args, _speculativeState)) return false;
  }

  // State and active unit are remembered so that the code below can tell what the started units'
  // reports have changed.
  const int32_t startState = _state;
  const UnitPtr oldActive = _activeUnit;
  _slowStartUnits.clear();
  // Held weakly, so it may be gone. RunFromStarted sets it under slow start to the unit that ran
  // last.
  const UnitPtr previous = _previousActiveUnit.lock();
  std::vector<UnitPtr> candidates;
  for (const UnitPtr& unit : UnitsById()) {
    // The previous unit is left out of the sort and appended afterwards. The loop below takes
    // units from the back, so that unit is the first to start.
    if (unit != previous && IsBetterExecutionUnit(L, unit)) candidates.push_back(unit);
  }
  SortUnits(L, candidates);
  if (previous && IsBetterExecutionUnit(L, previous)) candidates.push_back(previous);
  _slowStartUnits = std::move(candidates);

  while (!_slowStartUnits.empty()) {
    const UnitPtr unit = _slowStartUnits.back();
    // Taken off the list before its thinking starts, because that calls Lua, and whatever runs in
    // there must find the list without this unit.
    _slowStartUnits.pop_back();
    FLOG(L, 9) << "fast starting unit " << unit->GetLogPrefix();
    StartUnitThinking(L, unit);
    // The action's thinking destroyed the frame (its entity went).
    if (_state == DEAD) return false;
    // A unit that becomes ready may move the frame to ready, and no other change of state is
    // expected during the pass.
    if (_state != startState && _state != READY) {
      FailCheck(L, std::string("state changed in RestartThinking ") + GetAiStateName(startState) +
                       " -> " + GetAiStateName(_state));
    }
    if (_slowStart) {
      FLOG(L, 9) << "remaining " << _slowStartUnits.size() << " units will be slow started.";
      // Under slow start a pass starts just one unit itself, and the timer takes over the rest of
      // the list.
      ScheduleSlowStart(L);
      break;
    }
  }

  // A report during the loop has already put another unit in place, and choosing again here would
  // override it.
  if (_activeUnit != oldActive) {
    FLOG(L, 9) << "active unit changed from " << NameOf(oldActive) << " to " << NameOf(_activeUnit)
               << " in RestartThinking.  skipping selection.";
    return false;
  }
  FLOG(L, 9) << "choosing best execution unit of candidates...";
  const UnitPtr chosen = GetBestExecutionUnit(L);
  if (!chosen || chosen == _activeUnit) return false;
  FLOG(L, 8) << NameOf(_activeUnit) << " -> " << chosen->GetLogPrefix();
  const luabind::object output = GetUnitThinkOutput(chosen);
  // A unit is chosen because its state says it can run, so the output it reported must have been
  // stored by now. It becomes the frame's own output when the unit is made active.
  AI_CHECK(L, IsLuaTable(output));
  if (const UnitPtr old = _activeUnit) {
    FLOG(L, 8) << "stopping old active unit " << old->GetLogPrefix() << " in RestartThinking";
    // The old unit is stopped before the new one takes its place, so two units are not active for
    // the same frame.
    CleanUpUnit(L, old, &ExecutionUnit::Stop);
    _activeUnit.reset();
  }
  FLOG(L, 8) << "using " << chosen->GetLogPrefix() << " as active unit in RestartThinking";
  SetActiveUnit(L, chosen, output);
  StopNonActiveUnits(L);
  // A stopped unit's script may have ended the frame.
  if (_state == DEAD) return true;
  SetState(L, READY);
  return true;
}

void ExecutionFrame::StopThinking(lua_State* L) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  FLOG(L, 9) << "stop_thinking";
  DumpEntityStates(L);
  ExecutionFrame* const self = this;
  // Protected: an abort raised while the units stop thinking aborts this
  // frame, and an unwind goes on to the frame it names.
  ProtectedCall(L, [self](lua_State* S) { self->Dispatch(S, Event::kStopThinking, {}); });
}

void ExecutionFrame::StopThinkingFromThinking(lua_State* L, const EventArgs&) {
  FLOG(L, 7) << "StopThinkingFromThinking (state: " << GetAiStateName(_state) << ")";
  for (const UnitPtr& unit : UnitsById()) {
    if (unit->GetState() != DEAD) CleanUpUnit(L, unit, &ExecutionUnit::StopThinking);
  }
  // A unit is chosen while the frame still thinks when a stop of the
  // others, a script, stops the frame: it goes with them.
  if (_activeUnit) SetActiveUnit(L, nullptr, luabind::object());
  // Without this, a tick still waiting could start a unit's thinking in a frame that has stopped.
  CancelSlowStart();
  SetState(L, STOPPED);
}

void ExecutionFrame::StopThinkingFromReady(lua_State* L, const EventArgs&) {
  FLOG(L, 7) << "StopThinkingFromReady (state: " << GetAiStateName(_state) << ")";
  for (const UnitPtr& unit : UnitsById()) {
    if (unit->GetState() != DEAD) CleanUpUnit(L, unit, &ExecutionUnit::StopThinking);
  }
  // A ready frame has an active unit, so it is cleared without a test. It goes after the units
  // have been told to stop, and before the state says stopped.
  SetActiveUnit(L, nullptr, luabind::object());
  CancelSlowStart();
  SetState(L, STOPPED);
}

void ExecutionFrame::StopThinkingFromStarted(lua_State* L, const EventArgs&) {
  FLOG(L, 7) << "StopThinkingFromStarted (state: " << GetAiStateName(_state) << ")";
  // Leaves the frame's state alone. StartFromReady calls this just before the active unit starts,
  // so that the units that could not preempt it stop thinking.
  StopUnitsWorseThanActive(L, "stop_thinking", &ExecutionUnit::StopThinking);
}

void ExecutionFrame::StopNonActiveUnits(lua_State* L) {
  FLOG(L, 7) << "StopNonActiveUnits (state: " << GetAiStateName(_state) << ")";
  log::ScopedIndent indent;
  StopUnitsWorseThanActive(L, "stop", &ExecutionUnit::Stop);
}

// Units better than the active one keep thinking while it runs.
void ExecutionFrame::StopUnitsWorseThanActive(lua_State* L, const char* call,
                                              void (ExecutionUnit::*stop)(lua_State*)) {
  // The walk is a comparison with the active unit. Without one, IsBetterExecutionUnit would call
  // every unit better and none would be stopped.
  AI_CHECK(L, _activeUnit);
  // A copy, which both keeps the unit alive and lets the walk notice that a stop script has
  // changed the active unit.
  const UnitPtr active = _activeUnit;
  for (const UnitPtr& unit : UnitsById()) {
    if (unit == active || unit->GetState() == DEAD) continue;
    if (IsBetterExecutionUnit(L, unit)) {
      FLOG(L, 7) << "letting " << unit->GetLogPrefix() << " continue thinking while "
                 << active->GetLogPrefix() << " is running.";
    } else {
      FLOG(L, 7) << active->GetLogPrefix() << " is active unit, so calling " << call << " on "
                 << unit->GetLogPrefix();
      CleanUpUnit(L, unit, stop);
      // A unit's stop may end the frame, and with it the walk.
      if (_state == DEAD || _activeUnit != active) return;
    }
  }
}

// What units report.

void ExecutionFrame::UnitReady(lua_State* L, const UnitPtr& unit,
                               const luabind::object& thinkOutput) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  Dispatch(L, Event::kUnitReady, {&unit, &thinkOutput});
}

void ExecutionFrame::UnitReadyFromStartingThinking(lua_State* L, const EventArgs& args) {
  FLOG(L, 8) << "UnitReadyFromStartingThinking (" << (*args.unit)->GetLogPrefix() << ")";
  // The choice waits for the end of the thinking pass.
  SetUnitThinkOutput(L, *args.unit, *args.value);
}

void ExecutionFrame::UnitReadyFromDead(lua_State* L, const EventArgs&) {
  FLOG(L, 7) << "ignoring ready message while dead";
  // A frame lets go of its units when it dies, so a late report is harmless only if none are left;
  // any still held is an error.
  if (!_units.empty()) FailCheck(L, "frame still has units while dead");
}

void ExecutionFrame::UnitReadyFromThinking(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  const luabind::object& thinkOutput = *args.value;
  FLOG(L, 8) << "UnitReadyFromThinking (" << unit->GetLogPrefix() << ")";
  // Stored even when the unit is not chosen now: SelectReplacementUnit needs the output should the
  // active unit become unready.
  SetUnitThinkOutput(L, unit, thinkOutput);
  if (_activeUnit) {
    if (!IsBetterExecutionUnit(L, unit)) return;
    FLOG(L, 8) << "replacing unit \"" << _activeUnit->GetLogPrefix()
               << "\" with better active unit \"" << unit->GetLogPrefix() << "\"";
  } else {
    FLOG(L, 8) << "selecting first ready unit " << unit->GetLogPrefix();
  }
  SetActiveUnit(L, unit, thinkOutput);
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  StopNonActiveUnits(L);
  // The other units' stops are scripts: they may end or stop the frame, or
  // make the chosen unit unready with no other to take its place. Ready
  // means an active unit.
  if (_state != THINKING || !_activeUnit) return;
  SetState(L, READY);
}

void ExecutionFrame::UnitReadyFromReady(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  const luabind::object& thinkOutput = *args.value;
  FLOG(L, 8) << "UnitReadyFromReady (" << unit->GetLogPrefix() << ")";
  AI_CHECK(L, _activeUnit);
  SetUnitThinkOutput(L, unit, thinkOutput);
  if (!IsBetterExecutionUnit(L, unit)) return;
  FLOG(L, 8) << "replacing unit \"" << _activeUnit->GetLogPrefix()
             << "\" with better active unit \"" << unit->GetLogPrefix() << "\"";
  // The replaced unit is not stopped here. It now ranks below the active one, and the frame's
  // start stops such units through StopThinkingFromStarted.
  SetActiveUnit(L, unit, thinkOutput);
}

void ExecutionFrame::UnitReadyFromStarted(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  const luabind::object& thinkOutput = *args.value;
  FLOG(L, 8) << "UnitReadyFromStarted (" << unit->GetLogPrefix() << ")";
  AI_CHECK(L, _activeUnit);
  SetUnitThinkOutput(L, unit, thinkOutput);
  if (!IsBetterExecutionUnit(L, unit)) return;
  FLOG(L, 8) << "replacing unit \"" << _activeUnit->GetLogPrefix()
             << "\" with better active unit \"" << unit->GetLogPrefix() << "\"";
  AI_CHECK(L, _activeUnit);
  const UnitPtr old = _activeUnit;
  // Here the old unit has been started already, so it must be stopped before the better one
  // replaces it.
  CleanUpUnit(L, old, &ExecutionUnit::Stop);
  SetActiveUnit(L, unit, thinkOutput);
}

// Preempts a running unit. The better unit is noted as next and an interrupt is sent to the
// frame's thread, whose error unwinds the stack to this frame's run. RunFromStarted then finds
// that the active unit has changed and runs again with the new one. A unit that is no better only
// has its output stored.
void ExecutionFrame::UnitReadyFromRunning(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  const luabind::object& thinkOutput = *args.value;
  FLOG(L, 8) << "UnitReadyFromRunning (" << unit->GetLogPrefix() << ")";
  AI_CHECK(L, _activeUnit);
  SetUnitThinkOutput(L, unit, thinkOutput);
  if (!IsBetterExecutionUnit(L, unit)) return;
  FLOG(L, 8) << "replacing unit \"" << _activeUnit->GetLogPrefix()
             << "\" with better active unit \"" << unit->GetLogPrefix() << "\" while running!!";
  AI_CHECK(L, _state == RUNNING);
  if (_nextActiveUnit) {
    // An unwind is on its way already (a script made a second unit ready
    // before it arrived): the better of the two starts when it does.
    if (_nextActiveUnit->GetState() != READY || CompareUnits(L, unit, _nextActiveUnit)) {
      // The interrupt sent earlier will pick up whatever is noted here, so no second one is sent.
      _nextActiveUnit = unit;
    }
    return;
  }
  _nextActiveUnit = unit;
  // An unwind that is already set would be overwritten by the one below.
  AI_CHECK(L, !GetUnwindToFrame(L));
  const std::shared_ptr<ExecutionFrame> self = shared_from_this();
  // Set before the interrupt is sent, because the handler may run before InterruptThread returns.
  SetThreadData(_thread, L, kUnwindKey, luabind::object(L, self));
  FLOG(L, 8) << "thunking back to run thread to unwind stack.";
  // Once the interrupt runs, its error is the unwinding and passes as it
  // is; an interrupt that never ran leaves nothing half preempted.
  bool delivered = false;
  std::exception_ptr failure;
  const std::weak_ptr<ExecutionFrame> weak = self;
  try {
    InterruptThread(_thread, L, [weak, &delivered](lua_State* T) {
      delivered = true;
      if (const std::shared_ptr<ExecutionFrame> frame = weak.lock()) {
        if (frame->OnUnwindInterrupt(T)) RaiseAfterCallback();
      }
    });
  } catch (...) {
    // Kept rather than handled on the spot, because what has to be undone depends on whether the
    // callback was reached.
    failure = std::current_exception();
  }
  if (!failure) return;
  if (!delivered) {
    // The interrupt did not arrive, so no unwind is coming. If the next unit stayed noted, later
    // ready units would wait for that unwind instead of sending their own.
    _nextActiveUnit.reset();
    SetThreadData(_thread, L, kUnwindKey, luabind::object());
  }
  std::rethrow_exception(failure);
}

void ExecutionFrame::UnitNotReady(lua_State* L, const UnitPtr& unit) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  Dispatch(L, Event::kUnitNotReady, {&unit});
}

void ExecutionFrame::UnitNotReadyFromRunning(lua_State* L, const EventArgs& args) {
  // A unit that is not active may become unready without disturbing the run. For the active one it
  // is an illegal transition.
  if (*args.unit == _activeUnit) OnBadTransition(L, "unit_not_ready");
}

void ExecutionFrame::UnitNotReadyFromThinking(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  FLOG(L, 8) << "UnitNotReadyFromThinking (" << unit->GetLogPrefix() << ")";
  if (unit != _activeUnit) return;
  FLOG(L, 8) << "best choice for active_unit \"" << unit->GetLogPrefix() << "\" became unready...";
  // The frame is still thinking, so nobody has been told it was ready. Another unit is picked
  // quietly and no notification is sent.
  SelectReplacementUnit(L);
}

void ExecutionFrame::UnitNotReadyFromReady(lua_State* L, const EventArgs& args) {
  const UnitPtr& unit = *args.unit;
  FLOG(L, 8) << "UnitNotReadyFromReady (" << unit->GetLogPrefix() << ")";
  if (unit != _activeUnit) return;
  FLOG(L, 7) << "active unit became unready.  going back to thinking";
  // Active unit and state are changed before the notification goes out, so that a callback which
  // calls back into the frame finds it thinking and not ready without a unit.
  SetActiveUnit(L, nullptr, luabind::object());
  SetState(L, THINKING);
  if (!HasThinkProgressCallback()) {
    FLOG(L, 7) << "no think progress callback!  eating unready notification";
    return;
  }
  FLOG(L, 7) << "sending unready notification";
  DeliverThinkProgress(L, "unready", luabind::object());
}

void ExecutionFrame::UnitHalted(lua_State* L, const UnitPtr& unit) {
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  Dispatch(L, Event::kUnitHalted, {&unit});
}

void ExecutionFrame::UnitHaltedFromThinking(lua_State* L, const EventArgs& args) {
  // While thinking, only a unit that bailed out before its action thought
  // (an argument entity already gone) may halt.
  const UnitPtr& unit = *args.unit;
  // A missing unit, or one whose action has begun to think, makes the halt an illegal transition.
  if (!unit || unit->IsThinking()) OnBadTransition(L, "unit_halted");
  UnitHaltedFromStartingThinking(L, args);
}

void ExecutionFrame::UnitHaltedFromStartingThinking(lua_State* L, const EventArgs&) {
  for (const UnitPtr& unit : UnitsById()) {
    if (unit->GetState() == DEAD) continue;
    FLOG(L, 9) << "unit " << unit->GetLogPrefix()
               << " -> (state:" << GetAiStateName(unit->GetState()) << ")";
    // One live unit that has not halted is enough to keep the frame going, since it may still
    // become ready. Dead units do not count.
    if (unit->GetState() != HALTED) return;
  }
  FLOG(L, 8) << "all units halted.  halting execution frame.";
  if (!HasThinkProgressCallback()) {
    FLOG(L, 7) << "no think progress callback!  eating halted notification";
    return;
  }
  FLOG(L, 7) << "sending halted notification";
  DeliverThinkProgress(L, "halted", luabind::object());
}

// Choosing.

UnitPtr ExecutionFrame::GetBestExecutionUnit(lua_State* L) {
  // A priority read runs Lua, which may remove and destroy a unit chosen
  // before it: then the choice is made again among the units left.
  // (A removed unit is destroyed, and so dead.)
  for (;;) {
    UnitPtr chosen = ChooseAmong(L, UnitsById());
    if (!chosen || chosen->GetState() != DEAD) return chosen;
    FLOG(L, 7) << "chosen unit " << chosen->GetLogPrefix()
               << " was removed during the choice.  choosing again.";
  }
}

// Picks the unit with the highest priority, then the lowest cost, and draws by weight among
// equals. Returns null when none can run. The caller must still check that the result is alive,
// since a later priority read may have destroyed it.
UnitPtr ExecutionFrame::ChooseAmong(lua_State* L, const UnitList& units) {
  FLOG(L, 9) << _entity << " looking for best execution unit for \"" << _activityName.c_str()
             << "\"";
  int32_t bestPriority = -1;
  double bestCost = 0.0;
  double totalWeight = 0.0;
  UnitPtr chosen;
  for (const UnitPtr& unit : units) {
    if (unit->GetState() == DEAD) continue;
    const double cost = unit->GetCost();
    const int32_t priority = unit->GetActionPriority(L);
    // IsRunnable's rule on the priority just read: one Lua read per unit.
    const bool runnable = priority > 0 ? unit->GetState() == READY : unit->GetState() == RUNNING;
    FLOG(L, 9) << "  unit " << unit->GetLogPrefix() << " -> (priority:" << priority
               << " cost:" << cost << " weight:" << unit->GetActionWeight(L)
               << " runnable:" << (runnable ? 1 : 0) << " state:" << GetAiStateName(_state) << ")";
    // With a priority above 0 a unit must be ready. With 0 or less it counts only if it is running
    // already, so such a unit can carry on but is not picked afresh.
    if (!runnable) continue;
    // A cost that is no number counts as the highest: such a unit is
    // chosen only when nothing of its priority costs less.
    const double key = CostKey(cost);
    if (priority > bestPriority || (priority == bestPriority && key < bestCost)) {
      FLOG(L, 9) << "    way better!  wiping out old candidates.";
      bestPriority = priority;
      bestCost = key;
      // A strictly better unit voids the draw so far, so the weights of the worse candidates must
      // not count in the next roll.
      totalWeight = 0.0;
      chosen.reset();
    } else if (priority != bestPriority || key != bestCost) {
      continue;
    }
    const double weight = unit->GetActionWeight(L);
    // A weight that is no number, or below 0, adds nothing to the draw and
    // wins no roll.
    totalWeight += (std::isnan(weight) || weight < 0) ? 0.0 : weight;
    if (!chosen) {
      FLOG(L, 9) << "    first available unit gets chosen by default";
      // The first candidate needs no roll and wins even with weight 0, so there is a result
      // whenever some candidate qualifies.
      chosen = unit;
      continue;
    }
    FLOG(L, 9) << "    adding to candidates (weight:" << weight << " totalWeight:" << totalWeight
               << ").";
    // A new clock-seeded generator's first draw.
    const double roll = math::RandomNumberGenerator::FreshReal(0.0, totalWeight);
    // A draw over a running total gives each candidate its share without knowing the sum
    // beforehand. With weights 1, 1 and 2, the second wins 1 roll in 2 and the third 2 in 4, which
    // leaves the first two with a quarter each.
    if (weight >= roll) {
      FLOG(L, 9) << "    " << unit->GetLogPrefix() << " won the roll-off (rolled a " << roll
                 << ")!  selecting.";
      chosen = unit;
    } else {
      FLOG(L, 9) << "    " << unit->GetLogPrefix() << " lost the roll-off.  keeping "
                 << chosen->GetLogPrefix();
    }
  }
  if (!chosen) FLOG(L, 7) << "no unit ready to run yet.  returning nullptr.";
  return chosen;
}

// Tells whether a unit may take over from the active one. Without an active unit the answer is
// yes; with preemption disabled it is no. Otherwise only a strictly higher priority counts and
// cost plays no part: at priority 5, cost 1 does not displace cost 9. The unit is passed by value,
// which keeps it alive while the priority reads run Lua.
bool ExecutionFrame::IsBetterExecutionUnit(lua_State* L, UnitPtr unit) {
  if (!_activeUnit) {
    FLOG(L, 9) << "  no active_unit.  \"" << unit->GetLogPrefix() << "\" is better!";
    return true;
  }
  if (unit == _activeUnit) {
    FLOG(L, 9) << "  unit \"" << unit->GetLogPrefix()
               << "\" is active unit, therefore is not better!";
    return false;
  }
  if (_disablePreemption) {
    FLOG(L, 9) << "  preemption is disabled, so " << unit->GetLogPrefix() << " is not better!";
    return false;
  }
  const int32_t priority = unit->GetActionPriority(L);
  const int32_t activePriority = _activeUnit->GetActionPriority(L);
  if (priority > activePriority) {
    FLOG(L, 9) << "  unit " << unit->GetLogPrefix() << " priority " << priority << " > active unit "
               << _activeUnit->GetLogPrefix() << " priority " << activePriority
               << ".  therefore is better!";
    return true;
  }
  FLOG(L, 9) << "  unit " << unit->GetLogPrefix() << " priority " << priority << " <= active unit "
             << _activeUnit->GetLogPrefix() << " priority " << activePriority
             << ".  therefore is not better!";
  return false;
}

void ExecutionFrame::SetDisablePreemption(lua_State* L, bool disable) {
  // Only protects a unit that is already active. With none set, IsBetterExecutionUnit answers yes
  // before it gets to this flag.
  _disablePreemption = disable;
  FLOG(L, 5) << "disable preemption set to " << (disable ? 1 : 0);
}

void ExecutionFrame::SelectReplacementUnit(lua_State* L) {
  const UnitPtr best = GetBestExecutionUnit(L);
  if (best) {
    SetActiveUnit(L, best, GetUnitThinkOutput(best));
    FLOG(L, 8) << "selected \"" << best->GetLogPrefix() << "\" as a replacement...";
    return;
  }
  FLOG(L, 8) << "could not find a replacement!";
  // The unit that became unready must not stay active, so the slot is emptied when nothing can
  // replace it.
  SetActiveUnit(L, nullptr, luabind::object());
}

bool ExecutionFrame::CompareUnits(lua_State* L, const UnitPtr& a, const UnitPtr& b) {
  // Unlike IsBetterExecutionUnit this counts cost too, since both units are waiting and neither
  // would be interrupted. On a tie the answer is false, and the unit noted first keeps its place.
  return SortsBefore(a->GetActionPriority(L), a->GetCost(), b->GetActionPriority(L), b->GetCost());
}

// Think outputs and slow start.

void ExecutionFrame::SetUnitThinkOutput(lua_State* L, const UnitPtr& unit,
                                        const luabind::object& output) {
  // Nil or false is refused, because a ready unit must have something to hand on.
  AI_CHECK(L, IsTrue(output));
  FLOG(L, 8) << "setting think output for " << unit->GetLogPrefix() << " to "
             << LogSafe(LuaValueToString(output));
  const auto found = FindUnitThinkOutput(unit);
  if (found == _unitThinkOutputs.end()) {
    // Room for every unit at once: growing would copy each held output,
    // a registry reference apiece.
    if (_unitThinkOutputs.empty()) _unitThinkOutputs.reserve(_units.size());
    _unitThinkOutputs.emplace_back(unit, output);
  } else {
    // A unit that thinks again replaces its earlier output, so there is one entry per unit.
    found->second = output;
  }
}

ExecutionFrame::UnitThinkOutputs::iterator ExecutionFrame::FindUnitThinkOutput(
    const UnitPtr& unit) {
  return std::find_if(_unitThinkOutputs.begin(), _unitThinkOutputs.end(),
                      [&unit](const auto& entry) { return entry.first == unit; });
}

luabind::object ExecutionFrame::GetUnitThinkOutput(const UnitPtr& unit) const {
  for (const auto& entry : _unitThinkOutputs) {
    if (entry.first == unit) return entry.second;
  }
  // An invalid object stands for a unit that has not reported. RestartThinking checks for a table
  // before it uses the result.
  return luabind::object();
}

void ExecutionFrame::ScheduleSlowStart(lua_State* L) {
  // Ends the chain of ticks: once the last unit has been taken, no further timer is set.
  if (_slowStartUnits.empty()) return;
  simulation::SimulationServices* services = simulation::GetSimulationServices();
  simulation::TimeTracker* timers = services ? services->GetTimeTracker() : nullptr;
  if (!timers) {
    FLOG(L, 1) << "no timer tracker: " << _slowStartUnits.size() << " units stay unstarted";
    return;
  }
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  const std::weak_ptr<ExecutionFrame> weak = weak_from_this();
  // The tick fires from the game step, outside any Lua call: it runs
  // protected and reports its errors through the script host.
  _slowStartTimer = timers->SetTimer(kSlowStartDelayMs, [weak, host] {
    // The lock keeps the frame alive for the whole tick, which matters because the closure below
    // carries only a bare pointer to it.
    const std::shared_ptr<ExecutionFrame> frame = weak.lock();
    if (!frame) return;
    lua_State* T = host->GetCallbackThread();
    lua_pushlightuserdata(T, frame.get());
    // The frame travels as the closure's single upvalue, so the protected call needs no arguments
    // and returns no results.
    lua_pushcclosure(T, &RunSlowStartTick, 1);
    try {
      lua::ai::ProtectedCall(T, 0, 0);
    } catch (const LuaCallError& error) {
      // No Lua caller is waiting for this error, so it ends here and does not pass into the game
      // step.
      host->ReportLuaError(error.what(), "");
    }
  });
}

int ExecutionFrame::RunSlowStartTick(lua_State* L) {
  auto* frame = static_cast<ExecutionFrame*>(lua_touserdata(L, lua_upvalueindex(1)));
  // The tick is entered from Lua as a plain C function, so its body runs inside ProtectBoundCall.
  // It returns 0 because it leaves no results.
  return ProtectBoundCall(L, [&] {
    frame->SlowStartNextUnit(L);
    return 0;
  });
}

void ExecutionFrame::SlowStartNextUnit(lua_State* L) {
  // Starting a unit calls Lua, which may let go of the frame, and the method still uses its
  // members afterwards.
  const std::shared_ptr<ExecutionFrame> hold = shared_from_this();
  if (_state == DEAD) {
    _slowStartUnits.clear();
    return;
  }
  while (!_slowStartUnits.empty()) {
    const UnitPtr unit = _slowStartUnits.back();
    _slowStartUnits.pop_back();
    // A unit may have been removed since the list was made. It is skipped in the same tick, so it
    // costs no extra delay.
    if (unit->GetState() == DEAD) continue;
    if (!IsBetterExecutionUnit(L, unit)) {
      _slowStartUnits.clear();
      return;
    }
    FLOG(L, 9) << "slow starting unit " << unit->GetLogPrefix();
    StartUnitThinking(L, unit);
    // One unit per tick: the next timer is set only after this start has returned, and not at all
    // if the list is now empty.
    ScheduleSlowStart(L);
    return;
  }
}

#undef FLOG

}  // namespace veldrin::lua::ai
