// Native code that indexes or calls a value handed to it by a call made in a
// coroutine (an AI action's) or in a game loop listener: the value's wrong
// kind is a Lua error the calling script's pcall catches, and the game goes
// on.
#include <string>

#include <gtest/gtest.h>

#include "simulation/tests/grid_world.h"
#include "simulation/tests/path_lua_fixture.h"

namespace veldrin::simulation::testing {
namespace {

struct Site {
  const char* name;
  const char* setUp;  // on the main thread
  const char* call;   // given a value of the wrong kind
  const char* error;  // in the error the caller catches
};

const char* const kFrame =
    "e = walker(2, 1, 2) frame = _veldrin.ai.ExecutionFrame({}, {}, "
    "_veldrin.ai.ExecutionFrameStack(), e, _veldrin.ai.ActionIndex(), 'act', 'kept')";

const Site kSites[] = {
    {"AppendActiveActivities", kFrame, "frame:append_active_activities(true)",
     "attempt to index a boolean value"},
    {"AppendActiveActivitiesOfARaisingTable", kFrame,
     "frame:append_active_activities(setmetatable({}, "
     "{ __newindex = function() error('no activities here', 0) end }))",
     "no activities here"},
    {"CallObjOfAUserdataWithoutAnAddress", "", "_veldrin.call_obj(newproxy(true), 'route')",
     "attempt to index a userdata value"},
};

// The call inside pcall, in a coroutine or in a game loop listener; what
// it raised is kept in `caught`.
const char* const kFromACoroutine = R"(
caught = nil
local co = coroutine.create(function()
  local ok, err = pcall(function() %s end)
  assert(not ok, 'the call did not fail')
  caught = err
end)
local resumed, failure = coroutine.resume(co)
assert(resumed, failure)
)";
const char* const kFromAListener = R"(
caught = nil
local listener
listener = veldrin.on_game_loop('kept', function()
  listener:destroy()
  local ok, err = pcall(function() %s end)
  assert(not ok, 'the call did not fail')
  caught = err
end)
)";

class KeptValueErrorsLuaTest : public PathLuaTest {
 protected:
  void SetUp() override {
    PathLuaTest::SetUp();
    Fill(Box(0, 0, 0, 16, 1, 16));
  }
  // Runs `call` from a coroutine, or from a listener on the next pass.
  void Call(bool fromACoroutine, const std::string& call) {
    std::string chunk = fromACoroutine ? kFromACoroutine : kFromAListener;
    chunk.replace(chunk.find("%s"), 2, call);
    ASSERT_EQ(Lua(chunk), "");
    ASSERT_TRUE(PassUntilLua("caught ~= nil"));
  }
  void ExpectCaught(const std::string& error) {
    EXPECT_EQ(Lua("assert(type(caught) == 'string', tostring(caught)) "
                  "assert(caught:find('" +
                  error + "', 1, true), caught)"),
              "");
    // The game steps on, and its Lua still runs.
    Passes(2);
    EXPECT_EQ(Lua("assert(#server.errors == 0, server.errors[1])"), "");
  }
};

class KeptValueSitesLuaTest : public KeptValueErrorsLuaTest,
                              public ::testing::WithParamInterface<Site> {};

TEST_P(KeptValueSitesLuaTest, FromACoroutineIsALuaErrorItsPcallCatches) {
  ASSERT_EQ(Lua(GetParam().setUp), "");
  Call(true, GetParam().call);
  ExpectCaught(GetParam().error);
}

TEST_P(KeptValueSitesLuaTest, FromAGameLoopListenerIsALuaErrorItsPcallCatches) {
  ASSERT_EQ(Lua(GetParam().setUp), "");
  Call(false, GetParam().call);
  ExpectCaught(GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Sites, KeptValueSitesLuaTest, ::testing::ValuesIn(kSites),
                         [](const ::testing::TestParamInfo<Site>& info) {
                           return std::string(info.param.name);
                         });

// The controller's restore reports what fails in it, and create_controller
// goes on to hand the controller back.
TEST_F(KeptValueErrorsLuaTest, AControllerThatIsNoTableIsReportedByItsRestore) {
  for (const bool fromACoroutine : {true, false}) {
    SCOPED_TRACE(fromACoroutine ? "from a coroutine" : "from a listener");
    ASSERT_EQ(Lua("store = sim.create_datastore() store:set_controller(7)"), "");
    Call(fromACoroutine, "assert(store:create_controller('kept') == 7) error('returned', 0)");
    ExpectCaught("returned");
  }
  EXPECT_EQ(LogTextsWith("c++ exception: attempt to index a number value").size(), 1u);
}

}  // namespace
}  // namespace veldrin::simulation::testing
