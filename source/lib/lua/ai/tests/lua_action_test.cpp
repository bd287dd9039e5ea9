// Actions written in Lua: the required fields, the typed properties with
// their defaults, and the calls into the table.
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/create_action.h"
#include "lib/lua/ai/lua_action.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/tests/ai_fixture.h"

namespace veldrin::lua::ai {
namespace {

// Wraps Lua tables, written as source text, in LuaAction objects and checks what the typed reads,
// hook calls and destruction do with them. Build stores the table in the global action_table and
// constructs the action from that same table, so a script run later can change fields under a live
// action. A further Build rebinds the global, and later scripts then reach the newest table.
// Script errors come back as text from Run and Protected, with an empty string for success, while
// refused properties and repeated raises are looked up in the log.
class LuaActionTest : public testing::AiTest {
 protected:
  // The action built from the Lua expression `table`.
  std::shared_ptr<LuaAction> Build(const std::string& table) {
    EXPECT_EQ(Run("action_table = " + table), "");
    std::shared_ptr<LuaAction> action;
    // The constructor raises when a required field is absent, so it runs inside Protected. The
    // expectation does not stop the test: after a failure the pointer returned is still null,
    // which is why callers assert it before use.
    EXPECT_EQ(Protected([&](lua_State* S) {
                action = std::make_shared<LuaAction>(S, Global("action_table"));
              }),
              "");
    return action;
  }
};

// Just the four fields the constructor demands. The priority is 3 because the default is 1, so a
// read that fell back to the default would show.
const char* const kMinimal = "{name = 'walk', does = 'test:walk', args = {}, priority = 3}";

TEST_F(LuaActionTest, AMinimalTableTakesEveryDefault) {
  const std::shared_ptr<LuaAction> action = Build(kMinimal);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->priority(L), 3);
  EXPECT_EQ(action->weight(L), 1.0);
  EXPECT_EQ(action->cost(L), 0.0);
  // An absent fixed_cost reads as -1.0 and not as the 0.0 that cost gives, so it can be told from
  // a fixed cost of zero.
  EXPECT_EQ(action->fixed_cost(L), -1.0);
  EXPECT_EQ(action->scheduler_priority(L), 0.0f);
  EXPECT_EQ(action->type(L), "");
  EXPECT_EQ(action->name(L), "walk");
  EXPECT_EQ(action->does(L), "test:walk");
  EXPECT_FALSE(action->status_text_key(L).has_value());
  EXPECT_FALSE(action->unprotected_args(L));
  EXPECT_EQ(luabind::type(action->think_output(L)), LUA_TNIL);
  EXPECT_EQ(luabind::type(action->args(L)), LUA_TTABLE);
  // With no get_debug_info in the table the call yields an invalid object instead of raising.
  EXPECT_FALSE(action->get_debug_info(L, 1).is_valid());
}

TEST_F(LuaActionTest, EachRequiredFieldIsCheckedInOrder) {
  struct Case {
    const char* table;
    const char* error;
  };
  // The suffix tells which check fired: 31 for name, 32 for does, 33 for args and 34 for priority.
  // The last row fails on all four fields yet reports 31, because name is checked first. Moving
  // those checks in lua_action changes the expected texts here.
  const Case cases[] = {
      {"{does = 'd', args = {}, priority = 1}", "CHECK failed: lib/lua/ai/lua_action:31"},
      {"{name = 'n', args = {}, priority = 1}", "CHECK failed: lib/lua/ai/lua_action:32"},
      {"{name = 'n', does = 'd', priority = 1}", "CHECK failed: lib/lua/ai/lua_action:33"},
      {"{name = 'n', does = 'd', args = {}}", "CHECK failed: lib/lua/ai/lua_action:34"},
      // false is no more present than nil.
      {"{name = 'n', does = 'd', args = {}, priority = false}",
       "CHECK failed: lib/lua/ai/lua_action:34"},
      {"{name = false, priority = false}", "CHECK failed: lib/lua/ai/lua_action:31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_EQ(Run(std::string("action_table = ") + c.table), "");
    EXPECT_EQ(Protected([&](lua_State* S) { LuaAction action(S, Global("action_table")); }),
              c.error);
    EXPECT_FALSE(MessagesWith(c.error).empty());
  }
}

TEST_F(LuaActionTest, APropertyOfTheWrongTypeGivesItsDefaultAndSaysWhy) {
  // Set before the first property is read, so that the counts at the end of the test see the
  // refusals.
  testing::ScopedLevel level(log::categories.ai.lua_action.level, 8);
  // Each value is neither nil nor false, so the constructor's presence checks pass even for does =
  // {}. The strings '12' and '1' and the number 4 would convert under Lua's own coercions, and the
  // test requires that they are refused instead.
  const std::shared_ptr<LuaAction> action = Build(R"({
    name = 5, does = {}, args = {}, priority = 1e20, cost = '12', weight = true,
    fixed_cost = '1', scheduler_priority = {}, type = 7, status_text_key = 4,
    unprotected_args = 1})");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->name(L), "* unknown *");
  EXPECT_EQ(action->does(L), "* unknown *");
  // 1e20 has the right Lua type but does not fit an integer, so it falls back to 1 like a value of
  // the wrong type.
  EXPECT_EQ(action->priority(L), 1);
  EXPECT_EQ(action->cost(L), 0.0);
  EXPECT_EQ(action->weight(L), 1.0);
  EXPECT_EQ(action->fixed_cost(L), -1.0);
  EXPECT_EQ(action->scheduler_priority(L), 0.0f);
  EXPECT_EQ(action->type(L), "");
  EXPECT_FALSE(action->status_text_key(L).has_value());
  EXPECT_FALSE(action->unprotected_args(L));
  for (const char* field : {"name", "does", "priority", "cost", "weight", "fixed_cost",
                            "scheduler_priority", "type", "status_text_key", "unprotected_args"}) {
    SCOPED_TRACE(field);
    // Every property was read once above, so exactly one message per field is expected. Another
    // read added to this test could upset the count.
    EXPECT_EQ(MessagesWith(std::string("error fetching property \"") + field +
                           "\".  returning default (error:")
                  .size(),
              1u);
  }
}

// Read well, refused or missing, a property leaves the Lua stack as it
// found it; a refusal names the type it wanted and the one it got.
TEST_F(LuaActionTest, PropertyReadsLeaveTheStackAsTheyFoundIt) {
  testing::ScopedLevel level(log::categories.ai.lua_action.level, 8);
  // One table of good values, one of refused ones and one that lacks the optional fields, to cover
  // the three ways a read can end. The doubled backslash leaves the escape to Lua, which puts a
  // zero byte inside the name.
  const char* const tables[] = {
      "{name = 'wa\\0lk', does = 'test:walk', args = {}, priority = 3, cost = 2, weight = 4,"
      " fixed_cost = 5, scheduler_priority = 6, type = 'filter', status_text_key = 'k',"
      " unprotected_args = true}",
      "{name = 5, does = {}, args = {}, priority = 'x', cost = '12', weight = true,"
      " fixed_cost = '1', scheduler_priority = {}, type = 7, status_text_key = 4,"
      " unprotected_args = 1}",
      kMinimal,
  };
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    const std::shared_ptr<LuaAction> action = Build(table);
    ASSERT_TRUE(action);
    // A marker under the reads. The height alone would miss a read that popped a value too many
    // and pushed another in its place; the 42 checked afterwards would be gone.
    lua_pushinteger(L, 42);
    const int top = lua_gettop(L);
    const auto reads = [&] {
      action->name(L);
      action->does(L);
      action->priority(L);
      action->cost(L);
      action->weight(L);
      action->fixed_cost(L);
      action->scheduler_priority(L);
      action->type(L);
      action->status_text_key(L);
      action->unprotected_args(L);
      action->has_function(L, "run");
      action->args(L);
      action->think_output(L);
      // A new action's checks read fields too.
      LuaAction(L, Global("action_table"));
    };
    reads();
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_pop(L, 1);
  }
  // Only well-typed values are read from this second action, so it adds nothing to the refusals
  // counted below.
  const std::shared_ptr<LuaAction> good = Build(tables[0]);
  // The explicit length of 5 keeps the zero byte and what follows it; taken as a plain C string
  // the literal would end after "wa".
  EXPECT_EQ(good->name(L), std::string("wa\0lk", 5));
  EXPECT_EQ(good->type(L), "filter");
  EXPECT_EQ(good->fixed_cost(L), 5.0);
  EXPECT_EQ(good->scheduler_priority(L), 6.0f);
  EXPECT_TRUE(good->unprotected_args(L));
  const std::pair<const char*, const char*> refusals[] = {
      {"name", "expected string, got number"},
      {"does", "expected string, got table"},
      {"priority", "expected number, got string"},
      {"weight", "expected number, got boolean"},
      {"scheduler_priority", "expected number, got table"},
      {"status_text_key", "expected string, got number"},
      {"unprotected_args", "expected boolean, got number"},
  };
  for (const auto& [field, why] : refusals) {
    SCOPED_TRACE(field);
    // The reason is part of the text searched for, so a message about the same field with another
    // reason, such as one from a different table, is not counted.
    EXPECT_EQ(MessagesWith(std::string("error fetching property \"") + field +
                           "\".  returning default (error:" + why + ")")
                  .size(),
              1u);
  }
}

TEST_F(LuaActionTest, PropertiesAreReadAgainEachTime) {
  const std::shared_ptr<LuaAction> action = Build(kMinimal);
  // The fields change after the action was built, so values copied at construction would fail the
  // checks that follow.
  ASSERT_EQ(Run("action_table.priority = 7.9 action_table.status_text_key = 'i18n:walking' "
                "action_table.cost = 2.5 action_table.unprotected_args = true"),
            "");
  // The fraction is cut off, not rounded: 7.9 gives 7, while cost below keeps its 2.5.
  EXPECT_EQ(action->priority(L), 7);
  EXPECT_EQ(action->status_text_key(L).value_or(""), "i18n:walking");
  EXPECT_EQ(action->cost(L), 2.5);
  EXPECT_TRUE(action->unprotected_args(L));
  EXPECT_TRUE(action->has_function(L, "nothing") == false);
  ASSERT_EQ(Run("function action_table.run() end"), "");
  EXPECT_TRUE(action->has_function(L, "run"));
}

// The key read is the caller's own: the script may change the field and
// the collector free the old text while the caller still uses it.
TEST_F(LuaActionTest, AStatusTextKeyReadOutlivesTheFieldItCameFrom) {
  const std::shared_ptr<LuaAction> action = Build(kMinimal);
  ASSERT_EQ(Run("action_table.status_text_key = 'i18n:walking'"), "");
  const auto key = action->status_text_key(L);
  ASSERT_TRUE(key);
  // Texts of the same length take up what the old one leaves.
  ASSERT_EQ(Run("action_table.status_text_key = 'i18n:talking' collectgarbage() kept = {} "
                "for i = 1, 64 do kept[i] = string.format('zzzzzzz%05d', i) end"),
            "");
  // The replacement text and the 64 fillers have 12 characters, as "i18n:walking" does. They are
  // made after a full collection, so a key still pointing into Lua's memory would probably read as
  // one of them.
  EXPECT_EQ(*key, "i18n:walking");
}

// The priority is asked of the table on every read, __index included, and
// a destroyed action answers the default without asking.
TEST_F(LuaActionTest, ThePriorityIsAskedOfTheTableOnEveryRead) {
  // Lua consults __index only when the raw field is nil. The table has no priority of its own, so
  // the constructor's check goes through the function too and already advances the counter.
  const std::shared_ptr<LuaAction> action = Build(R"(setmetatable(
    {name = 'walk', does = 'test:walk', args = {}},
    {__index = function(t, k)
      if k == 'priority' then asked = (asked or 0) + 1 return asked end
    end}))");
  ASSERT_TRUE(action);
  // Starting again from 10 makes the expected 11 and 12 independent of how often construction
  // asked.
  ASSERT_EQ(Run("asked = 10"), "");
  EXPECT_EQ(action->priority(L), 11);
  EXPECT_EQ(action->priority(L), 12);
  // A raw priority hides __index, so this read leaves the counter at 12. Once the field is nil
  // again the next read gives 13.
  ASSERT_EQ(Run("rawset(action_table, 'priority', 4)"), "");
  EXPECT_EQ(action->priority(L), 4);
  ASSERT_EQ(Run("action_table.priority = nil"), "");
  EXPECT_EQ(action->priority(L), 13);
  action->destroy(L);
  EXPECT_EQ(action->priority(L), 1);
  // Still 13: the read after destroy did not reach the script.
  EXPECT_EQ(Run("assert(asked == 13)"), "");
}

// The reads and calls of every think ask the table for their field by its
// own name, each on its own read.
TEST_F(LuaActionTest, EachReadOfAThinkAsksForItsOwnField) {
  // asked is not yet a table while Build runs, so indexing it would raise. The constructor gets by
  // because its four required fields are in the table itself. The function returns nothing, so a
  // missing field still reads as nil after its name is noted.
  const std::shared_ptr<LuaAction> action = Build(R"(setmetatable(
    {name = 'walk', does = 'test:walk', args = {}, priority = 1},
    {__index = function(t, k) asked[#asked + 1] = k end}))");
  ASSERT_TRUE(action);
  using Read = void (*)(lua_State*, LuaAction&);
  struct Case {
    const char* field;
    Read read;
  };
  // None of these fields exists in the table, so each call must go through __index. A missing hook
  // has to be harmless, which is why the null pointer, empty entity and empty args can be passed.
  const Case cases[] = {
      {"cost", [](lua_State* S, LuaAction& a) { a.cost(S); }},
      {"weight", [](lua_State* S, LuaAction& a) { a.weight(S); }},
      {"unprotected_args", [](lua_State* S, LuaAction& a) { a.unprotected_args(S); }},
      {"think_output",
       [](lua_State* S, LuaAction& a) {
         // The push variant leaves its value on the Lua stack, and the caller has to pop it.
         a.push_think_output(S);
         lua_pop(S, 1);
       }},
      {"should_start_thinking",
       [](lua_State* S, LuaAction& a) { a.should_start_thinking(S, nullptr, {}, {}); }},
      {"start_thinking", [](lua_State* S, LuaAction& a) { a.start_thinking(S, nullptr, {}, {}); }},
      {"stop_thinking", [](lua_State* S, LuaAction& a) { a.stop_thinking(S, nullptr, {}, {}); }},
      {"start", [](lua_State* S, LuaAction& a) { a.start(S, nullptr, {}, {}); }},
      {"run", [](lua_State* S, LuaAction& a) { a.run(S, nullptr, {}, {}); }},
      {"stop", [](lua_State* S, LuaAction& a) { a.stop(S, nullptr, {}, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_EQ(Run("asked = {}"), "");
    EXPECT_EQ(Protected([&](lua_State* S) {
                // Read twice on purpose: a lookup remembered from the first read would leave one
                // name in asked instead of two.
                c.read(S, *action);
                c.read(S, *action);
              }),
              "");
    // The second argument of assert becomes the error text, so a failure shows the names that were
    // really asked for.
    EXPECT_EQ(Run(std::string("assert(#asked == 2 and asked[1] == '") + c.field +
                  "' and asked[2] == '" + c.field + "', table.concat(asked, ' '))"),
              "");
  }
  // Fields of the table itself are read without asking.
  ASSERT_EQ(Run("asked = {}"), "");
  EXPECT_EQ(action->priority(L), 1);
  lua_State* const S = L;
  action->push_args(S);
  EXPECT_EQ(lua_type(S, -1), LUA_TTABLE);
  lua_pop(S, 1);
  EXPECT_EQ(Run("assert(#asked == 0)"), "");
}

// The action's does is entered as a key set to true whether or not the table has its own
// append_active_activities. With one, both entries must be there, and the value 'n' shows that the
// hook received the action's table as self.
TEST_F(LuaActionTest, ActivitiesAlwaysIncludeTheOwnOne) {
  const std::shared_ptr<LuaAction> plain = Build(kMinimal);
  ASSERT_EQ(Run("activities = {}"), "");
  plain->append_active_activities(L, Global("activities"));
  EXPECT_EQ(Run("assert(activities['test:walk'] == true)"), "");

  const std::shared_ptr<LuaAction> own = Build(R"({name = 'n', does = 'test:carry', args = {},
    priority = 1, append_active_activities = function(self, t) t['test:lift'] = self.name end})");
  ASSERT_EQ(Run("activities = {}"), "");
  own->append_active_activities(L, Global("activities"));
  EXPECT_EQ(Run("assert(activities['test:carry'] == true and activities['test:lift'] == 'n')"), "");
}

// The result tells whether a destroy function was called, not whether the table was let go.
// Without one the answer is false, yet name falls back to its placeholder. With one the first call
// gives true and the second false, since no table is left to ask, and the counter stays at 1.
TEST_F(LuaActionTest, DestroyDropsTheTableWhetherOrNotItHasADestroy) {
  const std::shared_ptr<LuaAction> plain = Build(kMinimal);
  EXPECT_FALSE(plain->destroy(L));
  EXPECT_EQ(plain->name(L), "* unknown *");
  EXPECT_FALSE(plain->has_function(L, "run"));

  const std::shared_ptr<LuaAction> own = Build(R"({name = 'n', does = 'd', args = {},
    priority = 1, destroy = function(self) destroyed = (destroyed or 0) + 1 end})");
  EXPECT_TRUE(own->destroy(L));
  EXPECT_FALSE(own->destroy(L));
  EXPECT_EQ(Run("assert(destroyed == 1)"), "");
}

TEST_F(LuaActionTest, ProtectedCallsTurnScriptErrorsIntoExceptions) {
  const std::shared_ptr<LuaAction> action = Build(R"({name = 'n', does = 'd', args = {},
    priority = 1,
    get_debug_info = function(self, depth) return {depth = depth} end,
    change_entity_state = function() error('state refused') end,
    dump_stats = function() error('no stats') end})");
  // Taken before one call that returns and two that raise. The last check wants the same height,
  // so a throwing call must also clean up what it pushed.
  const int top = lua_gettop(L);
  const luabind::object info = action->get_debug_info(L, 4);
  EXPECT_EQ(luabind::object_cast<int>(info["depth"]), 4);
  try {
    action->change_entity_state(L, nullptr, "moved");
    ADD_FAILURE() << "no exception";
  } catch (const LuaCallError& error) {
    // Lua's error puts the script position in front of a string message, so the text is searched
    // for and not compared whole.
    EXPECT_NE(std::string(error.what()).find("state refused"), std::string::npos);
  }
  EXPECT_THROW(action->dump_stats(L), LuaCallError);
  EXPECT_EQ(lua_gettop(L), top);
}

// Raises are counted in a row per hook call that fails: nine stay quiet, the tenth is reported,
// and a call that returns in between clears the count.
TEST_F(LuaActionTest, AHookThatKeepsRaisingIsReportedOnceAfterTenInARow) {
  testing::ScopedLevel level(log::categories.ai.lua_action.level, 1);
  const std::shared_ptr<om::Entity> walker = Make("walker");
  // The script's refuse flag turns start_thinking from raising to returning without rebuilding the
  // action, so the count kept for it carries on between the steps.
  const std::shared_ptr<LuaAction> action = Build(R"({name = 'stubborn', does = 'd', args = {},
    priority = 1,
    start_thinking = function() if refuse then error('no path') end end,
    run = function() error(abort_marker) end})");
  const std::weak_ptr<om::Entity> entity = walker;
  const luabind::object args = action->args(L);
  const auto raisesOf = [&](const char* hook, int times) {
    for (int i = 0; i < times; ++i) {
      // Each raise must still reach the caller as an error; the counting does not swallow it.
      EXPECT_NE(Protected([&](lua_State* S) {
                  if (std::string(hook) == "run") {
                    action->run(S, nullptr, entity, args);
                  } else {
                    action->start_thinking(S, nullptr, entity, args);
                  }
                }),
                "");
    }
  };
  // Reads the log afresh on each call, so the same helper serves both the checks for silence and
  // the final count.
  const auto reports = [&] {
    std::vector<veldrin::testing::LogFile::Entry> found;
    for (const veldrin::testing::LogFile::Entry& entry : log_->Entries()) {
      if (entry.message.find("times in a row") != std::string::npos) found.push_back(entry);
    }
    return found;
  };
  ASSERT_EQ(Run("refuse = true abort_marker = ':aborted_frame:veldrin_policy_rethrow'"), "");
  raisesOf("start_thinking", 9);
  EXPECT_TRUE(reports().empty());
  // A call that returns starts the count again.
  ASSERT_EQ(Run("refuse = false"), "");
  EXPECT_TRUE(action->start_thinking(L, nullptr, entity, args));
  ASSERT_EQ(Run("refuse = true"), "");
  // Eighteen raises so far, but only nine since the call that returned, so there is still no
  // report.
  raisesOf("start_thinking", 9);
  EXPECT_TRUE(reports().empty());
  raisesOf("start_thinking", 1);
  // Thirty in a row by now, and the report from the tenth must remain the only one.
  raisesOf("start_thinking", 20);
  // The AI's own unwinds are no raise of the script's.
  raisesOf("run", 12);
  const auto found = reports();
  // The twelve raises from run are more than ten, so counting them would have added a second
  // entry. The assertion stops the test here because the entry is indexed next.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, 1u);
  // The entity is written through its own stream operator, so the check follows whatever form that
  // gives and spells out no name here.
  std::ostringstream named;
  named << walker;
  EXPECT_NE(found[0].message.find(named.str()), std::string::npos) << found[0].message;
  EXPECT_NE(found[0].message.find("\"stubborn\""), std::string::npos) << found[0].message;
  EXPECT_NE(found[0].message.find("start_thinking"), std::string::npos) << found[0].message;
}

TEST_F(LuaActionTest, CreateActionCallsTheConstructorOrItsCreateAction) {
  struct Case {
    const char* constructor;
    const char* name;
  };
  // The three shapes a constructor may take. A plain function gets entity, name and ai. A table's
  // create_action function gets the table first, so self.tag turns "debug u:1" into "ctor debug
  // u:1". In the last row create_action is a string, so the call goes to the table's __call.
  const Case cases[] = {
      {"function(entity, name, ai) return {name = name, does = 'd', args = {}, priority = 1} "
       "end",
       "debug u:1"},
      {"{create_action = function(self, entity, name, ai) return {name = self.tag .. name, "
       "does = 'd', args = {}, priority = 1} end, tag = 'ctor '}",
       "ctor debug u:1"},
      // A "create_action" that is no function: the table itself is called.
      {"setmetatable({create_action = 'x'}, {__call = function(self, entity, name) return "
       "{name = 'called ' .. name, does = 'd', args = {}, priority = 1} end})",
       "called debug u:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constructor);
    ASSERT_EQ(Run(std::string("ctor = ") + c.constructor), "");
    std::shared_ptr<Action> action;
    EXPECT_EQ(Protected([&](lua_State* S) {
                action = CreateAction(S, {}, "debug u:1", nullptr, Global("ctor"));
              }),
              "");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->name(L), c.name);
  }
  // A constructor that returns nil does not produce a null action. The result still goes through
  // the required-field checks and fails at the first, with the same text as a table without a
  // name.
  ASSERT_EQ(Run("ctor = function() return nil end"), "");
  EXPECT_EQ(Protected([&](lua_State* S) { CreateAction(S, {}, "x", nullptr, Global("ctor")); }),
            "CHECK failed: lib/lua/ai/lua_action:31");
}

}  // namespace
}  // namespace veldrin::lua::ai
