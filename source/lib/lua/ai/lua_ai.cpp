#include "lib/lua/ai/lua_ai.h"

#include <memory>
#include <string>

#include "lib/lua/ai/action.h"
#include "lib/lua/ai/action_index.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/register.h"
#include "om/entity.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::ExecutionFrame", veldrin::lua::ai::ExecutionFrame)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::ActionIndex", veldrin::lua::ai::ActionIndex)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::AIContext", veldrin::lua::ai::AIContext)
VELDRIN_LUA_TYPE_NAME("struct veldrin::lua::ai::ExecutionFrameStack",
                      veldrin::lua::ai::ExecutionFrameStack)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::EntityState", veldrin::lua::ai::EntityState)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::EntityState::Storage",
                      veldrin::lua::ai::EntityState::Storage)

namespace veldrin::lua::ai {
namespace {

using FramePtr = std::shared_ptr<ExecutionFrame>;
using StatePtr = std::shared_ptr<EntityState>;

std::string FrameState(const ExecutionFrame& frame) { return frame.GetStateName(); }
int32_t FrameActiveUnitPriority(lua_State* L, const ExecutionFrame& frame) {
  return frame.GetActiveUnitPriority(L);
}
void FrameChangeEntityState(lua_State* L, ExecutionFrame& frame, const StatePtr& state,
                            const char* reason) {
  frame.ChangeEntityState(L, state, reason);
}
void FrameSetThinkProgressCb(lua_State* L, ExecutionFrame& frame, const luabind::object& fn) {
  frame.SetThinkProgressCb(L, fn);
}
bool FramesEqual(const ExecutionFrame& a, const ExecutionFrame& b) { return &a == &b; }
void FrameAbort(lua_State* L, ExecutionFrame& frame, const std::string& reason) {
  frame.Abort(L, reason);
}
void FrameRun(lua_State* L, ExecutionFrame& frame, const luabind::object& args) {
  frame.Run(L, args);
}
void FrameRunNoArgs(lua_State* L, ExecutionFrame& frame) { frame.Run(L, luabind::newtable(L)); }
luabind::object FrameStartThinking(lua_State* L, ExecutionFrame& frame, const luabind::object& args,
                                   const StatePtr& state) {
  return frame.StartThinking(L, args, state);
}
void FrameStopThinking(lua_State* L, ExecutionFrame& frame) { frame.StopThinking(L); }
void FrameCreateExecutionUnits(lua_State* L, ExecutionFrame& frame) {
  frame.CreateExecutionUnits(L);
}
void FrameOnActionIndexChanged(lua_State* L, ExecutionFrame& frame, const std::string& op,
                               const std::string& key, const luabind::object& action) {
  frame.PostActionIndexChanged(L, op, key, action);
}
void FrameSetDisablePreemption(lua_State* L, ExecutionFrame& frame, bool disable) {
  frame.SetDisablePreemption(L, disable);
}

std::string AIContextText(const AIContext&) { return "[AIContext]"; }
void SetCost(lua_State* L, AIContext& ai, double cost) { ai.set_cost(L, cost); }
void SetDebugProgress(lua_State* L, AIContext& ai, const char* text) {
  ai.set_debug_progress(L, text);
}
void SetStatusTextKey(lua_State* L, AIContext& ai, const char* key) {
  ai.set_status_text_key(L, key, luabind::newtable(L));
}
void SetStatusTextKeyData(lua_State* L, AIContext& ai, const char* key,
                          const luabind::object& data) {
  ai.set_status_text_key(L, key, data);
}
void ProtectArgument(lua_State* L, AIContext& ai, const luabind::object& value) {
  ai.protect_argument(L, value);
}
void UnprotectArgument(lua_State* L, AIContext& ai, const luabind::object& value) {
  ai.unprotect_argument(L, value);
}
luabind::object GetLog(lua_State* L, AIContext& ai) { return ai.get_log(L); }
luabind::object GetParentNode(lua_State* L, AIContext& ai) { return ai.get_parent_node(L); }
StatePtr Current(lua_State* L, AIContext& ai) { return ai.get_current_entity_state(L); }
void SetThinkOutput(lua_State* L, AIContext& ai, const luabind::object& output) {
  ai.set_think_output(L, output);
}
// Without an argument the output is a real nil.
void SetThinkOutputNil(lua_State* L, AIContext& ai) {
  lua_pushnil(L);
  luabind::object nil(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  ai.set_think_output(L, nil);
}
void ClearThinkOutput(lua_State* L, AIContext& ai, const char* reason) {
  ai.clear_think_output(L, reason);
}
void ClearThinkOutputNoReason(lua_State* L, AIContext& ai) {
  ai.clear_think_output(L, "no reason");
}
void Abort(lua_State* L, AIContext& ai, const char* reason) { ai.abort(L, reason); }
void AbortNoReason(lua_State* L, AIContext& ai) { ai.abort(L, "no reason"); }
void Execute(lua_State* L, AIContext& ai, const char* activity, const luabind::object& args) {
  ai.execute(L, activity, args);
}
void ExecuteNoArgs(lua_State* L, AIContext& ai, const char* activity) {
  ai.execute(L, activity, luabind::newtable(L));
}
void Suspend(lua_State* L, AIContext& ai, const char* reason) { ai.suspend(L, reason); }
void SuspendNoReason(lua_State* L, AIContext& ai) { ai.suspend(L, "no reason"); }
void Resume(lua_State* L, AIContext& ai, const char* reason) { ai.resume(L, reason); }
void ResumeNoReason(lua_State* L, AIContext& ai) { ai.resume(L, "no reason"); }
void Halt(lua_State* L, AIContext& ai, const char* reason) { ai.halt(L, reason); }
void HaltNoReason(lua_State* L, AIContext& ai) { ai.halt(L, "no reason"); }
std::shared_ptr<ExecutionFrame> Spawn(lua_State* L, AIContext& ai, const char* activity,
                                      const char* requester, const luabind::object& args) {
  return ai.spawn(L, activity, requester, args);
}

luabind::object Location(lua_State* L, const EntityState& state) { return state.GetLocation(L); }
void SetLocation(lua_State* L, EntityState& state, const luabind::object& value) {
  state.SetLocation(L, value);
}
luabind::object Carrying(lua_State* L, const EntityState& state) { return state.GetCarrying(L); }
void SetCarrying(lua_State* L, EntityState& state, const luabind::object& value) {
  state.SetCarrying(L, value);
}
luabind::object SelfReserved(lua_State* L, EntityState& state) { return state.GetSelfReserved(L); }
luabind::object SelfRegionReserved(lua_State* L, EntityState& state) {
  return state.GetSelfRegionReserved(L);
}
EntityState::Storage& StorageOf(lua_State* L, EntityState& state) { return state.GetStorage(L); }
bool CarryingChanged(lua_State* L, const EntityState& state) { return state.GetCarryingChanged(L); }
bool LocationChanged(lua_State* L, const EntityState& state) { return state.GetLocationChanged(L); }
void CopyFrom(lua_State* L, EntityState& state, const EntityState& other) {
  state.CopyFrom(L, other);
}

bool Full(lua_State* L, EntityState::Storage& storage) { return storage.IsFull(L); }
luabind::object Items(lua_State* L, EntityState::Storage& storage) { return storage.GetItems(L); }
void AddItem(lua_State* L, EntityState::Storage& storage, const std::weak_ptr<om::Entity>& item) {
  storage.AddItem(L, item);
}
void RemoveItem(lua_State* L, EntityState::Storage& storage, int id) { storage.RemoveItem(L, id); }

void AddAction(ActionIndex& index, const char* key, const char* activity,
               const luabind::object& action) {
  index.AddAction(key, activity, action);
}
void RemoveAction(ActionIndex& index, const char* key, const char* activity) {
  index.RemoveAction(key, activity);
}

}  // namespace

void Open(lua_State* L) {
  using luabind::constructor;
  auto frame = RegisterType<ExecutionFrame, FramePtr>("ExecutionFrame");
  frame
      .def(constructor<lua_State*, const luabind::object&, const luabind::object&,
                       const std::shared_ptr<ExecutionFrameStack>&, std::weak_ptr<om::Entity>,
                       std::shared_ptr<ActionIndex>, const std::string&, const std::string&>())
      .def("get_id", &ExecutionFrame::GetId)
      .def("get_cost", &ExecutionFrame::GetCost)
      .def("is_aborting", &ExecutionFrame::IsAborting)
      .def("get_state", &FrameState)
      .def("_change_entity_state", &FrameChangeEntityState)
      .def("set_think_progress_cb", &FrameSetThinkProgressCb)
      .def("get_friendly_name", &ExecutionFrame::GetFriendlyName)
      .def("get_parent_node", &ExecutionFrame::GetParentNode)
      .def("get_activity", &ExecutionFrame::GetActivity)
      .def("get_last_abort_reason", &ExecutionFrame::GetLastAbortReason)
      .def("get_active_unit_priority", &FrameActiveUnitPriority)
      .def("start", &ExecutionFrame::Start)
      .def("run", &FrameRun)
      .def("run", &FrameRunNoArgs)
      .def("stop", &ExecutionFrame::Stop)
      .def("abort", &FrameAbort)
      .def("destroy", &ExecutionFrame::Destroy)
      .def("start_thinking", &FrameStartThinking)
      .def("stop_thinking", &FrameStopThinking)
      .def("create_execution_units", &FrameCreateExecutionUnits)
      .def("on_action_index_changed", &FrameOnActionIndexChanged)
      .def("set_disable_preemption", &FrameSetDisablePreemption)
      .def("__eq", &FramesEqual);

  auto index = RegisterType<ActionIndex, std::shared_ptr<ActionIndex>>("ActionIndex");
  index.def(constructor<>()).def("add_action", &AddAction).def("remove_action", &RemoveAction);

  auto context = luabind::class_<AIContext>(ClassName("AIContext"));
  AddTypeMembers(context, &AIContextText);
  context.def("set_cost", &SetCost)
      .def("protect_argument", &ProtectArgument)
      .def("unprotect_argument", &UnprotectArgument)
      .def("set_status_text_key", &SetStatusTextKey)
      .def("set_status_text_key", &SetStatusTextKeyData)
      .def("set_debug_progress", &SetDebugProgress)
      .def("get_log", &GetLog)
      .def("get_parent_node", &GetParentNode)
      .def("set_think_output", &SetThinkOutput)
      .def("set_think_output", &SetThinkOutputNil)
      .def("clear_think_output", &ClearThinkOutput)
      .def("clear_think_output", &ClearThinkOutputNoReason)
      .def("abort", &Abort)
      .def("abort", &AbortNoReason)
      .def("execute", &Execute)
      .def("execute", &ExecuteNoArgs)
      .def("suspend", &Suspend)
      .def("suspend", &SuspendNoReason)
      .def("resume", &Resume)
      .def("resume", &ResumeNoReason)
      .def("halt", &Halt)
      .def("halt", &HaltNoReason)
      .def("spawn", &Spawn)
      .property("CURRENT", &Current);

  auto stack = RegisterType<ExecutionFrameStack, std::shared_ptr<ExecutionFrameStack>>(
      "ExecutionFrameStack");
  stack.def(constructor<>());

  auto state = RegisterType<EntityState, StatePtr>("EntityState");
  state.def(constructor<std::weak_ptr<om::Entity>>())
      .property("location", &Location, &SetLocation)
      .property("carrying", &Carrying, &SetCarrying)
      .property("self_reserved", &SelfReserved)
      .property("self_region_reserved", &SelfRegionReserved)
      .property("storage", &StorageOf, luabind::dependency(luabind::result, _1))
      .property("carrying_changed", &CarryingChanged)
      .property("location_changed", &LocationChanged)
      .def("copy_from", &CopyFrom);

  auto storage = RegisterType<EntityState::Storage>("EntityStateStorage");
  storage.property("full", &Full)
      .property("items", &Items)
      .def("add_item", &AddItem)
      .def("remove_item", &RemoveItem);

  luabind::module(L, "_veldrin")[luabind::namespace_(
      "ai")[std::move(frame), std::move(index), std::move(context), std::move(stack),
            std::move(state), std::move(storage)]];
}

}  // namespace veldrin::lua::ai
