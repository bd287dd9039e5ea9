// The sweep itself: what it reports of bindings that fail in each way it
// looks for, in a host with only a table of the test's own.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include "lib/lua/script_host/tests/binding_sweep.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

void Trip(int) { ASSERT(false); }
int Add(int a, int b) { return a + b; }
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
        "probe")[luabind::def("trip", &Trip), luabind::def("add", &Add)]];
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

TEST_F(BindingSweepTest, ReportsTrippedChecksAndErrorsThatAreNoText) {
  BindingSweep sweep;
  sweep.skipped["ScriptHost:exit"] = "ends the process";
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

TEST_F(BindingSweepTest, LeavesOutWhatItIsTold) {
  BindingSweep sweep;
  sweep.skipped["*:exit"] = "ends the process";
  sweep.skipped["_veldrin.probe.trip"] = "trips a check";
  sweep.skipped["_veldrin.probe.raise_table"] = "raises a table";
  const SweepReport report = SweepBindings(L, sweep);
  EXPECT_EQ(report.faults, std::vector<std::string>());
  EXPECT_EQ(std::count(report.names.begin(), report.names.end(), "_veldrin.probe.trip"), 0);
}

}  // namespace
}  // namespace veldrin::lua::testing
