/*
 * Checks how a script host is built from its configuration, how it is found again from a Lua
 * state, and what it does when it is destroyed. Some tests make several hosts with different
 * settings and compare what each took from them; others go through the `_host` global, which ties
 * a state to its host. The tests of destruction reset `host_` themselves, so that the log, the
 * failed checks and the references can be looked at while the fixture still stands.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/assert.h"

#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua::testing {
namespace {

using ScriptHostConstructionTest = ScriptHostTest;

TEST_F(ScriptHostConstructionTest, StateIsPreparedForScripts) {
  // With default settings no profiler is available, so the script's `set_profiler_enabled(true)`
  // changes nothing and the query after it still answers false.
  ScriptHost& host = MakeHost();
  EXPECT_EQ(Run("assert(tostring(_host) == '[ScriptHost]', tostring(_host)) "
                "assert(package.path == '' and package.cpath == '') "
                "assert(type(_veldrin.register_thread) == 'function') "
                "assert(type(class_names) == 'function') "
                "assert(_veldrin.is_profiler_enabled() == false) "
                "_veldrin.set_profiler_enabled(true) "
                "assert(_veldrin.is_profiler_enabled() == false) "
                "assert(_veldrin.is_profiler_available() == false)"),
            "");
  EXPECT_EQ(ScriptHost::GetScriptHost(L), &host);
  EXPECT_EQ(ScriptHost::GetScriptHost(host.GetCallbackThread()), &host);
  EXPECT_EQ(lua_type(L, 1), LUA_TTHREAD);  // the callback thread, kept alive
  EXPECT_FALSE(host.IsShuttingDown());
  EXPECT_FALSE(host.IsCpuProfilerRunning());
}

luabind::object keptValue;
void KeepValue(const luabind::object& value) { keptValue = value; }
luabind::object KeptValue() { return keptValue; }

// A value native code keeps from a call made in a coroutine is referenced
// on the callback thread, which lives as long as the host: the coroutine
// ends, is collected and its memory goes to strings before the value is
// copied and let go. One made on the main thread stays there.
TEST_F(ScriptHostConstructionTest, ValuesFromACoroutineAreKeptOnTheCallbackThread) {
  ScriptHost& host = MakeHost();
  // Let go before the host closes its state, however the test ends.
  const struct Release {
    ~Release() { keptValue = luabind::object(); }
  } release;
  luabind::module(
      L)[luabind::def("keep_value", &KeepValue), luabind::def("kept_value", &KeptValue)];
  // `ended` has weak keys: it holds the coroutine without keeping it alive, and its entry goes
  // once the coroutine has been collected.
  ASSERT_EQ(Run(R"(
    local co = coroutine.create(function() keep_value({ name = 'kept' }) end)
    assert(coroutine.resume(co))
    assert(coroutine.status(co) == 'dead')
    ended = setmetatable({ [co] = true }, { __mode = 'k' })
  )"),
            "");
  ASSERT_EQ(Run(kCollectEndedAndLitter), "");
  // The value was handed over inside the coroutine, whose own state is gone by now. An object
  // still tied to that state would use freed memory when copied or released.
  EXPECT_EQ(keptValue.interpreter(), host.GetCallbackThread());
  // The second call comes from the main thread and replaces the kept value, so the next check sees
  // an object that belongs to `L`.
  EXPECT_EQ(Run("assert(kept_value().name == 'kept') keep_value({}) litter = nil"), "");
  EXPECT_EQ(keptValue.interpreter(), L);
}

TEST_F(ScriptHostConstructionTest, GarbageCollectorIsTuned) {
  MakeHost();
  // Setting a collector parameter returns the value it had before, and that is the only way to
  // read it here. The 200 is just something to set; 125 and 400 are what the host chose by
  // default.
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 200), 125);
  EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 200), 400);
  MakeHost({"lua.gc_step_pause=150", "lua.gc_step_mul=300"});
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 200), 150);
  EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 200), 300);
}

TEST_F(ScriptHostConstructionTest, ProfilerMethodComesFromConfiguration) {
  // `line` is null when no profiler message is expected, and then the log is not checked.
  struct Case {
    std::vector<std::string> settings;
    ScriptHost::CpuProfilerMethod method;
    int32_t rate;
    const char* line;
  };
  // The sampling rate counts only with the profiler enabled: a setting of 5 alone leaves 10000.
  // Once enabled without a named method the host accumulates time, while the name 'other' gives
  // sampling.
  const Case cases[] = {
      {{}, ScriptHost::CpuProfilerMethod::None, 10000, nullptr},
      {{"lua.profiler_instruction_sampling_rate=5"},
       ScriptHost::CpuProfilerMethod::None,
       10000,
       nullptr},
      {{"lua.enable_cpu_profiler=true", "lua.profiler_instruction_sampling_rate=5"},
       ScriptHost::CpuProfilerMethod::TimeAccumulation,
       5,
       "using time accmulation lua profiler"},
      {{"lua.enable_cpu_profiler=true", "lua.cpu_profiler_method=other"},
       ScriptHost::CpuProfilerMethod::Sampling,
       10000,
       "using sampling lua profiler"},
      // A value of another type is the default.
      {{"lua.enable_cpu_profiler=yes"}, ScriptHost::CpuProfilerMethod::None, 10000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.empty() ? "defaults" : c.settings.back());
    // A new log for each case, so that finding one line means this host wrote it, not one from an
    // earlier case.
    log_ = std::make_unique<veldrin::testing::LogFile>();
    ScriptHost& host = MakeHost(c.settings);
    EXPECT_EQ(host.GetCpuProfilerMethod(), c.method);
    EXPECT_EQ(host.GetInstructionSamplingRate(), c.rate);
    if (c.line) {
      EXPECT_EQ(MessagesWith(c.line).size(), 1u);
    }
  }
}

TEST_F(ScriptHostConstructionTest, DisablingJitWithoutJitIsLoggedAndHarmless) {
  MakeHost({"lua.enable_luajit=false"});
  EXPECT_EQ(MessagesWith("Failed to disable jit. ").size(), 1u);
  EXPECT_EQ(Run("x = 1"), "");
}

// The settings are read before the state is made, the JIT is turned off
// once the host is registered in it.
TEST_F(ScriptHostConstructionTest, TheProfilerMethodIsLoggedBeforeTheJitIsTurnedOff) {
  MakeHost({"lua.enable_cpu_profiler=true", "lua.enable_luajit=false"});
  std::vector<std::string> lines;
  for (const std::string& text : Texts()) {
    if (text.find("lua profiler") != std::string::npos ||
        text.find("disable jit") != std::string::npos)
      lines.push_back(text);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("using time accmulation lua profiler"), std::string::npos);
  EXPECT_NE(lines[1].find("Failed to disable jit. "), std::string::npos);
}

TEST_F(ScriptHostConstructionTest, StateWithoutHostIsRefused) {
  LoadRuntimeOnce();
  // A bare state in which no host has registered itself. It is closed by hand at the end, as no
  // host owns it.
  lua_State* plain = luaL_newstate();
  try {
    ScriptHost::GetScriptHost(plain);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "could not find script host in interpreter");
  }
  lua_close(plain);
}

// Goes through the three states of `_host`: the host, a value of another type, which fails the
// cast, and nothing, which counts as not found. The stack height is compared after each of them,
// because the throwing paths have to clean up as well.
TEST_F(ScriptHostConstructionTest, TheHostIsFoundOnlyAsItsOwnValueAndTheStackIsKept) {
  ScriptHost& host = MakeHost();
  const int top = lua_gettop(L);
  EXPECT_EQ(ScriptHost::GetScriptHost(L), &host);
  EXPECT_EQ(lua_gettop(L), top);
  // `kept_host` holds on to the real value, so that it can be put back at the end to show that the
  // lookup recovers.
  ASSERT_EQ(Run("kept_host = _host _host = 5"), "");
  EXPECT_THROW(ScriptHost::GetScriptHost(L), luabind::cast_failed);
  EXPECT_EQ(lua_gettop(L), top);
  ASSERT_EQ(Run("_host = nil"), "");
  EXPECT_THROW(ScriptHost::GetScriptHost(L), std::logic_error);
  EXPECT_EQ(lua_gettop(L), top);
  ASSERT_EQ(Run("_host = kept_host"), "");
  EXPECT_EQ(ScriptHost::GetScriptHost(L), &host);
}

// The globals are the scripts': a hook on them is never asked for the host,
// which is looked up outside protected calls too.
TEST_F(ScriptHostConstructionTest, TheHostIsReadPastTheGlobalsHooks) {
  ScriptHost& host = MakeHost();
  ASSERT_EQ(Run("kept_host = _host\n"
                "_host = nil\n"
                "setmetatable(_G, { __index = function(_, key)\n"
                "  asked = key\n"
                "  return kept_host\n"
                "end })"),
            "");
  // The hook would hand out the right host, so an ordinary read of the global would succeed. The
  // exception shows that the lookup goes past metatables.
  EXPECT_THROW(ScriptHost::GetScriptHost(L), std::logic_error);
  // Read with rawget, because a plain read of the absent `asked` would call the hook itself and
  // set it.
  ASSERT_EQ(Run("assert(rawget(_G, 'asked') == nil, rawget(_G, 'asked'))"), "");
  ASSERT_EQ(Run("rawset(_G, '_host', kept_host)"), "");
  EXPECT_EQ(ScriptHost::GetScriptHost(L), &host);
}

TEST_F(ScriptHostConstructionTest, CoroutinesRegisterAndNameThemselves) {
  ScriptHost& host = MakeHost();
  // The coroutine is registered before it names itself. `co` is a global, so the coroutine stays
  // alive while its entry is looked at. The main thread is named twice, and the later name
  // replaces the earlier one.
  ASSERT_EQ(Run("co = coroutine.create(function() "
                "  _veldrin.register_thread(coroutine.running()) "
                "  _host:set_thread_name('worker') "
                "end) "
                "assert(coroutine.resume(co)) "
                "_host:set_thread_name('main') _host:set_thread_name('main2')"),
            "");
  std::vector<std::string> names;
  for (const auto& entry : host.GetThreadNames()) names.push_back(entry.second);
  // Sorted because the entries are keyed by thread, so their order says nothing about the order of
  // the calls.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"main2", "worker"}));
  EXPECT_EQ(host.GetThreadNames().at(L), "main2");
  // An argument that is not a thread is refused with a Lua error.
  EXPECT_NE(Run("_veldrin.register_thread(1)"), "");
}

TEST_F(ScriptHostConstructionTest, InterfaceValues) {
  ScriptHost& host = MakeHost();
  EXPECT_EQ(Run("assert(_host:get_build_type() == 'alpha') "
                "_host:set_performance_counter('fps', 1, 'a') "
                "_host:set_performance_counter('fps', 2, 'b')"),
            "");
  // Counters are kept by name with "lua:" in front. Setting 'fps' again overwrites both value and
  // category, so a single entry with 2 and 'b' is left.
  ASSERT_EQ(host.GetPerformanceCounters().size(), 1u);
  EXPECT_EQ(host.GetPerformanceCounters().at("lua:fps").value, 2);
  EXPECT_EQ(host.GetPerformanceCounters().at("lua:fps").category, "b");
  MakeHost({"build_type_override=beta"});
  EXPECT_EQ(Run("assert(_host:get_build_type() == 'beta', _host:get_build_type())"), "");
}

TEST_F(ScriptHostConstructionTest, DestructionIsLogged) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 1);
  MakeHost();
  // Destroyed here and not in TearDown, because the messages have to be read while the log file is
  // open. The later reset in TearDown then finds nothing to do.
  host_.reset();
  EXPECT_EQ(MessagesWith("Shutting down script host.").size(), 1u);
  EXPECT_EQ(MessagesWith("Script host destroyed.").size(), 1u);
}

// The host never touches a promise, it only keeps it alive, so a promise
// with nothing in it stands in for a remote call's.
struct StandIn : HeldPromise {
  std::string GetLogPrefix() const override { return "[stand-in] "; }
};
std::shared_ptr<HeldPromise> StandInPromise() { return std::make_shared<StandIn>(); }

// The host should be the last owner of a promise when it is destroyed. `held` is given up by the
// test and dies with the host; `kept` is still owned here, so it alone is reported.
TEST_F(ScriptHostConstructionTest, PromisesOutlivingTheHostAreReported) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 5);
  ScriptHost& host = MakeHost();
  const std::shared_ptr<HeldPromise> kept = StandInPromise();
  std::shared_ptr<HeldPromise> held = StandInPromise();
  const std::weak_ptr<HeldPromise> released = held;
  // Saving is not counted: after two saves, a single free is enough for the host to let go of the
  // promise.
  host.SaveLuaPromise(held);
  host.SaveLuaPromise(held);
  host.FreeLuaPromise(held);
  EXPECT_FALSE(host.HoldsLuaPromise(held));
  host.SaveLuaPromise(held);
  held.reset();
  host.SaveLuaPromise(kept);
  EXPECT_FALSE(released.expired());  // the host's reference keeps it

  // Has to exist before the host is destroyed: it collects the text of the failed check, so the
  // test can go on and count it.
  veldrin::testing::FailedChecks failures;
  host_.reset();
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(failures.texts.size(), 1u);
  EXPECT_EQ(MessagesWith("lua promise is still alive! (count:1 dbg:[stand-in] )").size(), 1u);
}

TEST_F(ScriptHostConstructionTest, MemoryUsageGrowsWithTheHostsTables) {
  ScriptHost& host = MakeHost();
  res::MemoryReport report;
  host.ComputeMemoryUsage(report);
  ASSERT_EQ(report.size(), 1u);
  // The report maps a category to its hosts and each host to a size in bytes.
  const auto& [category, hosts] = *report.begin();
  EXPECT_STREQ(category, "ScriptHost");
  ASSERT_EQ(hosts.size(), 1u);
  const size_t before = hosts.begin()->second;
  EXPECT_GE(before, sizeof(ScriptHost));
  // Both the names and the category text make the entries larger. The final check asks for more
  // than 50 * 40 = 2000 extra bytes, a low bound of 40 for each counter.
  ASSERT_EQ(Run("for i = 1, 50 do _host:set_performance_counter('counter ' .. i, i, "
                "'a category long enough to live on the heap') end"),
            "");
  // The same report is filled a second time. The host's entry must be replaced, or the old figure
  // would be counted along with the new one.
  host.ComputeMemoryUsage(report);
  EXPECT_EQ(report.begin()->second.size(), 1u);  // replaced, not added
  EXPECT_GT(report.begin()->second.begin()->second, before + 50 * 40);
}

}  // namespace
}  // namespace veldrin::lua::testing
