#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/guard.h"
#include "lib/lua/ai/action.h"

namespace veldrin::simulation {
class SimulationServices;
}

namespace veldrin::lua::ai {

// One activity done as a fixed sequence of stages: a base action that
// speaks for the whole to the outside (and may think first), and one
// execution frame per stage, which think one after the other and run in
// order. Always owned by a shared pointer, which is what Lua holds.
class CompoundAction : public Action, public std::enable_shared_from_this<CompoundAction> {
 public:
  class ActionAIContext;

  // `stages` is a sequence of {name = activity, args = arguments}; the
  // template becomes the think output once its placeholders are filled.
  CompoundAction(lua_State* L, std::weak_ptr<om::Entity> entity, const std::string& name,
                 const luabind::object& actionCtor, const luabind::object& stages,
                 const luabind::object& thinkOutputTemplate, const luabind::object& parentNode,
                 bool disablePreemption);
  // Virtual though nothing derives: luabind's holders cannot take a final
  // class.
  virtual ~CompoundAction();
  CompoundAction(const CompoundAction&) = delete;
  CompoundAction& operator=(const CompoundAction&) = delete;

  // Compound actions constructed and not yet destroyed.
  static int32_t GetCount();

  // Makes the base action and its context; once, right after construction.
  void Initialize(lua_State* L);

  int32_t GetId() const { return _id; }
  const std::string& GetTraceName() const { return _traceName; }
  luabind::object GetParentNode() const { return _parentNode; }
  std::string GetFriendlyName(lua_State* L);
  luabind::object GetArgs() const { return _args; }
  std::weak_ptr<om::Entity> GetEntity() const { return _entity; }
  bool IsThinking() const { return _thinking; }
  bool IsRestartPending() const { return !_restartGuard.Empty(); }
  size_t GetThinkOutputCount() const { return _thinkOutputs.size(); }
  const std::vector<std::shared_ptr<ExecutionFrame>>& GetFrames() const { return _frames; }
  // The runner's current entity state; empty before the first think.
  std::shared_ptr<EntityState> GetCurrentEntityState(lua_State* L);
  // The output recorded `offset` stages back, 1 being the newest.
  luabind::object GetPreviousThinkOutput(lua_State* L, int32_t offset);

#define VELDRIN_AI_ACTION_OP(R, name, params) R name params override;
#include "lib/lua/ai/action.def"

  // The log prefix (entity, then the bracketed names).
  struct Prefix {
    CompoundAction* action;
    lua_State* L;
  };

 private:
  Action& Base(lua_State* L);
  std::shared_ptr<AIContext> Runner(lua_State* L);
  luabind::object Self(lua_State* L);
  std::string StateText(lua_State* L);

  void SetArgs(lua_State* L, const luabind::object& args);
  void AddGraphNode(lua_State* L);
  // The stage entry (1-based) and its activity; a Lua error when either is
  // malformed.
  luabind::object StageEntry(lua_State* L, size_t index);
  std::string StageName(lua_State* L, const luabind::object& entry, size_t index);
  size_t CountStages(lua_State* L);
  void CreateFrames(lua_State* L);
  void DestroyFrames(lua_State* L);
  void StartThinkingStage(lua_State* L, size_t index);
  void OnThinkProgress(lua_State* L, const std::shared_ptr<ExecutionFrame>& frame,
                       const std::weak_ptr<ExecutionFrame>& stageFrame, size_t index,
                       const std::string& stageName, const std::string& reason,
                       const luabind::object& output);
  void OnAllFramesReady(lua_State* L);
  void RestartAfterHalt(lua_State* L);
  void OnRestartTimer(lua_State* L);
  void RestartThinking(lua_State* L);
  void SaveEntityState(lua_State* L);
  void RestoreEntityState(lua_State* L);
  luabind::object ReplacePlaceholders(lua_State* L, const luabind::object& value);
  std::shared_ptr<om::DataStore> GetDebugInfoDatastore(lua_State* L, int32_t depth);
  void UpdateDebugInfo(lua_State* L);

  simulation::SimulationServices* _sim;
  std::weak_ptr<om::Entity> _entity;
  std::shared_ptr<AIContext> _ai;
  std::shared_ptr<Action> _action;
  std::shared_ptr<ActionAIContext> _actionContext;
  std::shared_ptr<EntityState> _savedEntityState;
  std::shared_ptr<om::DataStore> _debugInfo;
  std::string _traceName;
  luabind::object _args;
  luabind::object _actionCtor;
  luabind::object _parentNode;
  luabind::object _stages;
  luabind::object _thinkOutputTemplate;
  std::vector<luabind::object> _thinkOutputs;
  std::vector<std::shared_ptr<ExecutionFrame>> _frames;
  size_t _thinkingStage = 0;  // the stage whose ready is awaited
  std::shared_ptr<ExecutionFrame> _runningFrame;
  core::Guard _restartGuard;
  int32_t _id;
  bool _disablePreemption;
  bool _unprotectedArgs = true;
  bool _graphNodeAdded = false;
  bool _thinking = false;
  double _cost = 0;

  friend class ActionAIContext;
  friend std::ostream& operator<<(std::ostream& out, const Prefix& prefix);
};

// The context a compound action hands its base action: cost and output go
// to the compound action, halts and withdrawals restart its thinking, what
// only the runner can do goes to the runner, and what would let the base
// action act on its own is refused.
class CompoundAction::ActionAIContext final : public AIContext {
 public:
  explicit ActionAIContext(const std::shared_ptr<CompoundAction>& compoundAction)
      : _compoundAction(compoundAction) {}

  void SetEntityState(std::shared_ptr<EntityState> state) { _entityState = std::move(state); }

#define VELDRIN_AI_CONTEXT_OP(R, name, params, args) R name params override;
#include "lib/lua/ai/ai_context.def"

 private:
  // Lua may keep the context past its compound action: then every use is a
  // logic_error.
  std::shared_ptr<CompoundAction> Owner() const;

  std::shared_ptr<EntityState> _entityState;
  std::weak_ptr<CompoundAction> _compoundAction;
};

std::ostream& operator<<(std::ostream& out, const CompoundAction::Prefix& prefix);

}  // namespace veldrin::lua::ai
