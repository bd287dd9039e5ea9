// Values the server's bindings keep from a call made in a coroutine: the
// coroutine ends and is collected, its memory is taken by other values, and
// what was kept is still read, copied, called and let go as before.
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/tests/runtime_fixture.h"
#include "simulation/tests/grid_world.h"
#include "simulation/tests/path_lua_fixture.h"

namespace veldrin::simulation::testing {
namespace {

struct Case {
  const char* site;
  const char* setUp;  // on the main thread
  const char* keep;   // in a coroutine that then ends
  const char* use;    // once the coroutine's memory is taken by strings
  const char* until;  // passes until this holds; none when empty
  const char* after;  // then, and the last references are let go
};

const Case kCases[] = {
    {"FollowPathStart",
     "e = walker(2, 1, 2) f = sim.FollowPath(e, 1, line(e, Point3(6, 1, 2))) arrived = false "
     "f:set_arrived_cb(function() arrived = true end)",
     "f:start()", "assert(server.live_listeners() == 1)", "arrived",
     "assert(server.live_listeners() == 0) f:stop() f = nil"},
    {"FollowPathCallbacks",
     "e = walker(2, 1, 2) f = sim.FollowPath(e, 1, line(e, Point3(6, 1, 2))) seen = {}",
     "f:set_arrived_cb(function() seen.arrived = true end)"
     " :set_pursuing_changed_cb(function(i) seen.pursued = i end)"
     " :set_aborted_cb(function() seen.aborted = true end)"
     " :set_unstick_cb(function() seen.unstuck = true end)",
     "f:start()", "seen.arrived",
     "assert(seen.pursued and not seen.aborted) "
     "f:set_aborted_cb(function() end):set_unstick_cb(function() end) f = nil"},
    {"ActionIndexAddAction", "index = _veldrin.ai.ActionIndex()",
     "index:add_action('kept', 'act', { name = 'kept', does = 'act', priority = 3 })",
     "index:add_action('other', 'act', {}) index:remove_action('kept', 'act')", "", "index = nil"},
    {"ExecutionFrameMadeInACoroutine", "e = walker(2, 1, 2)",
     "frame = _veldrin.ai.ExecutionFrame({ name = 'thread' }, { name = 'parent' }, "
     "_veldrin.ai.ExecutionFrameStack(), e, _veldrin.ai.ActionIndex(), 'act', 'kept')",
     "assert(frame:get_parent_node().name == 'parent') "
     "assert(frame:get_activity() == 'act')",
     "", "frame = nil"},
    // The callback keeps the thread it was set on, as the game's threads
    // module names it.
    {"ExecutionFrameThinkProgressCallback",
     "brindlemoor.threads = { get_current_thread = function() return { name = 'home' } end } "
     "e = walker(2, 1, 2) frame = _veldrin.ai.ExecutionFrame({}, {}, "
     "_veldrin.ai.ExecutionFrameStack(), e, _veldrin.ai.ActionIndex(), 'act', 'kept')",
     "frame:set_think_progress_cb(function() end)", "frame:set_think_progress_cb(function() end)",
     "", "frame = nil"},
    {"LuaAIContext", "",
     "context = _veldrin.ai.LuaAIContext({ suspend = function(self, why) suspended = why end })",
     "context:suspend('kept') assert(suspended == 'kept')", "", "context = nil"},
    {"CompoundAction", "e = walker(2, 1, 2)",
     "action = _veldrin.ai.CompoundAction(e, 'kept', { name = 'ctor' }, { 'stage' }, "
     "{ name = 'template' }, { name = 'parent' }, false)",
     "assert(action:get_parent_node().name == 'parent')", "", "action = nil"},
    {"EntityState", "e = walker(2, 1, 2) state = _veldrin.ai.EntityState(e)",
     "state.location = Point3(1, 2, 3) state.carrying = { name = 'carried' } "
     "state.self_reserved.kept = true",
     "assert(state.location == Point3(1, 2, 3)) assert(state.carrying.name == 'carried') "
     "assert(state.self_reserved.kept)",
     "", "state = nil"},
    {"ModListAddMod", "e = walker(2, 1, 2) mods = e:add_component('mod_list')",
     "mods:add_mod('kept', { name = 'kept' })", "assert(mods:get_mod('kept').name == 'kept')", "",
     "mods:add_mod('kept', 1) mods = nil"},
    // Its controller's table is made on the thread that sets the controller;
    // each change of the data writes through it.
    {"DataStoreMadeInACoroutine", "",
     "store = sim.create_datastore() store:set_data({ name = 'kept' }) "
     "controller = { name = 'controller' } store:set_controller(controller)",
     "store:set_data({ name = 'again' }) assert(controller._sv.name == 'again') "
     "store:modify(function(data) data.more = 1 end)",
     "", "assert(controller._sv.more == 1) store:destroy() store = nil controller = nil"},
};

class KeptValuesLuaTest : public PathLuaTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    PathLuaTest::SetUp();
    Fill(Box(0, 0, 0, 16, 1, 16));
  }
};

// A straight walk from where the walker stands to `to`; the coroutine's
// end is watched through a weak table.
const char* const kHelpers = R"(
function line(e, to)
  local path = sim.create_direct_path_finder(e):set_end_location(to):get_path()
  assert(path, 'no path')
  return path
end
ended = setmetatable({}, { __mode = 'k' })
function keep_in_a_coroutine(fn)
  local co = coroutine.create(fn)
  local ok, failure = coroutine.resume(co)
  assert(ok, failure)
  assert(coroutine.status(co) == 'dead', coroutine.status(co))
  ended[co] = true
end
)";

TEST_P(KeptValuesLuaTest, AValueKeptFromAnEndedCoroutineStaysUsable) {
  const Case& c = GetParam();
  ASSERT_EQ(Lua(kHelpers), "");
  ASSERT_EQ(Lua(c.setUp), "");
  ASSERT_EQ(Lua(std::string("keep_in_a_coroutine(function() ") + c.keep + " end)"), "");
  ASSERT_EQ(Lua(lua::testing::kCollectEndedAndLitter), "");
  EXPECT_EQ(Lua(c.use), "");
  if (*c.until) {
    EXPECT_TRUE(PassUntilLua(c.until)) << c.until;
  }
  Passes(2);
  EXPECT_EQ(Lua(c.after), "");
  EXPECT_EQ(Lua("collectgarbage('collect') litter = nil collectgarbage('collect')"), "");
  Passes(1);
  EXPECT_EQ(Lua("assert(#server.errors == 0, server.errors[1])"), "");
}

INSTANTIATE_TEST_SUITE_P(Sites, KeptValuesLuaTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.site);
                         });

}  // namespace
}  // namespace veldrin::simulation::testing
