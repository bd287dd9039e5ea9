/*
 * Tests the Lua library brindlemoor.ai by running Lua snippets in the loaded mods. Expect runs
 * statements that set up globals, Eval gives an expression's value as text to compare, and
 * MessagesWith finds the log lines a refusal leaves. Globals set by one Expect are used by the
 * later calls of the same test.
 */
#include <string>

#include "game/tests/game_mods_fixture.h"

namespace veldrin::game::testing {
namespace {

class AiLibraryTest : public GameModsTest {
 protected:
  void SetUp() override {
    GameModsTest::SetUp();
    // The log setting goes in with the load, as tests below look for the library's messages in the
    // log.
    LoadModules({"logging.mods.brindlemoor.ai=3"});
    Expect("ai = brindlemoor.ai");
  }
};

TEST_F(AiLibraryTest, FormatArgsWritesOneStableLine) {
  // shared will appear twice side by side, which is no cycle; cyclic contains itself.
  Expect("shared = { 1 }; cyclic = { name = 'c' }; cyclic.self = cyclic");
  // Keys come out sorted, not in the order written, which makes the line stable: b, a, t is
  // printed as a, b, t.
  EXPECT_EQ(Eval("ai.format_args({ b = 2, a = 'x', t = { 1, 2 } })"),
            "{a=\"x\", b=2, t={1=1, 2=2}}");
  EXPECT_EQ(Eval("ai:format_args({ p = shared, q = shared })"), "{p={1=1}, q={1=1}}")
      << "the module table first, as the engine calls it";
  // The inner reference is cut to {...}, where following it would not end. The shared table above
  // is written out both times.
  EXPECT_EQ(Eval("ai.format_args(cyclic)"), "{name=\"c\", self={...}}");
  EXPECT_EQ(Eval("ai.format_args(nil)"), "nil");
}

// One row of the table below: args is Lua source, pasted into an assignment.
struct ArgumentCase {
  const char* name;
  const char* args;
  bool accepted;
  const char* logged;  // part of the refusal line, "" when accepted
};

const ArgumentCase kArgumentCases[] = {
    {"all present", "{ target = 'a', count = 2 }", true, ""},
    {"optional left out", "{ target = 'a' }", true, ""},
    {"required missing", "{ count = 2 }", false, "missing argument \"target\""},
    {"wrong type", "{ target = 3 }", false, "argument \"target\" is a number, not string"},
    {"optional of the wrong type", "{ target = 'a', count = 'many' }", false,
     "argument \"count\" is a string, not number"},
    {"unexpected", "{ target = 'a', extra = true }", false, "unexpected argument \"extra\""},
    {"not a table", "5", false, "the arguments are a number, not a table"},
    {"nil for required ones", "nil", false, "missing argument \"target\""},
};

TEST_F(AiLibraryTest, ProcessActionArgumentsChecksTheTemplate) {
  // A bare type name makes target required. The table forms may be left out, with or without a
  // default: no row passes any, and the first two are still accepted.
  Expect(
      "template = { target = 'string', count = { type = 'number', default = 1 }, any = { type = "
      "'any' } }");
  for (const ArgumentCase& c : kArgumentCases) {
    SCOPED_TRACE(c.name);
    // Gives args a new table for each row, so a default filled in for one row cannot reach the
    // next.
    Expect(std::string("args = ") + c.args);
    EXPECT_EQ(Eval("ai.process_action_arguments('walk', 'start_thinking', args, template)"),
              c.accepted ? "true" : "false");
    if (!c.accepted) {
      EXPECT_FALSE(MessagesWith(std::string("walk (start_thinking): ") + c.logged).empty());
    }
  }
  // Defaults are filled in.
  Expect("args = { target = 'a' }; ai:process_action_arguments('walk', 'start', args, template)");
  // The default is written into the caller's own table, which is why the global shows it.
  EXPECT_EQ(Eval("args.count"), "1");
  // Missing arguments are fine when the template asks for nothing.
  EXPECT_EQ(Eval("ai.process_action_arguments('idle', 'start', nil, {})"), "true");
}

TEST_F(AiLibraryTest, ProcessActionArgumentsMatchesEngineClasses) {
  // A stand-in for a bound class: the class table and its values answer
  // the same get_type_id.
  Expect(R"(
    local function class(id)
      local cls = { get_type_id = function() return id end, get_type_name = function() return 'C' .. id end }
      local mt = { __index = { get_type_id = function() return id end } }
      cls.new = function() return setmetatable({}, mt) end
      return cls, mt
    end
    A = class(1); B = class(2)
    template = { where = A }
  )");
  // Lua tables are not userdata, so a value is made one through newproxy.
  Expect(R"(
    function value_of(cls)
      local proxy = newproxy(true)
      getmetatable(proxy).__index = { get_type_id = function() return cls.get_type_id() end }
      return proxy
    end
  )");
  // Value and class match by get_type_id: value_of(A) answers 1, as A does, while value_of(B)
  // answers 2.
  EXPECT_EQ(Eval("ai.process_action_arguments('x', 'c', { where = value_of(A) }, template)"),
            "true");
  EXPECT_EQ(Eval("ai.process_action_arguments('x', 'c', { where = value_of(B) }, template)"),
            "false");
  // The expected type in the message is the class's get_type_name, here C1.
  EXPECT_FALSE(MessagesWith("argument \"where\" is a userdata, not C1").empty());
}

TEST_F(AiLibraryTest, ReplacePlaceholdersFillsACopy) {
  // Outputs are counted back from the newest: with three of them, BACK(1) is outputs[3] and
  // BACK(3) is outputs[1], the table whose location is 'far'.
  Expect(R"(
    compound = {
      outputs = { { location = 'far' }, 'middle', 'newest' },
      _get_previous_think_output = function(self, back)
        local n = #self.outputs
        if back < 1 or back > n then error('rewind_offset ' .. back .. ' invalid', 0) end
        return self.outputs[n - back + 1]
      end,
      _get_args = function() return { target = 't1' } end,
      _get_entity = function() return 'the entity' end,
      _get_current_entity_state = function() return { location = 'here' } end,
    }
    template = { a = 'ai.PREV', b = 'ai.BACK(3).location', c = { 'ai.ARGS.target', 'plain' },
                 d = 'ai.ENTITY', e = 'ai.CURRENT.location', f = 5 }
    result = ai.replace_placeholders(compound, template)
  )");
  // A name after the placeholder reads a field of its value, nested tables are filled too, and
  // plain values such as 5 pass through.
  EXPECT_EQ(
      Eval("ai.format_args(result)"),
      "{a=\"newest\", b=\"far\", c={1=\"t1\", 2=\"plain\"}, d=\"the entity\", e=\"here\", f=5}");
  EXPECT_EQ(Eval("template.a .. ' ' .. template.c[1]"), "ai.PREV ai.ARGS.target")
      << "the template is reused by every think";
  EXPECT_EQ(Eval("ai:replace_placeholders(compound, 'ai.BACK(2)')"), "middle");
  // Four steps back from three outputs is refused by the compound itself. Its error uses level 0,
  // so the text has no file and line in front.
  EXPECT_EQ(Eval("select(2, pcall(ai.replace_placeholders, compound, 'ai.BACK(4)'))"),
            "rewind_offset 4 invalid");
  EXPECT_EQ(Eval("select(2, pcall(ai.replace_placeholders, compound, 'ai.NOTHING'))"),
            "unknown placeholder \"ai.NOTHING\"");
}

TEST_F(AiLibraryTest, GraphNodesAreHeldWeakly) {
  // The global node keeps the first table alive; the second is referred to by graph_nodes alone.
  Expect(R"(
    node = {}
    ai:add_ai_graph_node(node)
    ai.add_ai_graph_node({})
  )");
  // A full collection has to run before the count, or the unreferenced node could still be there.
  Expect("collectgarbage('collect')");
  EXPECT_EQ(Eval("ai.graph_nodes[node]"), "true");
  EXPECT_EQ(Eval("(function() local n = 0 for _ in pairs(ai.graph_nodes) do n = n + 1 end return n "
                 "end)()"),
            "1");
}

TEST_F(AiLibraryTest, ConstantsAndPhysicsTheEngineReads) {
  EXPECT_EQ(Eval("brindlemoor.constants.ai.SLOW_START_ACTIVITIES[1]"), "brindlemoor:wander");
  EXPECT_EQ(Eval("brindlemoor.physics:blink_enabled()"), "false");
  // Loads the modules again with the setting on; blinking was off without it.
  LoadModules({"mods.brindlemoor.enable_blink=true"});
  EXPECT_EQ(Eval("brindlemoor.physics:blink_enabled()"), "true");
}

}  // namespace
}  // namespace veldrin::game::testing
