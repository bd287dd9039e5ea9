// The geometry values from Lua. Goals: Point3 `+` and `distance_to` over
// 10^6 Lua calls within 2x of the same operations as raw C functions on
// plain userdata (each iteration stops the collector, runs the calls and
// then collects in full, so the collector's share shows as "gc_share");
// Region3:add_cube of 10^4 boxes within 2x of the native Add of the same
// boxes; each_point over 10^3 boxes within 1.5x of the same number of
// cells in one box, and linear in the cells. The ratios go to standard
// error after the library's output.
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "csg/lua/lua_csg.h"
#include "csg/point.h"
#include "csg/region.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/script_host/script_host.h"
#include "support/run_benchmarks.h"

namespace {

using Point3 = veldrin::csg::Point<double, 3>;
using Cube3 = veldrin::csg::Cube<double, 3>;

constexpr int kPointCalls = 1000000;
constexpr int kBoxes = 10000;

// Points as plain userdata with a metatable of raw C functions: what the
// bound class is read against.
const char* const kRawPoint = "bench.raw_point";

Point3* ToRawPoint(lua_State* L, int index) {
  return static_cast<Point3*>(luaL_checkudata(L, index, kRawPoint));
}

void PushRawPoint(lua_State* L, const Point3& p) {
  new (lua_newuserdata(L, sizeof(Point3))) Point3(p);
  luaL_getmetatable(L, kRawPoint);
  lua_setmetatable(L, -2);
}

int RawPoint(lua_State* L) {
  PushRawPoint(L, Point3(luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3)));
  return 1;
}

int RawAdd(lua_State* L) {
  PushRawPoint(L, *ToRawPoint(L, 1) + *ToRawPoint(L, 2));
  return 1;
}

int RawDistanceTo(lua_State* L) {
  lua_pushnumber(L, ToRawPoint(L, 1)->DistanceTo(*ToRawPoint(L, 2)));
  return 1;
}

lua_State* State() {
  static lua_State* L = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    auto* host = new veldrin::lua::ScriptHost("server");
    lua_State* state = host->GetInterpreter();
    veldrin::lua::csg::Open(state);
    luaL_newmetatable(state, kRawPoint);
    lua_pushcfunction(state, &RawAdd);
    lua_setfield(state, -2, "__add");
    lua_newtable(state);
    lua_pushcfunction(state, &RawDistanceTo);
    lua_setfield(state, -2, "distance_to");
    lua_setfield(state, -2, "__index");
    lua_pop(state, 1);
    lua_register(state, "raw_point", &RawPoint);
    return state;
  }();
  return L;
}

void RunChunk(lua_State* L, const std::string& code) {
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* text = lua_tostring(L, -1);
    throw std::runtime_error(text ? text : "lua failed");
  }
}

// A chunk per iteration, loaded once: `function run() ... end`.
void Define(lua_State* L, const std::string& body) {
  RunChunk(L, "function run() " + body + " end");
}

void CallRun(lua_State* L) {
  lua_getglobal(L, "run");
  if (lua_pcall(L, 0, 0, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
}

using Clock = std::chrono::steady_clock;

// Runs `run` with the collector stopped, then a full collection; reports
// the collection's share of the time.
void RunWithCollectorShare(benchmark::State& state, lua_State* L, int calls) {
  double calling = 0;
  double collecting = 0;
  for (auto _ : state) {
    lua_gc(L, LUA_GCSTOP, 0);
    const Clock::time_point start = Clock::now();
    CallRun(L);
    const Clock::time_point called = Clock::now();
    lua_gc(L, LUA_GCCOLLECT, 0);
    const Clock::time_point collected = Clock::now();
    lua_gc(L, LUA_GCRESTART, 0);
    calling += std::chrono::duration<double>(called - start).count();
    collecting += std::chrono::duration<double>(collected - called).count();
  }
  state.counters["gc_share"] = collecting / (calling + collecting);
  state.SetItemsProcessed(state.iterations() * calls);
}

void BM_LuaPoint3Add(benchmark::State& state) {
  lua_State* L = State();
  Define(L,
         "local a, b = _veldrin.csg.Point3(1, 2, 3), _veldrin.csg.Point3(4, 5, 6) "
         "for i = 1, " +
             std::to_string(kPointCalls) + " do local c = a + b end");
  RunWithCollectorShare(state, L, kPointCalls);
}
BENCHMARK(BM_LuaPoint3Add)->Unit(benchmark::kMillisecond);

void BM_RawPoint3Add(benchmark::State& state) {
  lua_State* L = State();
  Define(L,
         "local a, b = raw_point(1, 2, 3), raw_point(4, 5, 6) "
         "for i = 1, " +
             std::to_string(kPointCalls) + " do local c = a + b end");
  RunWithCollectorShare(state, L, kPointCalls);
}
BENCHMARK(BM_RawPoint3Add)->Unit(benchmark::kMillisecond);

void BM_LuaPoint3DistanceTo(benchmark::State& state) {
  lua_State* L = State();
  Define(L,
         "local a, b = _veldrin.csg.Point3(1, 2, 3), _veldrin.csg.Point3(4, 5, 6) "
         "for i = 1, " +
             std::to_string(kPointCalls) + " do local d = a:distance_to(b) end");
  RunWithCollectorShare(state, L, kPointCalls);
}
BENCHMARK(BM_LuaPoint3DistanceTo)->Unit(benchmark::kMillisecond);

void BM_RawPoint3DistanceTo(benchmark::State& state) {
  lua_State* L = State();
  Define(L,
         "local a, b = raw_point(1, 2, 3), raw_point(4, 5, 6) "
         "for i = 1, " +
             std::to_string(kPointCalls) + " do local d = a:distance_to(b) end");
  RunWithCollectorShare(state, L, kPointCalls);
}
BENCHMARK(BM_RawPoint3DistanceTo)->Unit(benchmark::kMillisecond);

// The boxes: a 100 x 100 grid of unit columns, none touching another.
std::vector<Cube3> GridBoxes() {
  std::vector<Cube3> boxes;
  for (int i = 0; i < kBoxes; ++i) {
    const double x = 2 * (i % 100);
    const double z = 2 * (i / 100);
    boxes.emplace_back(Point3(x, 0, z), Point3(x + 1, 1, z + 1), i % 7);
  }
  return boxes;
}

void BM_LuaRegion3AddCube(benchmark::State& state) {
  lua_State* L = State();
  RunChunk(L,
           "boxes = {} local csg = _veldrin.csg "
           "for i = 0, " +
               std::to_string(kBoxes - 1) +
               " do "
               "  local x, z = 2 * (i % 100), 2 * math.floor(i / 100) "
               "  boxes[#boxes + 1] = csg.Cube3(csg.Point3(x, 0, z), csg.Point3(x + 1, 1, z + 1), "
               "                                 i % 7) "
               "end");
  Define(L,
         "local r = _veldrin.csg.Region3() for i = 1, #boxes do r:add_cube(boxes[i]) end "
         "assert(r:get_num_rects() == #boxes)");
  for (auto _ : state) CallRun(L);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_LuaRegion3AddCube)->Unit(benchmark::kMillisecond);

void BM_NativeRegion3AddCube(benchmark::State& state) {
  const std::vector<Cube3> boxes = GridBoxes();
  for (auto _ : state) {
    veldrin::csg::Region<double, 3> region;
    for (const Cube3& box : boxes) region.Add(box);
    benchmark::DoNotOptimize(region);
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_NativeRegion3AddCube)->Unit(benchmark::kMillisecond);

// each_point over 1000 boxes of cells / 1000 cells each, side by side in x.
void BM_LuaEachPointManyBoxes(benchmark::State& state) {
  lua_State* L = State();
  const int cells = static_cast<int>(state.range(0));
  RunChunk(L, "local csg = _veldrin.csg many = csg.Region3() local depth = " +
                  std::to_string(cells / 1000) +
                  " for i = 0, 999 do "
                  "  many:add_unique_cube(csg.Cube3(csg.Point3(2 * i, 0, 0), "
                  "                                 csg.Point3(2 * i + 1, 1, depth))) "
                  "end");
  Define(L, "local n = 0 for p in many:each_point() do n = n + 1 end assert(n == " +
                std::to_string(cells) + ")");
  for (auto _ : state) CallRun(L);
  state.SetItemsProcessed(state.iterations() * cells);
}
BENCHMARK(BM_LuaEachPointManyBoxes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same number of cells in one box.
void BM_LuaEachPointOneBox(benchmark::State& state) {
  lua_State* L = State();
  const int cells = static_cast<int>(state.range(0));
  RunChunk(L,
           "local csg = _veldrin.csg one = csg.Region3(csg.Cube3(csg.Point3(0, 0, 0), "
           "csg.Point3(1000, 1, " +
               std::to_string(cells / 1000) + ")))");
  Define(L, "local n = 0 for p in one:each_point() do n = n + 1 end assert(n == " +
                std::to_string(cells) + ")");
  for (auto _ : state) CallRun(L);
  state.SetItemsProcessed(state.iterations() * cells);
}
BENCHMARK(BM_LuaEachPointOneBox)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_LuaPoint3Add", "BM_RawPoint3Add", 2.0},
    {"BM_LuaPoint3DistanceTo", "BM_RawPoint3DistanceTo", 2.0},
    {"BM_LuaRegion3AddCube", "BM_NativeRegion3AddCube", 2.0},
    {"BM_LuaEachPointManyBoxes", "BM_LuaEachPointOneBox", 1.5},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
