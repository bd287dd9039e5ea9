// The context members called straight from Lua: their common forms reach
// the context, and every form answers as luabind's own member does.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/tests/frame_builder.h"

namespace veldrin::lua::ai {
namespace {

// `lai` a Lua context over `recorder`, which notes its calls in `calls`;
// `refusing` one whose methods raise; `uai` a unit's own context; `out` a
// table to pass.
const char* const kContexts = R"(
calls = {}
local function note(name)
  return function(self, ...)
    local parts = {name, select('#', ...)}
    for i = 1, select('#', ...) do
      local value = select(i, ...)
      parts[#parts + 1] = type(value) == 'table' and 'table' or tostring(value)
    end
    table.insert(calls, table.concat(parts, ' '))
  end
end
recorder = {set_cost = note('set_cost'), set_think_output = note('set_think_output')}
lai = _veldrin.ai.LuaAIContext(recorder)
local function refuse(self, value) error('refused ' .. tostring(value), 0) end
refusing = _veldrin.ai.LuaAIContext({set_cost = refuse, set_think_output = refuse})
state = _veldrin.ai.EntityState(walker)
out = {}
function action_for(name)
  return function(entity, debug_name, ai)
    uai = ai
    return {name = name, does = 'test:walk', args = {}, priority = 1}
  end
end
-- Every result of a protected call, as one text.
function outcome(...)
  local parts = {select('#', ...)}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  return table.concat(parts, '|')
end
)";

class ContextDirectCallsTest : public testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_EQ(Run(kContexts), "");
    unit_ = AddUnit("walk");
  }
  void TearDown() override {
    ASSERT_EQ(Run("uai = nil"), "");
    unit_.reset();
    FrameTest::TearDown();
  }

  // luabind's own closure of the member `name` that `context` answers,
  // rebuilt from the direct call's upvalues, as the global `own`.
  void ExposeLuabindMember(const char* context, const char* name) {
    const int top = lua_gettop(L);
    lua_getglobal(L, context);
    lua_getfield(L, -1, name);
    ASSERT_EQ(lua_type(L, -1), LUA_TFUNCTION);
    ASSERT_NE(lua_getupvalue(L, -1, 3), nullptr) << name << " is not a direct call";
    const auto entry = reinterpret_cast<lua_CFunction>(lua_touserdata(L, -1));
    ASSERT_NE(entry, nullptr);
    lua_pop(L, 1);
    ASSERT_NE(lua_tocfunction(L, -1), entry);
    for (int i = 1; i <= 2; ++i) lua_getupvalue(L, -i, i);
    lua_pushcclosure(L, entry, 2);
    lua_setglobal(L, "own");
    lua_settop(L, top);
  }

  std::shared_ptr<ExecutionUnit> unit_;
};

TEST_F(ContextDirectCallsTest, CommonFormsReachTheContext) {
  ASSERT_EQ(Run(R"(
    lai:set_cost(2.5)
    lai:set_think_output({x = 1})
    lai:set_think_output()
    uai:set_cost(-4)
  )"),
            "");
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"set_cost 1 2.5", "set_think_output 1 table",
                                                     "set_think_output 1 nil"}));
  EXPECT_EQ(unit_->GetCost(), -4.0);
  // A method's error passes to the caller as it is.
  EXPECT_EQ(Run("local ok, e = pcall(refusing.set_cost, refusing, 3) assert(e == 'refused 3', e)"),
            "");
}

// Each form on each context, once as a direct call and once through
// luabind's own closure: the same results or error, the same calls.
TEST_F(ContextDirectCallsTest, EveryFormAnswersAsLuabindDoes) {
  struct Case {
    const char* member;
    const char* arguments;
  };
  const std::vector<Case> cases = {
      {"set_cost", "C, 1.5"},
      {"set_cost", "C, '2'"},
      {"set_cost", "C"},
      {"set_cost", "C, 1, 2"},
      {"set_cost", "C, nil"},
      {"set_cost", "nil, 1"},
      {"set_cost", "out, 1"},
      {"set_cost", "state, 1"},
      {"set_cost", ""},
      {"set_think_output", "C"},
      {"set_think_output", "C, out"},
      {"set_think_output", "C, 'out'"},
      {"set_think_output", "C, nil"},
      {"set_think_output", "C, false"},
      {"set_think_output", "C, out, 2"},
      {"set_think_output", "nil"},
      {"set_think_output", "state, out"},
      {"set_think_output", "out"},
      {"set_think_output", ""},
  };
  // The unit is stopped: its set_think_output is refused by the unit.
  for (const char* context : {"lai", "refusing", "uai"}) {
    for (const Case& c : cases) {
      std::string arguments = c.arguments;
      for (size_t at = arguments.find('C'); at != std::string::npos; at = arguments.find('C')) {
        arguments.replace(at, 1, context);
      }
      const std::string tail = arguments.empty() ? "" : ", " + arguments;
      SCOPED_TRACE(std::string(context) + "." + c.member + "(" + arguments + ")");
      ExposeLuabindMember(context, c.member);
      const std::string compare = std::string(R"(
        calls = {}
        local direct = outcome(pcall()") +
                                  context + "." + c.member + tail + R"())
        local direct_calls = table.concat(calls, ';')
        calls = {}
        local luabind = outcome(pcall(own)" +
                                  tail + R"())
        assert(direct == luabind, direct .. ' ~= ' .. luabind)
        assert(direct_calls == table.concat(calls, ';'), direct_calls)
      )";
      EXPECT_EQ(Run(compare), "");
    }
  }
}

}  // namespace
}  // namespace veldrin::lua::ai
