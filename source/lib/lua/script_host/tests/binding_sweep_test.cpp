// The sweep itself: what it reports of bindings that fail in each way it
// looks for, in a host with only a table of the test's own.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include "lib/lua/script_host/tests/binding_sweep.h"

#include <algorithm>
#include <cstdlib>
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

}  // namespace
}  // namespace veldrin::lua::testing
