// Compound actions driven from Lua through a Lua runner: construction and
// the base action, thinking through no stages, the base action's context
// with its refused operations, restarts after a halt, the saved entity
// state, placeholders and malformed stage tables.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/compound_action.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/tests/frame_builder.h"
#include "lib/lua/ai/tests/thinking_fixture.h"
#include "om/components/data_store.h"

namespace veldrin::lua::ai {
namespace {

// `runner` answers the compound action's calls and notes them in
// `runner_calls`; `runner_state` is its current entity state. `make(base,
// stages, template)` makes an initialised compound action whose base action
// is the table `base`.
const char* const kRunner = R"(
runner_calls = {}
local function note(text) table.insert(runner_calls, text) end
local function describe(value)
  if type(value) ~= 'table' then return tostring(value) end
  local keys = {}
  for key in pairs(value) do table.insert(keys, tostring(key)) end
  table.sort(keys)
  local parts = {}
  for _, key in ipairs(keys) do table.insert(parts, key .. '=' .. describe(value[key])) end
  return '{' .. table.concat(parts, ',') .. '}'
end
describe_value = describe
runner_state = _veldrin.ai.EntityState(walker)
runner = {}
function runner:set_cost(cost) note('set_cost ' .. cost) end
function runner:set_think_output(output) note('set_think_output ' .. describe(output)) end
function runner:clear_think_output(reason) note('clear_think_output ' .. reason) end
function runner:abort(reason) note('abort ' .. reason) end
function runner:set_status_text_key(key, data) note('set_status_text_key ' .. key) end
function runner:set_debug_progress(text) note('set_debug_progress ' .. text) end
function runner:unprotect_argument(value) note('unprotect_argument ' .. tostring(value)) end
function runner:get_log() return 'the runner log' end
function runner:get_current_entity_state() return runner_state end
function runner:spawn(activity, text, parent)
  note('spawn ' .. activity)
  if spawn_frame then return spawn_frame(activity, text, parent) end
end
context = _veldrin.ai.LuaAIContext(runner)

function make(base, stages, template, disable_preemption)
  local compound = _veldrin.ai.CompoundAction(walker, 'fetch',
    function(entity, name, ai) base_made = (base_made or 0) + 1 base_context = ai return base end,
    stages, template, 'the parent', disable_preemption == true)
  compound:initialize()
  return compound
end
)";

// Drives one compound action at a time by hand: the Lua table `runner` takes the place of an
// execution unit, so a test can read from `runner_calls` exactly what would have been reported
// upwards. No stage frames exist here, because `spawn_frame` is not defined and the runner's spawn
// returns nothing.
class CompoundActionTest : public testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_EQ(Run(kRunner), "");
    // Taken after the chunk has run, as the baseline that TearDown compares with.
    count_ = CompoundAction::GetCount();
  }
  // The Lua globals are cleared and collected while the state still runs; a compound action left
  // in another global would keep the count above the baseline and fail the test. A test that
  // stores one elsewhere has to clear it itself.
  void TearDown() override {
    ASSERT_EQ(Run("compound = nil base_context = nil context = nil collectgarbage()"), "");
    EXPECT_EQ(CompoundAction::GetCount(), count_);
    FrameTest::TearDown();
  }
  // Reads the Lua global `compound`, so it needs a test to have set one. The shared pointer
  // returned keeps the action alive even after the global is cleared.
  std::shared_ptr<CompoundAction> Compound() {
    return luabind::object_cast<std::shared_ptr<CompoundAction>>(Global("compound"));
  }
  // Moves the clock by a distance, not to a time: two calls of 19 and 1 together reach a timer set
  // for 20 ms.
  void Advance(int64_t ms) { services_.timers.Advance(services_.timers.GetNow() + ms); }

  int32_t count_ = 0;
};

// The name, priority, weight and activity come from the base table, while the parent node and the
// template come from the constructor's arguments. A nil template is allowed, and
// _get_argument_template returns the base's `args`, not the think-output template.
TEST_F(CompoundActionTest, TheBaseActionSpeaksForTheWhole) {
  ASSERT_EQ(Run(R"(
    base = {name = 'fetch', does = 'test:fetch', args = {what = 'any'}, priority = 3,
            weight = 2, fixed_cost = -1, status_text_key = 'i18n:fetching',
            stop = function() end}
    count = _veldrin.ai.get_num_compound_actions()
    compound = make(base, {}, nil)
    assert(_veldrin.ai.get_num_compound_actions() == count + 1)
    assert(tostring(compound) == '[CompoundAction]')
    assert(compound:get_friendly_name() == 'compound: fetch')
    assert(compound:get_parent_node() == 'the parent')
    assert(compound:_get_argument_template().what == 'any')
    assert(compound:_get_entity() == walker)
    assert(compound:_get_current_entity_state() == nil)
    assert(tostring(base_context) == '[AIContext]')
  )"),
            "");
  const auto compound = Compound();
  EXPECT_EQ(compound->priority(L), 3);
  EXPECT_EQ(compound->weight(L), 2.0);
  EXPECT_EQ(compound->does(L), "test:fetch");
  EXPECT_EQ(compound->status_text_key(L), std::optional<std::string>("i18n:fetching"));
  // A fixed_cost of -1 means that none is set, so the cost reads 0 before any think and not -1.
  EXPECT_EQ(compound->cost(L), 0.0);
  // The answer is true even for a name that the base table does not define, so it can't be used to
  // find out what the base action implements.
  EXPECT_TRUE(compound->has_function(L, "nothing_at_all"));
  // A base action that takes part in starting or stopping protects its
  // arguments itself.
  EXPECT_FALSE(compound->unprotected_args(L));
  // The trace name joins the action's name and its id: an action `fetch` with id 12 reads "fetch
  // ca:12".
  EXPECT_EQ(compound->GetTraceName(), "fetch ca:" + std::to_string(compound->GetId()));
}

// The base table is checked during initialize, so make itself raises and `compound` is not
// assigned. A compound action runs its stages, which leaves no place for a `run` of the base.
TEST_F(CompoundActionTest, ABaseActionThatRunsIsRefused) {
  testing::ScopedLevel level(log::categories.ai.assert.level, 0);
  const std::string error = Run(R"(
    compound = make({name = 'runner', does = 'test:x', args = {}, priority = 1,
                     run = function() end}, {}, nil)
  )");
  // The name in the message is the base table's own, 'runner', and not the 'fetch' that make
  // passes to the constructor.
  EXPECT_NE(error.find("method 'run' is not supported in compound action 'runner'"),
            std::string::npos)
      << error;
  // The same text goes to the log as well as to the caller.
  EXPECT_FALSE(MessagesWith("method 'run' is not supported in compound action 'runner'").empty());
}

TEST_F(CompoundActionTest, AConstructorReturningACompoundActionMakesIt) {
  ASSERT_EQ(Run(R"(
    base_made = 0
    actions.fetch = _veldrin.ai.CompoundAction(walker, 'fetch',
      function() base_made = base_made + 1
        return {name = 'fetch', does = 'test:walk', args = {}, priority = 4} end,
      {}, nil, nil, false)
  )"),
            "");
  const auto unit = AddUnit("fetch");
  ASSERT_NE(unit, nullptr);
  // The unit asks the compound action for its priority, and that passes on the 4 of the base
  // table.
  EXPECT_EQ(unit->GetActionPriority(L), 4);
  EXPECT_NE(std::dynamic_pointer_cast<CompoundAction>(unit->GetAction(L)), nullptr);
  // The base constructor counts its calls, so 1 shows that adding the unit initialised the
  // compound action a single time.
  EXPECT_EQ(luabind::object_cast<int>(Global("base_made")), 1);
  // Initialised once, with no base action that starts or stops.
  EXPECT_TRUE(unit->GetAction(L)->unprotected_args(L));
  // Destroying can call into Lua, and an error raised with no protected call below it would end
  // the process.
  ASSERT_EQ(Protected([&](lua_State* S) { unit->Destroy(S); }), "");
  // The shared teardown does not clear this table entry, and the entry would keep a compound
  // action alive past the count check.
  ASSERT_EQ(Run("actions.fetch = nil"), "");
}

// With an empty stage table the think is over inside start_thinking, so the cost and the output
// have reached the runner by the time it returns. The cases vary where the cost comes from and how
// the template turns recorded outputs into the final one.
TEST_F(CompoundActionTest, WithoutStagesThinkingEndsAtOnce) {
  struct Case {
    const char* base;       // Lua fields of the base action
    const char* args;       // the think's arguments
    const char* template_;  // the think-output template
    std::vector<std::string> calls;
  };
  // Case one has neither a fixed cost nor a template and gives 0 and nil; in case two `false`
  // counts as no template. In case three the output `true` stands for the think's arguments, so
  // ai.BACK(1) and ai.ARGS both become {x = 1}, while the plain 7 passes through. In case four the
  // fixed cost 1 wins over set_cost(2), and a template that is a single placeholder becomes the
  // whole recorded output.
  const std::vector<Case> cases = {
      {"fixed_cost = -1", "{x = 1}", "nil", {"set_cost 0", "set_think_output nil"}},
      {"fixed_cost = 5", "{x = 1}", "false", {"set_cost 5", "set_think_output nil"}},
      {"fixed_cost = -1, start_thinking = function(self, ai) ai:set_cost(2) "
       "ai:set_think_output(true) end",
       "{x = 1}",
       "{got = 'ai.BACK(1)', all = 'ai.ARGS', plain = 7}",
       {"set_cost 2", "set_think_output {all={x=1},got={x=1},plain=7}"}},
      {"fixed_cost = 1, start_thinking = function(self, ai) ai:set_cost(2) "
       "ai:set_think_output({made = 'here'}) end",
       "{x = 1}",
       "'ai.BACK(1)'",
       {"set_cost 1", "set_think_output {made=here}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // Both lists start empty in each round; otherwise the comparisons below would also see the
    // calls of the case before.
    ASSERT_EQ(Run(std::string("runner_calls = {} ai_calls = {}") +
                  " compound = make({name = 'fetch', does = 'test:fetch', args = {}, " +
                  "priority = 1, " + c.base + "}, {}, " + c.template_ + ")" +
                  " assert(compound:start_thinking(context, walker, " + c.args + "))"),
              "");
    EXPECT_EQ(List("runner_calls"), c.calls);
    // The graph node is added on the first think, even with no stages.
    const std::vector<std::string> aiCalls = List("ai_calls");
    ASSERT_FALSE(aiCalls.empty());
    EXPECT_EQ(aiCalls[0], "add_ai_graph_node [CompoundAction]");
    const auto compound = Compound();
    // Reporting an output does not end the think: the action counts as thinking until it is
    // stopped.
    EXPECT_TRUE(compound->IsThinking());
    EXPECT_TRUE(compound->GetFrames().empty());
    ASSERT_EQ(Run("assert(compound:stop_thinking(context, walker, {})) "
                  "assert(compound:destroy()) compound = nil"),
              "");
    EXPECT_FALSE(compound->IsThinking());
    // The local pointer still holds the action after `compound` is cleared, which is what makes it
    // possible to see that its recorded outputs are gone.
    EXPECT_EQ(compound->GetThinkOutputCount(), 0u);
  }
}

// The base action's own output is the first one recorded, so after this think the valid offsets
// are 1 to 1. Offset 1 is the latest output and larger ones reach further back.
TEST_F(CompoundActionTest, TheRewindOffsetMustNameARecordedOutput) {
  testing::ScopedLevel level(log::categories.ai.assert.level, 0);
  ASSERT_EQ(Run(R"(
    compound = make({name = 'fetch', does = 'test:fetch', args = {}, priority = 1,
      start_thinking = function(self, ai, entity, args)
        ai:set_think_output({first = true})
      end}, {}, nil)
    compound:start_thinking(context, walker, {x = 1})
    assert(compound:_get_previous_think_output(1).first == true)
  )"),
            "");
  // The values just outside the valid range: 0 and -1 lie below it, and 2 asks for one more output
  // than was recorded.
  for (const char* offset : {"0", "-1", "2"}) {
    SCOPED_TRACE(offset);
    const std::string error =
        Run(std::string("compound:_get_previous_think_output(") + offset + ")");
    // The two spaces after the full stop belong to the message, and the search needs them.
    const std::string text =
        std::string("rewind_offset ") + offset + " invalid.  only 1 previous stages";
    EXPECT_NE(error.find(text), std::string::npos) << error;
    EXPECT_FALSE(MessagesWith(text).empty());
  }
  ASSERT_EQ(Run("compound:destroy()"), "");
}

// The context given to the base action answers some calls itself, passes some to the runner and
// refuses seven. Each refused call runs under its own pcall, so one refusal does not hide the
// next, and the assert fails if an operation starts to work without this list being changed.
TEST_F(CompoundActionTest, TheBaseActionsContext) {
  ASSERT_EQ(Run(R"(
    compound = make({name = 'fetch', does = 'test:fetch', args = {}, priority = 1,
      start_thinking = function(self, ai) thinking_context = ai end}, {}, nil)
    compound:start_thinking(context, walker, {x = 1})
    refused = {}
    for _, call in ipairs({
        function(ai) ai:protect_argument(walker) end,
        function(ai) ai:unprotect_argument(walker) end,
        function(ai) ai:execute('test:walk') end,
        function(ai) ai:suspend() end,
        function(ai) ai:resume('now') end,
        function(ai) ai:spawn('test:walk', 'x', {}) end,
        function(ai) ai:get_debug_info_datastore() end}) do
      local ok, err = pcall(call, thinking_context)
      assert(not ok)
      table.insert(refused, err)
    end
    runner_calls = {}
    thinking_context:set_status_text_key('i18n:fetching')
    thinking_context:set_debug_progress('planning')
    thinking_context:set_cost(4)
    assert(thinking_context:get_log() == 'the runner log')
    current = thinking_context.CURRENT
    parent = thinking_context:get_parent_node()
  )"),
            "");
  const std::vector<std::string> refused = List("refused");
  // Must equal the number of functions in the Lua list above; change both together.
  ASSERT_EQ(refused.size(), 7u);
  std::set<std::string> distinct;
  // Each operation names a line of its own.
  const std::string text = "not yet implemented: lib/lua/ai/compound_action:";
  for (const std::string& error : refused) {
    const size_t at = error.find(text);
    ASSERT_NE(at, std::string::npos) << error;
    // Cuts off whatever stands before the text, so the set compares the source positions alone.
    // Two operations that shared one refusal would leave fewer than seven entries.
    distinct.insert(error.substr(at));
  }
  EXPECT_EQ(distinct.size(), 7u);
  // set_cost(4) is missing here on purpose: the compound action keeps the base's cost for itself
  // and adds it to the total it reports when thinking ends.
  EXPECT_EQ(List("runner_calls"), (std::vector<std::string>{"set_status_text_key i18n:fetching",
                                                            "set_debug_progress planning"}));
  {
    // This pointer must go out of scope before the action is collected below; held any longer, it
    // would keep the action alive and the late call would not be refused.
    const auto compound = Compound();
    EXPECT_EQ(compound->cost(L), 4.0);
    EXPECT_EQ(luabind::object_cast<std::shared_ptr<CompoundAction>>(Global("parent")), compound);
  }
  // The base action plans from the runner's own state, not a copy.
  EXPECT_EQ(luabind::object_cast<std::shared_ptr<EntityState>>(Global("runner_state")),
            luabind::object_cast<std::shared_ptr<EntityState>>(Global("current")));
  // `parent` is a reference to the compound action itself, so it has to go too before the
  // collection can free the action.
  ASSERT_EQ(Run("compound:destroy() parent = nil current = nil"), "");
  // A context kept past its compound action refuses everything.
  ASSERT_EQ(Run("compound = nil collectgarbage()"), "");
  // The global context outlived the action, which shows that a context does not keep its compound
  // action alive. The call raises a Lua error that Run returns as text.
  const std::string late = Run("thinking_context:set_cost(1)");
  EXPECT_NE(late.find("compound action context used after its compound action"), std::string::npos)
      << late;
  ASSERT_EQ(Run("thinking_context = nil"), "");
}

// Withdrawing the output while thinking restarts at once, inside the call and with no timer,
// unlike a halt. That is why the second pair of set_cost and set_think_output arrives although the
// clock is never moved.
TEST_F(CompoundActionTest, AWithdrawnOutputRestartsOrAborts) {
  ASSERT_EQ(Run(R"(
    compound = make({name = 'fetch', does = 'test:fetch', args = {}, priority = 1,
      stop_thinking = function(self, ai) end}, {}, nil)
  )"),
            "");
  // Before the first think there is no runner to tell.
  const std::string early = Run("base_context:clear_think_output('too early')");
  // The runner becomes known only through the context given to start_thinking, so a withdrawal
  // before that has nowhere to go and is an error.
  EXPECT_NE(early.find("has no runner"), std::string::npos) << early;
  ASSERT_EQ(Run(R"(
    compound:start_thinking(context, walker, {x = 1})
    base_context:clear_think_output()
    compound:stop_thinking(context, walker, {})
    base_context:clear_think_output('gone')
    base_context:set_think_output(true)
  )"),
            "");
  // While thinking the stages start again (here: none, so the output is
  // reported again); when not, the runner is told to abort; a late output
  // is ignored.
  EXPECT_EQ(List("runner_calls"),
            (std::vector<std::string>{
                "set_cost 0", "set_think_output nil", "set_cost 0", "set_think_output nil",
                "abort compound action became unready in non-think state.  aborting"}));
  // The set_think_output(true) that came after the stop was not recorded either.
  EXPECT_EQ(Compound()->GetThinkOutputCount(), 0u);
  ASSERT_EQ(Run("compound:destroy()"), "");
}

// A halt asks for the whole think to be done again 20 ms later. The action halts on every think,
// so each start leaves a new restart pending, and the second halt within one think neither raises
// nor adds another restart.
TEST_F(CompoundActionTest, AHaltRestartsThinkingFromTheSavedState) {
  ASSERT_EQ(Run(R"(
    thinks = 0
    runner_state.carrying = 'nothing'
    compound = make({name = 'fetch', does = 'test:fetch', args = {}, priority = 1,
      start_thinking = function(self, ai, entity, args)
        thinks = thinks + 1
        seen_carrying = ai.CURRENT.carrying
        ai.CURRENT.carrying = 'stone'
        ai:halt()
        ai:halt('again')
      end,
      stop_thinking = function() stops = (stops or 0) + 1 end}, {}, nil)
    compound:start_thinking(context, walker, {x = 1})
  )"),
            "");
  const auto compound = Compound();
  EXPECT_TRUE(compound->IsRestartPending());
  // 19 ms is one short of the delay, so there is still one think; the next single millisecond
  // makes 20 and fires the restart.
  Advance(19);
  EXPECT_EQ(luabind::object_cast<int>(Global("thinks")), 1);
  Advance(1);
  EXPECT_EQ(luabind::object_cast<int>(Global("thinks")), 2);
  // A restart stops the running think before it starts the new one, so the base's stop_thinking
  // has run once.
  EXPECT_EQ(luabind::object_cast<int>(Global("stops")), 1);
  // The second think starts from the state the first one started from.
  EXPECT_EQ(luabind::object_cast<std::string>(Global("seen_carrying")), "nothing");
  EXPECT_TRUE(compound->IsThinking());
  EXPECT_TRUE(compound->IsRestartPending());

  // Stopping, thinking again and destroying each cancel a pending restart.
  ASSERT_EQ(Run("compound:stop_thinking(context, walker, {})"), "");
  EXPECT_FALSE(compound->IsRestartPending());
  // Far beyond the 20 ms, so a restart that was still pending would show up as a third think.
  Advance(100);
  EXPECT_EQ(luabind::object_cast<int>(Global("thinks")), 2);
  ASSERT_EQ(Run("compound:start_thinking(context, walker, {x = 2})"), "");
  // An explicit start thinks immediately, and it halts again, which leaves a pending restart for
  // destroy to cancel.
  EXPECT_EQ(luabind::object_cast<int>(Global("thinks")), 3);
  ASSERT_EQ(Run("compound:destroy()"), "");
  Advance(100);
  EXPECT_EQ(luabind::object_cast<int>(Global("thinks")), 3);
}

// The first think halts and the restart's think raises. The error happens in a timer callback,
// where no script can catch it, so the host has to report it.
TEST_F(CompoundActionTest, AFailedRestartIsReportedAndLeavesItNotThinking) {
  ASSERT_EQ(Run(R"(
    thinks = 0
    compound = make({name = 'fetch', does = 'test:fetch', args = {}, priority = 1,
      start_thinking = function(self, ai)
        thinks = thinks + 1
        if thinks == 2 then error('second think refused', 0) end
        ai:halt()
      end}, {}, nil)
    compound:start_thinking(context, walker, {})
  )"),
            "");
  // Counted just before the timer fires, so that only the error of the restart is measured.
  const int32_t errors = host_->GetErrorCount();
  Advance(20);
  EXPECT_EQ(host_->GetErrorCount(), errors + 1);
  EXPECT_FALSE(MessagesWith("second think refused").empty());
  // The restart's stop ran; its start failed after marking the think.
  EXPECT_TRUE(Compound()->IsThinking());
  // A failed restart is not tried again by itself. The action can still be destroyed, as the next
  // line does.
  EXPECT_FALSE(Compound()->IsRestartPending());
  ASSERT_EQ(Run("compound:destroy()"), "");
}

TEST_F(CompoundActionTest, OutsideRunTheEntityStateCannotChangeAndOnlyTheOwnActivityIsActive) {
  testing::ScopedLevel level(log::categories.ai.assert.level, 0);
  ASSERT_EQ(Run(R"(
    compound = make({name = 'fetch', does = 'test:fetch', args = {}, priority = 1}, {}, nil)
    active = {}
  )"),
            "");
  // The error has to begin with the check's text, so find must return 0 and not merely succeed.
  const std::string error = Run("compound:change_entity_state(runner_state, 'moved')");
  EXPECT_EQ(error.find("CHECK failed: lib/lua/ai/compound_action:"), 0u) << error;
  // Both names give the very same text, including the source position in it, so they end in one
  // and the same check.
  EXPECT_EQ(Run("compound:_change_entity_state(runner_state, 'moved')"), error);
  const auto compound = Compound();
  // The activities are added as keys of the table passed in. With no stage running there is one
  // key, the compound action's own 'test:fetch'.
  compound->append_active_activities(L, Global("active"));
  EXPECT_EQ(Run("local n = 0 for _ in pairs(active) do n = n + 1 end "
                "assert(n == 1 and active['test:fetch'])"),
            "");
  // dump_stats writes to the test category, whose level is raised here for the line to be found
  // below.
  testing::ScopedLevel test(log::categories.test.level, 1);
  compound->dump_stats(L);
  EXPECT_EQ(MessagesWith("fetch [(ca)]test:fetch").size(), 1u);
  ASSERT_EQ(Run("compound:destroy()"), "");
}

// The stage table is read when thinking starts, not when the action is made, so make succeeds for
// each case and start_thinking raises. The whole table is checked before the first frame is asked
// for: a valid first stage followed by a bad second one still spawns nothing.
TEST_F(CompoundActionTest, MalformedStagesAreRefusedBeforeAnyFrame) {
  struct Case {
    const char* stages;
    const char* error;
  };
  // Keys must be numbers that run from 1 without a gap. A table with 1 and 3 lacks stage 2, and
  // one whose single key is 1.5 lacks stage 1. The last table is well formed, but the runner
  // returns no frame for it.
  const Case cases[] = {
      {"'test:walk'", "the stages are a string, not a table"},
      {"{{name = 'test:a'}, [3] = {name = 'test:b'}}", "stage 2 is missing"},
      {"{[1.5] = {name = 'test:a'}}", "stage 1 is missing"},
      {"{stage = {name = 'test:a'}}", "a stage key is a string, not a number"},
      {"{'test:a'}", "stage 1 is a string, not a table"},
      {"{{name = 'test:a'}, {args = {}}}", "the name of stage 2 is a nil, not a string"},
      {"{{name = 'test:a'}}", "no frame for stage 1 (test:a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stages);
    ASSERT_EQ(Run(std::string("runner_calls = {} compound = make({name = 'fetch', ") +
                  "does = 'test:fetch', args = {}, priority = 1}, " + c.stages + ", nil)"),
              "");
    const std::string error = Run("compound:start_thinking(context, walker, {})");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    const auto compound = Compound();
    // A start refused for its stages does not leave the action marked as thinking, and no
    // half-built frame list stays behind.
    EXPECT_FALSE(compound->IsThinking());
    EXPECT_TRUE(compound->GetFrames().empty());
    // Only the last case gets as far as asking the runner for a frame.
    const std::vector<std::string> calls = List("runner_calls");
    // The expected text of the last case is the one that starts with "no frame". Its single call
    // is the spawn; the others fail before any call to the runner.
    EXPECT_EQ(calls.size(), std::string(c.error).find("no frame") == 0 ? 1u : 0u);
    ASSERT_EQ(Run("assert(compound:destroy()) compound = nil"), "");
  }
}

// Stages run by real frames whose units think with Lua actions.
class StagedCompoundTest : public testing::ThinkingTest {
 protected:
  void SetUp() override {
    ThinkingTest::SetUp();
    services_.store = store_.get();
    ASSERT_EQ(Run(kRunner), "");
    // The frames made from Lua must share the fixture's index and stack, so that they find the
    // actions added from C++ below.
    luabind::globals(L)["index"] = luabind::object(L, index_);
    luabind::globals(L)["stack"] = luabind::object(L, stack_);
    // The runner's spawn looks this global up at each call, so defining it after the runner works.
    // It creates the units at once, since a stage without units could not think.
    ASSERT_EQ(Run(R"(
      function spawn_frame(activity, text, parent)
        local frame = _veldrin.ai.ExecutionFrame(idle, parent, stack, walker, index, activity, text)
        frame:create_execution_units()
        return frame
      end
    )"),
              "");
    // Stage a costs 1 and stage b costs 2, so a think through both reports 3. The spot of 7 is
    // what b must find in its arguments.
    Add("a", "{name = 'a', cost = 1, ready = true, output = {from = 'a', spot = 7}}", "test:a");
    Add("b", R"({name = 'b', start_thinking = function(self, ai, entity, args)
      table.insert(calls, 'b sees ' .. tostring(args.prev and args.prev.spot))
      ai:set_cost(2)
      ai:set_think_output({from = 'b'})
    end})",
        "test:b");
    count_ = CompoundAction::GetCount();
  }
  void TearDown() override {
    // Some tests have already destroyed the action and others have not, so destroy runs a second
    // time for some and must then raise nothing. Clearing the globals afterwards lets the
    // collection free the action before the count is compared.
    ASSERT_EQ(Run("if compound then compound:destroy() end compound = nil base_context = nil "
                  "context = nil spawn_frame = nil collectgarbage()"),
              "");
    EXPECT_EQ(CompoundAction::GetCount(), count_);
    services_.store = nullptr;
    ThinkingTest::TearDown();
  }
  std::shared_ptr<CompoundAction> Compound() {
    return luabind::object_cast<std::shared_ptr<CompoundAction>>(Global("compound"));
  }
  // Two stages, the second reading the first's output; the think output
  // names both.
  void MakeTwoStages(bool disablePreemption = false) {
    // Offsets count back from the place where they are read. In the arguments of stage b,
    // ai.BACK(1) is the output of a; in the template, after both stages, ai.BACK(1) is the output
    // of b and ai.BACK(2) that of a.
    ASSERT_EQ(Run(std::string(R"(
      compound = make({name = 'fetch', does = 'test:fetch', args = {}, priority = 1},
        {{name = 'test:a', args = {}}, {name = 'test:b', args = {prev = 'ai.BACK(1)'}}},
        {first = 'ai.BACK(2)', second = 'ai.BACK(1)'}, )") +
                  (disablePreemption ? "true" : "false") + ")"),
              "");
  }
  // The stage is counted from 0 here, while the error messages count from 1. The frames exist only
  // after the first think and before destroy, and the index is not checked.
  std::string StageState(size_t stage) { return Compound()->GetFrames()[stage]->GetStateName(); }
  void Advance(int64_t ms) { services_.timers.Advance(services_.timers.GetNow() + ms); }

  int32_t count_ = 0;
};

TEST_F(StagedCompoundTest, StagesThinkInOrderOnEarlierOutputsAndAreReused) {
  MakeTwoStages(true);
  ASSERT_EQ(Run("compound:start_thinking(context, walker, {x = 1})"), "");
  // Frames for both stages are made before either result is reported, and the runner hears one
  // cost, 1 + 2 = 3, and one output for the whole sequence.
  EXPECT_EQ(List("runner_calls"),
            (std::vector<std::string>{"spawn test:a", "spawn test:b", "set_cost 3",
                                      "set_think_output {first={from=a,spot=7},second={from=b}}"}));
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"start_thinking a", "b sees 7"}));
  const auto compound = Compound();
  ASSERT_EQ(compound->GetFrames().size(), 2u);
  EXPECT_EQ(StageState(0), "ready");
  EXPECT_EQ(StageState(1), "ready");
  // One output per stage; this base action has no start_thinking and adds none.
  EXPECT_EQ(compound->GetThinkOutputCount(), 2u);
  // The compound action passes its preemption flag on to each stage frame, puts its own trace name
  // in front of the frame's debug name and makes itself the parent node.
  for (const auto& frame : compound->GetFrames()) {
    EXPECT_TRUE(frame->IsPreemptionDisabled());
    EXPECT_EQ(frame->GetDebugName(),
              compound->GetTraceName() + " f:" + std::to_string(frame->GetId()));
    EXPECT_EQ(luabind::object_cast<std::shared_ptr<CompoundAction>>(frame->GetParentNode()),
              compound);
  }

  ASSERT_EQ(Run("calls = {} runner_calls = {} compound:stop_thinking(context, walker, {})"), "");
  // Stages stop from the last to the first, so a stage is never left thinking on the output of one
  // that has already stopped.
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"stop_thinking b", "stop_thinking a"}));
  EXPECT_EQ(StageState(0), "stopped");
  EXPECT_EQ(StageState(1), "stopped");
  ASSERT_EQ(Run("compound:start_thinking(context, walker, {x = 2})"), "");
  // No spawn lines this time: stopping keeps the frames, and the second think uses them again.
  EXPECT_EQ(List("runner_calls"),
            (std::vector<std::string>{"set_cost 3",
                                      "set_think_output {first={from=a,spot=7},second={from=b}}"}));
  // A copy of the list, because destroy empties the one inside the action. The copied pointers
  // keep the frames alive long enough to read their final state.
  const auto frames = compound->GetFrames();
  ASSERT_EQ(Run("assert(compound:destroy())"), "");
  EXPECT_TRUE(compound->GetFrames().empty());
  for (const auto& frame : frames) EXPECT_EQ(frame->GetStateName(), "dead");
}

// Progress messages are delivered to the frames by hand, so each reaction of the compound action
// can be seen without a stage that really changes its mind.
TEST_F(StagedCompoundTest, StageNotificationsStopOrRestartTheThink) {
  testing::ScopedLevel level(log::categories.ai.assert.level, 0);
  MakeTwoStages();
  ASSERT_EQ(Run("compound:start_thinking(context, walker, {x = 1}) runner_calls = {}"), "");
  const auto compound = Compound();
  // Both frames are remembered so that the end of the test can compare pointers and prove that the
  // restart made no new ones.
  const auto first = compound->GetFrames()[0];
  const auto second = compound->GetFrames()[1];

  // An unready stage ends the think and withdraws the output.
  ASSERT_EQ(Protected([&](lua_State* S) { first->DeliverThinkProgress(S, "unready", {}); }), "");
  EXPECT_FALSE(compound->IsThinking());
  EXPECT_EQ(List("runner_calls"),
            std::vector<std::string>{"clear_think_output compound action frame became unready"});
  // Stopped frames keep a callback that ignores everything.
  ASSERT_EQ(Protected([&](lua_State* S) { second->DeliverThinkProgress(S, "halted", {}); }), "");
  EXPECT_FALSE(compound->IsRestartPending());

  // A halted stage restarts the whole think 20 ms later, on the same frames.
  ASSERT_EQ(Run("calls = {} runner_calls = {} compound:start_thinking(context, walker, {})"), "");
  ASSERT_EQ(Protected([&](lua_State* S) { second->DeliverThinkProgress(S, "halted", {}); }), "");
  EXPECT_TRUE(compound->IsRestartPending());
  // While a restart is pending, a further halt from a stage breaks a check. This differs from the
  // base action's own halt, which may be repeated.
  const std::string twice =
      Protected([&](lua_State* S) { second->DeliverThinkProgress(S, "halted", {}); });
  // With a start position of 0, rfind matches only at the beginning of the text.
  EXPECT_EQ(twice.rfind("CHECK failed: lib/lua/ai/compound_action:", 0), 0u) << twice;
  // Emptied after the refused halt, so the lists below hold only what the restart does.
  ASSERT_EQ(Run("calls = {} runner_calls = {}"), "");
  Advance(20);
  EXPECT_FALSE(compound->IsRestartPending());
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"stop_thinking b", "stop_thinking a",
                                                     "start_thinking a", "b sees 7"}));
  EXPECT_EQ(List("runner_calls"),
            (std::vector<std::string>{"set_cost 3",
                                      "set_think_output {first={from=a,spot=7},second={from=b}}"}));
  EXPECT_EQ(compound->GetFrames()[0], first);
  EXPECT_EQ(compound->GetFrames()[1], second);
}

// A ready stage says so once: another ready from it, or from a stage whose
// turn is over, is refused and changes nothing.
TEST_F(StagedCompoundTest, AReadyOutOfTurnIsRefused) {
  testing::ScopedLevel level(log::categories.ai.assert.level, 0);
  MakeTwoStages();
  ASSERT_EQ(Run("compound:start_thinking(context, walker, {x = 1}) calls = {} runner_calls = {}"),
            "");
  const auto compound = Compound();
  // Stage 0 has had its turn, and stage 1 has already said that it is ready. Both refusals must
  // look alike to the caller.
  for (const size_t stage : {0u, 1u}) {
    SCOPED_TRACE(stage);
    const auto frame = compound->GetFrames()[stage];
    const std::string error = Protected(
        [&](lua_State* S) { frame->DeliverThinkProgress(S, "ready", Eval("{from = 'again'}")); });
    EXPECT_NE(error.find("unexpected ready callback (or ready delivered more than once!)"),
              std::string::npos)
        << error;
    // The refused output {from = 'again'} is dropped: two outputs stay recorded, no later stage
    // thinks again and the runner is told nothing.
    EXPECT_TRUE(compound->IsThinking());
    EXPECT_EQ(compound->GetThinkOutputCount(), 2u);
    EXPECT_TRUE(List("calls").empty());
    EXPECT_TRUE(List("runner_calls").empty());
  }
}

// Stopping or restarting the think stops the stages from the last; one
// whose stop withdraws an earlier stage's output is heard by nobody, and the
// stop or restart goes on to the end.
TEST_F(StagedCompoundTest, AStageWithdrawnWhileTheThinkStopsIsNotHeard) {
  // This b replaces the one from SetUp. Stages stop from the last, so when its stop_thinking runs,
  // a is still ready and withdraws its output in the middle of the stop. If the compound action
  // listened, that message would start another restart or an abort inside the one under way.
  Add("b", R"({name = 'b', ready = true, stop_thinking = function(self)
      table.insert(calls, 'stop_thinking b')
      contexts.a:clear_think_output('gone with b')
    end})",
      "test:b");
  const struct {
    const char* name;
    const char* code;
    // Whether the action is thinking once the code has run: false after a stop, true after a
    // restart, which completes inside the call.
    bool thinking;
    std::vector<std::string> calls;
  } kCases[] = {
      {"a stop",
       "compound:stop_thinking(context, walker, {})",
       false,
       {"stop_thinking b", "stop_thinking a"}},
      {"a restart",
       "base_context:clear_think_output('again')",
       true,
       {"stop_thinking b", "stop_thinking a", "start_thinking a", "start_thinking b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MakeTwoStages();
    ASSERT_EQ(Run("compound:start_thinking(context, walker, {x = 1}) calls = {} runner_calls = {}"),
              "");
    const auto compound = Compound();
    ASSERT_EQ(StageState(0), "ready");
    ASSERT_EQ(StageState(1), "ready");
    ASSERT_EQ(Run(c.code), "");
    EXPECT_EQ(compound->IsThinking(), c.thinking);
    EXPECT_EQ(List("calls"), c.calls);
    // After a stop both frames are stopped. After a restart both have thought again and are ready,
    // so the early withdrawal by a left no trace.
    const std::string state = c.thinking ? "ready" : "stopped";
    EXPECT_EQ(StageState(0), state);
    EXPECT_EQ(StageState(1), state);
    // The ignored message is no error either, so nothing may have been reported.
    EXPECT_TRUE(ReportLines().empty());
    ASSERT_EQ(Run("compound:destroy() compound = nil"), "");
  }
}

// The info is a data store with one child per stage frame, and it stays live: after destroy the
// same `info.children` is empty. Asked again with 5, the action still gives depth 2. The field `n`
// of the children reads 0 although ipairs finds two, so count the entries and don't rely on `n`.
TEST_F(StagedCompoundTest, DebugInfoListsTheStageFrames) {
  MakeTwoStages();
  ASSERT_EQ(Run(R"(
    compound:start_thinking(context, walker, {x = 1})
    info = compound:get_debug_info(1):get_data()
    assert(compound:get_debug_info(5):get_data().depth == 2)
    children = {}
    for i, child in ipairs(info.children) do
      local data = child:get_data()
      children[i] = data.does .. ' ' .. data.depth
    end
    assert(info.children.n == 0)
    summary = {info.id, info.name, info.does, info.priority, info.args}
  )"),
            "");
  EXPECT_EQ(List("children"), (std::vector<std::string>{"test:a 2", "test:b 2"}));
  // The arguments are summed up by their keys alone, so {x = 1} becomes "{x}".
  EXPECT_EQ(List("summary"), (std::vector<std::string>{"ca: " + std::to_string(Compound()->GetId()),
                                                       "fetch", "test:fetch", "1", "{x}"}));
  // Destroying the frames takes them off the list.
  ASSERT_EQ(Run("compound:destroy() assert(#info.children == 0) info = nil children = nil"), "");
}

// A compound action as the action of a frame's unit, thinking and running
// on an AI thread: the stage frames come from the walker's AI component.
const char* const kRunningStages = R"(
calls = {}
run_stack = _veldrin.ai.ExecutionFrameStack()
actions = _veldrin.ai.ActionIndex()
local function note(text) table.insert(calls, text) end
function make_frame(activity, text, parent)
  local frame = _veldrin.ai.ExecutionFrame(brindlemoor.threads:get_current_thread(), parent,
                                           run_stack, walker, actions, activity, text)
  frame:create_execution_units()
  return frame
end
halts = {}
function stage(name)
  local action = {name = name, does = 'test:' .. name, args = {}, priority = 2}
  function action:start_thinking(ai, entity, args)
    if (halts[name] or 0) > 0 then
      halts[name] = halts[name] - 1
      note('halt ' .. name)
      ai:halt()
      return
    end
    note('think ' .. name .. ' ' .. tostring(args.after and args.after.from))
    ai:set_cost(1)
    ai:set_think_output({from = name})
  end
  function action:stop_thinking() end
  function action:start() note('start ' .. name) end
  function action:run(ai, entity, args) note('run ' .. name) end
  function action:stop() note('stop ' .. name) end
  actions:add_action(name, 'test:' .. name, function() return action end)
end
stage('a') stage('b') stage('c')
actions:add_action('fetch', 'test:fetch', function(entity, debug_name, ai)
  return _veldrin.ai.CompoundAction(entity, 'fetch', function()
      return {name = 'fetch', does = 'test:fetch', args = {}, priority = 3,
              status_text_key = 'i18n:fetching'}
    end,
    {{name = 'test:a', args = {}}, {name = 'test:b', args = {after = 'ai.BACK(1)'}},
     {name = 'test:c', args = {after = 'ai.BACK(1)'}}},
    nil, nil, false)
end)
function go()
  thread = brindlemoor.threads:create(function()
    local top = make_frame('test:fetch', 'top')
    top:run()
    ran = top:get_state()
    top:stop()
    top:destroy()
    done = true
  end)
  thread:start()
end
)";

// Runs the real chain on an AI thread: `go` makes a top frame for 'test:fetch', whose unit holds
// the compound action, which in turn asks for three stage frames. The top frame runs, stops and is
// destroyed by the thread itself, and `done` is set only when all of that is over.
class RunningCompoundTest : public testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_EQ(Run(kRunningStages), "");
    count_ = CompoundAction::GetCount();
  }
  void TearDown() override {
    // The thread and the action index hold the Lua functions and actions of the chunk, so both are
    // released before live compound actions are counted.
    ASSERT_EQ(Run("thread = nil actions = nil collectgarbage()"), "");
    EXPECT_EQ(CompoundAction::GetCount(), count_);
    FrameTest::TearDown();
  }
  void Advance(int64_t ms) { services_.timers.Advance(services_.timers.GetNow() + ms); }
  // Frames the AI component made for the compound action's stages, all of
  // them dead by now.
  int StageFramesMade() {
    // Works from the text of `ai_calls`, so it can be used only once the top frame and its stages
    // have been destroyed. An unregister line ends in the frame's state, and " dead" is the five
    // characters compared.
    int made = 0;
    int dead = 0;
    for (const std::string& call : List("ai_calls")) {
      if (call.rfind("create_execution_frame test:", 0) == 0) ++made;
      if (call.rfind("_unregister_execution_frame test:", 0) == 0) {
        EXPECT_EQ(call.substr(call.size() - 5), " dead");
        ++dead;
      }
    }
    // The chunk builds the top frame directly and not through the component, so that frame has an
    // unregister line but no create line. Three stages therefore give three made and four dead.
    EXPECT_EQ(dead, made + 1);  // the top frame too
    return made;
  }

  int32_t count_ = 0;
};

// No stage halts, so the thread never has to wait and the whole life of the top frame takes place
// inside the call to `go`.
TEST_F(RunningCompoundTest, StagesThinkStartRunAndStopInTheirOrder) {
  ASSERT_EQ(Run("go()"), "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("ran")), "finished");
  EXPECT_TRUE(luabind::object_cast<bool>(Global("done")));
  // Each phase goes through all the stages before the next begins, and only stopping goes
  // backwards. The last word of a think line is the output the stage received: a has no
  // predecessor and gets nil, b gets a's and c gets b's.
  EXPECT_EQ(List("calls"),
            (std::vector<std::string>{"think a nil", "think b a", "think c b", "start a", "start b",
                                      "start c", "run a", "run b", "run c", "stop c", "stop b",
                                      "stop a"}));
  EXPECT_EQ(StageFramesMade(), 3);
}

// A script that destroys a stage frame it is handed (here the AI library's
// graph hook, as the frame is made) leaves a stage that can never think:
// the compound action's thinking ends with an error that names the stage,
// reported once and not at a check, and the top frame's run returns.
TEST_F(RunningCompoundTest, AStageFrameAScriptDestroyedEndsTheThinkingWithAnError) {
  // The hook sees nodes of several kinds, and only frames answer get_activity, hence the pcall. It
  // calls the plain hook first, so the node is on the graph before it is destroyed, and it picks
  // out the frame of 'test:b'.
  ASSERT_EQ(Run(R"(
    plain_add_node = brindlemoor.ai.add_ai_graph_node
    brindlemoor.ai.add_ai_graph_node = function(library, node)
      plain_add_node(library, node)
      local is_frame, activity = pcall(function() return node:get_activity() end)
      if is_frame and activity == 'test:b' then node:destroy() end
    end
    thread = brindlemoor.threads:create(function()
      top = make_frame('test:fetch', 'top')
      top:run()
      ran = top:get_state()
    end)
    thread:start())"),
            "");
  EXPECT_EQ(MessagesWith("the frame of stage 2 (test:b) was destroyed").size(), 1u);
  // The destroyed frame is noticed and turned into an ordinary error, without breaking a check on
  // the way.
  EXPECT_TRUE(MessagesWith("CHECK failed").empty());
  EXPECT_TRUE(MessagesWith("non-stopped state").empty());
  // Stage a thinks as usual. The sequence ends when b's turn comes, so neither b nor c thinks.
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"think a nil"}));
  // As after any start_thinking that raises: it can still stop or go.
  EXPECT_EQ(luabind::object_cast<std::string>(Global("ran")), "starting_thinking");
  // The hook is put back before anything else is added to the graph. The thread in this test does
  // not destroy the top frame, so that is done here; otherwise a frame would outlive the test.
  ASSERT_EQ(Run("brindlemoor.ai.add_ai_graph_node = plain_add_node top:destroy() top = nil"), "");
  // The thread ran to its end after the error and was not left suspended in the top frame's run.
  EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
}

TEST_F(RunningCompoundTest, AHaltedStageThinksAgainAfterTwentyMillisecondsAndThenRuns) {
  // One halt is allotted to b, so its first think halts and its second goes through.
  ASSERT_EQ(Run("halts.b = 1 go()"), "");
  // `done` must still be unset: the thread is suspended inside the top frame's run, waiting for a
  // stage sequence that is not ready.
  EXPECT_FALSE(Global("done").is_valid() && luabind::type(Global("done")) != LUA_TNIL);
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"think a nil", "halt b"}));
  Advance(19);
  // Still the two lines from before: at 19 ms nothing has been tried again.
  EXPECT_EQ(List("calls").size(), 2u);
  // Completes the 20 ms. The restart thinks through the stages, the waiting thread is resumed and
  // the run goes to its end, all within this call.
  Advance(1);
  EXPECT_TRUE(luabind::object_cast<bool>(Global("done")));
  // The restart begins at stage a and not at the stage that halted, so "think a nil" appears
  // twice, and b receives a's output only in the second round.
  EXPECT_EQ(List("calls"),
            (std::vector<std::string>{"think a nil", "halt b", "think a nil", "think b a",
                                      "think c b", "start a", "start b", "start c", "run a",
                                      "run b", "run c", "stop c", "stop b", "stop a"}));
  // The restart reuses the stage frames.
  EXPECT_EQ(StageFramesMade(), 3);
}

}  // namespace
}  // namespace veldrin::lua::ai
