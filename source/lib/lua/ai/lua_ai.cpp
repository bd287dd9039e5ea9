/*
 * Binds the AI's C++ classes to Lua: a script's call or property access goes through luabind
 * either straight to a member function or to a small free function that passes the calling Lua
 * state and the converted arguments on. Both kinds of context share one set of wrapper templates,
 * while compound actions take either kind through paired overloads. Open first describes the
 * classes, then registers them together under `_veldrin.ai`, and runs the two installers last.
 */
#include "lib/lua/ai/lua_ai.h"

#include <memory>
#include <string>

#include "core/log.h"
#include "lib/lua/ai/action.h"
#include "lib/lua/ai/action_index.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/compound_action.h"
#include "lib/lua/ai/context_direct_calls.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/lua_ai_context.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/lua_straight_calls.h"
#include "lib/lua/register.h"
#include "om/components/data_store.h"
#include "om/entity.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::CompoundAction", veldrin::lua::ai::CompoundAction)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::ExecutionFrame", veldrin::lua::ai::ExecutionFrame)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::ActionIndex", veldrin::lua::ai::ActionIndex)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::AIContext", veldrin::lua::ai::AIContext)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ai::LuaAIContext", veldrin::lua::ai::LuaAIContext)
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
// luabind fills a lua_State* parameter with the state that makes the call, which may be a
// coroutine's, and does not count it as an argument: Lua writes frame:get_active_unit_priority()
// with nothing in the brackets.
int32_t FrameActiveUnitPriority(lua_State* L, const ExecutionFrame& frame) {
  return frame.GetActiveUnitPriority(L);
}
void FrameChangeEntityState(lua_State* L, ExecutionFrame& frame, const StatePtr& state,
                            const std::string& reason) {
  frame.ChangeEntityState(L, state, reason.c_str());
}
void FrameSetThinkProgressCb(lua_State* L, ExecutionFrame& frame, const luabind::object& fn) {
  frame.SetThinkProgressCb(L, fn);
}
std::shared_ptr<om::DataStore> FrameDebugInfo(lua_State* L, ExecutionFrame& frame, int32_t depth) {
  return frame.GetDebugInfoDatastore(L, depth);
}
void FrameAppendActiveActivities(lua_State* L, ExecutionFrame& frame,
                                 const luabind::object& activities) {
  frame.AppendActiveActivities(L, activities);
}
void FrameDumpStats(lua_State* L, ExecutionFrame& frame) { frame.DumpStats(L); }
// Equality is identity: two Lua values that hold the same frame compare equal even when they are
// separate userdata, while two frames with the same contents do not. Bound as __eq, it serves ==
// but not table keys, which Lua compares raw.
bool FramesEqual(const ExecutionFrame& a, const ExecutionFrame& b) { return &a == &b; }
void FrameAbort(lua_State* L, ExecutionFrame& frame, const std::string& reason) {
  frame.Abort(L, reason);
}
void FrameRun(lua_State* L, ExecutionFrame& frame, const luabind::object& args) {
  frame.Run(L, args);
}
// frame:run() gives the frame a new empty table, not nil, and no two such runs share one.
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

// Stands in when a script leaves the reason out. An explicit nil is another matter: it counts as
// an argument and matches no string parameter, so that call fails in luabind instead of ending up
// here.
const char* const kNoReason = "no reason";

// Makes an object that holds nil and knows its state, unlike a default-constructed
// luabind::object, for which is_valid() is false. from_stack keeps its own reference to the value,
// so the pop leaves the stack as it was.
luabind::object Nil(lua_State* L) {
  lua_pushnil(L);
  luabind::object nil(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return nil;
}

// The context members, bound alike on AIContext and on LuaAIContext (which
// Lua does not see as a kind of AIContext). Texts are taken as strings: luabind
// hands nil to a C string as a null pointer.
template <typename C>
void SetThinkOutput(lua_State* L, C& ai, const luabind::object& output) {
  ai.set_think_output(L, output);
}
// ai:set_think_output() does the same as ai:set_think_output(nil): the first picks this overload,
// the second the one above, and both pass on an object holding nil.
template <typename C>
void SetNoThinkOutput(lua_State* L, C& ai) {
  ai.set_think_output(L, Nil(L));
}
template <typename C>
void ClearThinkOutput(lua_State* L, C& ai, const std::string& reason) {
  ai.clear_think_output(L, reason.c_str());
}
// luabind picks between such a pair by the number of arguments. C++ default arguments are not part
// of a function pointer, so each shorter form needs a function of its own.
template <typename C>
void ClearThinkOutputNoReason(lua_State* L, C& ai) {
  ai.clear_think_output(L, kNoReason);
}
// There is no shorter form as execute has: the activity, the text and the args must all be given,
// though args may be nil. The returned pointer gives Lua a share in the frame's ownership.
template <typename C>
std::shared_ptr<ExecutionFrame> Spawn(lua_State* L, C& ai, const std::string& activity,
                                      const std::string& text, const luabind::object& args) {
  return ai.spawn(L, activity.c_str(), text.c_str(), args);
}
template <typename C>
void Execute(lua_State* L, C& ai, const std::string& activity, const luabind::object& args) {
  ai.execute(L, activity.c_str(), args);
}
// Leaving the args out is not the same as passing nil: ai:execute(name) hands on a new empty
// table, ai:execute(name, nil) hands on nil.
template <typename C>
void ExecuteNoArgs(lua_State* L, C& ai, const std::string& activity) {
  ai.execute(L, activity.c_str(), luabind::newtable(L));
}
template <typename C>
void Suspend(lua_State* L, C& ai, const std::string& reason) {
  ai.suspend(L, reason.c_str());
}
template <typename C>
void SuspendNoReason(lua_State* L, C& ai) {
  ai.suspend(L, kNoReason);
}
template <typename C>
void Resume(lua_State* L, C& ai, const std::string& reason) {
  ai.resume(L, reason.c_str());
}
template <typename C>
void ResumeNoReason(lua_State* L, C& ai) {
  ai.resume(L, kNoReason);
}
template <typename C>
void Abort(lua_State* L, C& ai, const std::string& reason) {
  ai.abort(L, reason.c_str());
}
template <typename C>
void AbortNoReason(lua_State* L, C& ai) {
  ai.abort(L, kNoReason);
}
template <typename C>
void Halt(lua_State* L, C& ai, const std::string& reason) {
  ai.halt(L, reason.c_str());
}
template <typename C>
void HaltNoReason(lua_State* L, C& ai) {
  ai.halt(L, kNoReason);
}
template <typename C>
void SetCost(lua_State* L, C& ai, double cost) {
  ai.set_cost(L, cost);
}
template <typename C>
void SetDebugProgress(lua_State* L, C& ai, const std::string& text) {
  ai.set_debug_progress(L, text.c_str());
}
template <typename C>
void SetStatusTextKey(lua_State* L, C& ai, const std::string& key) {
  ai.set_status_text_key(L, key.c_str(), luabind::newtable(L));
}
template <typename C>
void SetStatusTextKeyData(lua_State* L, C& ai, const std::string& key,
                          const luabind::object& data) {
  ai.set_status_text_key(L, key.c_str(), data);
}
template <typename C>
void ProtectArgument(lua_State* L, C& ai, const luabind::object& value) {
  ai.protect_argument(L, value);
}
template <typename C>
void UnprotectArgument(lua_State* L, C& ai, const luabind::object& value) {
  ai.unprotect_argument(L, value);
}
template <typename C>
luabind::object GetLog(lua_State* L, C& ai) {
  return ai.get_log(L);
}
template <typename C>
luabind::object GetParentNode(lua_State* L, C& ai) {
  return ai.get_parent_node(L);
}
template <typename C>
std::shared_ptr<om::DataStore> GetDebugInfoDatastore(lua_State* L, C& ai) {
  return ai.get_debug_info_datastore(L);
}
// Getter of the CURRENT property. On a LuaAIContext the read calls the object's Lua method, so it
// runs script code each time and gives an empty pointer when the result holds no EntityState.
template <typename C>
StatePtr Current(lua_State* L, C& ai) {
  return ai.get_current_entity_state(L);
}
// Only a LuaAIContext lets a script assign CURRENT: its wrapped object takes the state through
// set_current_entity_state. When the object has no such function, the assignment passes without
// effect or error.
void SetCurrent(lua_State* L, LuaAIContext& ai, const StatePtr& state) {
  ai.SetCurrentEntityState(L, state);
}

// X stands for class_'s further parameters, such as a holder, so one template serves both bindings
// even where they differ there. A method added here needs a wrapper that compiles for both context
// types.
template <typename C, typename... X>
luabind::class_<C, X...>& AddContextMembers(luabind::class_<C, X...>& bound) {
  bound.def("set_think_output", &SetThinkOutput<C>)
      .def("set_think_output", &SetNoThinkOutput<C>)
      .def("clear_think_output", &ClearThinkOutput<C>)
      .def("clear_think_output", &ClearThinkOutputNoReason<C>)
      .def("spawn", &Spawn<C>)
      .def("execute", &Execute<C>)
      .def("execute", &ExecuteNoArgs<C>)
      .def("suspend", &Suspend<C>)
      .def("suspend", &SuspendNoReason<C>)
      .def("resume", &Resume<C>)
      .def("resume", &ResumeNoReason<C>)
      .def("abort", &Abort<C>)
      .def("abort", &AbortNoReason<C>)
      .def("halt", &Halt<C>)
      .def("halt", &HaltNoReason<C>)
      .def("get_log", &GetLog<C>)
      .def("set_status_text_key", &SetStatusTextKey<C>)
      .def("set_status_text_key", &SetStatusTextKeyData<C>)
      .def("set_cost", &SetCost<C>)
      .def("protect_argument", &ProtectArgument<C>)
      .def("unprotect_argument", &UnprotectArgument<C>)
      .def("set_debug_progress", &SetDebugProgress<C>)
      .def("get_debug_info_datastore", &GetDebugInfoDatastore<C>)
      .def("get_parent_node", &GetParentNode<C>);
  // The same object, not a copy: the callers chain the CURRENT property onto it.
  return bound;
}

using CompoundPtr = std::shared_ptr<CompoundAction>;
using Entity = std::weak_ptr<om::Entity>;

void CompoundInitialize(lua_State* L, CompoundAction& action) { action.Initialize(L); }
luabind::object CompoundParentNode(const CompoundAction& action) { return action.GetParentNode(); }
std::string CompoundFriendlyName(lua_State* L, CompoundAction& action) {
  return action.GetFriendlyName(L);
}
bool CompoundChangeEntityState(lua_State* L, CompoundAction& action, const StatePtr& state,
                               const std::string& reason) {
  return action.change_entity_state(L, state, reason.c_str());
}
// The driving methods, for a native context or a Lua one.
template <bool (CompoundAction::*Operation)(lua_State*, const std::shared_ptr<AIContext>&,
                                            const Entity&, const luabind::object&)>
bool CompoundDrive(lua_State* L, CompoundAction& action, const std::shared_ptr<AIContext>& ai,
                   const Entity& entity, const luabind::object& args) {
  // The operation is a template argument, not a run-time one, because each bound method needs a
  // function pointer of its own: start_thinking, stop_thinking, start, run and stop become five
  // functions with this one body.
  return (action.*Operation)(L, ai, entity, args);
}
// The parameter has to name LuaAIContext for luabind to match such a value; C++ then converts the
// pointer to its AIContext base, and both pointers share the one context.
template <bool (CompoundAction::*Operation)(lua_State*, const std::shared_ptr<AIContext>&,
                                            const Entity&, const luabind::object&)>
bool CompoundDriveLua(lua_State* L, CompoundAction& action, const std::shared_ptr<LuaAIContext>& ai,
                      const Entity& entity, const luabind::object& args) {
  return (action.*Operation)(L, ai, entity, args);
}
bool CompoundDestroy(lua_State* L, CompoundAction& action) { return action.destroy(L); }
luabind::object CompoundDebugInfo(lua_State* L, CompoundAction& action, int32_t depth) {
  return action.get_debug_info(L, depth);
}
luabind::object CompoundArgs(const CompoundAction& action) { return action.GetArgs(); }
// Mind the names: _get_args calls GetArgs(), while the C++ method args() is what
// _get_argument_template calls.
luabind::object CompoundArgumentTemplate(lua_State* L, CompoundAction& action) {
  return action.args(L);
}
luabind::object CompoundPreviousThinkOutput(lua_State* L, CompoundAction& action, int32_t offset) {
  return action.GetPreviousThinkOutput(L, offset);
}
StatePtr CompoundCurrentEntityState(lua_State* L, CompoundAction& action) {
  return action.GetCurrentEntityState(L);
}
Entity CompoundEntity(const CompoundAction& action) { return action.GetEntity(); }
int32_t NumCompoundActions() { return CompoundAction::GetCount(); }

void SetLogLevelOverride(int32_t level) {
  // Clamped before the cast: -1 gives 0, where the plain cast would give 4294967295 and so pass a
  // test such as level >= 9.
  const uint32_t value = level < 0 ? 0u : static_cast<uint32_t>(level);
  log::categories.ai.execution_unit.level = value;
  log::categories.ai.execution_frame.level = value;
  log::categories.ai.compound_action.level = value;
}

void SetEntityLogLevelOverride(int32_t id) {
  for (LogSlot slot : {LogSlot::kUnit, LogSlot::kFrame, LogSlot::kCompound}) {
    SetEntityLogOverride(slot, id);
  }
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
// Returns a reference, not a copy, so add_item on the result changes this state's own storage.
// That is why the binding ties the result to the state's lifetime.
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
// An item is added by entity but removed by id, so no entity has to be at hand for the removal.
void RemoveItem(lua_State* L, EntityState::Storage& storage, int id) { storage.RemoveItem(L, id); }

// Texts, not C strings: luabind hands nil to a C string as a null pointer.
void AddAction(ActionIndex& index, const std::string& key, const std::string& activity,
               const luabind::object& action) {
  index.AddAction(key.c_str(), activity.c_str(), action);
}
void RemoveAction(ActionIndex& index, const std::string& key, const std::string& activity) {
  index.RemoveAction(key.c_str(), activity.c_str());
}

}  // namespace

// The class_ values below are only descriptions: Lua sees none of them until the module statement
// takes them. Members have to be added before that point, since each value is moved from there.
void Open(lua_State* L) {
  using luabind::constructor;
  auto compound = RegisterType<CompoundAction, CompoundPtr>("CompoundAction");
  // luabind supplies the constructor's lua_State*, so a script passes seven arguments: the entity,
  // a text, four Lua values and a bool. Where a name is bound to both Drive templates, the type of
  // the context passed decides which one runs.
  compound
      .def(constructor<lua_State*, Entity, const std::string&, const luabind::object&,
                       const luabind::object&, const luabind::object&, const luabind::object&,
                       bool>())
      .def("initialize", &CompoundInitialize)
      .def("get_parent_node", &CompoundParentNode)
      .def("get_friendly_name", &CompoundFriendlyName)
      .def("_change_entity_state", &CompoundChangeEntityState)
      .def("start_thinking", &CompoundDrive<&CompoundAction::start_thinking>)
      .def("start_thinking", &CompoundDriveLua<&CompoundAction::start_thinking>)
      .def("stop_thinking", &CompoundDrive<&CompoundAction::stop_thinking>)
      .def("stop_thinking", &CompoundDriveLua<&CompoundAction::stop_thinking>)
      .def("start", &CompoundDrive<&CompoundAction::start>)
      .def("start", &CompoundDriveLua<&CompoundAction::start>)
      .def("run", &CompoundDrive<&CompoundAction::run>)
      .def("run", &CompoundDriveLua<&CompoundAction::run>)
      .def("stop", &CompoundDrive<&CompoundAction::stop>)
      .def("stop", &CompoundDriveLua<&CompoundAction::stop>)
      .def("destroy", &CompoundDestroy)
      .def("get_debug_info", &CompoundDebugInfo)
      .def("change_entity_state", &CompoundChangeEntityState)
      .def("_get_args", &CompoundArgs)
      .def("_get_argument_template", &CompoundArgumentTemplate)
      .def("_get_previous_think_output", &CompoundPreviousThinkOutput)
      .def("_get_current_entity_state", &CompoundCurrentEntityState)
      .def("_get_entity", &CompoundEntity);

  auto frame = RegisterType<ExecutionFrame, FramePtr>("ExecutionFrame");
  // A script passes seven arguments here too, after the state that luabind supplies. The frame
  // stack and the action index come as shared pointers, so several frames can be built on the same
  // ones. Methods that luabind can call as they stand are bound directly, the others through the
  // wrappers above.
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
      .def("get_debug_info", &FrameDebugInfo)
      .def("append_active_activities", &FrameAppendActiveActivities)
      .def("dump_stats", &FrameDumpStats)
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

  // No constructor is bound, so a script cannot make an AIContext and only meets those that C++
  // hands to it.
  auto context = luabind::class_<AIContext>(ClassName("AIContext"));
  AddTypeMembers(context);
  // AddContextMembers returns the class it was given, so the property lands on `context` itself.
  // It has a getter only: scripts can read CURRENT here but not assign it.
  AddContextMembers(context).property("CURRENT", &Current<AIContext>);

  auto luaContext = RegisterType<LuaAIContext, std::shared_ptr<LuaAIContext>>("LuaAIContext");
  luaContext.def(constructor<const luabind::object&>());
  AddContextMembers(luaContext).property("CURRENT", &Current<LuaAIContext>, &SetCurrent);

  auto stack = RegisterType<ExecutionFrameStack, std::shared_ptr<ExecutionFrameStack>>(
      "ExecutionFrameStack");
  // To Lua the stack is a token: a script can create one and pass it to the ExecutionFrame
  // constructor, but no method to work on it is bound here.
  stack.def(constructor<>());

  auto state = RegisterType<EntityState, StatePtr>("EntityState");
  // The dependency policy on storage keeps the state alive for as long as Lua holds the storage
  // taken from it: after `local s = state.storage` the script may drop the state and still use s.
  // Without the policy, s could refer to a state already collected.
  state.def(constructor<std::weak_ptr<om::Entity>>())
      .property("location", &Location, &SetLocation)
      .property("carrying", &Carrying, &SetCarrying)
      .property("self_reserved", &SelfReserved)
      .property("self_region_reserved", &SelfRegionReserved)
      .property("storage", &StorageOf, luabind::dependency(luabind::result, _1))
      .property("carrying_changed", &CarryingChanged)
      .property("location_changed", &LocationChanged)
      .def("copy_from", &CopyFrom);

  // No constructor is bound: Lua reaches a storage through state.storage.
  auto storage = RegisterType<EntityState::Storage>("EntityStateStorage");
  storage.property("full", &Full)
      .property("items", &Items)
      .def("add_item", &AddItem)
      .def("remove_item", &RemoveItem);

  // The classes enter Lua here, in one expression that leaves the locals above moved from. The
  // four functions are plain module functions, called with a dot and no object.
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "ai")[luabind::def("set_log_level_override", &SetLogLevelOverride),
            luabind::def("set_entity_log_level_override", &SetEntityLogLevelOverride),
            luabind::def("get_num_compound_actions", &NumCompoundActions),
            luabind::def("set_eventable_activities", &ExecutionFrame::SetEventableActivities),
            std::move(compound), std::move(frame), std::move(index), std::move(context),
            std::move(luaContext), std::move(stack), std::move(state), std::move(storage)]];
  InstallDirectContextCalls(L);
  InstallStraightCalls(L);
}

}  // namespace veldrin::lua::ai
