// The AI's native objects, each beside the bare work they wrap:
// - 10^7 suppressed frame and unit log statements beside the core log's
//   skipped statement (goal: within 2x; they allocate nothing and call no
//   Lua);
// - 10^4 units made (action constructor, Lua action, graph node) and
//   destroyed beside allocating the same objects bare (goal: within 3x);
// - 10^4 unit monitors protecting 3 to 10 entities beside one bare store
//   trace per entity (goal: within 1.5x);
// - one entity watched by 100 monitors destroyed beside 100 bare trace
//   callbacks (goal: within 2x);
// - CopyFrom of entity states with 0, 10 and 100-entry tables beside a
//   plain Lua copy of the same tables (goal: within 1.5x);
// - start_thinking to ready and back with 1, 8 and 32 trivial Lua actions,
//   and a changed entity state on 30 thinking units, beside the same
//   number of bare lua_pcalls of the actions' functions (goal: at most
//   1 us per unit on top; see the us_per_unit counters);
// - choosing among 32 ready units beside reading their 32 priorities with
//   raw lua_getfield and sorting their costs (goal: within 2x).
//
// The running frames' cases are in bench_ai_running.cpp.
//
// Runs as the server thread on a host of its own, with a small mod tree in
// a temporary folder. The ratios go to standard error after the library's
// output.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/log.h"
#include "dm/store.h"
#include "dm/trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/ai/action_index.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_action.h"
#include "lib/lua/ai/lua_ai.h"
#include "lib/lua/ai/object_monitor.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;
using lua::ai::EntityState;
using lua::ai::ExecutionFrame;
using lua::ai::ExecutionUnit;
using lua::ai::ObjectMonitor;

constexpr int kLogStatements = 10000000;
constexpr int kUnits = 10000;
constexpr int kWatchers = 100;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void WriteMods(const std::filesystem::path& root) {
  const std::filesystem::path engine = root / "mods" / "veldrin";
  WriteFile(engine / "manifest.json", R"({"info": {"version": 3}})");
  WriteFile(engine / "events.lua", R"(
local events = {}
function events.listen() end
function events.trigger() end
return events)");
  WriteFile(engine / "main.lua", "return { events = _host:require('veldrin.events') }");
}

const char* const kLibrary = R"(
brindlemoor = {
  threads = {get_current_thread = function() return nil end},
  ai = {add_ai_graph_node = function() end, format_args = function() return '' end,
        process_action_arguments = function() return true end},
}
-- A trivial thinking action: ready at once when `ready`, with a cost.
function bench_thinker(priority, cost, ready)
  local action = {name = 'think', does = 'bench:think', args = {}, priority = priority,
                  stop_thinking = function() end, destroy = function() end}
  function action.start_thinking(self, ai)
    ai:set_cost(cost)
    if ready then ai:set_think_output({}) end
  end
  return action
end
bench_context = {set_cost = function() end, set_think_output = function() end}
function bench_action()
  return {name = 'walk', does = 'bench:walk', args = {}, priority = 1, destroy = function() end}
end
function bench_table(n)
  local t = {}
  for i = 1, n do t[i] = i end
  return t
end
function bench_copy(t)
  local copy = {}
  for k, v in pairs(t) do copy[k] = v end
  return copy
end
)";

// The host, its store, the Lua classes and a frame to make units for.
struct World {
  std::unique_ptr<lua::ScriptHost> host;
  std::unique_ptr<dm::Store> store;
  lua_State* L = nullptr;
  std::shared_ptr<om::Entity> walker;
  std::shared_ptr<lua::ai::ExecutionFrameStack> stack;
  std::shared_ptr<ExecutionFrame> frame;

  World() {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("bench_ai_" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    WriteFile(root / "brindlemoor.json", "{}");
    WriteMods(root);
    std::string rootArgument = "root-dir=" + root.string();
    char program[] = "bench_ai";
    char* argv[] = {program, rootArgument.data()};
    core::Config::GetInstance().Load(2, argv);
    log::SetCurrentThreadName("server");
    lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    host = std::make_unique<lua::ScriptHost>("server");
    L = host->GetInterpreter();
    luabind::globals(L)["veldrin"] = host->Require("veldrin.main");
    store = std::make_unique<dm::Store>(1, "game");
    store->SetInterpreter(host->GetCallbackThread());
    store->AddTracer(std::make_shared<dm::TracerSync>("sim objects"), 4);
    // The frames' entity watches trace through the buffered Lua tracer, as
    // the simulation's store has it; its reports stay unflushed here.
    store->AddTracer(std::make_shared<dm::TracerBuffered>("sim lua", *store), 5);
    om::RegisterObjectTypes(*store);
    lua::dm::Open(L);
    lua::om::Open(L);
    lua::ai::Open(L);
    luaL_loadstring(L, kLibrary);
    lua_call(L, 0, 0);
    walker = store->AllocObject<om::Entity>();
    stack = std::make_shared<lua::ai::ExecutionFrameStack>();
    frame = std::make_shared<ExecutionFrame>(L, luabind::object(), luabind::object(), stack, walker,
                                             std::make_shared<lua::ai::ActionIndex>(), "bench:walk",
                                             "bench");
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

}  // namespace

namespace veldrin::bench {

lua_State* AiBenchLua() { return TheWorld().L; }
dm::Store& AiBenchStore() { return *TheWorld().store; }
std::vector<Pairing> RunningPairings();   // bench_ai_running.cpp
std::vector<Pairing> CompoundPairings();  // bench_ai_compound.cpp

}  // namespace veldrin::bench

namespace {

void BM_SuppressedAiLog(benchmark::State& state) {
  std::weak_ptr<om::Entity> entity = TheWorld().walker;
  log::categories.ai.execution_frame.level = 1;
  log::categories.ai.execution_unit.level = 1;
  for (auto _ : state) {
    for (int i = 0; i < kLogStatements / 2; ++i) {
      VELDRIN_AI_LOG(ai.execution_frame, lua::ai::LogSlot::kFrame, entity, 9) << "frame " << i;
      VELDRIN_AI_LOG(ai.execution_unit, lua::ai::LogSlot::kUnit, entity, 7) << "unit " << i;
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogStatements);
}
BENCHMARK(BM_SuppressedAiLog)->Unit(benchmark::kMillisecond);

void BM_BaselineSkippedLog(benchmark::State& state) {
  log::categories.ai.execution_frame.level = 1;
  log::categories.ai.execution_unit.level = 1;
  for (auto _ : state) {
    for (int i = 0; i < kLogStatements / 2; ++i) {
      LOG(ai.execution_frame, 9) << "frame " << i;
      LOG(ai.execution_unit, 7) << "unit " << i;
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogStatements);
}
BENCHMARK(BM_BaselineSkippedLog)->Unit(benchmark::kMillisecond);

void BM_MakeDestroyUnits(benchmark::State& state) {
  World& world = TheWorld();
  const luabind::object constructor = luabind::globals(world.L)["bench_action"];
  std::vector<std::shared_ptr<ExecutionUnit>> units(kUnits);
  for (auto _ : state) {
    for (auto& unit : units) {
      unit = std::make_shared<ExecutionUnit>(world.L, world.frame, luabind::object(), "bench",
                                             world.walker, constructor);
      unit->CreateAction(world.L);
    }
    for (auto& unit : units) {
      unit->Destroy(world.L);
      unit.reset();
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_MakeDestroyUnits)->Unit(benchmark::kMillisecond);

// What a unit holds, made and dropped without the AI: a block of the
// unit's size and the Lua action around a table from the same constructor.
void BM_BaselineBareUnits(benchmark::State& state) {
  World& world = TheWorld();
  const luabind::object constructor = luabind::globals(world.L)["bench_action"];
  struct Block {
    char bytes[sizeof(ExecutionUnit)];
  };
  std::vector<std::shared_ptr<Block>> blocks(kUnits);
  std::vector<std::shared_ptr<lua::ai::LuaAction>> actions(kUnits);
  for (auto _ : state) {
    for (int i = 0; i < kUnits; ++i) {
      blocks[i] = std::make_shared<Block>();
      actions[i] = std::make_shared<lua::ai::LuaAction>(
          world.L, luabind::call_function<luabind::object>(constructor));
    }
    for (int i = 0; i < kUnits; ++i) {
      actions[i]->destroy(world.L);
      actions[i].reset();
      blocks[i].reset();
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_BaselineBareUnits)->Unit(benchmark::kMillisecond);

// 3 to 10 entities per unit, 6.5 on average.
std::vector<std::shared_ptr<om::Entity>>& Rocks() {
  static std::vector<std::shared_ptr<om::Entity>> rocks = [] {
    std::vector<std::shared_ptr<om::Entity>> made;
    for (int i = 0; i < 10; ++i) made.push_back(TheWorld().store->AllocObject<om::Entity>());
    return made;
  }();
  return rocks;
}

void BM_MonitorsProtect(benchmark::State& state) {
  World& world = TheWorld();
  auto& rocks = Rocks();
  int64_t protects = 0;
  for (auto _ : state) {
    for (int i = 0; i < kUnits; ++i) {
      auto monitor = std::make_shared<ObjectMonitor>(world.L, world.walker, "bench u:1");
      const int count = 3 + i % 8;
      for (int r = 0; r < count; ++r) monitor->ProtectObject(world.L, rocks[r]);
      protects += count;
    }
  }
  state.SetItemsProcessed(protects);
}
BENCHMARK(BM_MonitorsProtect)->Unit(benchmark::kMillisecond);

void BM_BaselineBareTraces(benchmark::State& state) {
  auto& rocks = Rocks();
  int64_t protects = 0;
  for (auto _ : state) {
    for (int i = 0; i < kUnits; ++i) {
      std::vector<std::shared_ptr<dm::Trace>> traces;
      const int count = 3 + i % 8;
      for (int r = 0; r < count; ++r) {
        traces.push_back(rocks[r]->TraceObjectChanges("bare", 4));
        traces.back()->SetDestroyedCallback([] {});
      }
      protects += count;
    }
  }
  state.SetItemsProcessed(protects);
}
BENCHMARK(BM_BaselineBareTraces)->Unit(benchmark::kMillisecond);

void BM_WatchedEntityDestroyed(benchmark::State& state) {
  World& world = TheWorld();
  int reports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = world.store->AllocObject<om::Entity>();
    std::vector<std::shared_ptr<ObjectMonitor>> monitors;
    for (int i = 0; i < kWatchers; ++i) {
      monitors.push_back(std::make_shared<ObjectMonitor>(world.L, world.walker, "bench u:1"));
      monitors.back()->ProtectObject(world.L, target);
      monitors.back()->SetDestroyedCb(world.L, [&reports](lua_State*, int) { ++reports; });
    }
    state.ResumeTiming();
    target.reset();
    state.PauseTiming();
    monitors.clear();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(reports);
  state.SetItemsProcessed(state.iterations() * kWatchers);
}
BENCHMARK(BM_WatchedEntityDestroyed)->Unit(benchmark::kMicrosecond);

void BM_BaselineBareTraceCallbacks(benchmark::State& state) {
  World& world = TheWorld();
  int reports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = world.store->AllocObject<om::Entity>();
    std::vector<std::shared_ptr<dm::Trace>> traces;
    for (int i = 0; i < kWatchers; ++i) {
      traces.push_back(target->TraceObjectChanges("bare", 4));
      traces.back()->SetDestroyedCallback([&reports] { ++reports; });
    }
    state.ResumeTiming();
    target.reset();
    state.PauseTiming();
    traces.clear();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(reports);
  state.SetItemsProcessed(state.iterations() * kWatchers);
}
BENCHMARK(BM_BaselineBareTraceCallbacks)->Unit(benchmark::kMicrosecond);

// A state whose storage and both reservation tables hold `range(0)`
// entries (the region table's entries are tables of their own).
std::shared_ptr<EntityState> FilledState(int entries) {
  World& world = TheWorld();
  auto state = std::make_shared<EntityState>(world.walker);
  const luabind::object table =
      luabind::call_function<luabind::object>(luabind::globals(world.L)["bench_table"], entries);
  luabind::object reserved = state->GetSelfReserved(world.L);
  luabind::object regions = state->GetSelfRegionReserved(world.L);
  for (int i = 1; i <= entries; ++i) {
    reserved[i] = i;
    regions[i] = luabind::newtable(world.L);
  }
  state->GetStorage(world.L).Load(world.L);
  for (luabind::iterator it(table), end; it != end; ++it) {
    state->GetStorage(world.L).GetItems(world.L)[it.key()] = *it;
  }
  return state;
}

void BM_EntityStateCopyFrom(benchmark::State& state) {
  World& world = TheWorld();
  const auto source = FilledState(static_cast<int>(state.range(0)));
  auto copy = std::make_shared<EntityState>(world.walker);
  for (auto _ : state) copy->CopyFrom(world.L, *source);
}
BENCHMARK(BM_EntityStateCopyFrom)->Arg(0)->Arg(10)->Arg(100);

// The same three tables (and the region table's inner ones) copied by a
// plain Lua loop.
void BM_BaselineLuaTableCopy(benchmark::State& state) {
  World& world = TheWorld();
  const int entries = static_cast<int>(state.range(0));
  luaL_loadstring(world.L, R"(
    local entries = ...
    local items, reserved, regions = bench_table(entries), bench_table(entries), {}
    for i = 1, entries do regions[i] = {} end
    return function()
      bench_copy(items)
      bench_copy(reserved)
      local r = bench_copy(regions)
      for k, v in pairs(r) do r[k] = bench_copy(v) end
    end)");
  lua_pushinteger(world.L, entries);
  lua_call(world.L, 1, 1);
  const luabind::object copy(luabind::from_stack(world.L, -1));
  lua_pop(world.L, 1);
  for (auto _ : state) luabind::call_function<void>(copy);
}
BENCHMARK(BM_BaselineLuaTableCopy)->Arg(0)->Arg(10)->Arg(100);

// A frame of `units` thinking actions (priority 1, cost by id) whose units
// are made; with the action tables for the bare calls.
struct ThinkingFrame {
  std::shared_ptr<ExecutionFrame> frame;
  std::vector<luabind::object> actions;

  ThinkingFrame(int units, bool ready) {
    World& world = TheWorld();
    auto index = std::make_shared<lua::ai::ActionIndex>();
    const luabind::object thinker = luabind::globals(world.L)["bench_thinker"];
    for (int i = 0; i < units; ++i) {
      const luabind::object action = luabind::call_function<luabind::object>(thinker, 1, i, ready);
      actions.push_back(action);
      luaL_loadstring(world.L, "local action = ... return function() return action end");
      action.push(world.L);
      lua_call(world.L, 1, 1);
      const luabind::object constructor(luabind::from_stack(world.L, -1));
      lua_pop(world.L, 1);
      index->AddAction(("a" + std::to_string(100 + i)).c_str(), "bench:think", constructor);
    }
    frame =
        std::make_shared<ExecutionFrame>(world.L, luabind::object(), luabind::object(), world.stack,
                                         world.walker, index, "bench:think", "bench");
    frame->CreateExecutionUnits(world.L);
  }
  ~ThinkingFrame() { frame->DispatchDestroy(TheWorld().L); }
};

void BM_StartThinkingToReady(benchmark::State& state) {
  World& world = TheWorld();
  const int units = static_cast<int>(state.range(0));
  ThinkingFrame thinking(units, true);
  const luabind::object args = luabind::newtable(world.L);
  for (auto _ : state) {
    const auto entityState = std::make_shared<EntityState>(world.walker);
    thinking.frame->StartThinking(world.L, args, entityState);
    thinking.frame->StopThinking(world.L);
  }
  state.SetItemsProcessed(state.iterations() * units);
  state.counters["us_per_unit"] = benchmark::Counter(
      static_cast<double>(state.iterations() * units),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_StartThinkingToReady)->Arg(1)->Arg(8)->Arg(32);

void BM_ChangeEntityStateThinking(benchmark::State& state) {
  World& world = TheWorld();
  const int units = static_cast<int>(state.range(0));
  ThinkingFrame thinking(units, false);
  thinking.frame->StartThinking(world.L, luabind::newtable(world.L),
                                std::make_shared<EntityState>(world.walker));
  const auto changed = std::make_shared<EntityState>(world.walker);
  for (auto _ : state) thinking.frame->ChangeEntityState(world.L, changed, "bench");
  thinking.frame->StopThinking(world.L);
  state.SetItemsProcessed(state.iterations() * units);
  state.counters["us_per_unit"] = benchmark::Counter(
      static_cast<double>(state.iterations() * units),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ChangeEntityStateThinking)->Arg(30);

// What each unit's thinking calls at least: the action's start_thinking
// and stop_thinking, each a bare protected call.
void BM_BaselineThinkingCalls(benchmark::State& state) {
  World& world = TheWorld();
  lua_State* L = world.L;
  const int units = static_cast<int>(state.range(0));
  ThinkingFrame thinking(units, true);
  const luabind::object context = luabind::globals(L)["bench_context"];
  const luabind::object args = luabind::newtable(L);
  for (auto _ : state) {
    for (const luabind::object& action : thinking.actions) {
      for (const char* name : {"stop_thinking", "start_thinking"}) {
        action.push(L);
        lua_getfield(L, -1, name);
        lua_insert(L, -2);
        context.push(L);
        lua_pushnil(L);
        args.push(L);
        lua_pcall(L, 4, 0, 0);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * units);
  state.counters["us_per_unit"] = benchmark::Counter(
      static_cast<double>(state.iterations() * units),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_BaselineThinkingCalls)->Arg(1)->Arg(8)->Arg(32)->Arg(30);

constexpr int kChoiceUnits = 32;

void BM_ChooseBestUnit(benchmark::State& state) {
  World& world = TheWorld();
  ThinkingFrame thinking(kChoiceUnits, true);
  // Each unit made ready on its own: the stopped frame keeps them all.
  const luabind::object args = luabind::newtable(world.L);
  for (const auto& entry : thinking.frame->GetUnits()) {
    entry.second->StartThinking(world.L, args, std::make_shared<EntityState>(world.walker));
  }
  for (auto _ : state) benchmark::DoNotOptimize(thinking.frame->GetBestExecutionUnit(world.L));
}
BENCHMARK(BM_ChooseBestUnit)->Iterations(100000);

// The least a choice must do: each action's priority read from its table
// and the costs sorted.
void BM_BaselinePrioritiesAndSort(benchmark::State& state) {
  World& world = TheWorld();
  lua_State* L = world.L;
  ThinkingFrame thinking(kChoiceUnits, true);
  std::vector<double> costs(kChoiceUnits);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kChoiceUnits; ++i) {
      thinking.actions[i].push(L);
      lua_getfield(L, -1, "priority");
      sum += lua_tointeger(L, -1);
      lua_pop(L, 2);
      costs[i] = static_cast<double>(kChoiceUnits - i);
    }
    std::sort(costs.begin(), costs.end());
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(costs.data());
  }
}
BENCHMARK(BM_BaselinePrioritiesAndSort)->Iterations(100000);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_SuppressedAiLog", "BM_BaselineSkippedLog", 2.0},
    {"BM_MakeDestroyUnits", "BM_BaselineBareUnits", 3.0},
    {"BM_MonitorsProtect", "BM_BaselineBareTraces", 1.5},
    {"BM_WatchedEntityDestroyed", "BM_BaselineBareTraceCallbacks", 2.0},
    {"BM_EntityStateCopyFrom*", "BM_BaselineLuaTableCopy", 1.5},
    {"BM_StartThinkingToReady", "BM_BaselineThinkingCalls", 3.0},
    {"BM_ChangeEntityStateThinking", "BM_BaselineThinkingCalls", 3.0},
    {"BM_ChooseBestUnit", "BM_BaselinePrioritiesAndSort", 2.0},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<veldrin::bench::Pairing> pairings = kPairings;
  for (auto& pairing : veldrin::bench::RunningPairings()) pairings.push_back(pairing);
  for (auto& pairing : veldrin::bench::CompoundPairings()) pairings.push_back(pairing);
  return veldrin::bench::RunBenchmarks(argc, argv, pairings);
}
