// Regions behind components, seen from Lua. Goals: a deep region guard
// handing a script the region of 10^4 boxes on each of 100 changes within
// 1.5x of copying that region 100 times; 10^3 get_point_on_terrain and
// add_tile calls on a 512 x 64 x 512 terrain within 1.5x of the native
// calls; a tiled query over a 1024^3 box holding 10 tiles within 2x of
// the same query on the tiles' regions. The ratios go to standard error
// after the library's output.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "csg/cube.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "csg/region.h"
#include "csg/util.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/region_collision_shape.h"
#include "om/components/register_object_types.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "om/tiled_region.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::csg::Cube3;
using veldrin::csg::Point3;
using veldrin::csg::Region3;

constexpr int kBoxes = 10000;
constexpr int kChanges = 100;
constexpr int kCalls = 1000;
constexpr int kTiles = 10;

void LoadRuntime() {
  static const bool loaded = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    return true;
  }();
  (void)loaded;
}

void RunChunk(lua_State* L, const std::string& code) {
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* text = lua_tostring(L, -1);
    throw std::runtime_error(text ? text : "lua failed");
  }
}

void CallRun(lua_State* L) {
  lua_getglobal(L, "run");
  if (lua_pcall(L, 0, 0, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
}

// 10^4 unit cubes on a 100 x 100 grid, none touching another.
Region3 ManyBoxes() {
  Region3 region;
  for (int i = 0; i < kBoxes; ++i) {
    const double x = (i % 100) * 2.0;
    const double z = (i / 100) * 2.0;
    region.AddUnique(Cube3(Point3(x, 0, z), Point3(x + 1, 1, z + 1), 0));
  }
  return region;
}

// The query points: spread over the terrain's columns, above its top.
std::vector<Point3> SurfaceQueries() {
  std::vector<Point3> points;
  for (int i = 0; i < kCalls; ++i) points.emplace_back((i * 37) % 512, 100, (i * 91) % 512);
  return points;
}

// Single voxels inside the terrain: adding one again leaves the tiles as
// they were, so every iteration does the same work.
std::vector<Region3> TileEdits() {
  std::vector<Region3> edits;
  for (int i = 0; i < kCalls; ++i) {
    const Point3 at((i * 53) % 512, (i * 7) % 64, (i * 29) % 512);
    edits.emplace_back(Cube3(at, at + Point3(1, 1, 1), 0));
  }
  return edits;
}

// Ten tiles far apart inside the 1024^3 box the query covers, each holding
// 8 x 8 columns, so that the query's work is in the tiles it finds.
std::vector<Cube3> QueriedTiles() {
  std::vector<Cube3> columns;
  for (int i = 0; i < kTiles; ++i) {
    const Point3 tile(i * 96.0, i * 100.0, 992.0 - i * 96.0);
    for (int x = 0; x < 8; ++x) {
      for (int z = 0; z < 8; ++z) {
        const Point3 at = tile + Point3(x * 4.0, 0, z * 4.0);
        columns.emplace_back(at, at + Point3(2, 5, 2), 1);
      }
    }
  }
  return columns;
}

const Cube3 kQuery(Point3(0, 0, 0), Point3(1024, 1024, 1024), 0);

// The server's host and store: a solid shape whose region Lua follows
// deeply, and a terrain of 512 x 64 x 512 with ten mined tiles.
struct World {
  veldrin::lua::ScriptHost* host = nullptr;
  lua_State* L = nullptr;
  std::unique_ptr<veldrin::dm::Store> store;
  std::shared_ptr<veldrin::om::Entity> shapeEntity;
  std::shared_ptr<veldrin::dm::Region3Box> shapeRegion;
  std::shared_ptr<veldrin::om::Entity> root;
  std::shared_ptr<veldrin::om::Terrain> terrain;
};

World& TheWorld() {
  static World* made = [] {
    LoadRuntime();
    auto* world = new World;
    world->host = new veldrin::lua::ScriptHost("server");
    world->L = world->host->GetInterpreter();
    lua_State* L = world->L;
    world->store = std::make_unique<veldrin::dm::Store>(1, "game");
    world->store->SetInterpreter(world->host->GetCallbackThread());
    world->store->AddTracer(std::make_shared<veldrin::dm::TracerSync>("sim objects"), 4);
    world->store->AddTracer(std::make_shared<veldrin::dm::TracerBuffered>("sim lua", *world->store),
                            5);
    veldrin::om::RegisterObjectTypes(*world->store);
    veldrin::lua::csg::Open(L);
    veldrin::lua::math::Open(L);
    veldrin::lua::om::Open(L);
    veldrin::lua::dm::Open(L);

    world->shapeEntity = world->store->AllocObject<veldrin::om::Entity>();
    const auto shape = world->shapeEntity->AddComponent<veldrin::om::RegionCollisionShape>();
    world->shapeRegion = world->store->AllocObject<veldrin::dm::Region3Box>();
    world->shapeRegion->Set(ManyBoxes());
    shape->SetRegion(world->shapeRegion);
    luabind::globals(L)["shape"] = world->host->CastObjectToLua(shape);

    world->root = world->store->AllocObject<veldrin::om::Entity>();
    world->terrain = world->root->AddComponent<veldrin::om::Terrain>();
    world->terrain->AddTile(Region3(Cube3(Point3(0, 0, 0), Point3(512, 64, 512), 1)));
    for (const Cube3& column : QueriedTiles()) world->terrain->GetMinedRegion()->AddCube(column);
    luabind::globals(L)["terrain"] = world->host->CastObjectToLua(world->terrain);

    luabind::object points = luabind::newtable(L);
    int n = 0;
    for (const Point3& point : SurfaceQueries()) points[++n] = point;
    luabind::globals(L)["points"] = points;
    luabind::object edits = luabind::newtable(L);
    n = 0;
    for (const Region3& edit : TileEdits()) edits[++n] = edit;
    luabind::globals(L)["edits"] = edits;
    luabind::globals(L)["query"] = kQuery;
    RunChunk(L, R"(
      guard = shape:trace_region('bench', _veldrin.dm.TraceCategories.SYNC_TRACE)
      guard:on_changed(function(region) last = region end)
      mined = terrain:get_mined_region()
    )");
    return world;
  }();
  return *made;
}

void RunLua(benchmark::State& state, const std::string& body, int items) {
  lua_State* L = TheWorld().L;
  RunChunk(L, "function run() " + body + " end");
  for (auto _ : state) CallRun(L);
  state.SetItemsProcessed(state.iterations() * items);
}

// Each change reaches the script's callback with its own copy.
void BM_DeepGuardDelivery(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) world.shapeRegion->Modify([](Region3&) {});
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_DeepGuardDelivery)->Unit(benchmark::kMillisecond);

// Baseline: the copies alone.
void BM_BaselineRegionCopy(benchmark::State& state) {
  const Region3& region = TheWorld().shapeRegion->Get();
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      Region3 copy = region;
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_BaselineRegionCopy)->Unit(benchmark::kMillisecond);

const std::string kLoop = "for i = 1, " + std::to_string(kCalls) + " do ";

void BM_LuaGetPointOnTerrain(benchmark::State& state) {
  RunLua(state,
         "local t, p = terrain, points " + kLoop + "local q = t:get_point_on_terrain(p[i]) end",
         kCalls);
}
BENCHMARK(BM_LuaGetPointOnTerrain)->Unit(benchmark::kMillisecond);

void BM_NativeGetPointOnTerrain(benchmark::State& state) {
  World& world = TheWorld();
  const std::vector<Point3> points = SurfaceQueries();
  for (auto _ : state) {
    for (const Point3& point : points) {
      benchmark::DoNotOptimize(world.terrain->GetPointOnTerrain(point));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_NativeGetPointOnTerrain)->Unit(benchmark::kMillisecond);

void BM_LuaAddTile(benchmark::State& state) {
  RunLua(state, "local t, e = terrain, edits " + kLoop + "t:add_tile(e[i]) end", kCalls);
}
BENCHMARK(BM_LuaAddTile)->Unit(benchmark::kMillisecond);

void BM_NativeAddTile(benchmark::State& state) {
  World& world = TheWorld();
  const std::vector<Region3> edits = TileEdits();
  for (auto _ : state) {
    for (const Region3& edit : edits) world.terrain->AddTile(edit);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_NativeAddTile)->Unit(benchmark::kMillisecond);

void BM_LuaTiledQuery(benchmark::State& state) {
  RunLua(state, "local r = mined:intersect_cube(query)", 1);
}
BENCHMARK(BM_LuaTiledQuery)->Unit(benchmark::kMicrosecond);

// Baseline: the same intersection, tile region by tile region.
void BM_BaselineTileRegionsQuery(benchmark::State& state) {
  World& world = TheWorld();
  std::vector<veldrin::csg::Region3i> tiles;
  world.terrain->GetMinedRegion()->ForEachTile(
      [&](const veldrin::csg::Point3i&, const veldrin::csg::Region3i& tile) {
        tiles.push_back(tile);
      });
  const veldrin::csg::Region3i query(veldrin::csg::ToInt(kQuery));
  for (auto _ : state) {
    Region3 result;
    for (const auto& tile : tiles) result.AddUnique(veldrin::csg::ToFloat(tile & query));
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineTileRegionsQuery)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_DeepGuardDelivery", "BM_BaselineRegionCopy", 1.5},
    {"BM_LuaGetPointOnTerrain", "BM_NativeGetPointOnTerrain", 1.5},
    {"BM_LuaAddTile", "BM_NativeAddTile", 1.5},
    {"BM_LuaTiledQuery", "BM_BaselineTileRegionsQuery", 2.0},
};

}  // namespace

std::vector<veldrin::bench::Pairing> ReferenceCellPairings();  // bench_lua_regions_cells.cpp

int main(int argc, char** argv) {
  std::vector<veldrin::bench::Pairing> pairings = kPairings;
  for (auto& pairing : ReferenceCellPairings()) pairings.push_back(pairing);
  return veldrin::bench::RunBenchmarks(argc, argv, pairings);
}
