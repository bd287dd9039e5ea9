// What server scripts pay for the simulation's Lua services, each beside a
// baseline timed in the same run: get_entities_in_cube over 10^4 entities
// beside pushing the same entities from a ready list; 10^4 lines of sight
// of 64 cells beside the bare native line walk; walk_line calling Lua per
// cell beside a Lua loop calling an empty C function per cell; 10^5 filter
// calls, answering and failing, beside a bare lua_pcall of the same filter
// ("stack_growth" counts what the failures left on the callback thread);
// and the location queue beside std::priority_queue.
// Before luabind itself: the smart-pointer converters.
#include "lib/lua/luabind.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/config.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "dm/store.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "physics/tracker_type.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/jobs/filter_result_cache.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/lua/location_priority_queue.h"
#include "simulation/simulation.h"
#include "simulation/tests/box_tracker.h"
#include "support/run_benchmarks.h"

// Declared here by hand, with its definition in the other benchmark file, so a change to the name
// or the return type has to be made in both places. It stands outside the anonymous namespace
// because a declaration inside would have internal linkage and would not match that definition at
// link time.
std::vector<veldrin::bench::Pairing> PathPairings();  // bench_sim_lua_paths.cpp

namespace {

using namespace veldrin;
using boost::asio::ip::tcp;

constexpr int kSide = 100;  // the entities stand on a kSide x kSide floor
constexpr int kEntities = kSide * kSide;
// The count is spliced into the Lua chunk as well, and each iteration has to report this many
// clear lines, so the Lua side and the native side do the same number of walks.
constexpr int kSightLines = 10000;
// The Lua chunks spell the far end of the line as x = 63, which is kLineCells - 1; a new value
// here needs those texts edited too. The same holds for kSide and the query box, which ends at
// 101.
constexpr int kLineCells = 64;
constexpr int kFilterCalls = 100000;
constexpr int kQueueLocations = 10000;

// A configuration root and the fixture mods with an empty server module.
void PrepareOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  lua::testing::PrepareServerRoot("bench_sim_lua", "return { update = function(now) end }");
}

int EmptyCFunction(lua_State*) { return 0; }

// One running server for the whole program, with kEntities one-voxel
// entities on its floor, and one entity with a mob for the filters.
class World {
 public:
  // The first caller builds the server. It is never deleted, so no destructor of it runs at exit.
  // All benchmarks of this file share its interpreter, entities and stacks, so whatever one of
  // them leaves behind is still there for the next.
  static World& Get() {
    static World* world = new World();
    return *world;
  }

  lua_State* L() const { return sim_->GetScriptHost()->GetInterpreter(); }
  lua_State* Thread() const { return sim_->GetScriptHost()->GetCallbackThread(); }
  simulation::Simulation& Sim() { return *sim_; }
  const std::vector<std::pair<dm::ObjectId, std::weak_ptr<om::Entity>>>& Entities() const {
    return entities_;
  }
  const std::shared_ptr<om::Entity>& Walker() const { return walker_; }

  // The function a chunk returns, kept in the registry; an empty object
  // when the chunk fails.
  luabind::object Function(const std::string& chunk) {
    // If the chunk does not compile, the || skips the call. A failed load and a failed call each
    // leave exactly one value, the error message, so a single pop balances the stack in both
    // cases.
    if (luaL_loadstring(L(), chunk.c_str()) != 0 || lua_pcall(L(), 0, 1, 0) != 0) {
      lua_pop(L(), 1);
      return luabind::object();
    }
    // The object takes its own reference to the value on top of the stack, which is why the pop
    // that follows does not lose the function.
    luabind::object function(luabind::from_stack(L(), -1));
    lua_pop(L(), 1);
    return function;
  }

 private:
  // Port 0 asks the system for a free port, so the program does not collide with a running server.
  World() : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    // The simulation is held by pointer and made in the body, so that the configuration root and
    // the mods are in place before the configuration and resource singletons are handed to it.
    PrepareOnce();
    sim_ = std::make_unique<simulation::Simulation>(core::Config::GetInstance(),
                                                    res::ResourceManager::GetInstance());
    sim_->GetClients().Listen(acceptor_, io_);
    sim_->Start();
    phys::NavGrid& grid = *sim_->GetWorld().GetNavGrid();
    dm::Store& store = *sim_->GetStore();
    for (int x = 0; x < kSide; ++x) {
      for (int z = 0; z < kSide; ++z) {
        const auto owner = store.AllocObject<om::Entity>();
        // The boxes tile the floor without gaps or overlap: x = 3, z = 7 gives the cube from (3,
        // 0, 7) to (4, 1, 8). Everything occupied therefore lies between y = 0 and y = 1, and the
        // lines at y = 5 pass above it.
        const csg::Cube3i box(csg::Point3i(x, 0, z), csg::Point3i(x + 1, 1, z + 1));
        trackers_.push_back(
            std::make_unique<simulation::testing::BoxTracker>(grid, phys::COLLISION, owner, box));
        trackers_.back()->MarkChanged();
        // This list holds only weak pointers. The strong ones in owners_ keep the entities alive;
        // without them each would expire once its last other owner let go.
        entities_.emplace_back(owner->GetObjectId(), owner);
        owners_.push_back(owner);
      }
    }
    walker_ = store.AllocObject<om::Entity>();
    // The walker stands at y = 1, directly on top of the floor boxes.
    walker_->AddComponent<om::Mob>()->MoveTo(csg::Point3(5, 1, 5));
    const auto root = sim_->GetRootEntity();
    auto container = root->GetComponent<om::EntityContainer>();
    // The root may already have a container, so one is added only when the lookup finds none.
    if (!container) container = root->AddComponent<om::EntityContainer>();
    container->AddChild(walker_);
    // Registered as a Lua global while the world is being built, so it exists before the chunk of
    // BM_BaselineLuaLoopCallingC looks it up.
    lua_register(L(), "bench_empty_c_function", &EmptyCFunction);
  }

  // The io_context is declared before the acceptor because members are constructed in declaration
  // order and the acceptor is built from it.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<simulation::Simulation> sim_;
  std::vector<std::unique_ptr<simulation::testing::BoxTracker>> trackers_;
  std::vector<std::shared_ptr<om::Entity>> owners_;
  std::vector<std::pair<dm::ObjectId, std::weak_ptr<om::Entity>>> entities_;
  std::shared_ptr<om::Entity> walker_;
};

// Calls `function` with no arguments and hands its result to `check`.
template <typename Check>
void CallLua(benchmark::State& state, lua_State* L, const luabind::object& function,
             Check&& check) {
  // Whether the call succeeds or fails, one value ends up on top, the result or the error message,
  // and the last pop removes it. A check must therefore leave the stack at the height it found;
  // one that pushes a value has to pop it again.
  function.push(L);
  if (lua_pcall(L, 0, 1, 0) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
  } else {
    check(L);
  }
  lua_pop(L, 1);
}

// Entity tables.

void BM_GetEntitiesInCube(benchmark::State& state) {
  World& world = World::Get();
  // The box is built once, when the chunk runs, and is captured by the returned function, so only
  // the query is timed. From (-1, -1, -1) to (101, 2, 101) it encloses the whole 100 x 1 x 100
  // floor with one cell to spare on each side.
  const luabind::object query = world.Function(
      "local Cube3, Point3 = _veldrin.csg.Cube3, _veldrin.csg.Point3\n"
      "local box = Cube3(Point3(-1, -1, -1), Point3(101, 2, 101))\n"
      "return function() return _physics:get_entities_in_cube(box) end");
  for (auto _ : state) {
    CallLua(state, world.L(), query, [&](lua_State* L) {
      // The table is keyed by object id, so one raw lookup of the first entity shows that the
      // query found something without adding a full scan to the timing. The looked-up value is
      // popped to put the result back on top for CallLua.
      lua_rawgeti(L, -1, int(world.Entities().front().first));
      if (lua_isnil(L, -1)) state.SkipWithError("an entity is missing from the table");
      lua_pop(L, 1);
    });
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_GetEntitiesInCube)->Unit(benchmark::kMicrosecond);

void BM_BaselinePushReadyEntities(benchmark::State& state) {
  World& world = World::Get();
  lua_State* L = world.L();
  for (auto _ : state) {
    // A new table is filled each time with the same ids and entities, so table growth and the
    // conversion of each weak pointer are paid here too, and only the search is left out.
    luabind::object table = luabind::newtable(L);
    for (const auto& [id, entity] : world.Entities()) table[id] = entity;
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_BaselinePushReadyEntities)->Unit(benchmark::kMicrosecond);

// Lines of sight and line walks, above the floor where nothing blocks.

void BM_HasLineOfSight(benchmark::State& state) {
  World& world = World::Get();
  // The loop runs inside Lua, so one protected call covers all the lines and its cost is spread
  // over them. Both points are made once, outside the returned function, and add nothing per line.
  const luabind::object look = world.Function(
      "local Point3 = _veldrin.csg.Point3\n"
      "local a, b = Point3(0, 5, 0), Point3(63, 5, 0)\n"
      "return function()\n"
      "  local clear = 0\n"
      "  for i = 1, " +
      std::to_string(kSightLines) +
      " do\n"
      "    if _physics:has_line_of_sight(a, b) then clear = clear + 1 end\n"
      "  end\n"
      "  return clear\n"
      "end");
  for (auto _ : state) {
    CallLua(state, world.L(), look, [&](lua_State* L) {
      if (lua_tointeger(L, -1) != kSightLines) state.SkipWithError("a line was blocked");
    });
  }
  state.SetItemsProcessed(state.iterations() * kSightLines);
}
BENCHMARK(BM_HasLineOfSight)->Unit(benchmark::kMillisecond);

void BM_BaselineNativeLineWalk(benchmark::State& state) {
  World& world = World::Get();
  phys::NavGrid& grid = *world.Sim().GetWorld().GetNavGrid();
  const csg::Point3i a(0, 5, 0);
  const csg::Point3i b(kLineCells - 1, 5, 0);
  simulation::MovementHelper helper(0);
  for (auto _ : state) {
    int clear = 0;
    for (int i = 0; i < kSightLines; ++i) {
      bool blocked = false;
      helper.ForEachPointOnLine(a, b, [&](const csg::Point3i& cell) {
        // The two end cells are not tested, only those between them. The flag is overwritten at
        // each cell, so the result is right only if the walk ends when the callback returns true;
        // otherwise a later free cell would hide a blocked one.
        blocked = cell != a && cell != b && grid.GetQueries().IsBlocked(cell);
        return blocked;
      });
      clear += blocked ? 0 : 1;
    }
    if (clear != kSightLines) state.SkipWithError("a line was blocked");
  }
  state.SetItemsProcessed(state.iterations() * kSightLines);
}
BENCHMARK(BM_BaselineNativeLineWalk)->Unit(benchmark::kMillisecond);

// For the case's length, Lua's collector runs as it goes. The server holds
// it suspended and steps it at the end of each game loop, which this
// program never runs: without it a case that makes values would pile up
// its garbage (a walk's points, gigabytes a few seconds) and time the
// kernel handing out fresh pages.
class CollectorRunning {
 public:
  explicit CollectorRunning(World& world)
      : host_(*world.Sim().GetScriptHost()), lifted_(host_.GetSuspendGCCount() > 0) {
    if (lifted_) host_.EnableGC(true);
  }
  ~CollectorRunning() {
    if (lifted_) host_.EnableGC(false);
  }
  // A copy would run the destructor a second time and suspend the collector once too often.
  CollectorRunning(const CollectorRunning&) = delete;
  CollectorRunning& operator=(const CollectorRunning&) = delete;

 private:
  // Has to stay declared before lifted_, whose initializer reads it.
  lua::ScriptHost& host_;
  const bool lifted_;
};

void BM_WalkLineLua(benchmark::State& state) {
  World& world = World::Get();
  // Declared ahead of the Lua function, so the guard is destroyed after it and covers the whole
  // timed loop.
  const CollectorRunning collecting(world);
  const luabind::object walk = world.Function(
      "local Point3 = _veldrin.csg.Point3\n"
      "local a, b = Point3(0, 5, 0), Point3(63, 5, 0)\n"
      "return function()\n"
      "  local cells = 0\n"
      "  _physics:walk_line(a, b, function(p) cells = cells + 1 return false end)\n"
      "  return cells\n"
      "end");
  for (auto _ : state) {
    CallLua(state, world.L(), walk, [&](lua_State* L) {
      // From x = 0 to x = 63 there are 64 cells, and the callback returns false at each of them to
      // let the walk go on; a smaller count means that cells were skipped.
      if (lua_tointeger(L, -1) < kLineCells) state.SkipWithError("the walk stopped early");
    });
  }
  state.SetItemsProcessed(state.iterations() * kLineCells);
}
BENCHMARK(BM_WalkLineLua)->Unit(benchmark::kMicrosecond);

void BM_BaselineLuaLoopCallingC(benchmark::State& state) {
  World& world = World::Get();
  const CollectorRunning collecting(world);
  // The point and the C function are captured as locals, so each cell costs a call with a ready
  // argument, with no point made and no global looked up.
  const luabind::object loop = world.Function(
      "local p = _veldrin.csg.Point3(0, 5, 0)\n"
      "local empty = bench_empty_c_function\n"
      "return function()\n"
      "  local cells = 0\n"
      "  for i = 1, " +
      std::to_string(kLineCells) +
      " do empty(p) cells = cells + 1 end\n"
      "  return cells\n"
      "end");
  for (auto _ : state) {
    CallLua(state, world.L(), loop,
            [&](lua_State* L) { benchmark::DoNotOptimize(lua_tointeger(L, -1)); });
  }
  state.SetItemsProcessed(state.iterations() * kLineCells);
}
BENCHMARK(BM_BaselineLuaLoopCallingC)->Unit(benchmark::kMicrosecond);

// Filters: the filter result cache's wrapper of a Lua filter against the
// filter called bare. Each call forgets the entry first, so every
// consideration reaches the filter.

constexpr const char* kAnsweringFilter = "return function(entity) return true end";
// Given a string, error() puts the source position in front of it, so each failing call also
// builds a message. The bare baseline runs the same chunk and pays for that as well.
constexpr const char* kFailingFilter = "return function(entity) error('not this one') end";

void RunFilterCalls(benchmark::State& state, const char* filterChunk) {
  World& world = World::Get();
  const luabind::object type = luabind::globals(world.L())["_veldrin"]["sim"]["FilterResultCache"];
  // Without the class there is nothing to construct, so the case is skipped before its timed loop
  // starts.
  if (luabind::type(type) == LUA_TNIL) {
    state.SkipWithError("_veldrin.sim.FilterResultCache is not registered in this build");
    return;
  }
  const luabind::object filter = world.Function(filterChunk);
  luabind::object cacheValue = luabind::call_function<luabind::object>(type, 0);
  luabind::call_member<void>(cacheValue, "set_filter_fn", "bench", filter);
  // The native pointer is taken out of the Lua object once. The loop then calls the cache straight
  // from C++, and no Lua binding call of the cache itself is timed.
  const auto cache =
      luabind::object_cast<std::shared_ptr<simulation::FilterResultCache>>(cacheValue);
  const std::shared_ptr<om::Entity>& walker = world.Walker();
  const int32_t id = walker->GetObjectId();
  const int top = lua_gettop(world.Thread());
  for (auto _ : state) {
    int passed = 0;
    for (int i = 0; i < kFilterCalls; ++i) {
      cache->ClearCacheEntry(id);
      passed += cache->ConsiderEntity(walker) ? 1 : 0;
    }
    benchmark::DoNotOptimize(passed);
  }
  // The growth is a total over the whole run and not a figure per call: if each call left one
  // value behind, a single iteration would already show 100000. Zero means the stack ended at its
  // starting depth.
  state.counters["stack_growth"] = lua_gettop(world.Thread()) - top;
  state.SetItemsProcessed(state.iterations() * kFilterCalls);
}

void RunBarePcalls(benchmark::State& state, const char* filterChunk) {
  World& world = World::Get();
  lua_State* thread = world.Thread();
  const luabind::object filter = world.Function(filterChunk);
  const std::weak_ptr<om::Entity> walker = world.Walker();
  const int top = lua_gettop(thread);
  for (auto _ : state) {
    int passed = 0;
    for (int i = 0; i < kFilterCalls; ++i) {
      filter.push(thread);
      // The entity is converted from a weak pointer into a Lua value for each call, so the
      // baseline includes the cost of passing the argument.
      luabind::object(thread, walker).push(thread);
      // The status has to be tested first: after a failure the top of the stack is an error
      // string, which lua_toboolean counts as true.
      if (lua_pcall(thread, 1, 1, 0) == 0 && lua_toboolean(thread, -1)) ++passed;
      // Drops the result or the error message alike, so every call starts at the same depth.
      lua_settop(thread, top);
    }
    benchmark::DoNotOptimize(passed);
  }
  state.counters["stack_growth"] = lua_gettop(thread) - top;
  state.SetItemsProcessed(state.iterations() * kFilterCalls);
}

void BM_FilterCalls(benchmark::State& state) { RunFilterCalls(state, kAnsweringFilter); }
BENCHMARK(BM_FilterCalls)->Unit(benchmark::kMillisecond);
void BM_BaselineFilterPcall(benchmark::State& state) { RunBarePcalls(state, kAnsweringFilter); }
BENCHMARK(BM_BaselineFilterPcall)->Unit(benchmark::kMillisecond);
void BM_FailingFilterCalls(benchmark::State& state) { RunFilterCalls(state, kFailingFilter); }
BENCHMARK(BM_FailingFilterCalls)->Unit(benchmark::kMillisecond);
void BM_BaselineFailingFilterPcall(benchmark::State& state) {
  RunBarePcalls(state, kFailingFilter);
}
BENCHMARK(BM_BaselineFailingFilterPcall)->Unit(benchmark::kMillisecond);

// The location queue: kQueueLocations pushed with random weights, then
// all popped.

std::vector<std::pair<csg::Point3, double>> Locations() {
  // The fixed seed gives both queue cases the same weights in the same order.
  std::mt19937 random(17);
  std::uniform_real_distribution<double> weight(-100, 100);
  std::vector<std::pair<csg::Point3, double>> locations;
  for (int i = 0; i < kQueueLocations; ++i) {
    locations.emplace_back(csg::Point3(i, 0, i % 7), weight(random));
  }
  return locations;
}

void BM_LocationQueue(benchmark::State& state) {
  const auto locations = Locations();
  // Lives across the iterations, each of which empties it before the next one pushes.
  lua::sim::LocationPriorityQueue queue;
  for (auto _ : state) {
    for (const auto& [location, weight] : locations) queue.Push(location, weight);
    double sum = 0;
    while (!queue.Empty()) sum += queue.Pop().x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueueLocations);
}
BENCHMARK(BM_LocationQueue)->Unit(benchmark::kMicrosecond);

void BM_BaselineStdPriorityQueue(benchmark::State& state) {
  using Location = lua::sim::WeightedLocation;
  const auto locations = Locations();
  // Uses the element type and comparator of the Lua queue's own namespace, so both order by the
  // same rule. Popping does not shrink the underlying vector, so its growth is paid in the first
  // iteration only.
  std::priority_queue<Location, std::vector<Location>, Location::Comparator> queue;
  for (auto _ : state) {
    for (const auto& [location, weight] : locations) queue.push(Location{location, weight});
    double sum = 0;
    while (!queue.empty()) {
      // pop() returns nothing here, so the top has to be read before it is removed. The sum uses
      // every popped location, which keeps the compiler from dropping the reads.
      sum += queue.top().location.x;
      queue.pop();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueueLocations);
}
BENCHMARK(BM_BaselineStdPriorityQueue)->Unit(benchmark::kMicrosecond);

std::vector<veldrin::bench::Pairing> Pairings() {
  // The strings repeat the function names given to BENCHMARK, so renaming a benchmark needs the
  // same change here. The compiler does not check them.
  std::vector<veldrin::bench::Pairing> pairings = {
      {"BM_GetEntitiesInCube", "BM_BaselinePushReadyEntities", 1.5},
      {"BM_HasLineOfSight", "BM_BaselineNativeLineWalk", 2.0},
      {"BM_WalkLineLua", "BM_BaselineLuaLoopCallingC", 2.0},
      {"BM_FilterCalls", "BM_BaselineFilterPcall"},
      {"BM_FailingFilterCalls", "BM_BaselineFailingFilterPcall"},
      {"BM_LocationQueue", "BM_BaselineStdPriorityQueue", 2.0},
  };
  for (auto& pairing : PathPairings()) pairings.push_back(pairing);
  return pairings;
}

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, Pairings()); }
