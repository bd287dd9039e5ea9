// The Lua runtime's call paths, each through (a) the runtime's own entry
// points and (b) the engine's forwarders and luabind. Goals: forwarders
// within 1.1x of raw; a luabind-bound function within 2x of a raw C
// function; resume/yield of a coroutine on its own C stack within 2x of a
// plain Lua coroutine. The ratios are printed after the table.
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/lua/dynload_lua.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/luabind.h"

namespace {

constexpr int kCallsPerIteration = 1000;

// The runtime's entry points, called directly.
struct RawApi {
  explicit RawApi(void* library) {
#define VELDRIN_RAW(name) name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));
    VELDRIN_RAW(lua_newstate)
    VELDRIN_RAW(lua_close)
    VELDRIN_RAW(luaL_openlibs)
    VELDRIN_RAW(luaL_loadstring)
    VELDRIN_RAW(lua_pcall)
    VELDRIN_RAW(lua_getfield)
    VELDRIN_RAW(lua_setfield)
    VELDRIN_RAW(lua_settop)
    VELDRIN_RAW(lua_gettop)
    VELDRIN_RAW(lua_tonumber)
    VELDRIN_RAW(lua_pushnumber)
    VELDRIN_RAW(lua_pushcclosure)
    VELDRIN_RAW(lua_tothread)
    VELDRIN_RAW(lua_resume)
    VELDRIN_RAW(lua_touserdata)
    VELDRIN_RAW(lua_newuserdata)
#undef VELDRIN_RAW
  }
  decltype(&::lua_newstate) lua_newstate;
  decltype(&::lua_close) lua_close;
  decltype(&::luaL_openlibs) luaL_openlibs;
  decltype(&::luaL_loadstring) luaL_loadstring;
  decltype(&::lua_pcall) lua_pcall;
  decltype(&::lua_getfield) lua_getfield;
  decltype(&::lua_setfield) lua_setfield;
  decltype(&::lua_settop) lua_settop;
  decltype(&::lua_gettop) lua_gettop;
  decltype(&::lua_tonumber) lua_tonumber;
  decltype(&::lua_pushnumber) lua_pushnumber;
  decltype(&::lua_pushcclosure) lua_pushcclosure;
  decltype(&::lua_tothread) lua_tothread;
  decltype(&::lua_resume) lua_resume;
  decltype(&::lua_touserdata) lua_touserdata;
  decltype(&::lua_newuserdata) lua_newuserdata;
};

RawApi& Raw() {
  static RawApi api = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    // The same library again: dlopen hands out the loaded one.
    return RawApi(dlopen("liblua-5.1.5.so", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD));
  }();
  return api;
}

// One state per benchmark; `raw` picks the entry points or the forwarders.
class BenchState {
 public:
  explicit BenchState(bool raw) : raw_(raw) {
    L = raw ? Raw().lua_newstate(&veldrin::lua::LuaCachingAllocator::LuaAllocFn, nullptr)
            : lua_newstate(&veldrin::lua::LuaCachingAllocator::LuaAllocFn, nullptr);
    raw ? Raw().luaL_openlibs(L) : luaL_openlibs(L);
  }
  ~BenchState() { raw_ ? Raw().lua_close(L) : lua_close(L); }

  void Load(const char* code) {
    if ((raw_ ? Raw().luaL_loadstring(L, code) : luaL_loadstring(L, code)) != 0 ||
        (raw_ ? Raw().lua_pcall(L, 0, 0, 0) : lua_pcall(L, 0, 0, 0)) != 0) {
      std::fprintf(stderr, "bench_lua: %s failed\n", code);
    }
  }

  lua_State* L;

 private:
  bool raw_;
};

int RawAdd(lua_State* L) {
  const RawApi& api = Raw();
  api.lua_pushnumber(L, api.lua_tonumber(L, 1) + 1);
  return 1;
}

int ForwardedAdd(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) + 1);
  return 1;
}

double BoundAdd(double x) { return x + 1; }

void SetPerCall(benchmark::State& state) {
  // Seconds per call, printed with an SI prefix ("24.1n").
  state.counters["per_call"] = benchmark::Counter(
      kCallsPerIteration,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const char* const kCallLoop = "function run() local f = f for i = 1, 1000 do f(i) end end";

void RunLuaLoop(benchmark::State& state, BenchState& lua, bool raw) {
  for (auto _ : state) {
    if (raw) {
      Raw().lua_getfield(lua.L, LUA_GLOBALSINDEX, "run");
      Raw().lua_pcall(lua.L, 0, 0, 0);
    } else {
      lua_getfield(lua.L, LUA_GLOBALSINDEX, "run");
      lua_pcall(lua.L, 0, 0, 0);
    }
  }
  SetPerCall(state);
}

void LuaToCRaw(benchmark::State& state) {
  BenchState lua(true);
  Raw().lua_pushcclosure(lua.L, &RawAdd, 0);
  Raw().lua_setfield(lua.L, LUA_GLOBALSINDEX, "f");
  lua.Load(kCallLoop);
  RunLuaLoop(state, lua, true);
}

void LuaToCForwarded(benchmark::State& state) {
  BenchState lua(false);
  lua_pushcclosure(lua.L, &ForwardedAdd, 0);
  lua_setfield(lua.L, LUA_GLOBALSINDEX, "f");
  lua.Load(kCallLoop);
  RunLuaLoop(state, lua, false);
}

void LuaToCLuabind(benchmark::State& state) {
  BenchState lua(false);
  luabind::open(lua.L);
  luabind::module(lua.L)[luabind::def("f", &BoundAdd)];
  lua.Load(kCallLoop);
  RunLuaLoop(state, lua, false);
}

void CToLuaPcall(benchmark::State& state, bool raw) {
  BenchState lua(raw);
  lua.Load("function g(x) return x + 1 end");
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) {
      if (raw) {
        Raw().lua_getfield(lua.L, LUA_GLOBALSINDEX, "g");
        Raw().lua_pushnumber(lua.L, i);
        Raw().lua_pcall(lua.L, 1, 1, 0);
        benchmark::DoNotOptimize(Raw().lua_tonumber(lua.L, -1));
        Raw().lua_settop(lua.L, 0);
      } else {
        lua_getfield(lua.L, LUA_GLOBALSINDEX, "g");
        lua_pushnumber(lua.L, i);
        lua_pcall(lua.L, 1, 1, 0);
        benchmark::DoNotOptimize(lua_tonumber(lua.L, -1));
        lua_settop(lua.L, 0);
      }
    }
  }
  SetPerCall(state);
}

void CToLuaPcallRaw(benchmark::State& state) { CToLuaPcall(state, true); }
void CToLuaPcallForwarded(benchmark::State& state) { CToLuaPcall(state, false); }

// A coroutine that yields forever; each round trip is one resume from C.
void ResumeYield(benchmark::State& state, bool raw, bool ownStack) {
  BenchState lua(raw);
  lua.Load(ownStack ? "co = coroutine.create(function() while true do coroutine.yield(1) end end, true)"
                    : "co = coroutine.create(function() while true do coroutine.yield(1) end end)");
  if (raw) {
    Raw().lua_getfield(lua.L, LUA_GLOBALSINDEX, "co");
  } else {
    lua_getfield(lua.L, LUA_GLOBALSINDEX, "co");
  }
  lua_State* co = raw ? Raw().lua_tothread(lua.L, -1) : lua_tothread(lua.L, -1);
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) {
      if (raw) {
        Raw().lua_resume(co, 0);
        Raw().lua_settop(co, 0);
      } else {
        lua_resume(co, 0);
        lua_settop(co, 0);
      }
    }
  }
  SetPerCall(state);
}

void ResumeYieldPlainRaw(benchmark::State& state) { ResumeYield(state, true, false); }
void ResumeYieldPlainForwarded(benchmark::State& state) { ResumeYield(state, false, false); }
void ResumeYieldOwnStackRaw(benchmark::State& state) { ResumeYield(state, true, true); }
void ResumeYieldOwnStackForwarded(benchmark::State& state) { ResumeYield(state, false, true); }

struct Counter {
  double value = 0;
  double Next() { return value += 1; }
};

int RawCounterNext(lua_State* L) {
  const RawApi& api = Raw();
  auto* counter = static_cast<Counter*>(api.lua_touserdata(L, 1));
  api.lua_pushnumber(L, counter->Next());
  return 1;
}

const char* const kMemberLoop = "function run() local c = c for i = 1, 1000 do c:next() end end";

void MemberCallRaw(benchmark::State& state) {
  BenchState lua(true);
  const RawApi& api = Raw();
  new (api.lua_newuserdata(lua.L, sizeof(Counter))) Counter();
  api.lua_setfield(lua.L, LUA_GLOBALSINDEX, "c");
  api.lua_pushcclosure(lua.L, &RawCounterNext, 0);
  api.lua_setfield(lua.L, LUA_GLOBALSINDEX, "next");
  lua.Load("debug.setmetatable(c, {__index = {next = next}})");
  lua.Load(kMemberLoop);
  RunLuaLoop(state, lua, true);
}

void MemberCallLuabind(benchmark::State& state) {
  BenchState lua(false);
  luabind::open(lua.L);
  luabind::module(lua.L)[luabind::class_<Counter>("Counter").def("next", &Counter::Next)];
  Counter counter;
  luabind::globals(lua.L)["c"] = &counter;
  lua.Load(kMemberLoop);
  RunLuaLoop(state, lua, false);
}

BENCHMARK(LuaToCRaw);
BENCHMARK(LuaToCForwarded);
BENCHMARK(LuaToCLuabind);
BENCHMARK(CToLuaPcallRaw);
BENCHMARK(CToLuaPcallForwarded);
BENCHMARK(ResumeYieldPlainRaw);
BENCHMARK(ResumeYieldPlainForwarded);
BENCHMARK(ResumeYieldOwnStackRaw);
BENCHMARK(ResumeYieldOwnStackForwarded);
BENCHMARK(MemberCallRaw);
BENCHMARK(MemberCallLuabind);

// Keeps each run's time per call for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto found = run.counters.find("per_call");
      if (found != run.counters.end()) perCall_[run.benchmark_name()] = found->second.value * 1e9;
    }
  }

  void PrintRatios() const {
    const std::vector<std::tuple<const char*, const char*, const char*, double>> ratios = {
        {"Lua->C call, forwarders / raw", "LuaToCForwarded", "LuaToCRaw", 1.1},
        {"C->Lua pcall, forwarders / raw", "CToLuaPcallForwarded", "CToLuaPcallRaw", 1.1},
        {"resume/yield, forwarders / raw", "ResumeYieldOwnStackForwarded",
         "ResumeYieldOwnStackRaw", 1.1},
        {"Lua->C call, luabind / raw C function", "LuaToCLuabind", "LuaToCRaw", 2.0},
        {"member call, luabind / raw C function", "MemberCallLuabind", "MemberCallRaw", 2.0},
        {"resume/yield, own C stack / plain", "ResumeYieldOwnStackRaw", "ResumeYieldPlainRaw", 2.0},
    };
    std::printf("\n%-42s %8s %6s\n", "ratio", "value", "goal");
    for (const auto& [label, numerator, denominator, goal] : ratios) {
      auto n = perCall_.find(numerator);
      auto d = perCall_.find(denominator);
      if (n == perCall_.end() || d == perCall_.end()) continue;
      std::printf("%-42s %8.2f %6.1f\n", label, n->second / d->second, goal);
    }
  }

 private:
  std::map<std::string, double> perCall_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
