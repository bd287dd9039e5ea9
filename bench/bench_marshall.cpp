// Whole Lua values into value cells and back, in the store's mode (0) and
// the remote mode (2): 10^4 numbers in one table, and 10^3 tables of ten
// entries that share one table and refer to themselves. Each case is read
// against a hand-written loop that builds the same message, or the same
// tables, with nothing else to do (no delegation, filters, frames or log
// checks). Goal: within 1.5x.
//
// A script's store of a 1,000-entry table into a map of Lua values (the
// store's check, then the map's add), beside one marshal of the same table
// in the store's mode: a store may cost no more than that one walk (goal:
// within 1x).
//
// Entities: the typed Mob lookup on a cache hit over 10^4 entities, beside
// the lookup by name and a bare weak_ptr lock (goal: within 2x of the
// lock); a store load of 10^4 entities with six components each, beside a
// load of as many plain boxes (goal: within 1.5x per object).
//
// The ratios go to standard error after the library's output.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <luabind/luabind.hpp>

#include "dm/store.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/convert.h"
#include "lib/marshall/lua_maps.h"
#include "lib/marshall/storable.h"
#include "om/components/all_components.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/om_containers.h"
#include "protocols/store.pb.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::marshall::Convert;
using LuaObject = Protocol::LuaObject;

struct World {
  veldrin::lua::ScriptHost* host;
  veldrin::dm::Store* store;
  lua_State* L;
};

World& TheWorld() {
  static World world = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    auto* host = new veldrin::lua::ScriptHost("server");
    auto* store = new veldrin::dm::Store(1, "game");
    store->SetInterpreter(host->GetCallbackThread());
    veldrin::dm::RegisterLuaMapAllocators(*store);
    lua_State* L = host->GetInterpreter();
    luaL_loadstring(L,
                    "numbers = {} for i = 1, 10000 do numbers[i] = i * 0.5 end "
                    "nested = {} local shared = {name = 'shared'} "
                    "for i = 1, 1000 do local t = {shared = shared, i = i} t.self = t "
                    "for j = 1, 7 do t[j] = j end nested[i] = t end "
                    "entries = {} for i = 1, 1000 do entries[i] = {n = i, name = 'entry'} end");
    lua_pcall(L, 0, 0, 0);
    return World{host, store, L};
  }();
  return world;
}

luabind::object Global(const char* name) { return luabind::globals(TheWorld().L)[name]; }

// The value as its case names it: 0 the numbers, 1 the nested tables.
luabind::object Value(int which) { return Global(which == 0 ? "numbers" : "nested"); }

// What the marshaller writes for a value of plain tables, written directly.
void HandWrite(lua_State* L, int index, LuaObject* msg, LuaObject* top,
               std::unordered_map<const void*, uint32_t>& seen) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      msg->set_type(LuaObject::NUMBER);
      msg->set_number_value(lua_tonumber(L, index));
      return;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      msg->set_type(LuaObject::STRING);
      msg->set_string_value(text, length);
      return;
    }
    case LUA_TTABLE:
      break;
    default:
      msg->set_type(LuaObject::NIL);
      return;
  }
  msg->set_type(LuaObject::TABLE);
  const void* table = lua_topointer(L, index);
  const auto found = seen.find(table);
  if (found != seen.end()) {
    msg->set_table_value(found->second);
    return;
  }
  const uint32_t tableIndex = static_cast<uint32_t>(top->tables_size());
  seen.emplace(table, tableIndex);
  msg->set_table_value(tableIndex);
  LuaObject::Table* entries = top->add_tables();
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    const int top_ = lua_gettop(L);
    LuaObject::Table::Entry* entry = entries->add_entries();
    HandWrite(L, top_ - 1, entry->mutable_key(), top, seen);
    HandWrite(L, top_, entry->mutable_value(), top, seen);
    lua_pop(L, 1);
  }
}

Protocol::Value Saved(int which, int flags) {
  Protocol::Value cell;
  Convert(*TheWorld().store, flags).ToProtobuf(Value(which), &cell);
  return cell;
}

void BM_Marshal(benchmark::State& state) {
  const luabind::object value = Value(static_cast<int>(state.range(0)));
  const Convert convert(*TheWorld().store, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    Protocol::Value cell;
    convert.ToProtobuf(value, &cell);
    benchmark::DoNotOptimize(cell);
  }
}
BENCHMARK(BM_Marshal)->ArgsProduct({{0, 1}, {0, 2}});

void BM_BaselineHandWrite(benchmark::State& state) {
  lua_State* L = TheWorld().L;
  const luabind::object value = Value(static_cast<int>(state.range(0)));
  std::unordered_map<const void*, uint32_t> seen;
  for (auto _ : state) {
    Protocol::Value cell;
    seen.clear();
    value.push(L);
    LuaObject* msg = cell.MutableExtension(LuaObject::extension);
    HandWrite(L, lua_gettop(L), msg, msg, seen);
    lua_pop(L, 1);
    benchmark::DoNotOptimize(cell);
  }
}
BENCHMARK(BM_BaselineHandWrite)->Arg(0)->Arg(1);

void BM_Restore(benchmark::State& state) {
  const Protocol::Value cell =
      Saved(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Convert convert(*TheWorld().store, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    luabind::object value;
    convert.ToLua(cell, value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_Restore)->ArgsProduct({{0, 1}, {0, 2}});

void PushHandValue(lua_State* L, const LuaObject& msg, int tables) {
  switch (msg.type()) {
    case LuaObject::NUMBER:
      lua_pushnumber(L, msg.number_value());
      return;
    case LuaObject::STRING:
      lua_pushlstring(L, msg.string_value().data(), msg.string_value().size());
      return;
    case LuaObject::TABLE:
      lua_rawgeti(L, tables, static_cast<int>(msg.table_value()) + 1);
      return;
    default:
      lua_pushnil(L);
  }
}

// Every table made first, then every entry set: the least a restore with
// identity kept can do.
void BM_BaselineHandRestore(benchmark::State& state) {
  lua_State* L = TheWorld().L;
  const Protocol::Value cell = Saved(static_cast<int>(state.range(0)), 0);
  const LuaObject& top = cell.GetExtension(LuaObject::extension);
  for (auto _ : state) {
    lua_newtable(L);
    const int tables = lua_gettop(L);
    for (int k = 0; k < top.tables_size(); ++k) {
      lua_newtable(L);
      lua_rawseti(L, tables, k + 1);
    }
    for (int k = 0; k < top.tables_size(); ++k) {
      lua_rawgeti(L, tables, k + 1);
      for (const LuaObject::Table::Entry& entry : top.tables(k).entries()) {
        PushHandValue(L, entry.key(), tables);
        PushHandValue(L, entry.value(), tables);
        lua_rawset(L, -3);
      }
      lua_pop(L, 1);
    }
    PushHandValue(L, top, tables);
    luabind::object value(luabind::from_stack(L, -1));
    lua_settop(L, tables - 1);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_BaselineHandRestore)->Arg(0)->Arg(1);

void BM_StoreTable(benchmark::State& state) {
  veldrin::dm::Store& store = *TheWorld().store;
  const auto map = std::static_pointer_cast<veldrin::dm::NumberMap>(store.AllocObject(6));
  const luabind::object value = Global("entries");
  for (auto _ : state) {
    veldrin::marshall::RequireStorable(store, value, map->GetObjectClassName());
    map->Add(1, value);
  }
}
BENCHMARK(BM_StoreTable);

// Baseline: the table written once, as a save writes it.
void BM_BaselineMarshalTable(benchmark::State& state) {
  const luabind::object value = Global("entries");
  const Convert convert(*TheWorld().store, 0);
  for (auto _ : state) {
    Protocol::Value cell;
    convert.ToProtobuf(value, &cell);
    benchmark::DoNotOptimize(cell);
  }
}
BENCHMARK(BM_BaselineMarshalTable);

namespace om = veldrin::om;
namespace dm = veldrin::dm;

constexpr int kEntities = 10000;

// Store 3 holds the entities of the lookups and of the saved file.
struct Entities {
  std::unique_ptr<dm::Store> store;
  std::vector<std::shared_ptr<om::Entity>> entities;
  std::string entityFile;
  std::string boxFile;
  size_t objects = 0;
};

Entities& TheEntities() {
  // Kept to the end of the process; only its files are removed then.
  static Entities& world = *[] {
    auto* made = new Entities;
    made->store = std::make_unique<dm::Store>(3, "tmp");
    om::RegisterObjectTypes(*made->store);
    for (int i = 0; i < kEntities; ++i) {
      auto entity = made->store->AllocObject<om::Entity>();
      entity->AddComponent<om::Mob>();
      entity->AddComponent<om::RenderInfo>();
      entity->AddComponent<om::Item>();
      entity->AddComponent<om::Destination>();
      entity->AddComponent<om::UnitInfo>();
      entity->AddComponent<om::Clock>();
      made->entities.push_back(std::move(entity));
    }
    const auto folder = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(::getpid());
    made->entityFile = (folder / ("bench_entities_" + pid + ".bin")).string();
    made->boxFile = (folder / ("bench_boxes_" + pid + ".bin")).string();
    made->objects = made->store->GetObjectCount();
    std::string error;
    made->store->Save(made->entityFile, error);
    // As many objects of the plainest kind: empty boxed regions.
    dm::Store boxes(2, "game");
    om::RegisterObjectTypes(boxes);
    std::vector<std::shared_ptr<dm::Object>> held;
    for (size_t i = 0; i < made->objects; ++i) held.push_back(boxes.AllocObject(1026));
    boxes.Save(made->boxFile, error);
    std::atexit([] {
      std::filesystem::remove(TheEntities().entityFile);
      std::filesystem::remove(TheEntities().boxFile);
    });
    return made;
  }();
  return world;
}

void BM_GetMobCached(benchmark::State& state) {
  const auto& entities = TheEntities().entities;
  for (auto _ : state) {
    for (const auto& entity : entities) benchmark::DoNotOptimize(entity->GetComponent<om::Mob>());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_GetMobCached);

void BM_GetMobByName(benchmark::State& state) {
  const auto& entities = TheEntities().entities;
  for (auto _ : state) {
    for (const auto& entity : entities) benchmark::DoNotOptimize(entity->GetComponent("mob"));
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_GetMobByName);

// Baseline: the lock of a weak reference to each mob, and nothing else.
void BM_BaselineWeakLock(benchmark::State& state) {
  std::vector<std::weak_ptr<om::Mob>> mobs;
  for (const auto& entity : TheEntities().entities) mobs.push_back(entity->GetComponent<om::Mob>());
  for (auto _ : state) {
    for (const auto& mob : mobs) benchmark::DoNotOptimize(mob.lock());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_BaselineWeakLock);

// A whole load into a fresh store; making and dropping the store is not
// timed.
void LoadFile(benchmark::State& state, const std::string& file) {
  std::string error;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<dm::Store>(2, "game");
    om::RegisterObjectTypes(*store);
    dm::Store::ObjectMap objects;
    state.ResumeTiming();
    if (!store->Load(file, error, objects, nullptr)) state.SkipWithError(error.c_str());
    store->OnLoaded();
    state.PauseTiming();
    objects.clear();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TheEntities().objects));
}

void BM_LoadEntities(benchmark::State& state) { LoadFile(state, TheEntities().entityFile); }
BENCHMARK(BM_LoadEntities)->Unit(benchmark::kMillisecond);

void BM_BaselineLoadBoxes(benchmark::State& state) { LoadFile(state, TheEntities().boxFile); }
BENCHMARK(BM_BaselineLoadBoxes)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_Marshal", "BM_BaselineHandWrite", 1.5},
    {"BM_Restore", "BM_BaselineHandRestore", 1.5},
    {"BM_StoreTable", "BM_BaselineMarshalTable", 1.0},
    {"BM_GetMobCached", "BM_BaselineWeakLock", 2.0},
    {"BM_GetMobByName", "BM_BaselineWeakLock"},
    {"BM_LoadEntities", "BM_BaselineLoadBoxes", 1.5},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
