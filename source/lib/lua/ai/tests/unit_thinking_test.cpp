// A unit's thinking, its think outputs and the entities it watches; halts
// and unready reports up nested frames; stop_thinking; slow start.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/object_monitor.h"
#include "lib/lua/ai/tests/thinking_fixture.h"

namespace veldrin::lua::ai {
namespace {

using Lines = std::vector<std::string>;

// Gives the tests two entities that Lua code can name. Lua's globals hold only weak pointers, so a
// test makes an entity go away by resetting its element of rocks_, while Lua goes on using the
// same name for the gone one.
class UnitThinkingTest : public testing::ThinkingTest {
 protected:
  void SetUp() override {
    ThinkingTest::SetUp();
    rocks_ = {Make("rock"), Make("rock")};
    for (size_t i = 0; i < rocks_.size(); ++i) {
      // The Lua names count from 1 and the vector from 0, so rocks_[0] is rock1 and rocks_[1] is
      // rock2.
      luabind::globals(L)["rock" + std::to_string(i + 1)] =
          std::weak_ptr<::veldrin::om::Entity>(rocks_[i]);
    }
  }
  void TearDown() override {
    // The entities are let go before the base fixture is torn down, so this class keeps none alive
    // past that point.
    rocks_.clear();
    ThinkingTest::TearDown();
  }
  // Builds the exact text of a unit's refusal, so that tests compare whole messages.
  // UnitError("stop", THINKING, "a") gives: bad unit transition "stop" from "thinking" in action
  // a.
  std::string UnitError(const char* request, int32_t state, const char* action) {
    return std::string("bad unit transition \"") + request + "\" from \"" + GetAiStateName(state) +
           "\" in action " + action;
  }
  // Lets a test ignore whatever stands before the unit's message when the error comes back through
  // a Lua chunk. The size check has to come first: with a tail longer than the text the
  // subtraction would wrap around and compare would throw out_of_range.
  bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  // The owning references to the rocks. A test may reset an element or push further ones, so an
  // element can be null.
  std::vector<std::shared_ptr<::veldrin::om::Entity>> rocks_;
};

// The checks for missing input come before the look at the state: a dead unit ignores a
// well-formed call, yet still refuses one without arguments or without an entity state.
TEST_F(UnitThinkingTest, StartThinkingRefusesMissingInputInEveryState) {
  Add("a", "{name = 'a'}");
  const auto frame = Frame();
  const auto unit = Unit(frame, "a");
  const luabind::object args = Eval("{}");
  for (const int32_t state : {STOPPED, DEAD}) {
    // The first pass uses the unit as it was made; only the second one has to set a state.
    if (state == DEAD) {
      ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, DEAD); }), "");
    }
    // Both of Lua's false values count as missing arguments. The default-made luabind::object
    // further down is a third form, which holds no Lua value at all.
    for (const char* bad : {"nil", "false"}) {
      const luabind::object value = Eval(bad);
      EXPECT_EQ(Protected([&](lua_State* S) { unit->StartThinking(S, value, State()); }),
                "StartThinking called with no args");
    }
    EXPECT_EQ(Protected([&](lua_State* S) { unit->StartThinking(S, luabind::object(), State()); }),
              "StartThinking called with no args");
    // The arguments are good here, so it is the null state alone that causes the refusal.
    EXPECT_EQ(Protected([&](lua_State* S) { unit->StartThinking(S, args, nullptr); }),
              "StartThinking called with no entityState");
  }
  // Dead: ignored, the arguments untouched.
  EXPECT_EQ(Protected([&](lua_State* S) { unit->StartThinking(S, args, State()); }), "");
  // The ignored call must not have stored its arguments either.
  EXPECT_FALSE(unit->GetArgs().is_valid());
  EXPECT_EQ(List("calls"), Lines{});
}

// The template check of each step that has one, refusing.
TEST_F(UnitThinkingTest, ArgumentsOrOutputsThatDoNotFitTheTemplate) {
  // The refusal counted below is looked for in the log with this category at level 3.
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 3);
  Add("a", "{name = 'a'}");
  const auto frame = Frame();
  const auto unit = Unit(frame, "a");
  // Puts a wrapper in place of the Lua function that checks arguments. The global table refuse is
  // looked up by step name at each call, so the test can turn single steps down and replace the
  // table later; steps not listed go on to the real check.
  ASSERT_EQ(Run("refuse = {} local accept = brindlemoor.ai.process_action_arguments "
                "brindlemoor.ai.process_action_arguments = function(name, context, args, t) "
                "if refuse[context] then return false end return accept(name, context, args, t) "
                "end"),
            "");
  // Arguments refused: the unit makes its own stop and never thinks.
  ASSERT_EQ(Run("refuse.start_thinking = true"), "");
  // Refused arguments are no error for the caller: thinking returns normally and the result shows
  // only in the unit's state.
  EXPECT_EQ(Think(frame), "");
  EXPECT_EQ(unit->GetState(), STOPPED);
  EXPECT_EQ(List("calls"), Lines{});
  // Stopping the frame lets the next Think begin from a stopped frame instead of one that is
  // already thinking.
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");

  // An output refused: still thinking, the frame not told.
  ASSERT_EQ(Run("refuse = {set_think_output = true}"), "");
  EXPECT_EQ(Think(frame), "");
  ASSERT_EQ(unit->GetState(), THINKING);
  // The action's call returns without a Lua error although its output was turned down, so the
  // action could offer another one.
  EXPECT_EQ(Run("contexts.a:set_think_output({from = 'a'})"), "");
  EXPECT_EQ(unit->GetState(), THINKING);
  EXPECT_EQ(frame->GetState(), THINKING);
  // Since the unit still thinks, it must go on watching its arguments.
  EXPECT_TRUE(unit->GetObjectMonitor()->IsRunning());
  EXPECT_EQ(List("progress"), Lines{});
  EXPECT_EQ(
      MessagesWith("think output does not fit the action's template.  still thinking.").size(), 1u);
  ASSERT_EQ(Run("refuse = {}"), "");
  // An output left out altogether is accepted and makes the frame ready; the progress callback
  // then gets nil for it.
  EXPECT_EQ(Run("contexts.a:set_think_output()"), "");
  EXPECT_EQ(frame->GetState(), READY);
  EXPECT_EQ(List("progress"), Lines{"ready nil"});
  // Being ready pauses the monitor. The counterpart is above, where a refused output left it
  // running.
  EXPECT_FALSE(unit->GetObjectMonitor()->IsRunning());
}

// Each check gets the action's own args table as its template.
TEST_F(UnitThinkingTest, TemplatesAreTheActionsOwnArgs) {
  // The wrapper notes name, step and whether the template is the very table the action was
  // declared with. Plain Lua tables compare by identity, so an equal copy would be noted as false.
  ASSERT_EQ(
      Run("templates = {a = {}, f = {}} seen = {} "
          "local accept = brindlemoor.ai.process_action_arguments "
          "brindlemoor.ai.process_action_arguments = function(name, context, args, t) "
          "table.insert(seen, name .. ' ' .. context .. ' ' .. tostring(t == templates[name])) "
          "return accept(name, context, args, t) end"),
      "");
  Add("a", "{name = 'a', args = templates.a}");
  // The filter is there to bring the should_start_thinking step into play. It answers true, so
  // that the other action gets to think as well.
  Add("f",
      "{name = 'f', type = 'filter', args = templates.f, should_start_thinking = "
      "function() return true end}");
  const auto frame = Frame();
  EXPECT_EQ(Think(frame), "");
  // The order matters too: the filter is asked before the action it guards starts to think.
  EXPECT_EQ(List("seen"), (Lines{"f should_start_thinking true", "a start_thinking true"}));
}

// An output's template is the action's think_output, or its args when
// that is nil or false.
TEST_F(UnitThinkingTest, TheOutputsTemplateIsThinkOutputOrElseArgs) {
  // Turns the template of each output into a word: "out" for the think_output table, "args" for
  // the action's own args, otherwise the value's text, so that a wrong template shows up in the
  // failure message. Other steps pass through unrecorded.
  ASSERT_EQ(Run("templates = {a = {}, b = {}, c = {}, out = {}} seen = {} "
                "local accept = brindlemoor.ai.process_action_arguments "
                "brindlemoor.ai.process_action_arguments = function(name, context, args, t) "
                "if context == 'set_think_output' then "
                "table.insert(seen, name .. ' ' .. (t == templates.out and 'out' or "
                "t == templates[name] and 'args' or tostring(t))) end "
                "return accept(name, context, args, t) end"),
            "");
  Add("a", "{name = 'a', args = templates.a, think_output = templates.out, ready = true}");
  // false has to count as not given. An action that set it still has its output checked against
  // args.
  Add("b", "{name = 'b', args = templates.b, think_output = false, ready = true}");
  Add("c", "{name = 'c', args = templates.c, ready = true}");
  const auto frame = Frame();
  EXPECT_EQ(Think(frame), "");
  Lines seen = List("seen");
  // The order in which the three units give their outputs is not what is tested, so the list is
  // sorted before it is compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Lines{"a out", "b args", "c args"}));
}

// A ready unit that gets a new entity state stops and starts its action again without leaving the
// ready state. The output offered on the second run is not taken, which keeps the frame's owner
// from being told "ready" twice.
TEST_F(UnitThinkingTest, ThinkingRestartsInPlaceFromANewState) {
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 7);
  Add("a", "{name = 'a', ready = true}");
  const auto frame = Frame();
  ASSERT_EQ(Think(frame), "");
  const auto unit = Unit(frame, "a");
  ASSERT_EQ(unit->GetState(), READY);
  // Kept in order to show below that the restart goes on with this same monitor object and does
  // not make another.
  const auto monitor = unit->GetObjectMonitor();
  ASSERT_EQ(Run("calls = {} progress = {}"), "");
  const auto state = State();
  ASSERT_EQ(Protected([&](lua_State* S) { frame->ChangeEntityState(S, state, "moved"); }), "");
  // Thought again, still ready, the frame's output kept and not re-sent.
  EXPECT_EQ(List("calls"), (Lines{"stop_thinking a", "start_thinking a"}));
  EXPECT_EQ(unit->GetState(), READY);
  EXPECT_EQ(unit->GetObjectMonitor(), monitor);
  EXPECT_EQ(List("progress"), Lines{});
  EXPECT_EQ(MessagesWith("action called set_think_output from ready state.  using previous think "
                         "output!")
                .size(),
            1u);
  // The unit's current state is not the very object that was handed to the frame.
  EXPECT_NE(unit->get_current_entity_state(L), state);

  // A stopped unit only logs; a halted one refuses.
  const luabind::object args = Eval("{}");
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  ASSERT_EQ(Run("calls = {}"), "");
  // The action must not start here: a change of state makes a unit think again only if it was
  // thinking or ready before.
  EXPECT_EQ(Protected([&](lua_State* S) { unit->ChangeEntityState(S, State(), "x"); }), "");
  EXPECT_EQ(List("calls"), Lines{});
  ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, HALTED); }), "");
  EXPECT_EQ(Protected([&](lua_State* S) { unit->ChangeEntityState(S, State(), "x"); }),
            UnitError("ChangeEntityState", HALTED, "a"));
  // The halted state was forced on the unit, so it is set back by hand before the unit can be
  // started again.
  ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, STOPPED); }), "");
  // Only a stopped unit answers a filter's question.
  ASSERT_EQ(Protected([&](lua_State* S) { unit->StartThinking(S, args, State()); }), "");
  // rfind with position 0 returns 0 only if the text begins with the pattern, so this compares the
  // start of the message and leaves the rest of it open.
  EXPECT_EQ(Protected([&](lua_State* S) {
              unit->ShouldStartThinking(S, args, State());
            }).rfind("CHECK failed: source/lib/lua/ai/execution_unit:", 0),
            0u);
}

// Each call of a unit's action gets the unit's one Lua value, which holds
// the unit only while Lua holds it.
TEST_F(UnitThinkingTest, AUnitsCallsShareOneContextValueThatOutlivesNoReference) {
  // Each call of start_thinking or stop_thinking adds a pair of action name and context value to
  // seen. The two actions set different costs, so a value tied to the wrong unit would show in
  // GetCost.
  ASSERT_EQ(Run(R"(
    seen = {}
    local function keep(self, ai) table.insert(seen, {self.name, ai}) end
    function watcher(name, cost)
      return thinker{name = name, start_thinking = function(self, ai)
        keep(self, ai)
        ai:set_cost(cost)
      end, stop_thinking = keep}
    end)"),
            "");
  index_->AddAction("a", "test:walk", Eval("watcher('a', 3)"));
  index_->AddAction("b", "test:walk", Eval("watcher('b', 4)"));
  auto frame = Frame();
  // Two rounds of one start and one stop for each of two units make the 8 calls that the Lua check
  // below expects.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Think(frame), "");
    ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  }
  EXPECT_EQ(Unit(frame, "a")->GetCost(), 3);
  EXPECT_EQ(Unit(frame, "b")->GetCost(), 4);
  // The first value seen for a name is the reference for the later ones. rawequal compares
  // identity and passes by any __eq metamethod, so two different values that refer to the same
  // unit would still be told apart.
  ASSERT_EQ(Run(R"(
    local first, pairs_seen, distinct = {}, 0, true
    for _, entry in ipairs(seen) do
      local name, ai = entry[1], entry[2]
      if first[name] == nil then first[name] = ai
      elseif not rawequal(first[name], ai) then error('a new value for ' .. name) end
      pairs_seen = pairs_seen + 1
    end
    if pairs_seen ~= 8 then error('calls seen: ' .. pairs_seen) end
    if rawequal(first.a, first.b) then error('two units share a value') end)"),
            "");

  // Once Lua lets go of the values, the units go with their frame; a new
  // unit gets a value of its own.
  const std::weak_ptr<ExecutionUnit> old = Unit(frame, "a");
  // The unit expires only when its last owner is gone, so everything that may hold it is let go in
  // turn: the frame is destroyed, then the fixture's list and the local pointer are emptied, then
  // the Lua tables.
  ASSERT_EQ(Protected([&](lua_State* S) { frame->DispatchDestroy(S); }), "");
  frames_.clear();
  frame.reset();
  // Two collections are needed because Lua runs a userdata's finalizer in one cycle and frees the
  // userdata itself in a later one.
  ASSERT_EQ(Run("seen = {} contexts = {} collectgarbage() collectgarbage()"), "");
  EXPECT_TRUE(old.expired());
  // With b out of the index, the new frame has a single unit and its start is the single call that
  // seen should hold at the end.
  index_->RemoveAction("b", "test:walk");
  frame = Frame();
  ASSERT_EQ(Think(frame), "");
  EXPECT_EQ(Unit(frame, "a")->GetCost(), 3);
  EXPECT_EQ(Run("if #seen ~= 1 then error('calls seen: ' .. #seen) end"), "");
}

// set_think_output and clear_think_output in the states that do not
// think.
TEST_F(UnitThinkingTest, ThinkOutputsOutsideThinking) {
  // One row per state. An empty string means that the call must pass without an error, otherwise
  // it is the request name that the refusal has to mention.
  struct Case {
    int32_t state;
    const char* setError;    // request refused, or ""
    const char* clearError;  // the same for clear_think_output
  };
  // The two calls differ while running or finished: a new output is refused there, but clearing
  // one is let through. A dead unit accepts both calls and does nothing.
  const Case cases[] = {
      {STOPPED, "set_think_output", "clear_think_output"},
      {STARTED, "set_think_output", "clear_think_output"},
      {RUNNING, "set_think_output", ""},
      {FINISHED, "set_think_output", ""},
      {HALTED, "set_think_output", "clear_think_output"},
      {DEAD, "", ""},
  };
  Add("a", "{name = 'a'}");
  const auto frame = Frame();
  const auto unit = Unit(frame, "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(GetAiStateName(c.state));
    // The state is forced only when the unit is not already in it, as in the first row, where it
    // is stopped from the start.
    if (unit->GetState() != c.state) {
      ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, c.state); }), "");
    }
    const std::string set = Run("contexts.a:set_think_output({})");
    // For a row with an error only the end of the text is compared; for a row without one the
    // whole text must be empty. After stopped, for example, it must end with the refusal of
    // set_think_output from that state.
    EXPECT_TRUE(*c.setError ? EndsWith(set, UnitError(c.setError, c.state, "a")) : set.empty())
        << set;
    const std::string clear = Run("contexts.a:clear_think_output('test')");
    EXPECT_TRUE(*c.clearError ? EndsWith(clear, UnitError(c.clearError, c.state, "a"))
                              : clear.empty())
        << clear;
    // Refused or let through, neither call may move the unit to another state.
    EXPECT_EQ(unit->GetState(), c.state);
  }
  // None of the calls in any of the states may reach the frame's progress callback.
  EXPECT_EQ(List("progress"), Lines{});
}

// Which values of the arguments the unit's monitor watches.
TEST_F(UnitThinkingTest, ArgumentEntitiesAreWatchedOnce) {
  // rock2Watched tells whether the arguments alone already had rock2 watched, which decides if
  // protecting it later raises the count.
  struct Case {
    const char* spec;
    const char* args;
    size_t watched;
    bool rock2Watched;
  };
  // Only values directly in the table count: in the second row rock2 sits in a nested table and is
  // passed over, which leaves 1. The third row names one entity under two keys and counts it once.
  // With unprotected_args nothing is taken from the arguments.
  const Case cases[] = {
      {"{name = 'a'}", "{}", 0, false},
      {"{name = 'a'}", "{a = rock1, n = 5, t = {rock2}}", 1, false},
      {"{name = 'a'}", "{a = rock1, b = rock1}", 1, false},
      {"{name = 'a'}", "{a = rock1, b = rock2, s = 'rock'}", 2, true},
      {"{name = 'a', unprotected_args = true}", "{a = rock1, b = rock2}", 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Every case gets an activity of its own, because the actions added for earlier cases stay in
    // the index and would otherwise join the frame.
    const std::string activity = "test:watch" + std::to_string(++n);
    Add("a", c.spec, activity);
    const auto frame = Frame(activity);
    ASSERT_EQ(Think(frame, c.args), "");
    const auto unit = Unit(frame, "a");
    // A thinking unit has a monitor even when there is nothing to watch, so that the action can
    // still add entities itself.
    ASSERT_TRUE(unit->GetObjectMonitor());
    EXPECT_EQ(unit->GetObjectMonitor()->GetProtectedCount(), c.watched);
    // protect_argument adds what the arguments did not hold.
    ASSERT_EQ(Run("contexts.a:protect_argument(rock2) contexts.a:protect_argument(7)"), "");
    // The number 7 is no entity and is passed over without an error. rock2 adds one only if it is
    // new: the second case goes from 1 to 2, the fourth stays at 2. The last one goes from 0 to 1,
    // so unprotected_args does not stop the action from protecting an entity itself.
    EXPECT_EQ(unit->GetObjectMonitor()->GetProtectedCount(),
              c.rock2Watched ? c.watched : c.watched + 1);
    ASSERT_EQ(Run("contexts.a:unprotect_argument(rock2)"), "");
    ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
    // Stopped, the unit has no monitor: protecting does nothing.
    EXPECT_FALSE(unit->GetObjectMonitor());
    EXPECT_EQ(Run("contexts.a:protect_argument(rock1)"), "");
  }
}

// Only entity values are watched: other userdata and entity keys are not;
// a gone entity anywhere among the values halts the unit with nothing
// watched.
TEST_F(UnitThinkingTest, OnlyEntityValuesAreWatchedAndAGoneOneAnywhereHalts) {
  struct Case {
    const char* args;
    bool halts;
    size_t watched;
  };
  // In the first row rock2 is a key and the ActionIndex is userdata of another kind, so rock1
  // alone is watched. The third row has the gone rock3 among live rocks: the unit must halt and
  // keep no watch on the live ones, whatever order the table is walked in.
  const Case cases[] = {
      {"{a = rock1, i = _veldrin.ai.ActionIndex(), [rock2] = 1, n = 4}", false, 1},
      {"{i = _veldrin.ai.ActionIndex(), 'x', 2}", false, 0},
      {"{a = rock1, b = rock3, c = rock2}", true, 0},
      {"{rock3, rock1}", true, 0},
  };
  // rock3 has to be known to Lua while it lives. Resetting the only owner afterwards leaves the
  // global as a weak pointer to a gone entity, which is not the same as nil.
  rocks_.push_back(Make("rock"));
  luabind::globals(L)["rock3"] = std::weak_ptr<::veldrin::om::Entity>(rocks_.back());
  rocks_.back().reset();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string activity = "test:values" + std::to_string(++n);
    Add("a", "{name = 'a'}", activity);
    const auto frame = Frame(activity);
    // The height of the Lua stack is compared around Think, because a walk over the table that
    // breaks off at a gone entity could leave its key and value behind.
    const int top = lua_gettop(L);
    ASSERT_EQ(Think(frame, c.args), "");
    EXPECT_EQ(lua_gettop(L), top);
    const auto unit = Unit(frame, "a");
    EXPECT_EQ(unit->GetState(), c.halts ? HALTED : THINKING);
    if (c.halts) {
      EXPECT_FALSE(unit->GetObjectMonitor());
    } else {
      ASSERT_TRUE(unit->GetObjectMonitor());
      EXPECT_EQ(unit->GetObjectMonitor()->GetProtectedCount(), c.watched);
    }
    ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  }
}

TEST_F(UnitThinkingTest, ADestroyedArgumentStopsThinkingOrIsRememberedWhileReady) {
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 7);
  Add("a", "{name = 'a'}");
  Add("b", "{name = 'b'}");
  const auto frame = Frame();
  // Both units get the same arguments, so each of them watches rock1 until b is chosen and a is
  // stopped.
  ASSERT_EQ(Think(frame, "{target = rock1}"), "");
  ASSERT_EQ(Run("contexts.b:set_think_output({from = 'b'})"), "");
  ASSERT_EQ(frame->GetState(), READY);
  const auto a = Unit(frame, "a");
  const auto b = Unit(frame, "b");
  // b is ready and priority 2 as a is: a was stopped when b was chosen.
  ASSERT_EQ(a->GetState(), STOPPED);
  ASSERT_EQ(Run("calls = {}"), "");
  // Ends rock1 while b is ready, that is, while its monitor is paused.
  rocks_[0].reset();
  // Ready: remembered, nothing done yet.
  EXPECT_EQ(b->GetState(), READY);
  EXPECT_EQ(List("calls"), Lines{});
  // Back to thinking, the unit hears of it and stops thinking.
  ASSERT_EQ(Run("contexts.b:clear_think_output()"), "");
  EXPECT_EQ(b->GetState(), STOPPED);
  EXPECT_EQ(frame->GetState(), THINKING);
  EXPECT_EQ(List("calls"), Lines{"stop_thinking b"});
  EXPECT_EQ(List("progress"), (Lines{"ready b", "unready nil"}));
  // Only b writes this line; a had been stopped before and no longer watched anything.
  EXPECT_EQ(MessagesWith("stopping thinking by request of object monitor!").size(), 1u);

  // Thinking: stopped at once.
  const auto second = Frame();
  ASSERT_EQ(Think(second, "{target = rock2, other = 3}"), "");
  ASSERT_EQ(Unit(second, "a")->GetState(), THINKING);
  // Both units of the second frame are still thinking and watch rock2, so each of them stops
  // without any further call.
  rocks_[1].reset();
  EXPECT_EQ(Unit(second, "a")->GetState(), STOPPED);
  EXPECT_EQ(Unit(second, "b")->GetState(), STOPPED);
  // The messages add up over the whole test: 1 from b in the first frame and 2 from the units of
  // the second.
  EXPECT_EQ(MessagesWith("stopping thinking by request of object monitor!").size(), 3u);
}

// Units whose argument entity is gone before they think halt, and the
// frame reports "halted" once all of them have.
TEST_F(UnitThinkingTest, UnitsThatCannotWatchTheirArgumentsHalt) {
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 3);
  // bailed is the number of units expected to halt; progress is what the frame's owner should
  // hear.
  struct Case {
    std::vector<std::string> specs;
    Lines progress;
    size_t bailed;
  };
  // In the second case b does not watch its arguments and goes on thinking. With 2 of 3 units
  // halted the frame reports nothing, while in the other cases the last halt brings exactly one
  // "halted".
  const Case cases[] = {
      {{"{name = 'a'}", "{name = 'b'}", "{name = 'c'}"}, {"halted nil"}, 3},
      {{"{name = 'a'}", "{name = 'b', unprotected_args = true}", "{name = 'c'}"}, {}, 2},
      {{"{name = 'a'}"}, {"halted nil"}, 1},
  };
  // Gone before any frame is made, so every unit that looks at its target finds it missing.
  rocks_[0].reset();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specs.size());
    const std::string activity = "test:halt" + std::to_string(++n);
    for (const std::string& spec : c.specs) {
      // Reads the action's name out of its own description. The parentheses let Lua index a table
      // literal: ({name = 'b'}).name gives b.
      const std::string name = luabind::object_cast<std::string>(Eval("(" + spec + ").name"));
      Add(name, spec, activity);
    }
    // Earlier cases have left the same warning in the log, so only the growth from here on is
    // counted.
    const size_t warnings =
        MessagesWith("failed to monitor all entities in args.  bailing.").size();
    ASSERT_EQ(Run("calls = {} progress = {}"), "");
    const auto frame = Frame(activity);
    ASSERT_EQ(Think(frame, "{target = rock1}"), "");
    EXPECT_EQ(List("progress"), c.progress);
    EXPECT_EQ(MessagesWith("failed to monitor all entities in args.  bailing.").size() - warnings,
              c.bailed);
    size_t halted = 0;
    // The comparison adds 1 for a halted unit and 0 for any other.
    for (const auto& entry : frame->GetUnits()) halted += entry.second->GetState() == HALTED;
    EXPECT_EQ(halted, c.bailed);
    // A halted unit's action never thought.
    for (const std::string& call : List("calls")) EXPECT_EQ(call, "start_thinking b");
    // A halted unit's action can still leave the frame.
    ASSERT_EQ(Protected([&](lua_State* S) {
                frame->PostActionIndexChanged(S, "remove", "a", luabind::object());
              }),
              "");
    EXPECT_FALSE(Unit(frame, "a"));
    ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
    EXPECT_EQ(frame->GetState(), STOPPED);
  }
  // A halt reported while the frame thinks, by a unit that did think,
  // is refused.
  const auto frame = Frame("test:halt2");
  // The earlier removal was told to one frame only and did not touch the index, so this new frame
  // has a unit for a again. With no target in the arguments there is nothing to miss and the units
  // think.
  ASSERT_EQ(Think(frame, "{}"), "");
  ASSERT_EQ(frame->GetState(), THINKING);
  const auto unit = Unit(frame, "a");
  EXPECT_NE(Protected([&](lua_State* S) {
              frame->UnitHalted(S, unit);
            }).find("bad frame transition to \"unit_halted\" from \"thinking\""),
            std::string::npos);
}

// An action that thinks by running a frame of its own: the inner frame's
// ready, unready and halted reach the outer frame's owner through it.
TEST_F(UnitThinkingTest, HaltsAndUnreadyReportsTravelUpNestedFrames) {
  // The outer action builds its frame from inside Lua, which needs the fixture's index and stack
  // as globals.
  luabind::globals(L)["index"] = index_;
  luabind::globals(L)["stack"] = stack_;
  // The outer action sets its callback before it starts the inner frame, since an inner unit can
  // halt during that very call. "ready" and "unready" are turned into the outer unit's own output
  // and its withdrawal; "halted" is only noted, so the outer unit goes on thinking. stop_thinking
  // goes through all inner frames made so far, including those already stopped.
  ASSERT_EQ(Run(R"(
inners = {}
outer_spec = {
  name = 'outer', unprotected_args = true,
  start_thinking = function(self, ai, entity, args)
    local inner = _veldrin.ai.ExecutionFrame(idle, ai, stack, walker, index, args.inner, 'inner')
    table.insert(inners, inner)
    inner:create_execution_units()
    inner:set_think_progress_cb(function(frame, event, output)
      table.insert(calls, 'inner ' .. event)
      if event == 'ready' then ai:set_think_output(output)
      elseif event == 'unready' then ai:clear_think_output('inner unready') end
    end)
    inner:start_thinking(args, _veldrin.ai.EntityState(entity))
  end,
  stop_thinking = function(self) for _, inner in ipairs(inners) do inner:stop_thinking() end end,
}
)"),
            "");
  index_->AddAction("outer", "test:walk", Eval("thinker(outer_spec)"));
  Add("deep", "{name = 'deep'}", "test:inner");
  Add("guard", "{name = 'guard'}", "test:guarded");
  const auto frame = Frame();
  ASSERT_EQ(Think(frame, "{inner = 'test:inner'}"), "");
  ASSERT_EQ(frame->GetState(), THINKING);
  ASSERT_EQ(Run("calls = {}"), "");

  ASSERT_EQ(Run("contexts.deep:set_think_output({from = 'deep'})"), "");
  EXPECT_EQ(frame->GetState(), READY);
  // The output given by the innermost action arrives unchanged as the active output of the
  // outermost frame.
  EXPECT_EQ(luabind::object_cast<std::string>(frame->GetActiveThinkOutput()["from"]), "deep");
  ASSERT_EQ(Run("contexts.deep:clear_think_output()"), "");
  // Withdrawing the inner output takes the outer frame back to thinking as well, not to a stop.
  EXPECT_EQ(frame->GetState(), THINKING);
  EXPECT_EQ(List("calls"), (Lines{"inner ready", "inner unready"}));
  EXPECT_EQ(List("progress"), (Lines{"ready deep", "unready nil"}));
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");

  // The inner frame's one unit cannot watch its gone argument.
  rocks_[0].reset();
  ASSERT_EQ(Run("calls = {} progress = {}"), "");
  // The outer action has unprotected_args and so does not halt over the gone rock1 itself. It
  // passes the same arguments on, and the inner unit is the one that meets it.
  ASSERT_EQ(Think(frame, "{inner = 'test:guarded', target = rock1}"), "");
  // The halt is the only entry: the guard action never got to think.
  EXPECT_EQ(List("calls"), (Lines{"inner halted"}));
  EXPECT_EQ(frame->GetState(), THINKING);
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");

  const luabind::object inners = Global("inners");
  // The inner frames were made by Lua and not through the fixture's Frame, so the test destroys
  // them itself, after checking that the outer stop has reached each one.
  for (luabind::iterator it(inners), end; it != end; ++it) {
    const auto inner = luabind::object_cast<std::shared_ptr<ExecutionFrame>>(*it);
    EXPECT_EQ(inner->GetState(), STOPPED);
    EXPECT_EQ(Protected([&](lua_State* S) { inner->DispatchDestroy(S); }), "");
  }
}

// The entity-state trace: each line only when its state is there, the
// text right-aligned in 15; nothing at all below level 11.
TEST_F(UnitThinkingTest, TheEntityStateTraceWritesFromLevelElevenOnly) {
  Add("a", "{name = 'a'}");
  Add("b", "{name = 'b'}", "test:carry");
  const auto thinking = Frame();
  // Only a unit that thinks has a current state. The second frame is never started, so its unit
  // supplies the cases without one.
  ASSERT_EQ(Think(thinking), "");
  const auto stopped = Frame("test:carry");
  struct Case {
    const char* name;
    bool current;  // the unit thinks, so it has a current state
    bool given;
    const char* text;
    Lines lines;  // what follows the prefix, up to the state's text
  };
  // The padding follows from the width of 15: "new state" has 9 letters and gets 6 spaces,
  // "current" has 7 and gets 8, "new state!" has 10 and gets 5, and a null text leaves 15 spaces.
  // With both states there, the given one is written first.
  const Case cases[] = {
      {"given with a text", false, true, "new state", {"      new stateptr:("}},
      {"given without a text", false, true, nullptr, {"               ptr:("}},
      {"current only", true, false, "new state", {"        currentptr:("}},
      {"both", true, true, "new state!", {"     new state!ptr:(", "        currentptr:("}},
      {"neither", false, false, "new state", {}},
  };
  // The two levels on either side of the limit: at 10 every case must write nothing, at 11 the
  // lines of its row.
  for (const uint32_t level : {10u, 11u}) {
    testing::ScopedLevel scoped(log::categories.ai.execution_unit.level, level);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(level));
      const auto unit = c.current ? Unit(thinking, "a") : Unit(stopped, "b");
      const size_t before = MessagesWith("ptr:(").size();
      ASSERT_EQ(Protected([&](lua_State* S) {
                  // The result is true whether or not a line is written, so it says nothing about
                  // the log level.
                  EXPECT_TRUE(unit->DumpEntityStates(S, c.given ? State() : nullptr, c.text));
                }),
                "");
      const Lines all = MessagesWith("ptr:(");
      // Lines of earlier cases are still in the log; only those past the count taken before the
      // call belong to this one.
      const Lines written(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      ASSERT_EQ(written.size(), level >= 11 ? c.lines.size() : 0u);
      for (size_t i = 0; i < written.size(); ++i) {
        // The search begins with the bracket and space that close the log prefix, so the padding
        // must match to the space. Without that anchor, extra spaces in front would go unnoticed.
        EXPECT_NE(written[i].find("] " + c.lines[i]), std::string::npos) << written[i];
      }
    }
  }
}

// stop_thinking in each frame state.
TEST_F(UnitThinkingTest, StopThinkingByFrameState) {
  struct Case {
    int32_t state;
    const char* error;  // "" or the bad transition's event
    int32_t after;
  };
  // Stopping a frame that is stopping or stopped is quietly ignored. The last four states refuse
  // the call and are left as they were.
  const Case cases[] = {
      {STARTING_THINKING, "", STOPPED},
      {THINKING, "", STOPPED},
      {READY, "", STOPPED},
      {STOPPING, "", STOPPING},
      {STOPPED, "", STOPPED},
      {RUNNING, "stop_thinking", RUNNING},
      {FINISHED, "stop_thinking", FINISHED},
      {HALTED, "stop_thinking", HALTED},
      {SWITCHING, "stop_thinking", SWITCHING},
  };
  Add("a", "{name = 'a', priority = 3}");
  for (const Case& c : cases) {
    SCOPED_TRACE(GetAiStateName(c.state));
    const auto frame = Frame();
    frame->SetThinkProgressCallback(L, nullptr);
    ASSERT_EQ(Think(frame), "");
    ASSERT_EQ(Unit(frame, "a")->GetState(), THINKING);
    // Ready is reached by a real output, so that the frame has an active unit to let go of. The
    // other states are forced on the frame alone, and its unit goes on thinking.
    if (c.state == READY) {
      ASSERT_EQ(Run("contexts.a:set_think_output({from = 'a'})"), "");
    } else {
      ASSERT_EQ(Protected([&](lua_State* S) { frame->SetState(S, c.state); }), "");
    }
    // A refusal is reported by the frame's protected call, not raised.
    const int32_t errors = host_->GetErrorCount();
    EXPECT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
    // For rows without an error this makes a text with an empty event name, which no message
    // contains, so the one check below serves both kinds of row.
    const std::string refusal = std::string("bad frame transition to \"") + c.error + "\" from \"" +
                                GetAiStateName(c.state) + "\"";
    EXPECT_EQ(!MessagesWith(refusal).empty(), *c.error != 0);
    EXPECT_EQ(host_->GetErrorCount() > errors, *c.error != 0);
    EXPECT_EQ(frame->GetState(), c.after);
    // A frame that was already stopped is left out: its state was forced while the unit still
    // thought, and the ignored call must not reach that unit.
    const bool stops = c.after == STOPPED && c.state != STOPPED;
    EXPECT_EQ(Unit(frame, "a")->GetState() == STOPPED, stops);
    if (stops) {
      EXPECT_FALSE(frame->GetActiveUnit());
      EXPECT_EQ(frame->GetCost(), 0.0);
    }
    // Refused and ignored calls leave the unit thinking, so frame and unit are both stopped by
    // hand before the next case.
    ASSERT_EQ(Protected([&](lua_State* S) {
                frame->SetState(S, STOPPED);
                Unit(frame, "a")->StopThinking(S);
              }),
              "");
  }
  // A thinking frame with an active unit (chosen, when a stop of the other
  // units stops the frame) stops, and lets go of the unit.
  const auto frame = Frame();
  ASSERT_EQ(Think(frame), "");
  ASSERT_EQ(Protected([&](lua_State* S) {
              frame->SetActiveUnit(S, Unit(frame, "a"), luabind::object());
            }),
            "");
  const int32_t errors = host_->GetErrorCount();
  EXPECT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  // The failed check would be caught and reported by the protected call, not raised here, so its
  // absence is looked for in the log and in the error count.
  EXPECT_TRUE(MessagesWith("CHECK failed: source/lib/lua/ai/execution_frame:").empty());
  EXPECT_EQ(host_->GetErrorCount(), errors);
  EXPECT_EQ(frame->GetState(), STOPPED);
  EXPECT_FALSE(frame->GetActiveUnit());
  EXPECT_EQ(Unit(frame, "a")->GetState(), STOPPED);
}

// The action's stop_thinking is a clean-up: when it raises, the unit is
// still stopped without its monitor, so a later stop passes its checks and
// the unit thinks again.
TEST_F(UnitThinkingTest, AUnitWhoseStopThinkingRaisesIsLeftStopped) {
  // The call is recorded before the error is raised, so calls shows that the clean-up ran. The
  // level 0 keeps Lua from putting a position in front of the message, which allows comparing it
  // exactly.
  Add("a",
      "{name = 'a', stop_thinking = function() table.insert(calls, 'stop_thinking a') if fail "
      "then error('no stop_thinking', 0) end end}");
  using Request = void (ExecutionUnit::*)(lua_State*);
  // Both ways of stopping a unit must behave alike here, so they run through the same steps as
  // pointers to member functions.
  const std::pair<const char*, Request> requests[] = {
      {"stop_thinking", &ExecutionUnit::StopThinking}, {"stop", &ExecutionUnit::Stop}};
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    const auto frame = Frame();
    ASSERT_EQ(Think(frame), "");
    const auto unit = Unit(frame, "a");
    ASSERT_EQ(unit->GetState(), THINKING);
    ASSERT_EQ(Run("fail = true calls = {}"), "");
    // request comes from a structured binding, which a lambda cannot capture by reference in
    // C++17; the explicit capture makes a copy of it. The error itself is not swallowed but
    // reaches the caller.
    EXPECT_EQ(Protected([&, request = request](lua_State* S) { ((*unit).*request)(S); }),
              "no stop_thinking");
    ASSERT_EQ(Run("fail = nil"), "");
    EXPECT_EQ(List("calls"), Lines{"stop_thinking a"});
    EXPECT_EQ(unit->GetState(), STOPPED);
    EXPECT_FALSE(unit->IsThinking());
    EXPECT_FALSE(unit->GetObjectMonitor());
    // A second stop finds a unit that is already stopped and passes without running the failing
    // action again.
    EXPECT_EQ(Protected([&](lua_State* S) { unit->Stop(S); }), "");
    EXPECT_EQ(Protected([&](lua_State* S) { unit->StartThinking(S, Eval("{}"), State()); }), "");
    EXPECT_EQ(unit->GetState(), THINKING);
    EXPECT_TRUE(unit->IsThinking());
  }
}

// A unit thinking again on a new state, whose action's stop_thinking
// raises, still thinks on the new one: a later stop passes its checks.
TEST_F(UnitThinkingTest, AUnitRethinkingWhoseStopThinkingRaisesThinksOnTheNewState) {
  Add("a",
      "{name = 'a', stop_thinking = function() table.insert(calls, 'stop_thinking a') if fail "
      "then error('no stop_thinking', 0) end end}");
  const auto frame = Frame();
  ASSERT_EQ(Think(frame), "");
  const auto unit = Unit(frame, "a");
  ASSERT_EQ(unit->GetState(), THINKING);
  ASSERT_EQ(Run("fail = true calls = {}"), "");
  const auto state = State();
  // Called on a unit that is already thinking, StartThinking first stops the action and then
  // starts it anew.
  EXPECT_EQ(Protected([&](lua_State* S) { unit->StartThinking(S, Eval("{}"), state); }),
            "no stop_thinking");
  ASSERT_EQ(Run("fail = nil"), "");
  // The start follows even though the stop before it raised; the error comes out only after the
  // new thinking is set up.
  EXPECT_EQ(List("calls"), (Lines{"stop_thinking a", "start_thinking a"}));
  EXPECT_EQ(unit->GetState(), THINKING);
  EXPECT_TRUE(unit->IsThinking());
  EXPECT_TRUE(unit->GetObjectMonitor());
  EXPECT_EQ(Protected([&](lua_State* S) { unit->Stop(S); }), "");
  EXPECT_EQ(unit->GetState(), STOPPED);
  EXPECT_FALSE(unit->IsThinking());
}

// The units stop thinking inside the frame's protected call: an abort
// raised there stops this frame and goes no further.
TEST_F(UnitThinkingTest, AnAbortWhileTheUnitsStopThinkingAbortsTheFrame) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 8);
  luabind::globals(L)["abort_marker"] = kAbortedMarker;
  // The marker is raised with level 0 so that the error value stays exactly the marker, with no
  // position put in front.
  Add("a", "{name = 'a', stop_thinking = function() error(abort_marker, 0) end}");
  const auto frame = Frame();
  ASSERT_EQ(Think(frame), "");
  ASSERT_EQ(frame->GetState(), THINKING);
  // Halted while it still thinks, so the abort's stop finds it stoppable
  // once its stop_thinking has raised.
  ASSERT_EQ(Protected([&](lua_State* S) { Unit(frame, "a")->SetState(S, HALTED); }), "");
  const int32_t errors = host_->GetErrorCount();
  EXPECT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  EXPECT_EQ(frame->GetState(), STOPPED);
  EXPECT_EQ(Unit(frame, "a")->GetState(), STOPPED);
  // The state in the message shows that the abort was handled while the frame was still thinking,
  // before it went to stopped.
  EXPECT_EQ(
      MessagesWith(std::string("aborting on error \"") + kAbortedMarker + "\" (state:thinking)")
          .size(),
      1u);
  EXPECT_FALSE(MessagesWith("making protected call.").empty());
  // An abort is not an error for the host, unlike the refused transitions of the earlier test,
  // which raise this count.
  EXPECT_EQ(host_->GetErrorCount(), errors);
}

// Started: only the units that could still preempt the active one go on
// thinking.
TEST_F(UnitThinkingTest, StopThinkingWhileStartedKeepsThoseThatCanPreempt) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    // Each pass has its own activity, so that the four actions are not added to the same one
    // twice.
    const std::string activity = disabled ? "test:started2" : "test:started1";
    Add("active", "{name = 'active', priority = 2}", activity);
    Add("higher", "{name = 'higher', priority = 3}", activity);
    Add("equal", "{name = 'equal', priority = 2}", activity);
    Add("lower", "{name = 'lower', priority = 1}", activity);
    const auto frame = Frame(activity);
    ASSERT_EQ(Think(frame), "");
    // The frame is put straight into the started state with a chosen unit, without running any
    // action. SetActiveUnit comes before SetState, so the frame is never started without an active
    // unit.
    ASSERT_EQ(Protected([&](lua_State* S) {
                frame->SetDisablePreemption(S, disabled);
                frame->SetActiveUnit(S, Unit(frame, "active"), luabind::object());
                frame->SetState(S, STARTED);
                frame->StopThinking(S);
              }),
              "");
    EXPECT_EQ(frame->GetState(), STARTED);
    // Priority 3 beats the active unit's 2, so this one goes on thinking, unless preemption is
    // disabled, when it is stopped like the rest.
    EXPECT_EQ(Unit(frame, "higher")->GetState(), disabled ? STOPPED : THINKING);
    // An equal priority is not enough to preempt, so this unit stops in both passes.
    EXPECT_EQ(Unit(frame, "equal")->GetState(), STOPPED);
    EXPECT_EQ(Unit(frame, "lower")->GetState(), STOPPED);
    // The call is about the other units and leaves the active one alone.
    EXPECT_EQ(Unit(frame, "active")->GetState(), THINKING);
    // The active unit would be spared again while the frame is started. Taking it away and going
    // back to thinking lets the last stop reach all the units.
    ASSERT_EQ(Protected([&](lua_State* S) {
                frame->SetActiveUnit(S, nullptr, luabind::object());
                frame->SetState(S, THINKING);
                frame->StopThinking(S);
              }),
              "");
  }
}

// Runs the unit tests' fixture with slow start switched on and with a clock that the test moves by
// hand.
class SlowStartTest : public UnitThinkingTest {
 protected:
  void SetUp() override {
    UnitThinkingTest::SetUp();
    Load(core::Config::GetInstance(), {"mods.brindlemoor.enable_ai_slow_start=true"});
    // The frame class remembers the setting once it has read it. Forgetting it after the
    // configuration is loaded makes the next frame read the new value.
    ExecutionFrame::ForgetSlowStartSetting();
  }
  void TearDown() override {
    // Forgotten again, so that tests which follow do not go on with the value read here.
    ExecutionFrame::ForgetSlowStartSetting();
    UnitThinkingTest::TearDown();
  }
  // The timers take an absolute time, so the step in milliseconds is added to the present one.
  void Advance(int64_t ms) { services_.timers.Advance(services_.timers.GetNow() + ms); }
};

TEST_F(SlowStartTest, OneUnitStartsAtOnceAndTheOthersOneEvery500Ms) {
  Add("p1", "{name = 'p1', priority = 1}", "test:slow");
  Add("p2", "{name = 'p2', priority = 2}", "test:slow");
  Add("p3", "{name = 'p3', priority = 3}", "test:slow");
  const auto frame = Frame("test:slow");
  ASSERT_TRUE(frame->IsSlowStart());
  ASSERT_EQ(Think(frame), "");
  EXPECT_EQ(List("calls"), Lines{"start_thinking p1"});
  // One of the three units has started inside Think; the other two wait for their ticks.
  EXPECT_EQ(frame->GetSlowStartUnits().size(), 2u);
  // 499 ms is one short of the interval, and the single one added next makes it 500 and starts p2.
  Advance(499);
  EXPECT_EQ(List("calls").size(), 1u);
  Advance(1);
  EXPECT_EQ(List("calls"), (Lines{"start_thinking p1", "start_thinking p2"}));
  Advance(500);
  // Much more time than the last unit could need, to show that nothing is started twice.
  Advance(5000);
  EXPECT_EQ(List("calls"), (Lines{"start_thinking p1", "start_thinking p2", "start_thinking p3"}));
  EXPECT_TRUE(frame->GetSlowStartUnits().empty());
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");

  // Stopping cancels the pending tick.
  ASSERT_EQ(Run("calls = {}"), "");
  ASSERT_EQ(Think(frame), "");
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  Advance(2000);
  // After 2000 ms, time for four ticks, p2 and p3 have still not started.
  EXPECT_EQ(List("calls"), (Lines{"start_thinking p1", "stop_thinking p1"}));

  // A unit that no longer qualifies at its tick drops all the others.
  ASSERT_EQ(Run("calls = {}"), "");
  ASSERT_EQ(Think(frame), "");
  ASSERT_EQ(Run("contexts.p1:set_think_output({from = 'p1'})"), "");
  ASSERT_EQ(frame->GetState(), READY);
  // p2 and p3 outrank the ready p1 and would still be worth starting. Disabling preemption takes
  // that away before their tick comes.
  ASSERT_EQ(Protected([&](lua_State* S) { frame->SetDisablePreemption(S, true); }), "");
  // A single tick empties the list of both waiting units; p3 does not get a tick of its own.
  Advance(500);
  EXPECT_TRUE(frame->GetSlowStartUnits().empty());
  Advance(2000);
  EXPECT_EQ(List("calls"), Lines{"start_thinking p1"});
}

TEST_F(SlowStartTest, AFrameStopCancelsThePendingStart) {
  Add("p1", "{name = 'p1', priority = 1}", "test:slow");
  Add("p2", "{name = 'p2', priority = 2}", "test:slow");
  Add("p3", "{name = 'p3', priority = 3}", "test:slow");
  const auto frame = Frame("test:slow");
  // The same frame serves both passes, so the second also shows that a stopped frame can begin a
  // slow start again.
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "ready" : "thinking");
    ASSERT_EQ(Run("calls = {}"), "");
    ASSERT_EQ(Think(frame), "");
    ASSERT_EQ(frame->GetSlowStartUnits().size(), 2u);
    if (ready) {
      ASSERT_EQ(Run("contexts.p1:set_think_output({from = 'p1'})"), "");
      ASSERT_EQ(frame->GetState(), READY);
    }
    // This is the frame's full stop, not stop_thinking; the waiting units must be dropped on this
    // path as well.
    ASSERT_EQ(Protected([&](lua_State* S) { frame->Stop(S); }), "");
    EXPECT_EQ(frame->GetState(), STOPPED);
    EXPECT_TRUE(frame->GetSlowStartUnits().empty());
    Advance(2000);
    const Lines calls = List("calls");
    // Only starts are counted, since stopping adds entries of its own. The one start expected is
    // p1's, made inside Think.
    EXPECT_EQ(std::count_if(
                  calls.begin(), calls.end(),
                  [](const std::string& call) { return call.rfind("start_thinking ", 0) == 0; }),
              1)
        << ::testing::PrintToString(calls);
  }
}

TEST_F(SlowStartTest, TicksSkipDeadUnitsAndReportErrorsWithoutThrowing) {
  Add("p1", "{name = 'p1', priority = 1}", "test:slow");
  Add("p2", "{name = 'p2', priority = 2}", "test:slow");
  // This error is raised without a level, so Lua puts a position in front of its text; the log is
  // therefore searched for the message alone.
  Add("p3", "{name = 'p3', priority = 3, start_thinking = function() error('broken thinking') end}",
      "test:slow");
  const auto frame = Frame("test:slow");
  ASSERT_EQ(Think(frame), "");
  ASSERT_EQ(frame->GetSlowStartUnits().size(), 2u);
  // p2 goes with its action; its tick moves on to p3, whose error is
  // reported through the host.
  ASSERT_EQ(Protected([&](lua_State* S) {
              frame->PostActionIndexChanged(S, "remove", "p2", luabind::object());
            }),
            "");
  const int32_t errors = host_->GetErrorCount();
  // A single tick deals with both units: p2 is gone, and p3 is started at 500 ms without waiting
  // for another interval. The error must stay inside the timer's callback.
  EXPECT_NO_THROW(Advance(500));
  EXPECT_EQ(host_->GetErrorCount(), errors + 1);
  EXPECT_FALSE(MessagesWith("broken thinking").empty());
  // A unit whose start failed is off the list too and is not tried again.
  EXPECT_TRUE(frame->GetSlowStartUnits().empty());
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");

  // A tick on a dead frame starts nothing.
  ASSERT_EQ(Run("calls = {}"), "");
  ASSERT_EQ(Think(frame), "");
  // The frame is destroyed while a unit still waits for its tick.
  ASSERT_EQ(Protected([&](lua_State* S) { frame->DispatchDestroy(S); }), "");
  Advance(5000);
  // p3 is destroyed without ever having started, and p2 does not appear at all, since its unit
  // left the frame earlier.
  EXPECT_EQ(List("calls"),
            (Lines{"start_thinking p1", "stop_thinking p1", "destroy p1", "destroy p3"}));
}

}  // namespace
}  // namespace veldrin::lua::ai
