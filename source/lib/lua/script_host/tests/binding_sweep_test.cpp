// The sweep itself: what it reports of bindings that fail in each way it
// looks for, in a host with only a table of the test's own.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include "lib/lua/script_host/tests/binding_sweep.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

void Trip(int) { ASSERT(false); }
int Add(int a, int b) { return a + b; }
void End() { std::abort(); }
void Leave() { std::_Exit(0); }

// A property whose setter trips a check, whatever it is given.
struct Gauge {
  int Get() const { return 0; }
  void Set(int) { ASSERT(false); }
};
int RaiseTable(lua_State* L) {
  lua_newtable(L);
  return lua_error(L);
}

class BindingSweepTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();
    luabind::module(L, "_veldrin")[luabind::namespace_(
        "probe")[luabind::def("trip", &Trip), luabind::def("add", &Add),
                 luabind::def("end_a", &End), luabind::def("end_b", &End),
                 luabind::def("leave", &Leave), luabind::def("end_alone", &End),
                 luabind::class_<Gauge>("Gauge")
                     .def(luabind::constructor<>())
                     .property("level", &Gauge::Get, &Gauge::Set)]];
    ASSERT_EQ(Run("_veldrin.probe.exit = function() error('a Lua function is no binding') end"),
              "");
    lua_getglobal(L, "_veldrin");
    lua_getfield(L, -1, "probe");
    lua_pushcfunction(L, &RaiseTable);
    lua_setfield(L, -2, "raise_table");
    lua_pop(L, 2);
  }
};

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

// What every test but one leaves out.
BindingSweep Quiet() {
  BindingSweep sweep;
  sweep.skipped["ScriptHost:exit"] = "ends the process";
  for (const char* name : {"end_a", "end_b", "leave", "end_alone"}) {
    sweep.skipped[std::string("_veldrin.probe.") + name] = "ends the process";
  }
  return sweep;
}

TEST_F(BindingSweepTest, ReportsTrippedChecksAndErrorsThatAreNoText) {
  BindingSweep sweep = Quiet();
  const int top = lua_gettop(L);
  const SweepReport report = SweepBindings(L, sweep);
  EXPECT_TRUE(Has(report.faults, "_veldrin.probe.trip(number): failed check: "));
  EXPECT_TRUE(Has(report.faults, "_veldrin.probe.raise_table(): raised a table, not a text"));
  EXPECT_FALSE(Has(report.faults, "probe.add"));
  EXPECT_EQ(std::count(report.names.begin(), report.names.end(), "_veldrin.probe.add"), 1);
  EXPECT_EQ(std::count(report.names.begin(), report.names.end(), "_veldrin.probe.exit"), 0);
  // add: none, then nil and six wrong values in each of two places, and the
  // call with numbers in both, twice, before.
  EXPECT_GT(report.calls, 16);
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(BindingSweepTest, ListsEveryCallThatEndsItsProcessAndGoesOnAfterEach) {
  BindingSweep sweep;
  sweep.skipped["*:exit"] = "ends the process";
  sweep.forked["_veldrin.probe.leave"] = "ends the process";
  sweep.forked["_veldrin.probe.end_alone"] = "ends the process";
  sweep.seeds = "sweep_seeds = { _veldrin.probe.Gauge() }";
  const SweepReport report = SweepBindings(L, sweep);
  EXPECT_TRUE(Has(report.faults, "_veldrin.probe.end_a(): the process ends with "));
  EXPECT_TRUE(Has(report.faults, "_veldrin.probe.end_b(): the process ends with "));
  EXPECT_TRUE(Has(report.faults,
                  "_veldrin.probe.end_alone(): in a child process of its own: the process ends"));
  EXPECT_FALSE(Has(report.faults, "probe.leave"));
  // The property was written; the calls after the ends were made.
  EXPECT_TRUE(Has(report.faults, "Gauge.level = number: failed check: "));
  EXPECT_TRUE(Has(report.faults, "_veldrin.probe.trip(number): failed check: "));
  EXPECT_EQ(std::count(report.names.begin(), report.names.end(), "_veldrin.probe.trip"), 1);
  // The state the sweep started from is as it was.
  EXPECT_EQ(Run("assert(_veldrin.probe.add(1, 2) == 3)"), "");
}

TEST_F(BindingSweepTest, LeavesOutWhatItIsTold) {
  BindingSweep sweep = Quiet();
  sweep.skipped["*:exit"] = "ends the process";
  sweep.skipped["*:level"] = "trips a check";
  sweep.skipped["_veldrin.probe.trip"] = "trips a check";
  sweep.skipped["_veldrin.probe.raise_table"] = "raises a table";
  const SweepReport report = SweepBindings(L, sweep);
  EXPECT_EQ(report.faults, std::vector<std::string>());
  EXPECT_EQ(std::count(report.names.begin(), report.names.end(), "_veldrin.probe.trip"), 0);
}

// Bindings that fail only on what the plain kinds never reach: an odd
// number, a value kept with the thread that called, a stored value the
// game's next pass cannot write.
void Halve(double x) { ASSERT(x == x); }
void Wait(double x) {
  while (std::isinf(x)) pause();
}
lua_State* keptThread = nullptr;
int keptRef = LUA_NOREF;
int KeepThread(lua_State* L) {
  keptThread = L;
  lua_pushvalue(L, 1);
  keptRef = luaL_ref(L, LUA_REGISTRYINDEX);
  return 0;
}
int storedType = LUA_TNIL;
void Store(luabind::object value) { storedType = luabind::type(value); }

class WidenedSweepTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();
    luabind::module(L, "_veldrin")[luabind::namespace_(
        "odd")[luabind::def("halve", &Halve), luabind::def("wait", &Wait),
               luabind::def("store", &Store)]];
    lua_getglobal(L, "_veldrin");
    lua_getfield(L, -1, "odd");
    lua_pushcfunction(L, &KeepThread);
    lua_setfield(L, -2, "keep_thread");
    lua_pop(L, 2);
  }
  void TearDown() override {
    keptThread = nullptr;
    storedType = LUA_TNIL;
    ScriptHostTest::TearDown();
  }
};

TEST_F(WidenedSweepTest, FindsOddNumbersThreadsKeptFromGoneCoroutinesAndUnwritableStores) {
  BindingSweep sweep = Quiet();
  sweep.quietSeconds = 3;
  // The game's pass uses what keep_thread kept, and cannot write a thread.
  sweep.step = [] {
    if (keptThread) {
      lua_rawgeti(keptThread, LUA_REGISTRYINDEX, keptRef);
      lua_pop(keptThread, 1);
    }
    if (storedType == LUA_TTHREAD) throw std::runtime_error("unknown type 8");
  };
  const SweepReport report = SweepBindings(L, sweep);
  EXPECT_TRUE(Has(report.faults, "_veldrin.odd.halve(nan): failed check: "));
  EXPECT_FALSE(Has(report.faults, "_veldrin.odd.halve(number)"));
  EXPECT_TRUE(Has(report.faults, "_veldrin.odd.wait(inf): the process ends with no word for 3 s"));
  EXPECT_TRUE(Has(report.faults, "_veldrin.odd.wait(-inf): the process ends with no word for 3 s"));
  // A signal, or the sanitizer's exit where it runs.
  EXPECT_TRUE(
      Has(report.faults,
          "_veldrin.odd.keep_thread(function) from a coroutine that is gone: the process ends "
          "with "));
  EXPECT_TRUE(
      Has(report.faults, "_veldrin.odd.store(thread): the game's next pass: unknown type 8"));
  // The state the sweep started from is as it was.
  EXPECT_EQ(Run("_veldrin.odd.halve(2)"), "");
}

// A binding that indexes the value it is given, as native code does with
// what scripts hand over: a wrong kind raises on the thread the value is
// kept on.
void Mark(const luabind::object& value) { value["marked"] = true; }

class CoroutineSweepTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();
    luabind::module(L, "_veldrin")[luabind::namespace_("kept")[luabind::def("mark", &Mark)]];
  }
};

TEST_F(CoroutineSweepTest, CallsFromACoroutineEndInALuaErrorWhereTheValueIsKeptElsewhere) {
  BindingSweep sweep;
  sweep.skipped["ScriptHost:exit"] = "ends the process";
  sweep.fromCoroutine = true;
  const SweepReport report = SweepBindings(L, sweep);
  EXPECT_EQ(report.faults, std::vector<std::string>());
  EXPECT_EQ(std::count(report.names.begin(), report.names.end(), "_veldrin.kept.mark"), 1);
  EXPECT_EQ(Run("local t = {} _veldrin.kept.mark(t) assert(t.marked)"), "");
}

}  // namespace
}  // namespace veldrin::lua::testing
