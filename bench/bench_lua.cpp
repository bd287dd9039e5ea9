// The Lua runtime's call paths, each through (a) the runtime's own entry
// points and (b) the engine's forwarders and luabind. Goals: forwarders
// within 1.1x of raw; a luabind-bound function within 2x of a raw C
// function; resume/yield of a coroutine on its own C stack within 1.5x of a
// plain Lua coroutine. Making and collecting coroutines on their own stacks
// is read against plain ones too. The ratios go to standard error after the
// library's output.
#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/lua/dynload_lua.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/luabind.h"
#include "support/run_benchmarks.h"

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
    Raw();  // loads the runtime, which the forwarders need too: cases run in any order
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
  state.counters["per_call"] =
      benchmark::Counter(kCallsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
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

void BM_BaselineLuaToCRaw(benchmark::State& state) {
  BenchState lua(true);
  Raw().lua_pushcclosure(lua.L, &RawAdd, 0);
  Raw().lua_setfield(lua.L, LUA_GLOBALSINDEX, "f");
  lua.Load(kCallLoop);
  RunLuaLoop(state, lua, true);
}

void BM_LuaToCForwarded(benchmark::State& state) {
  BenchState lua(false);
  lua_pushcclosure(lua.L, &ForwardedAdd, 0);
  lua_setfield(lua.L, LUA_GLOBALSINDEX, "f");
  lua.Load(kCallLoop);
  RunLuaLoop(state, lua, false);
}

void BM_LuaToCLuabind(benchmark::State& state) {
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

void BM_BaselineCToLuaPcallRaw(benchmark::State& state) { CToLuaPcall(state, true); }
void BM_CToLuaPcallForwarded(benchmark::State& state) { CToLuaPcall(state, false); }

// A coroutine that yields forever; each round trip is one resume from C.
void ResumeYield(benchmark::State& state, bool raw, bool ownStack) {
  BenchState lua(raw);
  lua.Load(ownStack
               ? "co = coroutine.create(function() while true do coroutine.yield(1) end end, true)"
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

void BM_BaselineResumeYieldPlainRaw(benchmark::State& state) { ResumeYield(state, true, false); }
void BM_ResumeYieldPlainForwarded(benchmark::State& state) { ResumeYield(state, false, false); }
void BM_BaselineResumeYieldOwnStackRaw(benchmark::State& state) { ResumeYield(state, true, true); }
void BM_ResumeYieldOwnStackForwarded(benchmark::State& state) { ResumeYield(state, false, true); }

// 1000 coroutines an iteration, each made, resumed and dropped for the
// collector; an own stack comes from the pool and goes back to it. Arg 0:
// the coroutine runs to its end (its stack goes back then); arg 1: it is
// left suspended (its stack goes back when it is collected).
void CreateCollect(benchmark::State& state, bool ownStack) {
  BenchState lua(true);
  lua.Load(state.range(0) != 0 ? "body = function() coroutine.yield() end"
                               : "body = function() end");
  lua.Load(ownStack ? "own_stack = true" : "own_stack = false");
  lua.Load(
      "function run() local create, resume, body, own = coroutine.create, coroutine.resume, body, "
      "own_stack for i = 1, 1000 do resume(create(body, own)) end end");
  RunLuaLoop(state, lua, true);
}

void BM_BaselineCreateCollectPlainRaw(benchmark::State& state) { CreateCollect(state, false); }
void BM_CreateCollectOwnStackRaw(benchmark::State& state) { CreateCollect(state, true); }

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

void BM_BaselineMemberCallRaw(benchmark::State& state) {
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

void BM_MemberCallLuabind(benchmark::State& state) {
  BenchState lua(false);
  luabind::open(lua.L);
  luabind::module(lua.L)[luabind::class_<Counter>("Counter").def("next", &Counter::Next)];
  Counter counter;
  luabind::globals(lua.L)["c"] = &counter;
  lua.Load(kMemberLoop);
  RunLuaLoop(state, lua, false);
}

BENCHMARK(BM_BaselineLuaToCRaw);
BENCHMARK(BM_LuaToCForwarded);
BENCHMARK(BM_LuaToCLuabind);
BENCHMARK(BM_BaselineCToLuaPcallRaw);
BENCHMARK(BM_CToLuaPcallForwarded);
BENCHMARK(BM_BaselineResumeYieldPlainRaw);
BENCHMARK(BM_ResumeYieldPlainForwarded);
BENCHMARK(BM_BaselineResumeYieldOwnStackRaw);
BENCHMARK(BM_ResumeYieldOwnStackForwarded);
BENCHMARK(BM_BaselineCreateCollectPlainRaw)->Arg(0)->Arg(1);
BENCHMARK(BM_CreateCollectOwnStackRaw)->Arg(0)->Arg(1);
BENCHMARK(BM_BaselineMemberCallRaw);
BENCHMARK(BM_MemberCallLuabind);

// The own-stack coroutine is a case against the plain one and the
// baseline of its forwarded twin.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_LuaToCForwarded", "BM_BaselineLuaToCRaw", 1.1},
    {"BM_CToLuaPcallForwarded", "BM_BaselineCToLuaPcallRaw", 1.1},
    {"BM_ResumeYieldPlainForwarded", "BM_BaselineResumeYieldPlainRaw", 1.1},
    {"BM_ResumeYieldOwnStackForwarded", "BM_BaselineResumeYieldOwnStackRaw", 1.1},
    {"BM_LuaToCLuabind", "BM_BaselineLuaToCRaw", 2.0},
    {"BM_MemberCallLuabind", "BM_BaselineMemberCallRaw", 2.0},
    {"BM_BaselineResumeYieldOwnStackRaw", "BM_BaselineResumeYieldPlainRaw", 1.5},
    {"BM_CreateCollectOwnStackRaw", "BM_BaselineCreateCollectPlainRaw"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
