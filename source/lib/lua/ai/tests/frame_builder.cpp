/*
 * Gives unit tests one walker with a frame for "test:walk", and units whose actions come from a
 * Lua factory. SetUp loads the factory before anything else, and AddUnit later fetches
 * `action_for` from the Lua globals to build each unit's constructor. Both helpers record a
 * failure and go on, so they can return null.
 */
#include "lib/lua/ai/tests/frame_builder.h"

#include <gtest/gtest.h>

namespace veldrin::lua::ai::testing {
namespace {

// The name is looked up when the constructor runs, and each default action is a new table, so
// units share only the `action_calls` record.
const char* const kActions = R"(
actions = {}
action_calls = {}
local function note(text) table.insert(action_calls, text) end
function action_for(name)
  return function(entity, debug_name, ai)
    return actions[name] or {
      name = name, does = 'test:walk', args = {}, priority = 2,
      stop_thinking = function() note('stop_thinking') end,
      stop = function() note('stop') end,
      destroy = function() note('destroy') end,
      change_entity_state = function(self, state, reason) note('change_entity_state ' .. reason) end,
    }
  end
end
)";

}  // namespace

void FrameTest::SetUp() {
  AiTest::SetUp();
  ASSERT_EQ(Run(kActions), "");
  walker_ = Make("walker", "walker");
  stack_ = std::make_shared<ExecutionFrameStack>();
  index_ = std::make_shared<ActionIndex>();
  frame_ = MakeFrame("test:walk");
}

// The frame goes before the index, stack and walker it was made with, and all of them before the
// base fixture.
void FrameTest::TearDown() {
  frame_.reset();
  index_.reset();
  stack_.reset();
  walker_.reset();
  AiTest::TearDown();
}

std::shared_ptr<ExecutionFrame> FrameTest::MakeFrame(const std::string& activity,
                                                     const luabind::object& thread) {
  std::shared_ptr<ExecutionFrame> frame;
  EXPECT_EQ(Protected([&](lua_State* S) {
              frame = std::make_shared<ExecutionFrame>(S, thread, luabind::object(), stack_,
                                                       walker_, index_, activity, "walker");
            }),
            "");
  return frame;
}

std::shared_ptr<ExecutionUnit> FrameTest::AddUnit(const std::string& name,
                                                  std::shared_ptr<ExecutionFrame> frame) {
  if (!frame) frame = frame_;
  std::shared_ptr<ExecutionUnit> unit;
  const luabind::object constructor = luabind::globals(L)["action_for"](name);
  EXPECT_EQ(Protected([&](lua_State* S) {
              unit = std::make_shared<ExecutionUnit>(S, frame, frame->GetThread(),
                                                     frame->GetDebugName(), walker_, constructor);
              unit->CreateAction(S);
            }),
            "");
  // The id keeps keys distinct, so one frame can hold several "walk" units, as "walk 7" and "walk
  // 8".
  if (unit)
    frame->AddUnit(core::StaticString(name + " " + std::to_string(unit->GetId())), unit, false);
  return unit;
}

}  // namespace veldrin::lua::ai::testing
