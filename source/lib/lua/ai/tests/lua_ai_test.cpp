// `_veldrin.ai`: the module functions, the classes' common members and the
// context forms with their defaults.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/tests/frame_builder.h"

namespace veldrin::lua::ai {
namespace {

// Adds cleanup to the frame fixture: the eventable activities and the entity log overrides are put
// back after each test, since tests here change both and a leftover value would alter what later
// tests hear or log.
class LuaAiTest : public testing::FrameTest {
 protected:
  void TearDown() override {
    // An empty table is a valid argument that leaves no activity raising events. It needs the Lua
    // state, so it runs before the base TearDown.
    EXPECT_EQ(Run("_veldrin.ai.set_eventable_activities({})"), "");
    // The slots are set without a Lua state, so they do not go away with the fixture's one and are
    // reset by hand.
    for (LogSlot slot : {LogSlot::kUnit, LogSlot::kFrame, LogSlot::kCompound}) {
      SetEntityLogOverride(slot, 0);
    }
    FrameTest::TearDown();
  }
};

// Gathers the printed text and type members of the bound classes in one Lua list and compares it
// in order.
TEST_F(LuaAiTest, ClassesPrintAndNameThemselves) {
  ASSERT_EQ(Run(R"(
    function action_for(name)
      return function(entity, debug_name, ai)
        context_text = tostring(ai)
        return {name = name, does = 'test:walk', args = {}, priority = 1}
      end
    end
  )"),
            "");
  // Adding the unit runs the function that action_for returned, which stores the text of the
  // native context it was handed. The script below then reads it as `context_text`.
  AddUnit("walk");
  // The state's text is cut to 13 characters, exactly the length of "[EntityState " with its
  // space, because what follows depends on the entity. The type members are called both with a dot
  // and with a colon, on classes and on instances.
  ASSERT_EQ(Run(R"(
    local ai = _veldrin.ai
    local state = ai.EntityState(walker)
    local stack = ai.ExecutionFrameStack()
    local index = ai.ActionIndex()
    texts = {
      tostring(ai.ExecutionFrame(nil, nil, stack, walker, index, 'test:walk', 'x')),
      tostring(index), tostring(stack), context_text, tostring(ai.LuaAIContext({})),
      tostring(state.storage), tostring(state):sub(1, 13),
      ai.ExecutionFrame.get_type_name(), ai.ActionIndex:get_type_name(),
      tostring(ai.EntityState.get_type_id() == state:get_type_id()),
      tostring(ai.EntityState.get_type_id() ~= stack:get_type_id()),
    }
  )"),
            "");
  EXPECT_EQ(List("texts"), (std::vector<std::string>{
                               "[ExecutionFrame]",
                               "[ActionIndex]",
                               "[ExecutionFrameStack]",
                               "[AIContext]",
                               "[LuaAIContext]",
                               "[EntityStateStorage]",
                               "[EntityState ",
                               "class veldrin::lua::ai::ExecutionFrame",
                               "class veldrin::lua::ai::ActionIndex",
                               "true",
                               "true",
                           }));
}

// Sets the flag from Lua and clears it natively; both must act on the same frame.
TEST_F(LuaAiTest, PreemptionCanBeDisabledFromLua) {
  // The message counted below is logged only if the category lets it through, hence the raised
  // level before the call.
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 5);
  luabind::globals(L)["frame"] = luabind::object(L, frame_);
  ASSERT_EQ(Run("frame:set_disable_preemption(true) frame = nil"), "");
  EXPECT_TRUE(frame_->IsPreemptionDisabled());
  // Counted before the native call that follows, so the single message belongs to the Lua call.
  EXPECT_EQ(MessagesWith("disable preemption set to ").size(), 1u);
  frame_->SetDisablePreemption(L, false);
  EXPECT_FALSE(frame_->IsPreemptionDisabled());
}

// Checks the level override on the three categories it covers and on one it must leave alone, then
// the per-entity override.
TEST_F(LuaAiTest, LogOverridesSetAllThreeCategories) {
  // Four different starting levels make a change visible in each category: 1, 2 and 3 must all
  // become 9, while the 4 of lua_action stays.
  testing::ScopedLevel unit(log::categories.ai.execution_unit.level, 1);
  testing::ScopedLevel frame(log::categories.ai.execution_frame.level, 2);
  testing::ScopedLevel compound(log::categories.ai.compound_action.level, 3);
  testing::ScopedLevel other(log::categories.ai.lua_action.level, 4);
  ASSERT_EQ(Run("_veldrin.ai.set_log_level_override(9)"), "");
  EXPECT_EQ(log::categories.ai.execution_unit.level, 9u);
  EXPECT_EQ(log::categories.ai.execution_frame.level, 9u);
  EXPECT_EQ(log::categories.ai.compound_action.level, 9u);
  EXPECT_EQ(log::categories.ai.lua_action.level, 4u);

  // The walker's id goes first and 0 second, so the second pass also shows that a set override can
  // be replaced by 0 in all three slots.
  for (int id : {int(walker_->GetObjectId()), 0}) {
    ASSERT_EQ(Run("_veldrin.ai.set_entity_log_level_override(" + std::to_string(id) + ")"), "");
    for (LogSlot slot : {LogSlot::kUnit, LogSlot::kFrame, LogSlot::kCompound}) {
      EXPECT_EQ(GetEntityLogOverride(slot), id);
    }
  }
  // An overridden entity's statements count as level 0.
  ASSERT_EQ(Run("_veldrin.ai.set_log_level_override(0)"), "");
  // With the categories at level 0, only the walker's override can bring the frame's creation
  // message into the log.
  ASSERT_EQ(Run("_veldrin.ai.set_entity_log_level_override(" +
                std::to_string(walker_->GetObjectId()) + ")"),
            "");
  // Earlier frames may have logged the same text, so the test measures the increase, not the
  // total.
  const size_t before = MessagesWith("creating execution frame").size();
  MakeFrame("test:overridden");
  EXPECT_EQ(MessagesWith("creating execution frame").size(), before + 1);
}

// The cases share one activity set and depend on their order: a refused table must leave the set
// of the case before it in force. After "{key = 'test:walk'}" is accepted, the two refused cases
// still find walk events on.
TEST_F(LuaAiTest, EventableActivitiesAreReplacedOnlyByTablesOfStrings) {
  ASSERT_EQ(Run(R"(
    veldrin.events.listen('brindlemoor:ai:activity:run', function(sender, data)
      table.insert(heard, data.activity_name)
    end))"),
            "");
  struct Case {
    // Lua source of the argument. Values count whatever their key, and a repeated name is
    // accepted: "{'test:carry', 'test:carry'}" replaces the set and turns walk events off.
    const char* table;
    bool refused;
    bool walkEvents;  // whether "test:walk" raises events afterwards
  };
  const Case cases[] = {
      {"{key = 'test:walk'}", false, true}, {"{'test:walk', 7}", true, true},
      {"'test:carry'", true, true},         {"{'test:carry', 'test:carry'}", false, false},
      {"{'test:walk'}", false, true},       {"{}", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // `heard` is emptied in the same chunk ahead of the setter, so it starts empty even when the
    // setter raises an error.
    const std::string error =
        Run(std::string("heard = {} _veldrin.ai.set_eventable_activities(") + c.table + ")");
    EXPECT_EQ(error, c.refused ? "set_eventable_activities expects a table of activity names" : "");
    // Runs the frame and stops it again, which leaves it ready for the next case. One run may be
    // heard at most once.
    ASSERT_EQ(Protected([&](lua_State* S) {
                frame_->EnterRunning(S);
                frame_->SetState(S, STOPPED);
              }),
              "");
    EXPECT_EQ(List("heard"),
              c.walkEvents ? std::vector<std::string>{"test:walk"} : std::vector<std::string>{});
  }
}

// Calls the context a unit hands to its action from Lua, including the short forms and the members
// that have nothing to give.
TEST_F(LuaAiTest, ContextFormsOfAUnit) {
  ASSERT_EQ(Run(R"(
    function action_for(name)
      return function(entity, debug_name, ai)
        unit_context = ai
        return {name = name, does = 'test:walk', args = {}, priority = 1}
      end
    end
  )"),
            "");
  // Creating the unit runs the action function, which leaves its context in the global
  // `unit_context`.
  const auto unit = AddUnit("walk");
  // For a unit's context CURRENT reads as nil and assigning to it is an error, which the pcall
  // catches. The global is cleared at the end so that it no longer holds the context.
  ASSERT_EQ(Run(R"(
    ai_calls = {}
    unit_context:set_status_text_key('i18n:plain')
    unit_context:set_status_text_key('i18n:data', {n = 1})
    unit_context:set_cost(3.5)
    unit_context:set_debug_progress('half way')
    assert(unit_context:get_parent_node() ~= nil)
    assert(unit_context.CURRENT == nil)
    assert(not pcall(function() unit_context.CURRENT = _veldrin.ai.EntityState(walker) end))
    assert(unit_context:get_debug_info_datastore() == nil)
    unit_context = nil
  )"),
            "");
  // Leaving out the data still delivers a table, so the receiver gets the same form from both
  // calls.
  EXPECT_EQ(List("ai_calls"), (std::vector<std::string>{"set_status_text_key i18n:plain table",
                                                        "set_status_text_key i18n:data table"}));
  EXPECT_EQ(unit->GetCost(), 3.5);
}

// luabind hands nil to a C string as a null pointer: every member that
// takes text must see a string, or the call is a Lua error before it runs.
TEST_F(LuaAiTest, EveryMemberThatTakesTextRefusesNil) {
  // The Lua context wraps an empty table on purpose: a missing method is silently skipped, so a
  // nil that got past the overload check would yield "" and not the expected error.
  ASSERT_EQ(Run(R"(
    function action_for(name)
      return function(entity, debug_name, ai)
        unit_context = ai
        return {name = name, does = 'test:walk', args = {}, priority = 1}
      end
    end
    lua_context = _veldrin.ai.LuaAIContext({})
    state = _veldrin.ai.EntityState(walker)
    compound = _veldrin.ai.CompoundAction(walker, 'fetch',
      function() return {does = 'test:walk', priority = 1} end, {}, {}, 'the parent', false)
  )"),
            "");
  ASSERT_NE(AddUnit("walk"), nullptr);
  luabind::globals(L)["frame"] = luabind::object(L, frame_);
  const char* const calls[] = {
      "ai:clear_think_output(nil)",
      "ai:spawn(nil, 'text', {})",
      "ai:spawn('test:walk', nil, {})",
      "ai:execute(nil)",
      "ai:execute(nil, {})",
      "ai:suspend(nil)",
      "ai:resume(nil)",
      "ai:abort(nil)",
      "ai:halt(nil)",
      "ai:set_debug_progress(nil)",
      "ai:set_status_text_key(nil)",
      "ai:set_status_text_key(nil, {})",
  };
  for (const char* context : {"unit_context", "lua_context"}) {
    for (const char* call : calls) {
      // The chunk puts the context in a local `ai` and goes straight on with the call, for example
      // "local ai = lua_context ai:halt(nil)"; Lua needs no separator between the two statements.
      const std::string code = std::string("local ai = ") + context + " " + call;
      SCOPED_TRACE(code);
      // Only the start is compared, as luabind follows it with details of the call.
      EXPECT_EQ(Run(code).rfind("No matching overload found", 0), 0u);
    }
  }
  // The first argument is a valid EntityState in each call, so nil for the text is what makes them
  // fail.
  for (const char* call :
       {"frame:_change_entity_state(state, nil)", "compound:change_entity_state(state, nil)",
        "compound:_change_entity_state(state, nil)"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Run(call).rfind("No matching overload found", 0), 0u);
  }
  // The refused calls must not have moved the frame out of its initial state.
  EXPECT_EQ(frame_->GetStateName(), "stopped");
  // Drops Lua's references to the native objects and collects them while the fixture's own objects
  // still exist.
  EXPECT_EQ(Run("unit_context = nil lua_context = nil compound = nil state = nil frame = nil "
                "collectgarbage()"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::ai
