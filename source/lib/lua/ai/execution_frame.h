#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/guard.h"
#include "core/static_string.h"
#include "lib/lua/luabind.h"

namespace veldrin::om {
class DataStore;
class Entity;
}  // namespace veldrin::om

namespace veldrin::lua::ai {

class ActionIndex;
class EntityState;
class EntityWatch;
enum class EntityChange : uint8_t;
class LuaKeys;
class ExecutionUnit;
struct ExecutionFrameStack;

// The texts that steer control through the protected calls of nested
// frames; each carries "veldrin_policy_rethrow".
extern const char* const kExamineMarker;      // ":unwind_next_frame_2:veldrin_policy_rethrow"
extern const char* const kPassThroughMarker;  // ":unwind_next_frame:veldrin_policy_rethrow"
extern const char* const kAbortedMarker;      // ":aborted_frame:veldrin_policy_rethrow"

// Raises `marker` as a Lua error in L, marked as raised by the engine.
[[noreturn]] void RaiseControlError(lua_State* L, const char* marker);
// Whether the error text `message` (just taken from L's stack) is the
// control error `marker`: the engine's own, or a script's text that ends
// in it. Outside text that merely contains a marker is a plain error.
bool IsControlError(lua_State* L, const std::string& message, const char* marker);
// The engine's mark of the control error it raised last (nullptr clears
// it); "" when there is none. The text read lives until the next mark.
void MarkControlError(lua_State* L, const char* marker);
const char* GetMarkedControlError(lua_State* L);

// Decides and runs one activity of one entity: one unit per action doing
// the activity, the best ready one active.
class ExecutionFrame : public std::enable_shared_from_this<ExecutionFrame> {
 public:
  using ThinkProgressCallback = std::function<void(
      lua_State*, const std::shared_ptr<ExecutionFrame>&, const char*, luabind::object)>;
  using Units = std::unordered_map<core::StaticString, std::shared_ptr<ExecutionUnit>,
                                   core::StaticString::Hash>;
  using LuaCallback = std::function<void(lua_State*)>;

  ExecutionFrame(lua_State* L, const luabind::object& thread, const luabind::object& parentNode,
                 const std::shared_ptr<ExecutionFrameStack>& runStack,
                 std::weak_ptr<om::Entity> entity, std::shared_ptr<ActionIndex> actionIndex,
                 const std::string& activity, const std::string& debugText);
  ~ExecutionFrame();
  ExecutionFrame(const ExecutionFrame&) = delete;
  ExecutionFrame& operator=(const ExecutionFrame&) = delete;

  // Frame objects alive, dead or not.
  static uint32_t GetFrameCount();
  // Makes the next frame read the slow-start setting again (tests).
  static void ForgetSlowStartSetting();

  int32_t GetId() const { return static_cast<int32_t>(_id); }
  int32_t GetState() const { return _state; }
  std::string GetStateName() const;
  std::string GetActivity() const { return _activityName.c_str(); }
  core::StaticString GetActivityName() const { return _activityName; }
  std::string GetFriendlyName() const;
  const std::string& GetDebugName() const { return _debugName; }
  luabind::object GetParentNode() const { return _parentNode; }
  luabind::object GetThread() const { return _thread; }
  std::weak_ptr<om::Entity> GetEntity() const { return _entity; }
  double GetCost() const;
  int32_t GetActiveUnitPriority(lua_State* L) const;
  bool IsAborting() const { return _aborting; }
  bool WasAborted() const { return _aborted; }
  bool IsSlowStart() const { return _slowStart; }
  bool IsPreemptionDisabled() const { return _disablePreemption; }
  std::string GetLastAbortReason() const { return _lastAbortReason; }
  uint32_t GetRunCount() const { return _runs; }
  const Units& GetUnits() const { return _units; }
  const Units& GetFilters() const { return _filters; }
  std::shared_ptr<ExecutionUnit> GetActiveUnit() const { return _activeUnit; }
  std::shared_ptr<ExecutionUnit> GetNextActiveUnit() const { return _nextActiveUnit; }
  std::shared_ptr<ExecutionUnit> GetPreviousActiveUnit() const {
    return _previousActiveUnit.lock();
  }
  const std::vector<std::shared_ptr<ExecutionUnit>>& GetSlowStartUnits() const {
    return _slowStartUnits;
  }
  luabind::object GetActiveThinkOutput() const { return _thinkOutput; }
  std::shared_ptr<EntityState> GetUpstreamState() const { return _upstreamState; }
  std::shared_ptr<EntityState> GetSpeculativeState() const { return _speculativeState; }
  bool HasThinkProgressCallback() const { return static_cast<bool>(_thinkProgressCb); }
  // Set while the frame thinks or is ready, empty otherwise.
  const std::shared_ptr<EntityWatch>& GetEntityWatch() const { return _entityWatch; }
  void SetDebugInfo(std::shared_ptr<om::DataStore> debugInfo) { _debugInfo = std::move(debugInfo); }

  // Lua's start, stop and destroy: the event, then the wait for started,
  // stopped or dead, inside a protected call.
  void Start(lua_State* L);
  void Stop(lua_State* L);
  void Destroy(lua_State* L);
  // The destroy event without the wait.
  void DispatchDestroy(lua_State* L);
  // Lua's run: the frame on the run stack from here until the completion
  // of its protected call; returns once the run is over. `args` is read
  // in place, so it must not be a value that the run may reassign.
  void Run(lua_State* L, const luabind::object& args);
  // The same, leaving an error that goes on outward to the caller: true
  // when that error is on top of L's stack, for the caller to raise once
  // its own frames are gone (Lua's run does, crossing none of ours).
  [[nodiscard]] bool RunLeavingRaise(lua_State* L, const luabind::object& args);
  // Stops every running frame of this AI; raises the aborted-frame marker.
  [[noreturn]] void Abort(lua_State* L, const std::string& reason);
  // The same, leaving the marker on top of L's stack for the caller to
  // raise once its own frames are gone. A refused abort still raises.
  void AbortLeavingRaise(lua_State* L, const std::string& reason);
  // Thinking: answers the think output when the frame is ready at once.
  luabind::object StartThinking(lua_State* L, const luabind::object& args,
                                const std::shared_ptr<EntityState>& state);
  // The same for callers that drop the output: true when ready at once.
  // Copying the output out would cost a registry reference.
  bool BeginThinking(lua_State* L, const luabind::object& args,
                     const std::shared_ptr<EntityState>& state);
  void StopThinking(lua_State* L);
  void ChangeEntityState(lua_State* L, const std::shared_ptr<EntityState>& state,
                         const char* reason);
  void SetDisablePreemption(lua_State* L, bool disable);

  // The units of the activity's actions: all at once after construction,
  // then one by one as Lua reports changes of the action index.
  void CreateExecutionUnits(lua_State* L);
  // Only "add" adds; the work is done on the frame's AI thread.
  void PostActionIndexChanged(lua_State* L, const std::string& op, const std::string& key,
                              const luabind::object& action);
  // Adds a unit made for this frame; a unit of a "filter" action goes
  // apart.
  void AddUnit(core::StaticString key, const std::shared_ptr<ExecutionUnit>& unit, bool filter);

  // What units report.
  void UnitReady(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit,
                 const luabind::object& thinkOutput);
  void UnitNotReady(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit);
  void UnitHalted(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit);

  void SetThinkProgressCallback(lua_State* L, const ThinkProgressCallback& callback);
  // Only a Lua function registers; any other value leaves the callback.
  void SetThinkProgressCb(lua_State* L, const luabind::object& function);
  // Sends a notification through the registered callback, on the thread
  // that registered it.
  void DeliverThinkProgress(lua_State* L, const char* kind, const luabind::object& output);
  // Replaces the set of activities whose frames trigger events; a table
  // of names, anything else is a Lua error.
  static void SetEventableActivities(lua_State* L, const luabind::object& activities);
  // Marks the activity, and those of the active unit's chain, as active.
  void AppendActiveActivities(lua_State* L, const luabind::object& activities);

  // Diagnostics. The debug-info datastore describes the frame and, through
  // its units, the frames below; made on the first call, whose depth holds.
  std::shared_ptr<om::DataStore> GetDebugInfoDatastore(lua_State* L, int32_t depth);
  // One "test" line, then the units' statistics once the frame has run.
  void DumpStats(lua_State* L);

  // The steps the event handlers are made of; tests drive them one by one.

  // The one way the state changes: debug info, a waiting thread, and the
  // "ready" notification.
  void SetState(lua_State* L, int32_t state);
  // Raises "<entity> (<activity>) bad frame transition to "<event>" from
  // "<state>"".
  [[noreturn]] void OnBadTransition(lua_State* L, const char* event);
  // Runs fn on L under the error policies of nested frames; onDone runs
  // after it on every path but a rethrow. A plain error is reported and
  // ends here; aborts and unwinds go on outward as their markers say.
  void ProtectedCall(lua_State* L, const LuaCallback& fn, const LuaCallback& onDone);
  void ProtectedCall(lua_State* L, const LuaCallback& fn);
  // The same, leaving the outward error to the caller as RunLeavingRaise
  // does.
  [[nodiscard]] bool ProtectedCallLeavingRaise(lua_State* L, const LuaCallback& fn,
                                               const LuaCallback& onDone);
  // Called last by a protected function that leaves an error on top of L's
  // stack: its protected call takes it as the error the call ended with.
  static void HandBackOnReturn();
  // Suspends the calling AI thread until the frame is in `state`.
  void WaitForState(lua_State* L, int32_t state);
  void EnterRunning(lua_State* L);
  // Finished, and the "finish" event unless the frame was ever aborted.
  void Finish(lua_State* L);
  void DumpFrameStack(lua_State* L, const char* message, const char* detail = "");
  std::shared_ptr<ExecutionFrame> GetUnwindToFrame(lua_State* L);
  // The innermost running frame; a failed check when the stack is gone or
  // empty.
  std::shared_ptr<ExecutionFrame> GetFrameStackTop(lua_State* L);
  void SetActiveUnit(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit,
                     const luabind::object& thinkOutput);
  void ResetSpeculationState(lua_State* L);
  void DumpEntityStates(lua_State* L, const std::shared_ptr<EntityState>& state,
                        const char* message);
  void SetUnitThinkOutput(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit,
                          const luabind::object& output);
  // Choosing: priority, then cost, then a draw weighted by the actions'
  // weights; only a higher priority preempts.
  std::shared_ptr<ExecutionUnit> GetBestExecutionUnit(lua_State* L);
  bool IsBetterExecutionUnit(lua_State* L, std::shared_ptr<ExecutionUnit> unit);
  // The order thinking starts units in: higher priority, then lower cost
  // (a cost that is no number last).
  static bool CompareUnits(lua_State* L, const std::shared_ptr<ExecutionUnit>& a,
                           const std::shared_ptr<ExecutionUnit>& b);

  // The frame's log prefix (entity, then the bracketed names).
  struct Prefix {
    const ExecutionFrame* frame;
    lua_State* L;
  };
  struct ThreadDiagnostics {
    const ExecutionFrame* frame;
    lua_State* L;
  };

 private:
  using ThinkProgressCb = std::function<void(lua_State*, const char*, luabind::object)>;

  // The events of the state machine; each state sends one to a handler of
  // the transition table, or refuses it as a bad transition.
  enum class Event : uint8_t {
    kStart,
    kStop,
    kDestroy,
    kStartThinking,
    kStopThinking,
    kAddAction,
    kRemoveAction,
    kUnitReady,
    kUnitNotReady,
    kUnitHalted,
  };
  static constexpr int kEventCount = 10;
  // What an event brings its handler; each event sets what it has.
  struct EventArgs {
    const std::shared_ptr<ExecutionUnit>* unit = nullptr;
    // The action, the think output or the frame's arguments.
    const luabind::object* value = nullptr;
    const std::shared_ptr<EntityState>* state = nullptr;
    const core::StaticString* key = nullptr;
  };
  using Handler = void (ExecutionFrame::*)(lua_State*, const EventArgs&);
  struct Transition {
    Event event;
    int32_t state;
    Handler handler;
  };

  // The handler of the event in the current state; a bad transition when
  // the table has none.
  void Dispatch(lua_State* L, Event event, const EventArgs& args);
  static Handler FindHandler(Event event, int32_t state);
  void Ignore(lua_State* L, const EventArgs& args);

  void StartFromThinking(lua_State* L, const EventArgs& args);
  void StartFromReady(lua_State* L, const EventArgs& args);
  void StopFromThinking(lua_State* L, const EventArgs& args);
  void StopFromStarted(lua_State* L, const EventArgs& args);
  void StopFromRunning(lua_State* L, const EventArgs& args);
  void StopFromFinished(lua_State* L, const EventArgs& args);
  void DestroyFromStarting(lua_State* L, const EventArgs& args);
  void DestroyFromRunning(lua_State* L, const EventArgs& args);
  void DestroyFromStopped(lua_State* L, const EventArgs& args);
  void StartThinkingFromStopped(lua_State* L, const EventArgs& args);
  void StopThinkingFromThinking(lua_State* L, const EventArgs& args);
  void StopThinkingFromReady(lua_State* L, const EventArgs& args);
  void StopThinkingFromStarted(lua_State* L, const EventArgs& args);
  void AddActionFromThinking(lua_State* L, const EventArgs& args);
  void AddActionFromReady(lua_State* L, const EventArgs& args);
  void AddActionFromRunning(lua_State* L, const EventArgs& args);
  void AddActionFromStopped(lua_State* L, const EventArgs& args);
  void RemoveActionFromStopped(lua_State* L, const EventArgs& args);
  void RemoveActionFromReady(lua_State* L, const EventArgs& args);
  void RemoveActionFromRunning(lua_State* L, const EventArgs& args);
  void UnitReadyFromStartingThinking(lua_State* L, const EventArgs& args);
  void UnitReadyFromThinking(lua_State* L, const EventArgs& args);
  void UnitReadyFromReady(lua_State* L, const EventArgs& args);
  void UnitReadyFromStarted(lua_State* L, const EventArgs& args);
  void UnitReadyFromRunning(lua_State* L, const EventArgs& args);
  void UnitReadyFromDead(lua_State* L, const EventArgs& args);
  void UnitNotReadyFromThinking(lua_State* L, const EventArgs& args);
  void UnitNotReadyFromReady(lua_State* L, const EventArgs& args);
  void UnitNotReadyFromRunning(lua_State* L, const EventArgs& args);
  void UnitHaltedFromStartingThinking(lua_State* L, const EventArgs& args);
  void UnitHaltedFromThinking(lua_State* L, const EventArgs& args);

  // Destroying.
  void DestroyUnits(lua_State* L);
  void EndDestroy(lua_State* L);
  // Drops everything a dead frame holds, then tells the AI component.
  void ReleaseResources();
  void ReleaseMembers();
  // A frame destroyed or stopped while its run is parked on its AI thread
  // (beneath a suspend or a wait) aborts that run on the thread, so the
  // protected calls unwind it and the run returns to its Lua caller.
  void AbortParkedRun(lua_State* L, const luabind::object& thread);
  // A destroy of a running frame asked on another AI's thread: posted to
  // the frame's own thread, where the units are destroyed and the run is
  // then aborted.
  void DestroyOnRunThread(lua_State* L);

  // Running.
  // Both answer true when an error is left on top of L's stack to raise.
  [[nodiscard]] bool RunBody(lua_State* L, const luabind::object& args);
  [[nodiscard]] bool RunFromStarted(lua_State* L);
  void OnPcallCompleted(lua_State* L);
  bool IsThreadRunning(lua_State* L) const;
  bool IsOnRunThread(lua_State* L);
  // At the examine marker: switches units when this frame is the unwind
  // target, else leaves the next marker on top of L's stack to raise
  // outward and answers true.
  [[nodiscard]] bool UnwindCallStack(lua_State* L, const LuaCallback& onDone);
  // Run on the AI thread by the interrupt of a preemption.
  // Leaves the examine marker on top of L's stack for the interrupt to
  // raise and answers true; false when the unwind was forgotten meanwhile.
  [[nodiscard]] bool OnUnwindInterrupt(lua_State* L);
  // An unwind to this frame that has not arrived when its run ends or it
  // stops (a script's raise took the place of its marker) is forgotten.
  void ForgetPendingUnwind(lua_State* L);
  static void SetDebuggerBreakOnError(lua_State* L, bool flag);
  void SetLastAbortReason(const std::string& reason);
  // "brindlemoor:ai:activity:" + phase on the entity, for eventable
  // activities only.
  void TriggerActivityEvent(lua_State* L, const char* phase);
  // Resumes the threads waiting for the state just entered.
  void ResumeWaiters(lua_State* L);

  // Entity states.
  void SetUpstreamState(lua_State* L, const std::shared_ptr<EntityState>& state);
  std::shared_ptr<EntityState> CloneEntityState(lua_State* L,
                                                const std::shared_ptr<EntityState>& source);
  bool IsEntityStateStale();
  std::shared_ptr<EntityState> CaptureEntityState(lua_State* L);
  void DumpEntityStates(lua_State* L);
  // Watches the entity while the frame thinks or is ready; a move or a
  // change of what it carries hands the units a fresh entity state.
  void UpdateEntityWatch(lua_State* L);
  void PostEntityChange(lua_State* L, EntityChange change);
  void OnEntityMoved(lua_State* L);
  void OnCarryingChanged(lua_State* L);
  void TakeFreshEntityState(lua_State* L, const char* message, const char* reason);

  // Units and actions.
  void OnActionIndexChanged(lua_State* L, bool add, core::StaticString key,
                            const luabind::object& action);
  std::shared_ptr<ExecutionUnit> CreateExecutionUnit(lua_State* L, core::StaticString key,
                                                     luabind::object action);
  void RemoveExecutionUnit(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit);
  // On the frame's thread: stopped, the unit gone, then aborted with the
  // removal's reason; never returns.
  [[noreturn]] void RemoveRunningUnit(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit,
                                      const std::string& reason);
  // The units in id order: walks that call Lua must not hang on hashing.
  // The list is shared until the units change; a walk holds its own, and
  // with it every unit in it, whatever Lua does to the frame meanwhile.
  class UnitList {
   public:
    using Vector = std::vector<std::shared_ptr<ExecutionUnit>>;
    explicit UnitList(std::shared_ptr<const Vector> units) : units_(std::move(units)) {}
    Vector::const_iterator begin() const { return units_->begin(); }
    Vector::const_iterator end() const { return units_->end(); }

   private:
    std::shared_ptr<const Vector> units_;
  };
  UnitList UnitsById() const;
  // One walk of `units` for the best runnable one.
  std::shared_ptr<ExecutionUnit> ChooseAmong(lua_State* L, const UnitList& units);
  // Every change of `_units` calls it.
  void UnitsChanged() { _unitsById.reset(); }
  std::vector<std::shared_ptr<ExecutionUnit>> FiltersById() const;
  bool HasUnit(const std::shared_ptr<ExecutionUnit>& unit) const;

  // Thinking and choosing.
  bool RestartThinking(lua_State* L, const char* reason);
  void StartUnitThinking(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit);
  // Stops every unit but the active one, except those that could still
  // preempt it.
  void StopNonActiveUnits(lua_State* L);
  void StopUnitsWorseThanActive(lua_State* L, const char* call,
                                void (ExecutionUnit::*stop)(lua_State*));
  // A unit's stop or stop_thinking as a clean-up: a plain Lua error in it
  // is reported where it was raised and goes no further, so the other
  // units and the frame still stop. Control errors go on.
  void CleanUpUnit(lua_State* L, const std::shared_ptr<ExecutionUnit>& unit,
                   void (ExecutionUnit::*stop)(lua_State*));
  void CleanUp(lua_State* L, const LuaCallback& request);
  // Calls fn with each unit, the later ones also after one that raised a
  // plain Lua error: the first goes on once all have had their call, any
  // later one is reported where it was raised. Control errors go on.
  void EachUnitApart(lua_State* L,
                     const std::function<void(const std::shared_ptr<ExecutionUnit>&)>& fn);
  void SelectReplacementUnit(lua_State* L);
  luabind::object GetUnitThinkOutput(const std::shared_ptr<ExecutionUnit>& unit) const;
  void ScheduleSlowStart(lua_State* L);
  // Every road to stopped takes it: a tick must not start a unit thinking
  // on a frame that stopped.
  void CancelSlowStart() {
    _slowStartTimer.Clear();
    _slowStartUnits.clear();
  }
  void SlowStartNextUnit(lua_State* L);
  // The slow-start timer's Lua function; the frame is its upvalue.
  static int RunSlowStartTick(lua_State* L);

  // Calls writer(L, data) on the debug-info datastore, when there is one.
  void WriteDebugInfo(lua_State* L,
                      const std::function<void(lua_State*, luabind::object&)>& writer);
  void FillDebugInfo(lua_State* L, luabind::object& data);
  // Rewrites the whole debug info: the units listed have changed.
  void RefreshDebugInfo(lua_State* L);

  uint32_t _id;
  std::weak_ptr<om::Entity> _entity;
  luabind::object _parentNode;
  std::string _debugName;
  core::StaticString _activityName;
  luabind::object _thread;
  int32_t _waitingThreadId = -1;
  luabind::object _args;
  luabind::object _aiComponent;
  std::shared_ptr<ActionIndex> _actionIndex;
  std::weak_ptr<ExecutionUnit> _previousActiveUnit;
  std::shared_ptr<ExecutionUnit> _activeUnit;
  std::shared_ptr<ExecutionUnit> _nextActiveUnit;
  luabind::object _thinkOutput;
  Units _units;
  // `_units` in id order, made on demand; empty after a change.
  mutable std::shared_ptr<const UnitList::Vector> _unitsById;
  Units _filters;
  // A frame has a handful of units: a scan of a short list beats hashing.
  using UnitThinkOutputs = std::vector<std::pair<std::shared_ptr<ExecutionUnit>, luabind::object>>;
  UnitThinkOutputs::iterator FindUnitThinkOutput(const std::shared_ptr<ExecutionUnit>& unit);
  UnitThinkOutputs _unitThinkOutputs;
  ThinkProgressCb _thinkProgressCb;
  int32_t _state;
  int32_t _waitingForState;
  bool _aborting = false;
  bool _slowStart = false;
  std::shared_ptr<EntityState> _upstreamState;
  std::shared_ptr<EntityState> _speculativeState;
  std::shared_ptr<EntityWatch> _entityWatch;
  std::shared_ptr<om::DataStore> _debugInfo;
  std::weak_ptr<ExecutionFrameStack> _runStack;
  double _activeUnitCost = 0;
  std::vector<std::shared_ptr<ExecutionUnit>> _slowStartUnits;
  core::Guard _slowStartTimer;
  std::string _lastAbortReason;
  bool _disablePreemption = false;
  uint32_t _runs = 0;
  bool _aborted = false;
  // Every AI thread waiting for a state, in the order they began: (state,
  // thread id).
  std::vector<std::pair<int32_t, int32_t>> _waiters;
  std::shared_ptr<const LuaKeys> _keys;

  friend std::ostream& operator<<(std::ostream& out, const Prefix& prefix);
  friend std::ostream& operator<<(std::ostream& out, const ThreadDiagnostics& diagnostics);
};

std::ostream& operator<<(std::ostream& out, const ExecutionFrame::Prefix& prefix);
std::ostream& operator<<(std::ostream& out, const ExecutionFrame::ThreadDiagnostics& diagnostics);

}  // namespace veldrin::lua::ai
