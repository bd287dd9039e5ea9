// Entities and data stores from Lua, each beside the bare work it wraps:
// - a Mob member through the weak lock (mob:get_location()) beside a raw C
//   function doing the same work, called the same way (goal: within 2.5x);
// - InitEntity plus DestroyEntity of 10^3 and 10^4 entities from a cached
//   template with five native and two Lua components, beside allocating
//   and dropping the same records and data stores bare (goal: within 3x);
// - loading the data of 10^4 data stores of 20 entries and restoring their
//   controller data, beside saving that data (goal: within 1.5x).
//
// Runs as the server thread, on a host of its own with a small mod tree in
// a temporary folder. The ratios go to standard error after the library's
// output.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/store.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"
#include "protocols/store.pb.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;

constexpr int kCallsPerIteration = 1000;
constexpr int kDataStores = 10000;
constexpr int kEntries = 20;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The engine mod with the scripts data stores call, and a mod with the
// template and its two Lua components.
void WriteMods(const std::filesystem::path& root) {
  const std::filesystem::path engine = root / "mods" / "veldrin";
  WriteFile(engine / "manifest.json", R"({"info": {"version": 3}})");
  WriteFile(engine / "events.lua", R"(
local events = {}
function events.listen() end
function events.trigger() end
return events)");
  WriteFile(engine / "main.lua", "return { events = _host:require('veldrin.events') }");
  WriteFile(engine / "lib" / "persistence.lua", R"(
local persistence = {}
function persistence.initialize_data_store(c) c._sv = c.__saved_variables:get_data() end
function persistence.restore_data_store(c, data) c._sv = data end
function persistence.lock_data_store(c) end
return persistence)");
  WriteFile(engine / "controllers" / "destroyed_controller.lua", R"(
local destroyed = {}
function destroyed.__on_controller_destroyed(c) end
function destroyed.__is_tracking_enabled() return false end
return destroyed)");

  const std::filesystem::path mod = root / "mods" / "bench";
  WriteFile(mod / "manifest.json", R"({
  "info": {"version": 3},
  "aliases": {"unit": "/bench/unit.json"},
  "components": {"brain": "/bench/part.lua", "memory": "/bench/part.lua"}
})");
  WriteFile(mod / "part.lua", R"(
local Part = {}
Part.__index = Part
function Part:initialize(entity) self._sv.hits = 0 end
function Part:create() end
function Part:activate() end
function Part:post_activate() end
function Part:destroy() end
return function() return setmetatable({}, Part) end)");
  WriteFile(mod / "unit.json", R"({
  "player_id": "player_1",
  "components": {
    "mob": {}, "unit_info": {}, "item": {}, "entity_container": {}, "effect_list": {},
    "bench:brain": {}, "bench:memory": {}
  }
})");
}

// The host, its store and the Lua classes, made once.
struct World {
  std::unique_ptr<lua::ScriptHost> host;
  std::unique_ptr<dm::Store> store;
  lua_State* L = nullptr;

  World() {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("bench_lua_entities_" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    WriteFile(root / "brindlemoor.json", "{}");
    WriteMods(root);
    std::string rootArgument = "root-dir=" + root.string();
    char program[] = "bench_lua_entities";
    char* argv[] = {program, rootArgument.data()};
    core::Config::GetInstance().Load(2, argv);
    log::SetCurrentThreadName("server");
    lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    host = std::make_unique<lua::ScriptHost>("server");
    L = host->GetInterpreter();
    luabind::globals(L)["veldrin"] = host->Require("veldrin.main");
    store = std::make_unique<dm::Store>(1, "game");
    store->SetInterpreter(host->GetCallbackThread());
    om::RegisterObjectTypes(*store);
    lua::csg::Open(L);
    lua::math::Open(L);
    lua::dm::Open(L);
    lua::om::Open(L);
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void RecordCalls(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void BM_MobGetLocation(benchmark::State& state) {
  World& world = TheWorld();
  const std::shared_ptr<om::Entity> entity = world.store->AllocObject<om::Entity>();
  const luabind::object mob = world.host->CastObjectToLua(entity->AddComponent<om::Mob>());
  luaL_loadstring(world.L,
                  "return function(m, n) local f = m.get_location "
                  "for i = 1, n do f(m) end end");
  luabind::object loop =
      luabind::call_function<luabind::object>(luabind::object(luabind::from_stack(world.L, -1)));
  lua_pop(world.L, 1);
  for (auto _ : state) luabind::call_function<void>(loop, mob, kCallsPerIteration);
  RecordCalls(state);
}
BENCHMARK(BM_MobGetLocation);

// The member's work without the binding's dispatch: the mob locked from
// its weak reference, its location read and pushed as a Point3.
std::weak_ptr<om::Mob> rawMob;

int RawLocation(lua_State* L) {
  const std::shared_ptr<om::Mob> mob = rawMob.lock();
  if (!mob) return 0;
  luabind::object(L, mob->GetLocation()).push(L);
  return 1;
}

void BM_BaselineRawFunction(benchmark::State& state) {
  World& world = TheWorld();
  const std::shared_ptr<om::Entity> entity = world.store->AllocObject<om::Entity>();
  rawMob = entity->AddComponent<om::Mob>();
  lua_pushcfunction(world.L, &RawLocation);
  const luabind::object raw(luabind::from_stack(world.L, -1));
  lua_pop(world.L, 1);
  luaL_loadstring(world.L, "return function(f, n) local m = {} for i = 1, n do f(m) end end");
  luabind::object loop =
      luabind::call_function<luabind::object>(luabind::object(luabind::from_stack(world.L, -1)));
  lua_pop(world.L, 1);
  for (auto _ : state) luabind::call_function<void>(loop, raw, kCallsPerIteration);
  RecordCalls(state);
}
BENCHMARK(BM_BaselineRawFunction);

void BM_InitDestroyEntities(benchmark::State& state) {
  World& world = TheWorld();
  const int count = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<om::Entity>> entities(count);
  for (auto _ : state) {
    for (auto& entity : entities) {
      entity = world.store->AllocObject<om::Entity>();
      om::InitEntity(world.L, entity, "bench:unit");
    }
    for (auto& entity : entities) om::DestroyEntity(world.L, entity);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InitDestroyEntities)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BaselineBareRecords(benchmark::State& state) {
  World& world = TheWorld();
  const int count = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<om::Entity>> entities(count);
  for (auto _ : state) {
    for (auto& entity : entities) {
      entity = world.store->AllocObject<om::Entity>();
      entity->SetUri("bench:unit");
      entity->SetPlayerId("player_1");
      for (const char* name : {"mob", "unit_info", "item", "entity_container", "effect_list"}) {
        entity->AddComponent(name);
      }
      for (const char* name : {"bench:brain", "bench:memory"}) {
        const std::shared_ptr<om::DataStore> dataStore = world.store->AllocObject<om::DataStore>();
        dataStore->SetData(luabind::newtable(world.L));
        entity->AddLuaComponent(name, dataStore);
      }
    }
    for (auto& entity : entities) entity.reset();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BaselineBareRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// kDataStores data stores whose data hold kEntries numbers, with the cells
// their data was saved into.
struct SavedData {
  std::vector<std::shared_ptr<om::DataStore>> dataStores;
  std::vector<Protocol::Value> cells;

  SavedData() {
    World& world = TheWorld();
    for (int i = 0; i < kDataStores; ++i) {
      const std::shared_ptr<om::DataStore> dataStore = world.store->AllocObject<om::DataStore>();
      luabind::object data = luabind::newtable(world.L);
      for (int entry = 0; entry < kEntries; ++entry) {
        data["value" + std::to_string(entry)] = entry * 0.5;
      }
      dataStore->SetData(data);
      dataStores.push_back(dataStore);
    }
    cells.resize(kDataStores);
  }

  void Save() {
    for (int i = 0; i < kDataStores; ++i) {
      cells[i].Clear();
      dataStores[i]->GetDataObjectField().SaveValue(dm::Persistence, &cells[i]);
    }
  }
};

SavedData& TheSavedData() {
  static SavedData* saved = new SavedData();
  return *saved;
}

void BM_RestoreDataStores(benchmark::State& state) {
  SavedData& saved = TheSavedData();
  saved.Save();
  for (auto _ : state) {
    for (int i = 0; i < kDataStores; ++i) {
      saved.dataStores[i]->GetDataObjectField().LoadValue(dm::Persistence, saved.cells[i]);
      saved.dataStores[i]->RestoreControllerData();
    }
  }
  state.SetItemsProcessed(state.iterations() * kDataStores);
}
BENCHMARK(BM_RestoreDataStores)->Unit(benchmark::kMillisecond);

void BM_BaselineSaveDataStores(benchmark::State& state) {
  SavedData& saved = TheSavedData();
  for (auto _ : state) saved.Save();
  state.SetItemsProcessed(state.iterations() * kDataStores);
}
BENCHMARK(BM_BaselineSaveDataStores)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_MobGetLocation", "BM_BaselineRawFunction", 2.5},
    {"BM_InitDestroyEntities", "BM_BaselineBareRecords", 3.0},
    {"BM_RestoreDataStores", "BM_BaselineSaveDataStores", 1.5},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
