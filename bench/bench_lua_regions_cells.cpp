// Reference cells into Lua. Goal: loading 10^5 cells of weak entity
// references through the dispatcher (fetch, cast, push) within 2x of the
// bare typed fetch of the same ids. The ratios go to standard error after
// the library's output.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "dm/value_cells.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/typeinfo/dispatcher.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "protocols/store.pb.h"
#include "support/run_benchmarks.h"
#include "type_registry/register_all_types.h"

namespace {

using veldrin::om::Entity;

constexpr int kCells = 100000;
constexpr int kEntityTypeId = 1001;

// The server's host and store holding the entities the cells name.
struct World {
  veldrin::lua::ScriptHost* host = nullptr;
  std::unique_ptr<veldrin::dm::Store> store;
  std::vector<std::shared_ptr<Entity>> entities;
  std::vector<Protocol::Value> cells;
};

World& TheWorld() {
  static World* made = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    veldrin::type_registry::RegisterAllTypes();
    auto* world = new World;
    world->host = new veldrin::lua::ScriptHost("server");
    lua_State* L = world->host->GetInterpreter();
    world->store = std::make_unique<veldrin::dm::Store>(1, "game");
    world->store->SetInterpreter(world->host->GetCallbackThread());
    world->store->AddTracer(std::make_shared<veldrin::dm::TracerSync>("sync"), 4);
    world->store->AddTracer(std::make_shared<veldrin::dm::TracerBuffered>("lua", *world->store), 5);
    veldrin::om::RegisterObjectTypes(*world->store);
    veldrin::lua::csg::Open(L);
    veldrin::lua::math::Open(L);
    veldrin::lua::dm::Open(L);
    veldrin::lua::om::Open(L);
    for (int i = 0; i < kCells; ++i) {
      world->entities.push_back(world->store->AllocObject<Entity>());
      Protocol::Value cell;
      cell.set_type_id(kEntityTypeId);
      veldrin::dm::SaveObjectRef(&cell, world->entities.back()->GetObjectId());
      world->cells.push_back(std::move(cell));
    }
    return world;
  }();
  return *made;
}

void BM_LoadReferenceCells(benchmark::State& state) {
  World& world = TheWorld();
  const veldrin::typeinfo::Dispatcher dispatcher(*world.store, 0);
  lua_State* L = world.host->GetCallbackThread();
  lua_pushnil(L);
  luabind::object value(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  for (auto _ : state) {
    for (const Protocol::Value& cell : world.cells) {
      dispatcher.LoadValue(cell.type_id(), cell, value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_LoadReferenceCells)->Unit(benchmark::kMillisecond);

// Baseline: the typed fetch each load does first; the rest is the cast and
// the push into Lua.
void BM_BareTypedFetch(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    for (const Protocol::Value& cell : world.cells) {
      std::shared_ptr<Entity> entity =
          world.store->FetchObject<Entity>(veldrin::dm::LoadObjectRef(cell));
      benchmark::DoNotOptimize(entity);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_BareTypedFetch)->Unit(benchmark::kMillisecond);

}  // namespace

// Joined into the program's ratio table by the main in bench_lua_regions.cpp.
std::vector<veldrin::bench::Pairing> ReferenceCellPairings() {
  return {{"BM_LoadReferenceCells", "BM_BareTypedFetch", 2.0}};
}
