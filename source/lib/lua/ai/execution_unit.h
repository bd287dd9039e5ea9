#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "lib/lua/ai/action.h"
#include "lib/lua/ai/lua_keys.h"

namespace veldrin::lua::ai {

class ExecutionFrame;
class ObjectMonitor;

// The requests a unit dispatches on its state.
enum class UnitRequest : uint8_t {
  kStart,
  kRun,
  kStop,
  kStartThinking,
  kStopThinking,
  kChangeEntityState,
  kDestroy,
  kSetThinkOutput,
  kClearThinkOutput,
};
constexpr int kUnitRequestCount = 9;

// What a request does in a state: refuse it, do nothing, ignore it with a
// log line, or run the named handler.
enum class UnitHandler : uint8_t {
  kBadTransition,
  kNothing,
  kIgnore,
  kStartFromReady,
  kRunFromReady,
  kRunFromStarted,
  kStopFromThinking,
  kStopFromStarting,
  kStopFromStarted,
  kStopFromRunning,
  kStopFromFinished,
  kStartThinkingFromStopped,
  kStartThinkingFromThinking,
  kStartThinkingFromDead,
  kStopThinkingFromThinking,
  kDoStopThinking,
  kCheckNotThinking,
  kRestartThinking,
  kChangeRunningEntityState,
  kDestroyFromThinking,
  kDestroyFromStarting,
  kDestroyFromRunning,
  kDestroyFromFinished,
  kDestroyFromStopping,
  kDestroyFromStopped,
  kSetThinkOutputFromThinking,
  kSetThinkOutputFromReady,
  kClearThinkOutputFromThinking,
  kClearThinkOutputFromReady,
};

// The request's name in log lines and errors.
const char* GetUnitRequestName(UnitRequest request);
// The table entry for the request in a state (numbers outside the state
// table refuse every request).
UnitHandler GetUnitHandler(UnitRequest request, int32_t state);

// Runs one candidate action for one frame of one entity, and is that
// action's context.
class ExecutionUnit final : public AIContext, public std::enable_shared_from_this<ExecutionUnit> {
 public:
  ExecutionUnit(lua_State* L, const std::shared_ptr<ExecutionFrame>& frame,
                const luabind::object& thread, const std::string& frameName,
                std::weak_ptr<om::Entity> entity, const luabind::object& actionObject);
  ~ExecutionUnit();
  ExecutionUnit(const ExecutionUnit&) = delete;
  ExecutionUnit& operator=(const ExecutionUnit&) = delete;

  // Units alive.
  static uint32_t GetUnitCount();

  // Makes the action; once, before any request.
  void CreateAction(lua_State* L);

  int32_t GetId() const { return _id; }
  const std::string& GetName() const { return _name; }
  double GetCost() const { return _cost; }
  int32_t GetActionPriority(lua_State* L) const;
  double GetActionWeight(lua_State* L) const;
  int32_t GetState() const { return _state; }
  std::shared_ptr<Action> GetAction(lua_State*) const { return _action; }
  bool IsRunnable(lua_State* L) const;
  std::string GetLogPrefix() const;
  std::shared_ptr<ObjectMonitor> GetObjectMonitor() const { return _objectMonitor; }
  void SetObjectMonitor(std::shared_ptr<ObjectMonitor> monitor) {
    _objectMonitor = std::move(monitor);
  }
  void AppendActiveActivities(lua_State* L, const luabind::object& activities);
  void DumpStats(lua_State* L);
  void UpdateDebugInfo(lua_State* L, const std::function<void(lua_State*, luabind::object&)>& step);
  // Made on the frame's first request, whose depth holds.
  std::shared_ptr<om::DataStore> GetDebugInfoDatastore(lua_State* L, int32_t depth);
  // Lists the action's debug info and the executing sub-frame's datastore.
  void UpdateDebugInfoChildren(lua_State* L);
  // The template is on top of the stack; the check takes it off. The
  // context is the request's name.
  bool ProcessActionArguments(lua_State* L, LuaKey context, const luabind::object& args);

  // The one way the state changes; a dead unit stays dead.
  void SetState(lua_State* L, int32_t state);
  [[noreturn]] void OnBadTransition(lua_State* L, const char* request);
  // The request's table entry for the current state: a refusal raises, an
  // ignore logs; both answer kNothing. Any other answer is the handler to
  // run.
  UnitHandler Dispatch(lua_State* L, UnitRequest request);

  void Start(lua_State* L);
  void Run(lua_State* L);
  // The same for a caller that holds the unit through the run as `self`:
  // the run then holds nothing of its own, so an error that the action
  // raises through it stops at no clean-up on its way out.
  void Run(lua_State* L, const std::shared_ptr<AIContext>& self);
  void Stop(lua_State* L);
  void StopThinking(lua_State* L);
  void ChangeEntityState(lua_State* L, const std::shared_ptr<EntityState>& state,
                         const char* reason);
  void Destroy(lua_State* L);
  void DestroyObjectMonitor(lua_State* L);

  // Thinking: the frame's arguments checked against the action's template,
  // then the action thinks (again) from `state`.
  void StartThinking(lua_State* L, const luabind::object& args,
                     const std::shared_ptr<EntityState>& state);
  // A filter's say before its frame thinks; binds the stopped unit to the
  // arguments and the state.
  bool ShouldStartThinking(lua_State* L, const luabind::object& args,
                           const std::shared_ptr<EntityState>& state);
  // The running unit's answer to a watched entity's destruction; id 0 is a
  // destruction remembered while the monitor was paused.
  void OnProtectedDestroyedWhileRunning(lua_State* L, int id);
  const luabind::object& GetArgs() const { return _args; }

  // AIContext.
#define VELDRIN_AI_CONTEXT_OP(R, name, params, args) R name params override;
#include "lib/lua/ai/ai_context.def"
  // execute, leaving the error that goes on outward on top of L's stack
  // for the caller to raise (answers true then), as the frame's run does.
  // abort, leaving the aborted-frame marker on top of L's stack for the
  // caller to raise when the abort is on this thread (answers true then).
  [[nodiscard]] bool AbortLeavingRaise(lua_State* L, const char* reason);
  [[nodiscard]] bool ExecuteLeavingRaise(lua_State* L, const char* activity,
                                         const luabind::object& args);

  // For the handlers of thinking, running and stopping.
  void SetThinking(bool thinking) { _thinking = thinking; }
  bool IsThinking() const { return _thinking; }
  // Its action's stop_thinking is under way: thinking is over, and the
  // state follows once the call returns.
  bool IsStoppingThinking() const;
  void SetStarted(bool started) { _started = started; }
  bool IsStarted() const { return _started; }
  void SetCurrentEntityState(std::shared_ptr<EntityState> state) {
    _currentEntityState = std::move(state);
  }
  uint32_t GetRunCount() const { return _numRuns; }
  int32_t GetEntityId() const { return _entityId; }
  // The entity-state trace; writes only from level 11 of the unit's
  // category. `state` and `text` may be null.
  // False when the scripts that print a state ended the unit.
  [[nodiscard]] bool DumpEntityStates(lua_State* L, const std::shared_ptr<EntityState>& state,
                                      const char* text);

  // The unit's log prefix (entity, then the bracketed names).
  struct Prefix {
    const ExecutionUnit* unit;
    lua_State* L;
  };

 private:
  void RunHandler(lua_State* L, UnitHandler handler);
  void RunHandler(lua_State* L, UnitHandler handler, const std::shared_ptr<AIContext>& hold);
  bool IsThreadRunning(lua_State* L) const;
  // Whether a call into the action ended the unit or its frame: the
  // unit's request then goes no further.
  bool IsEnded() const;
  void StartFromReady(lua_State* L);
  void RunFromReady(lua_State* L, const std::shared_ptr<AIContext>& self);
  void RunFromStarted(lua_State* L, const std::shared_ptr<AIContext>& self);
  void DoStart(lua_State* L);
  void DoRun(lua_State* L, const std::shared_ptr<AIContext>& self);
  void StopFromStarting(lua_State* L);
  void StopFromStarted(lua_State* L);
  void StopFromRunning(lua_State* L);
  // Stops and drops the sub-frame of an execute in progress.
  void StopExecuteFrame(lua_State* L);
  void StopFromFinished(lua_State* L);
  void DoStop(lua_State* L);
  void DoStopThinking(lua_State* L);
  // The handlers of thinking, running and think outputs are built apart;
  // until then reaching one is a Lua error that names it.
  [[noreturn]] void MissingHandler(lua_State* L, const char* handler);
  void Cleanup(lua_State* L);
  void ReleaseMembers();
  // Runs the action's calls of a destroy, then ends the unit dead.
  template <typename Call>
  void DestroyAfter(lua_State* L, const Call& call);
  void DestroyExecuteFrames(lua_State* L);
  std::string ActionName(lua_State* L) const;

  void StartThinkingFromStopped(lua_State* L, const std::shared_ptr<EntityState>& state);
  void RestartThinkingInPlace(lua_State* L, const std::shared_ptr<EntityState>& state);
  void DoStartThinking(lua_State* L, const std::shared_ptr<EntityState>& state);
  void StopThinkingFromThinking(lua_State* L);
  void StopFromThinking(lua_State* L);
  void SetThinkOutputFromThinking(lua_State* L, const luabind::object& given);
  void ClearThinkOutputFromReady(lua_State* L);
  void WriteArgsDebugInfo(lua_State* L);
  std::shared_ptr<ObjectMonitor> CreateObjectMonitor(lua_State* L);
  void SetArgumentProtection(lua_State* L, const std::shared_ptr<ObjectMonitor>& monitor,
                             const luabind::object& value, bool protect);
  void OnProtectedDestroyedWhileThinking(lua_State* L, int id);

  int32_t _id;
  uint32_t _numAborts = 0;
  uint32_t _numRuns = 0;
  double _cost = 0;
  bool _thinking = false;
  bool _started = false;
  std::string _actionName;
  std::string _actionDoes;
  // Weak: the frame owns its units.
  std::weak_ptr<ExecutionFrame> _frame;
  luabind::object _thread;
  std::string _name;
  std::weak_ptr<om::Entity> _entity;
  int32_t _entityId = 0;
  luabind::object _args;
  luabind::object _aiComponent;
  std::shared_ptr<Action> _action;
  std::unordered_map<std::string, std::shared_ptr<ExecutionFrame>> _executeFrames;
  std::shared_ptr<ExecutionFrame> _currentExecuteFrame;
  int32_t _state;
  std::shared_ptr<EntityState> _currentEntityState;
  luabind::object _log;
  std::shared_ptr<ObjectMonitor> _objectMonitor;
  std::shared_ptr<om::DataStore> _debugInfo;
  std::string _debugProgress;
  luabind::object _pathfinderData;
  luabind::object _actionObject;
  std::shared_ptr<const LuaKeys> _keys;

  friend std::ostream& operator<<(std::ostream& out, const Prefix& prefix);
};

std::ostream& operator<<(std::ostream& out, const ExecutionUnit::Prefix& prefix);

// brindlemoor.ai:add_ai_graph_node(unit), its results dropped.
void AddAIGraphNode(lua_State* L, const std::shared_ptr<AIContext>& unit);

}  // namespace veldrin::lua::ai
