// The geometry values from Lua. Goals: Point3 `+` and `distance_to` over
// 10^6 Lua calls within 2x of the same operations as raw C functions on
// plain userdata (each iteration stops the collector, runs the calls and
// then collects in full, so the collector's share shows as "gc_share");
// Region3:add_cube of 10^4 boxes within 2x of the native Add of the same
// boxes; each_point over 10^3 boxes within 1.5x of the same number of
// cells in one box, and linear in the cells. Trace deliveries: 10^5
// synchronous changes of int and Transform boxes over 10^3 traces within 2x
// of a raw lua_pcall of the same function with the same values pushed; one
// buffered flush of 10^4 maps with 10 changes each within 3x of the same
// flush with native callbacks. The ratios go to standard error after the
// library's output.
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "csg/lua/lua_csg.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/dm/trace_wrappers.h"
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

veldrin::lua::ScriptHost* Host() {
  static veldrin::lua::ScriptHost* host = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    return new veldrin::lua::ScriptHost("server");
  }();
  return host;
}

lua_State* State() {
  static lua_State* L = [] {
    lua_State* state = Host()->GetInterpreter();
    veldrin::lua::csg::Open(state);
    veldrin::lua::dm::Open(state);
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

namespace vdm = veldrin::dm;
using IntBox = vdm::Boxed<int, 5>;
using TransformBox = vdm::Boxed<veldrin::csg::Transform, 5>;
using IntMap = vdm::Map<int, int>;

constexpr int kTraces = 1000;
constexpr int kChanges = 100000;
constexpr int kFlushedObjects = 10000;
constexpr int kChangesPerObject = 10;
constexpr int kSyncCategory = 4;
constexpr int kBufferedCategory = 5;

// The server's arrangement: a synchronous and a buffered tracer, the
// store's Lua state the host's callback thread.
struct TraceBench {
  TraceBench() {
    State();
    store.SetInterpreter(Host()->GetCallbackThread());
    store.AddTracer(std::make_shared<vdm::TracerSync>("sim objects"), kSyncCategory);
    store.AddTracer(buffered, kBufferedCategory);
    RunChunk(State(), "delivered = 0 function sink(v) delivered = delivered + 1 end");
    // No engine class holds a map of plain numbers, so `_veldrin.dm` has no
    // wrapper class for it.
    veldrin::lua::dm::RegisterMapTraceWrapper<vdm::MapTrace<IntMap>>(State());
  }
  template <typename T>
  std::shared_ptr<T> Make() {
    auto object = std::make_shared<T>();
    object->SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(*object);
    return object;
  }
  // `trace:on_changed(sink)` (or on_added) from Lua, for each wrapper.
  template <typename W>
  void Bind(const std::vector<std::shared_ptr<W>>& wrappers, const char* event) {
    lua_State* L = State();
    for (const auto& wrapper : wrappers) {
      luabind::globals(L)["w"] = wrapper;
      RunChunk(L, std::string("w:") + event + "(sink) w = nil");
    }
  }

  vdm::Store store{1, "game"};
  std::shared_ptr<vdm::TracerBuffered> buffered =
      std::make_shared<vdm::TracerBuffered>("sim lua", store);
};

TraceBench& Traces() {
  static TraceBench* bench = new TraceBench();
  return *bench;
}

template <typename Box>
void RunSyncDeliveries(benchmark::State& state, const typename Box::Value& value) {
  TraceBench& bench = Traces();
  std::vector<std::shared_ptr<Box>> boxes;
  std::vector<std::shared_ptr<veldrin::lua::BoxedTraceWrapper<vdm::BoxedTrace<Box>>>> wrappers;
  for (int i = 0; i < kTraces; ++i) {
    boxes.push_back(bench.template Make<Box>());
    wrappers.push_back(std::make_shared<veldrin::lua::BoxedTraceWrapper<vdm::BoxedTrace<Box>>>(
        boxes.back()->TraceChanges("bench", kSyncCategory)));
  }
  bench.Bind(wrappers, "on_changed");
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) boxes[i % kTraces]->Set(value);
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}

// What a delivery is read against: the same function called with the same
// value pushed, on the same thread, with nothing in between.
template <typename T>
void RunRawCalls(benchmark::State& state, const T& value) {
  Traces();
  lua_State* L = Host()->GetCallbackThread();
  lua_getglobal(L, "sink");
  const int function = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, function);
      luabind::detail::convert_to_lua(L, value);
      if (lua_pcall(L, 1, 1, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
  }
  luaL_unref(L, LUA_REGISTRYINDEX, function);
  state.SetItemsProcessed(state.iterations() * kChanges);
}

void BM_LuaTraceDeliveryInt(benchmark::State& state) { RunSyncDeliveries<IntBox>(state, 7); }
BENCHMARK(BM_LuaTraceDeliveryInt)->Unit(benchmark::kMillisecond);

void BM_RawPcallInt(benchmark::State& state) { RunRawCalls(state, 7); }
BENCHMARK(BM_RawPcallInt)->Unit(benchmark::kMillisecond);

const veldrin::csg::Transform kTransform(Point3(1, 2, 3), veldrin::csg::Quaternion());

void BM_LuaTraceDeliveryTransform(benchmark::State& state) {
  RunSyncDeliveries<TransformBox>(state, kTransform);
}
BENCHMARK(BM_LuaTraceDeliveryTransform)->Unit(benchmark::kMillisecond);

void BM_RawPcallTransform(benchmark::State& state) { RunRawCalls(state, kTransform); }
BENCHMARK(BM_RawPcallTransform)->Unit(benchmark::kMillisecond);

// One flush of 10^4 maps, each given 10 entries since the last flush: Lua
// functions through wrappers, or native callbacks.
void RunBufferedFlush(benchmark::State& state, bool lua) {
  TraceBench& bench = Traces();
  std::vector<std::shared_ptr<IntMap>> maps;
  std::vector<std::shared_ptr<vdm::MapTrace<IntMap>>> traces;
  std::vector<std::shared_ptr<veldrin::lua::MapTraceWrapper<vdm::MapTrace<IntMap>>>> wrappers;
  int64_t native = 0;
  for (int i = 0; i < kFlushedObjects; ++i) {
    maps.push_back(bench.Make<IntMap>());
    auto trace = maps.back()->TraceChanges("bench", kBufferedCategory);
    if (lua) {
      wrappers.push_back(
          std::make_shared<veldrin::lua::MapTraceWrapper<vdm::MapTrace<IntMap>>>(trace));
    } else {
      trace->OnAdded([&native](const int&, const int&) { ++native; });
      traces.push_back(trace);
    }
  }
  bench.Bind(wrappers, "on_added");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (const auto& map : maps) {
      for (int k = 0; k < kChangesPerObject; ++k) map->Add(k, round);
    }
    state.ResumeTiming();
    bench.buffered->Flush();
  }
  benchmark::DoNotOptimize(native);
  state.SetItemsProcessed(state.iterations() * kFlushedObjects * kChangesPerObject);
}

void BM_LuaBufferedFlush(benchmark::State& state) { RunBufferedFlush(state, true); }
BENCHMARK(BM_LuaBufferedFlush)->Unit(benchmark::kMillisecond);

void BM_NativeBufferedFlush(benchmark::State& state) { RunBufferedFlush(state, false); }
BENCHMARK(BM_NativeBufferedFlush)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_LuaPoint3Add", "BM_RawPoint3Add", 2.0},
    {"BM_LuaPoint3DistanceTo", "BM_RawPoint3DistanceTo", 2.0},
    {"BM_LuaRegion3AddCube", "BM_NativeRegion3AddCube", 2.0},
    {"BM_LuaEachPointManyBoxes", "BM_LuaEachPointOneBox", 1.5},
    {"BM_LuaTraceDeliveryInt", "BM_RawPcallInt", 2.0},
    {"BM_LuaTraceDeliveryTransform", "BM_RawPcallTransform", 2.0},
    {"BM_LuaBufferedFlush", "BM_NativeBufferedFlush", 3.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
