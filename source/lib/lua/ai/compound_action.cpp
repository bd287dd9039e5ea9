/*
 * Runs a list of stages as one action. Each stage has an ExecutionFrame spawned through the
 * runner, and the frames think in turn, one beginning when the one before reports ready. Their
 * outputs collect in _thinkOutputs; after the last, the total cost and an output built from the
 * template go to the runner. start and run then take the frames in order, and stop takes them in
 * reverse. A base action supplies the properties, may think before the stages, and talks back
 * through ActionAIContext. A halt restarts the think from a timer with the entity state restored.
 */
#include "lib/lua/ai/compound_action.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/create_action.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::lua::ai {
namespace {

constexpr char kCheckFile[] = "lib/lua/ai/compound_action";
constexpr uint32_t kRestartDelayMs = 20;

// Raised by the constructor and lowered by the destructor. It is a plain integer, so the count
// holds only while these do not run on two threads at once.
int32_t liveCount = 0;

std::string NotYetImplemented(int line) {
  return std::string("not yet implemented: ") + kCheckFile + ":" + std::to_string(line);
}

// Follows Lua's own rule of truth: nil and false fail, while 0 and the empty string pass. An unset
// object is ruled out first, since it has no Lua value to take a type from.
bool IsTrue(const luabind::object& value) {
  if (!value.is_valid()) return false;
  const int type = luabind::type(value);
  if (type == LUA_TNIL) return false;
  if (type == LUA_TBOOLEAN) return luabind::object_cast<bool>(value);
  return true;
}

// A valid object that holds nil, unlike a default-constructed one, which belongs to no Lua state.
luabind::object Nil(lua_State* L) {
  lua_pushnil(L);
  luabind::object nil(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return nil;
}

// table.insert(list, value)
void Append(lua_State* L, const luabind::object& list, const luabind::object& value) {
  lua_getfield(L, LUA_GLOBALSINDEX, "table");
  lua_getfield(L, -1, "insert");
  // Drops the table library, so that the function sits directly below the two arguments pushed
  // next.
  lua_remove(L, -2);
  list.push(L);
  PushValue(L, value);
  UnprotectedCall(L, 2, 0);
}

// A field that is missing or cannot convert to a number reads as 0, as lua_tointeger has it.
int32_t IntegerField(lua_State* L, const luabind::object& table, const char* key) {
  PushValue(L, table);
  lua_getfield(L, -1, key);
  const auto value = static_cast<int32_t>(lua_tointeger(L, -1));
  lua_pop(L, 2);
  return value;
}

// Pushes brindlemoor.ai, or raises the Lua error a script would get.
void PushAiLibrary(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, "brindlemoor");
  if (lua_type(L, -1) != LUA_TTABLE) RaiseLuaError(L, "brindlemoor is not a table");
  lua_getfield(L, -1, "ai");
  // Leaves one value on the stack, brindlemoor.ai, which the callers then use as the first
  // argument of a method call.
  lua_remove(L, -2);
  if (lua_type(L, -1) != LUA_TTABLE) RaiseLuaError(L, "brindlemoor.ai is not a table");
}

// The upvalue is the address of a std::function on the stack of the timer callback, so the closure
// may be called only while that callback is still running.
int RunTimerBody(lua_State* L) {
  auto* body =
      static_cast<std::function<void(lua_State*)>*>(lua_touserdata(L, lua_upvalueindex(1)));
  return ProtectBoundCall(L, [&] {
    (*body)(L);
    return 0;
  });
}

}  // namespace

// Takes `this` for the prefix, so it works only in methods of CompoundAction; those of
// ActionAIContext spell the statement out with their owner.
#define CALOG(L, lvl) \
  VELDRIN_AI_LOG(ai.compound_action, LogSlot::kCompound, _entity, lvl) << Prefix { this, L }

std::ostream& operator<<(std::ostream& out, const CompoundAction::Prefix& prefix) {
  CompoundAction& action = *prefix.action;
  out << action._entity << " [";
  if (log::categories.ai.compound_action.level >= 9) {
    out << "L:" << static_cast<const void*>(prefix.L) << action._traceName << " ";
  }
  // The base action is absent until Initialize has made it and again after destroy. The name is
  // then left blank, where Base would raise an error from inside a log statement.
  return out << (action._action ? action._action->name(prefix.L) : std::string()) << "] ";
}

// Only stores what it is given. The base action is made later, in Initialize, because that needs
// shared_from_this, which does not work before a shared pointer owns the object.
CompoundAction::CompoundAction(lua_State*, std::weak_ptr<om::Entity> entity,
                               const std::string& name, const luabind::object& actionCtor,
                               const luabind::object& stages,
                               const luabind::object& thinkOutputTemplate,
                               const luabind::object& parentNode, bool disablePreemption)
    : _sim(simulation::GetSimulationServices()),
      _entity(std::move(entity)),
      _args(),
      _actionCtor(actionCtor),
      _parentNode(parentNode),
      _stages(stages),
      _thinkOutputTemplate(thinkOutputTemplate),
      _id(NextObjectId()),
      _disablePreemption(disablePreemption) {
  // The name "gather" with id 12 gives "gather ca:12". Error texts use this and not name(), which
  // needs a base action.
  _traceName = name + " ca:" + std::to_string(_id);
  ++liveCount;
  LOG(ai.compound_action, 7) << "num compound actions : " << liveCount;
}

CompoundAction::~CompoundAction() {
  --liveCount;
  LOG(ai.compound_action, 7) << "num compound actions : " << liveCount;
}

int32_t CompoundAction::GetCount() { return liveCount; }

// The forwarded properties go through here, so that a call before Initialize or after destroy
// raises an error naming the action instead of following a null pointer.
Action& CompoundAction::Base(lua_State* L) {
  if (!_action) RaiseLuaError(L, "compound action " + _traceName + " has no base action");
  return *_action;
}

// _ai is set by start_thinking and stays set through stop_thinking until destroy, so a runner is
// at hand while the action starts, runs and stops. Before the first think this throws.
std::shared_ptr<AIContext> CompoundAction::Runner(lua_State*) {
  if (!_ai) throw std::logic_error("compound action " + _traceName + " has no runner");
  return _ai;
}

luabind::object CompoundAction::Self(lua_State* L) {
  return luabind::object(L, shared_from_this());
}

std::string CompoundAction::StateText(lua_State* L) {
  const std::shared_ptr<EntityState> state = _ai ? _ai->get_current_entity_state(L) : nullptr;
  return LogSafe(EntityState::ToString(state.get(), L));
}

void CompoundAction::Initialize(lua_State* L) {
  const std::shared_ptr<CompoundAction> self = shared_from_this();
  // Made before the base action, since CreateAction takes it. The context refers back to this
  // object weakly, so the two do not keep each other alive.
  _actionContext = std::make_shared<ActionAIContext>(self);
  _action = CreateAction(L, _entity, _traceName, _actionContext, _actionCtor);
  // run goes to the stage frames and never to the base action, so a run method there would go
  // unused without notice; it is refused here instead.
  if (_action->has_function(L, "run")) {
    FailCheck(L, "method 'run' is not supported in compound action '" + _action->name(L) + "'");
  }
  // One of these methods is enough to clear the flag that unprotected_args reports, since the base
  // action is then handed _args as well as the stages.
  for (const char* name : {"start_thinking", "stop_thinking", "start", "stop"}) {
    if (_action->has_function(L, name)) {
      _unprotectedArgs = false;
      break;
    }
  }
  CALOG(L, 8) << "finished initializing action";
}

std::string CompoundAction::GetFriendlyName(lua_State* L) { return "compound: " + name(L); }

std::shared_ptr<EntityState> CompoundAction::GetCurrentEntityState(lua_State* L) {
  return _ai ? _ai->get_current_entity_state(L) : nullptr;
}

// Counts back from the newest output. With three recorded, offset 1 gives index 2, the newest, and
// offset 3 gives index 0. Offset 0 gives 3 and offset 4 gives -1, and both raise an error. If the
// base action thinks first, its own output is index 0.
luabind::object CompoundAction::GetPreviousThinkOutput(lua_State* L, int32_t offset) {
  const auto count = static_cast<int64_t>(_thinkOutputs.size());
  const int64_t index = count - offset;
  if (index < 0 || index >= count) {
    FailCheck(L, "rewind_offset " + std::to_string(offset) + " invalid.  only " +
                     std::to_string(count) + " previous stages");
  }
  return _thinkOutputs[static_cast<size_t>(index)];
}

// Action.

int32_t CompoundAction::priority(lua_State* L) { return Base(L).priority(L); }

float CompoundAction::scheduler_priority(lua_State* L) { return Base(L).scheduler_priority(L); }

double CompoundAction::weight(lua_State* L) { return Base(L).weight(L); }

// The base action's own share, as set through its context. The total with the frames' costs is
// worked out in OnAllFramesReady and goes to the runner, not in here.
double CompoundAction::cost(lua_State*) { return _cost; }

double CompoundAction::fixed_cost(lua_State* L) { return Base(L).fixed_cost(L); }

std::string CompoundAction::type(lua_State* L) { return Base(L).type(L); }

std::string CompoundAction::name(lua_State* L) { return Base(L).name(L); }

std::string CompoundAction::does(lua_State* L) { return Base(L).does(L); }

luabind::object CompoundAction::args(lua_State* L) { return Base(L).args(L); }

void CompoundAction::push_args(lua_State* L) { Base(L).push_args(L); }

luabind::object CompoundAction::get_debug_info(lua_State* L, int32_t depth) {
  return luabind::object(L, GetDebugInfoDatastore(L, depth));
}

luabind::object CompoundAction::think_output(lua_State* L) { return Base(L).think_output(L); }

void CompoundAction::push_think_output(lua_State* L) { Base(L).push_think_output(L); }

std::optional<std::string> CompoundAction::status_text_key(lua_State* L) {
  return Base(L).status_text_key(L);
}

// True whatever the name, since the compound action answers the calls itself even where its base
// action lacks the method.
bool CompoundAction::has_function(lua_State*, const char*) { return true; }

void CompoundAction::append_active_activities(lua_State* L, const luabind::object& activities) {
  activities[does(L)] = true;
  // The local copy keeps the frame alive if the call leads to destroy, which lets go of both
  // _runningFrame and _frames.
  if (const std::shared_ptr<ExecutionFrame> running = _runningFrame) {
    running->AppendActiveActivities(L, activities);
  }
}

bool CompoundAction::change_entity_state(lua_State* L, const std::shared_ptr<EntityState>& state,
                                         const char* reason) {
  // _runningFrame is set only around a frame's Run, so the state can be changed only from inside a
  // stage that is running.
  AI_CHECK(L, _runningFrame);
  const std::shared_ptr<ExecutionFrame> running = _runningFrame;
  running->ChangeEntityState(L, state, reason);
  return true;
}

bool CompoundAction::unprotected_args(lua_State*) { return _unprotectedArgs; }

// Unlike start_thinking, this hands the base action the caller's context and arguments unchanged:
// _ai and _args are not set for this think until start_thinking.
bool CompoundAction::should_start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                                           const std::weak_ptr<om::Entity>& entity,
                                           const luabind::object& args) {
  return Base(L).should_start_thinking(L, ai, entity, args);
}

// Begins one think. A base action with its own start_thinking goes first, and the stages wait
// until it calls set_think_output on its context; otherwise stage 1 begins at once. A second call
// needs a stop_thinking in between, because the checks refuse a think under way and outputs left
// from the last one.
bool CompoundAction::start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                                    const std::weak_ptr<om::Entity>&, const luabind::object& args) {
  // Script code called from here may drop the last outside reference; this one keeps the object
  // until the method returns. The other methods with a `hold` do the same.
  const std::shared_ptr<CompoundAction> hold = shared_from_this();
  CALOG(L, 8) << "start_thinking";
  AI_CHECK(L, !_thinking);
  AI_CHECK(L, _thinkOutputs.empty());
  _ai = ai;
  _cost = 0;
  SetArgs(L, args);
  // Frames are kept from one think to the next. This must come after _ai is set, since the frames
  // are spawned through the runner.
  if (_frames.empty()) CreateFrames(L);
  SaveEntityState(L);
  if (_actionContext) _actionContext->SetEntityState(Runner(L)->get_current_entity_state(L));
  _restartGuard.Clear();
  // Must be set before the base action or a stage begins: while it is false, set_think_output
  // drops what it is given and OnThinkProgress raises an error.
  _thinking = true;
  if (Base(L).has_function(L, "start_thinking")) {
    CALOG(L, 9) << "StartThinking (compound action)"
                << " (state: " << StateText(L) << ")";
    _action->start_thinking(L, _actionContext, _entity, _args);
  } else {
    StartThinkingStage(L, 0);
  }
  return true;
}

// Also called from within, when a stage becomes unready and when the restart timer fires. It does
// not ask whether a think is under way, and it keeps the frames for the next one.
bool CompoundAction::stop_thinking(lua_State* L, const std::shared_ptr<AIContext>&,
                                   const std::weak_ptr<om::Entity>&, const luabind::object&) {
  const std::shared_ptr<CompoundAction> hold = shared_from_this();
  CALOG(L, 8) << "compound action stop_thinking...";
  // Cleared first, so that an output the base action sends during the unwinding is ignored and not
  // recorded.
  _thinking = false;
  // RestartAfterHalt insists on an empty guard, so one left set would make the next halt fail.
  _restartGuard.Clear();
  _thinkOutputs.clear();
  // A copy, because stopping a frame can call back into code that empties _frames during the
  // loops.
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = _frames;
  // Silenced first: stopping one stage may withdraw an earlier one's output.
  for (const std::shared_ptr<ExecutionFrame>& frame : frames) {
    frame->SetThinkProgressCallback(
        L, [](lua_State*, const std::shared_ptr<ExecutionFrame>&, const char*, luabind::object) {});
  }
  // Unwound in reverse: the last stage first, and after them the base action, which may have
  // thought before them all.
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) (*frame)->StopThinking(L);
  Base(L).stop_thinking(L, _actionContext, _entity, _args);
  return true;
}

bool CompoundAction::start(lua_State* L, const std::shared_ptr<AIContext>& ai,
                           const std::weak_ptr<om::Entity>&, const luabind::object&) {
  const std::shared_ptr<CompoundAction> hold = shared_from_this();
  CALOG(L, 8) << "starting all compound action frames";
  Base(L).start(L, _actionContext, _entity, _args);
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = _frames;
  for (const std::shared_ptr<ExecutionFrame>& frame : frames) frame->Start(L);
  CALOG(L, 8) << "finished starting all compound action frames";
  if (!IsLuaTable(_args)) return true;
  // Gathered before the calls below, so that code run by unprotect_argument cannot disturb the
  // walk over the table.
  std::vector<luabind::object> values;
  for (luabind::iterator it(_args), end; it != end; ++it) values.emplace_back(*it);
  // This goes to the runner passed in, not to _actionContext, whose unprotect_argument throws.
  for (const luabind::object& value : values) ai->unprotect_argument(L, value);
  return true;
}

bool CompoundAction::run(lua_State* L, const std::shared_ptr<AIContext>& ai,
                         const std::weak_ptr<om::Entity>&, const luabind::object&) {
  const std::shared_ptr<CompoundAction> hold = shared_from_this();
  if (const std::optional<std::string> key = Base(L).status_text_key(L)) {
    ai->set_status_text_key(L, key->c_str(), Nil(L));
  }
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = _frames;
  for (const std::shared_ptr<ExecutionFrame>& frame : frames) {
    // Tells change_entity_state and append_active_activities which stage is at work; it is cleared
    // as soon as that stage's Run returns.
    _runningFrame = frame;
    // The object is left unset because the frame received its arguments earlier, through
    // BeginThinking.
    frame->Run(L, luabind::object());
    _runningFrame.reset();
  }
  return true;
}

bool CompoundAction::stop(lua_State* L, const std::shared_ptr<AIContext>&,
                          const std::weak_ptr<om::Entity>&, const luabind::object&) {
  const std::shared_ptr<CompoundAction> hold = shared_from_this();
  CALOG(L, 8) << "stopping all compound action frames";
  Base(L).stop(L, _actionContext, _entity, _args);
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = _frames;
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) (*frame)->Stop(L);
  CALOG(L, 8) << "finished stopping all compound action frames";
  return true;
}

bool CompoundAction::destroy(lua_State* L) {
  // The frames hold this action as their parent node.
  const std::shared_ptr<CompoundAction> hold = shared_from_this();
  CALOG(L, 8) << "destroying all compound action frames";
  // Must come before the base action is dropped. If debug information exists, DestroyFrames
  // refreshes it, which asks Base for the name and priority, and Base raises an error once _action
  // is empty.
  DestroyFrames(L);
  // Moved to a local, so that _action is already empty while the base action's destroy runs and a
  // nested destroy cannot reach it twice.
  if (const std::shared_ptr<Action> base = std::move(_action)) {
    _action.reset();
    base->destroy(L);
  }
  // These objects hold references in the Lua registry, so their values cannot be collected until
  // they are let go here.
  _args = luabind::object();
  _actionCtor = luabind::object();
  _parentNode = luabind::object();
  _stages = luabind::object();
  _thinkOutputTemplate = luabind::object();
  _runningFrame.reset();
  _ai.reset();
  _actionContext.reset();
  _savedEntityState.reset();
  _debugInfo.reset();
  _entity.reset();
  _thinkOutputs.clear();
  _restartGuard.Clear();
  return true;
}

void CompoundAction::dump_stats(lua_State* L) {
  if (log::categories.test.level >= 1) {
    LOG(test, 1) << name(L) << " [(ca)]" << does(L);
  }
  log::ScopedIndent indent;
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = _frames;
  for (const std::shared_ptr<ExecutionFrame>& frame : frames) frame->DumpStats(L);
}

// Thinking through the stages.

void CompoundAction::SetArgs(lua_State* L, const luabind::object& args) {
  _args = args;
  // Debug information exists only once it has been asked for. Without this refresh it would go on
  // showing the arguments of an earlier think.
  if (!_debugInfo) return;
  luabind::object data = _debugInfo->GetData();
  data["args"] = FormatArgs(L, _args);
  _debugInfo->MarkDataChanged();
}

void CompoundAction::AddGraphNode(lua_State* L) {
  PushAiLibrary(L);
  lua_getfield(L, -1, "add_ai_graph_node");
  // Moves the function below the library table, which becomes its first argument, as in
  // ai:add_ai_graph_node(self).
  lua_insert(L, -2);
  Self(L).push(L);
  UnprotectedCall(L, 2, 0);
}

// Counts the entries and checks that the keys are numbers, but not that they run from 1 without
// gaps. Keys 1, 2 and 4 give 3, and StageEntry then reports stage 3 as missing.
size_t CompoundAction::CountStages(lua_State* L) {
  if (!IsLuaTable(_stages)) {
    RaiseLuaError(L, "compound action " + _traceName + ": the stages are a " +
                         (_stages.is_valid() ? lua_typename(L, luabind::type(_stages)) : "nil") +
                         ", not a table");
  }
  size_t count = 0;
  PushValue(L, _stages);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    if (lua_type(L, -2) != LUA_TNUMBER) {
      RaiseLuaError(L, "compound action " + _traceName + ": a stage key is a " +
                           luaL_typename(L, -2) + ", not a number");
    }
    ++count;
    // Pops the value alone, since lua_next needs the key on top to find the next entry.
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return count;
}

// The index counts from 1, as in Lua.
luabind::object CompoundAction::StageEntry(lua_State* L, size_t index) {
  PushValue(L, _stages);
  lua_rawgeti(L, -1, static_cast<int>(index));
  const int type = lua_type(L, -1);
  luabind::object entry(luabind::from_stack(L, -1));
  // The object keeps its own reference to the entry, so the stack can be cleared before the type
  // is judged.
  lua_pop(L, 2);
  if (type == LUA_TNIL) {
    RaiseLuaError(
        L, "compound action " + _traceName + ": stage " + std::to_string(index) + " is missing");
  }
  if (type != LUA_TTABLE) {
    RaiseLuaError(L, "compound action " + _traceName + ": stage " + std::to_string(index) +
                         " is a " + lua_typename(L, type) + ", not a table");
  }
  return entry;
}

std::string CompoundAction::StageName(lua_State* L, const luabind::object& entry, size_t index) {
  PushValue(L, entry);
  lua_getfield(L, -1, "name");
  // Compares the exact type, because lua_isstring would also let a number through as a name.
  if (lua_type(L, -1) != LUA_TSTRING) {
    RaiseLuaError(L, "compound action " + _traceName + ": the name of stage " +
                         std::to_string(index) + " is a " + luaL_typename(L, -1) +
                         ", not a string");
  }
  // Copied before the pop, since Lua may free the text once the value is off the stack.
  std::string name = lua_tostring(L, -1);
  lua_pop(L, 2);
  return name;
}

void CompoundAction::CreateFrames(lua_State* L) {
  if (!_graphNodeAdded) {
    AddGraphNode(L);
    // Set after the call, so that one that raised an error is tried again at the next think. Once
    // set, later thinks add no second node.
    _graphNodeAdded = true;
  }
  _frames.clear();
  // Every stage is checked before the first frame is made.
  const size_t count = CountStages(L);
  std::vector<std::string> names;
  for (size_t index = 1; index <= count; ++index) {
    names.push_back(StageName(L, StageEntry(L, index), index));
  }
  const std::shared_ptr<AIContext> runner = Runner(L);
  for (size_t index = 1; index <= count; ++index) {
    const std::string& stage = names[index - 1];
    std::shared_ptr<ExecutionFrame> frame =
        runner->spawn(L, stage.c_str(), _traceName.c_str(), Self(L));
    if (!frame) {
      RaiseLuaError(L, "compound action " + _traceName + ": no frame for stage " +
                           std::to_string(index) + " (" + stage + ")");
    }
    if (_disablePreemption) frame->SetDisablePreemption(L, true);
    _frames.push_back(std::move(frame));
  }
  // Debug information made before the frames lists none of them as children, so it is filled in
  // again.
  if (_debugInfo) UpdateDebugInfo(L);
}

void CompoundAction::DestroyFrames(lua_State* L) {
  // Each frame leaves the list before it is destroyed, so code called back from Destroy finds only
  // the frames still to go, and a nested call carries on with those.
  while (!_frames.empty()) {
    const std::shared_ptr<ExecutionFrame> frame = _frames.back();
    _frames.pop_back();
    frame->SetThinkProgressCallback(
        L, [](lua_State*, const std::shared_ptr<ExecutionFrame>&, const char*, luabind::object) {});
    frame->Destroy(L);
  }
  AI_CHECK(L, _frames.empty());
  if (_debugInfo) UpdateDebugInfo(L);
}

// The index counts from 0, while the stage numbers in Lua and in messages count from 1. The ready
// callback of one stage calls this for the next: three frames give calls with 0, 1, 2 and then 3,
// which ends in OnAllFramesReady. Without stages, the call with 0 ends there at once.
void CompoundAction::StartThinkingStage(lua_State* L, size_t index) {
  const size_t count = _frames.size();
  // Recorded even when the index is past the last frame, so that a second ready from the last
  // stage no longer matches and is refused.
  _thinkingStage = index;
  if (index >= count) {
    CALOG(L, 9) << "all frames ready!  setting think output"
                << " (state: " << StateText(L) << ")";
    OnAllFramesReady(L);
    return;
  }
  const luabind::object entry = StageEntry(L, index + 1);
  const std::string stage = StageName(L, entry, index + 1);
  CALOG(L, 9) << "StartThinking (" << index + 1 << " of " << count << " - " << stage << ")"
              << " (state: " << StateText(L) << ")";
  const std::shared_ptr<ExecutionFrame> frame = _frames[index];
  // A script may destroy a stage frame it is handed: such a stage never
  // thinks again.
  if (frame->GetState() == DEAD) {
    RaiseLuaError(L, "compound action " + _traceName + ": the frame of stage " +
                         std::to_string(index + 1) + " (" + stage + ") was destroyed");
  }
  // Both are held weakly, since this action owns the frame and the frame is given the callback;
  // strong pointers would close a circle and keep all of it alive.
  const std::weak_ptr<CompoundAction> weak = weak_from_this();
  const std::weak_ptr<ExecutionFrame> stageFrame = frame;
  frame->SetThinkProgressCallback(
      L, [weak, stageFrame, index, stage](lua_State* S,
                                          const std::shared_ptr<ExecutionFrame>& notifying,
                                          const char* reason, luabind::object output) {
        if (const std::shared_ptr<CompoundAction> self = weak.lock()) {
          self->OnThinkProgress(S, notifying, stageFrame, index, stage, reason, output);
        }
      });
  PushValue(L, entry);
  lua_getfield(L, -1, "args");
  const luabind::object stageArgs(luabind::from_stack(L, -1));
  lua_pop(L, 2);
  // Done only now, when the outputs of the earlier stages are recorded and GetPreviousThinkOutput
  // can find them.
  const luabind::object replaced = ReplacePlaceholders(L, stageArgs);
  // Kept last: should the frame report ready from inside this call, the next stage is already
  // under way when it returns.
  frame->BeginThinking(L, replaced, Runner(L)->get_current_entity_state(L));
}

void CompoundAction::OnThinkProgress(lua_State* L, const std::shared_ptr<ExecutionFrame>& frame,
                                     const std::weak_ptr<ExecutionFrame>& stageFrame, size_t index,
                                     const std::string& stageName, const std::string& reason,
                                     const luabind::object& output) {
  CALOG(L, 8) << "think progress callback fired for " << stageName << ". (" << reason << ")";
  // stop_thinking and RestartThinking replace the callbacks before they stop the frames, so a
  // report that arrives outside a think is an error.
  if (!_thinking) FailCheck(L, "received ready callback while !thinking.");
  if (reason == "ready") {
    AI_CHECK(L, IsTrue(output));
    const std::shared_ptr<ExecutionFrame> captured = stageFrame.lock();
    // The frame this callback was set for must still exist, be the one reporting and be the
    // current stage. After the first stage reports, _thinkingStage is 1, so another ready with
    // index 0 is refused.
    if (!captured || captured != frame || index != _thinkingStage) {
      FailCheck(L, "unexpected ready callback (or ready delivered more than once!)");
    }
    CALOG(L, 9) << "frame became ready! (" << index + 1 << " of " << _frames.size() << " - "
                << stageName << ")"
                << " (state: " << StateText(L) << ")";
    _thinkOutputs.push_back(output);
    StartThinkingStage(L, index + 1);
  } else if (reason == "unready") {
    const std::shared_ptr<ExecutionFrame> captured = stageFrame.lock();
    CALOG(L, 7) << "previous frame f:" << (captured ? captured : frame)->GetId()
                << " became unready. (thinking:" << (_thinking ? 1 : 0) << ")";
    CALOG(L, 7) << "not sure how to proceed.  terminating think";
    const std::shared_ptr<AIContext> runner = Runner(L);
    // The think ends before the runner hears of it. Should the runner begin a new one from inside
    // the next call, start_thinking finds _thinking false and no outputs left over.
    stop_thinking(L, runner, _entity, _args);
    runner->clear_think_output(L, "compound action frame became unready");
  } else if (reason == "halted") {
    RestartAfterHalt(L);
  }
}

void CompoundAction::OnAllFramesReady(lua_State* L) {
  AI_CHECK(L, _thinking);
  CALOG(L, 8) << "all frames ready!  calling set_think_output.";
  const std::shared_ptr<AIContext> runner = Runner(L);
  double total = Base(L).fixed_cost(L);
  // A fixed cost of 0 or more replaces the sum. Below 0 the parts are added: a _cost of 2 with
  // frames of 3 and 5 gives 10.
  if (total < 0) {
    total = _cost;
    for (const std::shared_ptr<ExecutionFrame>& frame : _frames) total += frame->GetCost();
  }
  // Sent before the output, so that the cost is in place should the runner act on the output at
  // once.
  runner->set_cost(L, total);
  if (IsTrue(_thinkOutputTemplate)) {
    runner->set_think_output(L, ReplacePlaceholders(L, _thinkOutputTemplate));
  } else {
    runner->set_think_output(L, Nil(L));
  }
}

// Restarts, the saved entity state and placeholders.

void CompoundAction::RestartAfterHalt(lua_State* L) {
  // Puts the restart off to a timer, so that the call reporting the halt can return before the
  // frames are unwound. A guard that is not empty means a restart is already waiting, and a second
  // is refused.
  AI_CHECK(L, _thinking);
  AI_CHECK(L, _restartGuard.Empty());
  CALOG(L, 9) << "starting restart thinking timer in _RestartAfterHalt"
              << " (state: " << StateText(L) << ")";
  ScriptHost* const host = ScriptHost::GetScriptHost(L);
  // The timer fires after the present call is over, and L may be a coroutine that no longer exists
  // by then, so the callback works on the host's thread instead.
  lua_State* const callbackThread = host->GetCallbackThread();
  simulation::TimeTracker* const timers = _sim ? _sim->GetTimeTracker() : nullptr;
  if (!timers) RaiseLuaError(L, "compound action " + _traceName + ": no timer for the restart");
  // Held weakly, so that a waiting restart does not keep the action alive; if it is gone, the
  // timer does nothing.
  const std::weak_ptr<CompoundAction> weak = weak_from_this();
  _restartGuard = timers->SetTimer(kRestartDelayMs, [weak, host, callbackThread] {
    const std::shared_ptr<CompoundAction> self = weak.lock();
    if (!self) return;
    std::function<void(lua_State*)> body = [&self](lua_State* T) { self->OnRestartTimer(T); };
    lua_State* const T = callbackThread;
    lua_pushlightuserdata(T, &body);
    lua_pushcclosure(T, &RunTimerBody, 1);
    // The timer has no Lua caller to pass an error to, so it is caught here and reported through
    // the host.
    if (lua_pcall(T, 0, 0, 0) == 0) return;
    const char* text = lua_tostring(T, -1);
    // Copied before the pop. lua_tostring gives null for an error value that is neither a string
    // nor a number, such as a table.
    const std::string error = text ? text : "(error without text)";
    lua_pop(T, 1);
    host->ReportLuaError(error, "");
  });
}

void CompoundAction::OnRestartTimer(lua_State* L) {
  CALOG(L, 9) << "unwinding thinking in all previous frames in _RestartAfterHalt"
              << " (state: " << StateText(L) << ")";
  AI_CHECK(L, _thinking);
  const std::shared_ptr<AIContext> runner = Runner(L);
  // The order of these three calls matters. Stopping clears the flag and the outputs that
  // start_thinking checks, and the entity state is put back in between, so that start_thinking
  // saves the original state again and not what the halted think left.
  stop_thinking(L, runner, _entity, _args);
  RestoreEntityState(L);
  start_thinking(L, runner, _entity, _args);
}

// Used when the base action withdraws its output during a think. Unlike the restart after a halt,
// it leaves _thinking set and does not stop the base action.
void CompoundAction::RestartThinking(lua_State* L) {
  CALOG(L, 8) << "compound action restarting thinking...";
  AI_CHECK(L, _thinking);
  RestoreEntityState(L);
  _thinkOutputs.clear();
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = _frames;
  // Cleared first, as in stop_thinking.
  for (const std::shared_ptr<ExecutionFrame>& frame : frames) {
    frame->SetThinkProgressCallback(L, nullptr);
  }
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) (*frame)->StopThinking(L);
  // A base action with its own start_thinking is still at work and sets the stages going again
  // with its next set_think_output. Without one, nothing else would, so stage 1 begins here.
  if (!Base(L).has_function(L, "start_thinking")) StartThinkingStage(L, 0);
  AI_CHECK(L, _thinking);
}

// Fills a separate object, so that later changes to the runner's state do not reach the saved one.
// RestoreEntityState copies it back for each restart.
void CompoundAction::SaveEntityState(lua_State* L) {
  _savedEntityState = std::make_shared<EntityState>(_entity);
  CALOG(L, 9) << "saving entity state"
              << " (state: " << StateText(L) << ")";
  if (const std::shared_ptr<EntityState> current = Runner(L)->get_current_entity_state(L)) {
    _savedEntityState->CopyFrom(L, *current);
  }
}

void CompoundAction::RestoreEntityState(lua_State* L) {
  CALOG(L, 9) << "pre-restore entity state"
              << " (state: " << StateText(L) << ")";
  const std::shared_ptr<EntityState> current = Runner(L)->get_current_entity_state(L);
  // Copies into the runner's existing object instead of replacing it, so that whoever holds that
  // object sees the restored state as well. If either side is missing, nothing changes.
  if (current && _savedEntityState) current->CopyFrom(L, *_savedEntityState);
  CALOG(L, 9) << "post-restore entity state"
              << " (state: " << StateText(L) << ")";
}

luabind::object CompoundAction::ReplacePlaceholders(lua_State* L, const luabind::object& value) {
  PushAiLibrary(L);
  lua_getfield(L, -1, "replace_placeholders");
  // As in AddGraphNode, the library table becomes the first argument, followed by this action and
  // the value: three in all, with one result.
  lua_insert(L, -2);
  Self(L).push(L);
  PushValue(L, value);
  UnprotectedCall(L, 3, 1);
  luabind::object result(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return result;
}

// Debug information.

std::shared_ptr<om::DataStore> CompoundAction::GetDebugInfoDatastore(lua_State* L, int32_t depth) {
  // Made on the first request and kept; the depth given in later calls is not used.
  if (!_debugInfo) {
    _debugInfo = CreateDatastore(L);
    luabind::object data = luabind::newtable(L);
    // Stored one deeper than asked and read back by UpdateDebugInfo for the frames: a request at
    // depth 2 hands them 3. It must be set before that call, since a missing depth would read as
    // 0.
    data["depth"] = depth + 1;
    _debugInfo->SetData(data);
    UpdateDebugInfo(L);
  }
  return _debugInfo;
}

// Rewrites the fields other than depth, and builds the list of children anew, so that destroyed
// frames drop out of it.
void CompoundAction::UpdateDebugInfo(lua_State* L) {
  if (!_debugInfo) return;
  luabind::object data = _debugInfo->GetData();
  const int32_t depth = IntegerField(L, data, "depth");
  data["id"] = "ca: " + std::to_string(_id);
  data["name"] = name(L);
  data["does"] = does(L);
  data["args"] = FormatArgs(L, _args);
  data["priority"] = priority(L);
  luabind::object children = luabind::newtable(L);
  children["n"] = 0;
  data["children"] = children;
  const std::vector<std::shared_ptr<ExecutionFrame>> frames = _frames;
  for (const std::shared_ptr<ExecutionFrame>& frame : frames) {
    Append(L, children, luabind::object(L, frame->GetDebugInfoDatastore(L, depth)));
  }
  _debugInfo->MarkDataChanged();
}

// The base action's context.

std::shared_ptr<CompoundAction> CompoundAction::ActionAIContext::Owner() const {
  // The base action may keep the context longer than the compound action lives, so the owner is
  // looked up at each use, and a late call throws instead of touching a dead object.
  std::shared_ptr<CompoundAction> owner = _compoundAction.lock();
  if (!owner) throw std::logic_error("compound action context used after its compound action");
  return owner;
}

// Kept in the compound action and not passed on. start_thinking sets it back to 0, and
// OnAllFramesReady counts it in unless the base action has a fixed cost.
void CompoundAction::ActionAIContext::set_cost(lua_State*, double cost) { Owner()->_cost = cost; }

void CompoundAction::ActionAIContext::protect_argument(lua_State*, const luabind::object&) {
  throw std::logic_error(NotYetImplemented(__LINE__));
}

void CompoundAction::ActionAIContext::unprotect_argument(lua_State*, const luabind::object&) {
  throw std::logic_error(NotYetImplemented(__LINE__));
}

void CompoundAction::ActionAIContext::set_status_text_key(lua_State* L, const char* key,
                                                          const luabind::object& data) {
  Owner()->Runner(L)->set_status_text_key(L, key, data);
}

void CompoundAction::ActionAIContext::set_debug_progress(lua_State* L, const char* text) {
  Owner()->Runner(L)->set_debug_progress(L, text);
}

void CompoundAction::ActionAIContext::execute(lua_State*, const char*, const luabind::object&) {
  throw std::logic_error(NotYetImplemented(__LINE__));
}

void CompoundAction::ActionAIContext::set_think_output(lua_State* L,
                                                       const luabind::object& output) {
  const std::shared_ptr<CompoundAction> owner = Owner();
  CompoundAction* const self = owner.get();
  VELDRIN_AI_LOG(ai.compound_action, LogSlot::kCompound, owner->_entity, 8)
      << Prefix{self, L} << "compound action became ready!";
  if (!owner->_thinking) {
    // A late output would stay recorded and fail the next think's check.
    VELDRIN_AI_LOG(ai.compound_action, LogSlot::kCompound, owner->_entity, 5)
        << Prefix{self, L} << "ignoring a think output while not thinking";
    return;
  }
  // A value that is true but not a table, such as plain true, stands for the action's own
  // arguments, so _args is recorded in its place. Tables, nil and false are recorded as given.
  const bool plainTrue = IsTrue(output) && luabind::type(output) != LUA_TTABLE;
  owner->_thinkOutputs.push_back(plainTrue ? owner->_args : output);
  owner->StartThinkingStage(L, 0);
}

void CompoundAction::ActionAIContext::clear_think_output(lua_State* L, const char*) {
  const std::shared_ptr<CompoundAction> owner = Owner();
  CompoundAction* const self = owner.get();
  // _thinking stays set after the last stage is ready, until stop_thinking, so an output withdrawn
  // in that time also starts the stages over. Once it is cleared there is no think to repeat, and
  // the runner is told to abort.
  if (owner->_thinking) {
    VELDRIN_AI_LOG(ai.compound_action, LogSlot::kCompound, owner->_entity, 7)
        << Prefix{self, L}
        << "compound action called clear_think_output while thinking.  restarting thinking.";
    owner->RestartThinking(L);
    return;
  }
  const char* const text = "compound action became unready in non-think state.  aborting";
  VELDRIN_AI_LOG(ai.compound_action, LogSlot::kCompound, owner->_entity, 7)
      << Prefix{self, L} << text;
  owner->Runner(L)->abort(L, text);
}

void CompoundAction::ActionAIContext::suspend(lua_State*, const char*) {
  throw std::logic_error(NotYetImplemented(__LINE__));
}

void CompoundAction::ActionAIContext::resume(lua_State*, const char*) {
  throw std::logic_error(NotYetImplemented(__LINE__));
}

void CompoundAction::ActionAIContext::halt(lua_State* L, const char*) {
  const std::shared_ptr<CompoundAction> owner = Owner();
  // A further halt before the timer fires changes nothing: the restart is already waiting, and
  // RestartAfterHalt would raise an error.
  if (owner->_restartGuard.Empty()) owner->RestartAfterHalt(L);
}

void CompoundAction::ActionAIContext::abort(lua_State* L, const char* reason) {
  Owner()->Runner(L)->abort(L, reason);
}

std::shared_ptr<ExecutionFrame> CompoundAction::ActionAIContext::spawn(lua_State*, const char*,
                                                                       const char*,
                                                                       const luabind::object&) {
  throw std::logic_error(NotYetImplemented(__LINE__));
}

std::shared_ptr<EntityState> CompoundAction::ActionAIContext::get_current_entity_state(lua_State*) {
  return _entityState;
}

luabind::object CompoundAction::ActionAIContext::get_log(lua_State* L) {
  return Owner()->Runner(L)->get_log(L);
}

luabind::object CompoundAction::ActionAIContext::get_parent_node(lua_State* L) {
  // For the base action the parent is the compound action itself, not the _parentNode that the
  // compound action was given.
  return Owner()->Self(L);
}

std::shared_ptr<om::DataStore> CompoundAction::ActionAIContext::get_debug_info_datastore(
    lua_State*) {
  throw std::logic_error(NotYetImplemented(__LINE__));
}

#undef CALOG

}  // namespace veldrin::lua::ai
