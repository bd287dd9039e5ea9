// The script host's call paths. Goal: a protected call of an empty Lua
// function through the host (its message handler included) within 1.5x of
// a raw lua_pcall in the same run; luabind's call_function, which makes a
// handler closure per call, is shown beside them. The CPU profiler's
// sampling on a Lua loop: goal under 10 % over the same loop unprofiled.
// The ratios go to standard error after the library's output. `require` of 200 small
// modules of a mod: cold (paths not yet resolved) and warm (resolved; each
// new host still reads, compiles and runs every script), and from a host
// that already has them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <luabind/luabind.hpp>

#include "core/config.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/script_host/script_host.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

constexpr int kCallsPerIteration = 1000;

veldrin::lua::ScriptHost& Host() {
  static veldrin::lua::ScriptHost* host = [] {
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    auto* made = new veldrin::lua::ScriptHost("server");
    lua_State* L = made->GetInterpreter();
    luaL_loadstring(L,
                    "function empty() end "
                    "veldrin = { events = { trigger = function(sender, event, args) end } }");
    lua_pcall(L, 0, 0, 0);
    return made;
  }();
  return *host;
}

// Seconds per call, shown by the reporter as a time per call.
void Record(benchmark::State& state) {
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCallsPerIteration),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BaselineRawPcall(benchmark::State& state) {
  lua_State* L = Host().GetInterpreter();
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) {
      lua_getglobal(L, "empty");
      lua_pcall(L, 0, 0, 0);
    }
  }
  Record(state);
}
BENCHMARK(BM_BaselineRawPcall);

void BM_HostProtectedCall(benchmark::State& state) {
  veldrin::lua::ScriptHost& host = Host();
  lua_State* L = host.GetInterpreter();
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) {
      lua_getglobal(L, "empty");
      host.ProtectedCall(L, 0, 0);
    }
  }
  Record(state);
}
BENCHMARK(BM_HostProtectedCall);

void BM_LuabindCallFunction(benchmark::State& state) {
  lua_State* L = Host().GetInterpreter();
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) luabind::call_function<void>(L, "empty");
  }
  Record(state);
}
BENCHMARK(BM_LuabindCallFunction);

void BM_HostTrigger(benchmark::State& state) {
  veldrin::lua::ScriptHost& host = Host();
  luabind::object args = luabind::newtable(host.GetInterpreter());
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) host.Trigger("bench:event", args);
  }
  Record(state);
}
BENCHMARK(BM_HostTrigger);

void RunLoop(benchmark::State& state, bool profiled) {
  veldrin::lua::ScriptHost& host = Host();
  lua_State* L = host.GetInterpreter();
  luaL_loadstring(L, "local x = 0 for i = 1, 100000 do x = x + i % 7 end");
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  if (profiled) {
    host.StartCpuProfiling(static_cast<int>(veldrin::lua::ScriptHost::CpuProfilerMethod::Sampling),
                           1, 999999999);
  }
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    lua_pcall(L, 0, 0, 0);
  }
  if (profiled) host.StopCpuProfiling(false);
  luaL_unref(L, LUA_REGISTRYINDEX, chunk);
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BaselineLuaLoop(benchmark::State& state) { RunLoop(state, false); }
BENCHMARK(BM_BaselineLuaLoop);

void BM_LuaLoopCpuProfiled(benchmark::State& state) { RunLoop(state, true); }
BENCHMARK(BM_LuaLoopCpuProfiled);

// The same comparison with both loops run by turns, so that a change of
// the machine's load falls on both; the fastest run of each counts. The
// plain loop runs on a thread made before the profiler starts, which
// therefore carries no hook.
void BM_CpuProfilerOverheadByTurns(benchmark::State& state) {
  veldrin::lua::ScriptHost& host = Host();
  lua_State* L = host.GetInterpreter();
  lua_State* plain = lua_newthread(L);
  const int plainRef = luaL_ref(L, LUA_REGISTRYINDEX);
  luaL_loadstring(L, "local x = 0 for i = 1, 100000 do x = x + i % 7 end");
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  host.StartCpuProfiling(static_cast<int>(veldrin::lua::ScriptHost::CpuProfilerMethod::Sampling), 1,
                         999999999);
  double fastest[2] = {1e300, 1e300};
  for (auto _ : state) {
    for (int profiled = 0; profiled < 2; ++profiled) {
      lua_State* T = profiled ? L : plain;
      const auto start = std::chrono::steady_clock::now();
      lua_rawgeti(T, LUA_REGISTRYINDEX, chunk);
      lua_pcall(T, 0, 0, 0);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      fastest[profiled] = std::min(fastest[profiled], took.count());
    }
  }
  host.StopCpuProfiling(false);
  luaL_unref(L, LUA_REGISTRYINDEX, chunk);
  luaL_unref(L, LUA_REGISTRYINDEX, plainRef);
  state.counters[veldrin::bench::kCaseSecondsCounter] = fastest[1];
  state.counters[veldrin::bench::kBaselineSecondsCounter] = fastest[0];
  state.counters["overhead_pct"] = (fastest[1] / fastest[0] - 1) * 100;
}
BENCHMARK(BM_CpuProfilerOverheadByTurns)->Iterations(500);

constexpr int kModules = 200;

// A root folder with one mod of kModules small modules, and the settings
// pointing at it; the data directory goes there too.
const std::filesystem::path& ModRoot() {
  static const std::filesystem::path root = [] {
    std::filesystem::path made = std::filesystem::temp_directory_path() /
                                 ("bench_script_host_" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
    const std::filesystem::path mod = made / "mods" / "bench";
    std::filesystem::create_directories(mod / "modules");
    std::ofstream(made / "brindlemoor.json") << "{}";
    std::ofstream(mod / "manifest.json") << R"({"info": {"version": 3}})";
    for (int i = 0; i < kModules; ++i) {
      std::ofstream(mod / "modules" / ("m" + std::to_string(i) + ".lua"))
          << "local m = { id = " << i << " }\n"
          << "function m.twice(x)\n  return 2 * x + m.id\nend\n"
          << "return m\n";
    }
    std::string rootArgument = "root-dir=" + made.string();
    char program[] = "bench_script_host";
    char* argv[] = {program, rootArgument.data()};
    veldrin::core::Config::GetInstance().Load(2, argv);
    return made;
  }();
  return root;
}

void RequireAll(veldrin::lua::ScriptHost& host) {
  for (int i = 0; i < kModules; ++i) {
    benchmark::DoNotOptimize(host.Require("bench.modules.m" + std::to_string(i)));
  }
}

void RecordModules(benchmark::State& state) {
  state.counters["per_module"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kModules),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A new host per iteration loads, compiles and runs each script. Cold: the
// manager starts again too, so every path is resolved anew and the compiler
// is made on the first script. Warm: paths are resolved and the compiler is
// there.
void BM_Require(benchmark::State& state, bool cold) {
  Host();
  if (!cold) {
    veldrin::lua::ScriptHost first("server");
    RequireAll(first);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) veldrin::res::ResourceManager::GetInstance().Reset();
    auto host = std::make_unique<veldrin::lua::ScriptHost>("server");
    state.ResumeTiming();
    RequireAll(*host);
    state.PauseTiming();
    host.reset();
    state.ResumeTiming();
  }
  RecordModules(state);
}
BENCHMARK_CAPTURE(BM_Require, Cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Require, Warm, false)->Unit(benchmark::kMillisecond);

// The same host again: every require is answered from the host's cache.
void BM_RequireCached(benchmark::State& state) {
  Host();
  veldrin::lua::ScriptHost host("server");
  RequireAll(host);
  for (auto _ : state) RequireAll(host);
  RecordModules(state);
}
BENCHMARK(BM_RequireCached)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_HostProtectedCall", "BM_BaselineRawPcall", 1.5},
    {"BM_LuabindCallFunction", "BM_BaselineRawPcall"},
    {"BM_LuaLoopCpuProfiled", "BM_BaselineLuaLoop", 1.1},
    {"BM_CpuProfilerOverheadByTurns", veldrin::bench::kBaselineInCase, 1.1},
};

}  // namespace

int main(int argc, char** argv) {
  ModRoot();  // before anything asks for the data directory
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  std::error_code ignored;
  std::filesystem::remove_all(ModRoot(), ignored);
  return status;
}
