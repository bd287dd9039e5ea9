// Execution units: construction, state changes, the dispatch of every
// request in every state, and destruction.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/action_index.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/object_monitor.h"
#include "lib/lua/ai/tests/ai_fixture.h"
#include "lib/lua/ai/tests/frame_builder.h"

namespace veldrin::lua::ai {
namespace {

using H = UnitHandler;

// Adds nothing to FrameTest: a test starts with the walker and the "test:walk" frame that SetUp
// made, and AddUnit hands it a unit whose action is already created.
class ExecutionUnitTest : public testing::FrameTest {};

TEST_F(ExecutionUnitTest, ANewUnitIsStoppedAndNamedAfterItsFrame) {
  // Raised before AddUnit, because the messages checked below are written while the unit is built
  // and its action created.
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 7);
  const auto unit = AddUnit("walk");
  EXPECT_EQ(unit->GetState(), STOPPED);
  // The name extends the frame's debug name, while the log prefix uses the action's name: a unit
  // with id 5 is "<frame name> u:5" and logs as "[u:5 walk]".
  EXPECT_EQ(unit->GetName(), frame_->GetDebugName() + " u:" + std::to_string(unit->GetId()));
  EXPECT_EQ(unit->GetLogPrefix(), "[u:" + std::to_string(unit->GetId()) + " walk]");
  EXPECT_EQ(unit->GetEntityId(), static_cast<int32_t>(walker_->GetObjectId()));
  EXPECT_FALSE(MessagesWith("state change * invalid * -> stopped").empty());
  EXPECT_FALSE(MessagesWith("finished creating action for execution unit").empty());
  EXPECT_FALSE(MessagesWith("num execution units : ").empty());
  // The whole list is compared, so a second registration, whether from the unit or from the frame
  // made in SetUp, would fail here.
  EXPECT_EQ(List("ai_calls"), std::vector<std::string>{"add_ai_graph_node [AIContext]"});
}

TEST_F(ExecutionUnitTest, StateChangesRefuseStartingThinkingAndTheSameStateAndKeepDead) {
  const auto unit = AddUnit("walk");
  // Protected returns the text of the error raised inside it, or an empty string when the call
  // went through.
  const std::string failure = Protected([&](lua_State* S) { unit->SetState(S, STOPPED); });
  // Searching backwards from position 0 can match at the start only, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(failure.rfind("CHECK failed: source/lib/lua/ai/execution_unit:", 0), 0u) << failure;
  // The text must equal the first refusal exactly, so the message cannot name the state that was
  // asked for.
  EXPECT_EQ(Protected([&](lua_State* S) { unit->SetState(S, STARTING_THINKING); }), failure);
  EXPECT_EQ(unit->GetState(), STOPPED);
  // Leaving dead is no error: the second SetState returns quietly and the unit stays dead, unlike
  // the two refusals above.
  ASSERT_EQ(Protected([&](lua_State* S) {
              unit->SetState(S, DEAD);
              unit->SetState(S, THINKING);
            }),
            "");
  EXPECT_EQ(unit->GetState(), DEAD);
}

// Every request in every state a unit can take. Rows list the states that
// accept the request; all others refuse it.
TEST_F(ExecutionUnitTest, EveryRequestDispatchesByItsTable) {
  struct Row {
    UnitRequest request;
    std::map<int32_t, H> accepted;
  };
  // kIgnore and kNothing both come back from Dispatch as kNothing. They differ in the log: kIgnore
  // also writes the "ignoring" message counted after each row, so swapping one for the other
  // changes what is logged but not the answer.
  const std::vector<Row> rows = {
      {UnitRequest::kStart, {{READY, H::kStartFromReady}, {DEAD, H::kIgnore}}},
      {UnitRequest::kRun,
       {{READY, H::kRunFromReady}, {STARTED, H::kRunFromStarted}, {DEAD, H::kIgnore}}},
      {UnitRequest::kStop,
       {{THINKING, H::kStopFromThinking},
        {READY, H::kStopFromThinking},
        {HALTED, H::kStopFromThinking},
        {STARTING, H::kStopFromStarting},
        {STARTED, H::kStopFromStarted},
        {RUNNING, H::kStopFromRunning},
        {FINISHED, H::kStopFromFinished},
        {STOPPING, H::kNothing},
        {STOPPED, H::kNothing},
        {DEAD, H::kIgnore}}},
      {UnitRequest::kStartThinking,
       {{STOPPED, H::kStartThinkingFromStopped},
        {THINKING, H::kStartThinkingFromThinking},
        {READY, H::kStartThinkingFromThinking},
        {DEAD, H::kStartThinkingFromDead}}},
      {UnitRequest::kStopThinking,
       {{THINKING, H::kStopThinkingFromThinking},
        {READY, H::kStopThinkingFromThinking},
        {HALTED, H::kStopThinkingFromThinking},
        {STARTING, H::kDoStopThinking},
        {STARTED, H::kDoStopThinking},
        {STOPPING, H::kCheckNotThinking},
        {STOPPED, H::kCheckNotThinking},
        {DEAD, H::kIgnore}}},
      {UnitRequest::kChangeEntityState,
       {{THINKING, H::kRestartThinking},
        {READY, H::kRestartThinking},
        {RUNNING, H::kChangeRunningEntityState},
        {FINISHED, H::kNothing},
        {STOPPED, H::kNothing},
        {DEAD, H::kNothing}}},
      {UnitRequest::kDestroy,
       {{THINKING, H::kDestroyFromThinking},
        {READY, H::kDestroyFromThinking},
        {HALTED, H::kDestroyFromThinking},
        {STARTING, H::kDestroyFromStarting},
        {RUNNING, H::kDestroyFromRunning},
        {FINISHED, H::kDestroyFromFinished},
        {STOPPING, H::kDestroyFromStopping},
        {STOPPED, H::kDestroyFromStopped},
        {DEAD, H::kNothing}}},
      {UnitRequest::kSetThinkOutput,
       {{THINKING, H::kSetThinkOutputFromThinking},
        {READY, H::kSetThinkOutputFromReady},
        {DEAD, H::kIgnore}}},
      {UnitRequest::kClearThinkOutput,
       {{THINKING, H::kClearThinkOutputFromThinking},
        {READY, H::kClearThinkOutputFromReady},
        {RUNNING, H::kNothing},
        {FINISHED, H::kNothing},
        {DEAD, H::kIgnore}}},
  };
  // Lets the "ignoring" messages through, which are counted once a row is done.
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 8);
  for (const Row& row : rows) {
    const char* name = GetUnitRequestName(row.request);
    for (int32_t state = 0; state < kAiStateCount; ++state) {
      SCOPED_TRACE(std::string(name) + " in " + GetAiStateName(state));
      const auto found = row.accepted.find(state);
      // A state without an entry means refusal: start has none for thinking, so kBadTransition is
      // expected there, while ready gives kStartFromReady.
      const H expected = found == row.accepted.end() ? H::kBadTransition : found->second;
      // Checked ahead of the skip, so the table is also covered for the two states in which no
      // unit is put.
      EXPECT_EQ(GetUnitHandler(row.request, state), expected);
      // A unit is never in starting_thinking or "* invalid *".
      if (state == STARTING_THINKING || state == INVALID) continue;
      // A new unit for each state, since one that has been dead could not be moved to the next
      // state.
      const auto unit = AddUnit("walk");
      // The new unit is stopped already, and SetState fails its check when asked for the state the
      // unit is in.
      if (state != STOPPED) {
        ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, state); }), "");
      }
      // Starts at a value that no accepted request expects, so an answer that was never assigned
      // cannot pass below.
      H answer = H::kBadTransition;
      const std::string error =
          Protected([&](lua_State* S) { answer = unit->Dispatch(S, row.request); });
      if (expected == H::kBadTransition) {
        EXPECT_EQ(error, std::string("bad unit transition \"") + name + "\" from \"" +
                             GetAiStateName(state) + "\" in action walk");
      } else {
        EXPECT_EQ(error, "");
        EXPECT_EQ(answer, expected == H::kIgnore ? H::kNothing : expected);
      }
      // Dispatch names the handler and does not carry it out: a destroy asked of a running unit
      // answers kDestroyFromRunning and leaves the unit running.
      EXPECT_EQ(unit->GetState(), state);
    }
    // The quotes around the request name keep rows apart when one name begins with another. Start
    // maps dead to kIgnore and expects one message; destroy maps dead to kNothing and expects
    // none.
    EXPECT_EQ(MessagesWith(std::string("ignoring \"") + name + "\" in state dead").size(),
              row.accepted.count(DEAD) && row.accepted.at(DEAD) == H::kIgnore ? 1u : 0u);
  }
}

// Destroy in each state: what the action hears, and where the unit ends.
TEST_F(ExecutionUnitTest, DestroyTellsTheActionWhatItsStateNeeds) {
  // The two flags are given apart from the state, so that a case can also make them disagree. In
  // the accepted cases a set thinking flag adds stop_thinking, a set started flag adds stop, and
  // destroy comes last: starting with both set gives "stop_thinking stop destroy".
  struct Case {
    int32_t state;
    bool thinking;
    bool started;
    const char* calls;  // the action's calls, in order
    // Where this repeats a state other than dead, Destroy must fail a check and leave the unit as
    // it was.
    int32_t end;
  };
  const Case cases[] = {
      {THINKING, true, false, "stop_thinking destroy", DEAD},
      {READY, true, false, "stop_thinking destroy", DEAD},
      {HALTED, true, false, "stop_thinking destroy", DEAD},
      // Halted when its arguments could not be watched: it never thought.
      {HALTED, false, false, "destroy", DEAD},
      {STARTING, true, true, "stop_thinking stop destroy", DEAD},
      {RUNNING, false, true, "stop destroy", DEAD},
      {FINISHED, false, false, "destroy", DEAD},
      {STOPPING, false, false, "destroy", DEAD},
      {STOPPED, false, false, "destroy", DEAD},
      {DEAD, false, false, "", DEAD},
      // Destroyed from inside its own stop_thinking: thinking is over.
      {THINKING, false, false, "destroy", DEAD},
      // Flags that disagree with the state fail a check; nothing is told.
      {STOPPED, true, false, "", STOPPED},
      {RUNNING, true, false, "", RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GetAiStateName(c.state)) + (c.thinking ? " thinking" : ""));
    // The units of all cases write into the same Lua table, which is looked up at each call, so
    // replacing it empties the record.
    ASSERT_EQ(Run("action_calls = {}"), "");
    const auto unit = AddUnit("walk");
    auto monitor = std::make_shared<ObjectMonitor>(L, walker_, unit->GetName());
    unit->SetObjectMonitor(monitor);
    if (c.state != STOPPED) {
      ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, c.state); }), "");
    }
    // Set after SetState and before Destroy, so these values are the ones that Destroy sees,
    // whatever the state change did to them.
    unit->SetThinking(c.thinking);
    unit->SetStarted(c.started);
    const std::string error = Protected([&](lua_State* S) { unit->Destroy(S); });
    if (c.state == DEAD) {
      EXPECT_EQ(error, "");
      // A unit that is dead already keeps its action, because Destroy does nothing more for it;
      // the action is let go only when a destroy goes through.
      EXPECT_NE(unit->GetAction(L), nullptr);
    } else if (c.end == c.state) {
      EXPECT_EQ(error.rfind("CHECK failed: source/lib/lua/ai/execution_unit:", 0), 0u) << error;
      EXPECT_NE(unit->GetAction(L), nullptr);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(unit->GetAction(L), nullptr);
    }
    std::string calls;
    for (const std::string& call : List("action_calls")) calls += (calls.empty() ? "" : " ") + call;
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(unit->GetState(), c.end);
    // The monitor goes first, in every state.
    EXPECT_EQ(unit->GetObjectMonitor(), nullptr);
  }
}

// The destroy row has no entry for started, so the request is refused and the action stays. The
// monitor is gone even so, because Destroy drops it before the refusal.
TEST_F(ExecutionUnitTest, AStartedUnitCannotBeDestroyed) {
  const auto unit = AddUnit("walk");
  unit->SetObjectMonitor(std::make_shared<ObjectMonitor>(L, walker_, unit->GetName()));
  ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, STARTED); }), "");
  EXPECT_EQ(Protected([&](lua_State* S) { unit->Destroy(S); }),
            "bad unit transition \"destroy\" from \"started\" in action walk");
  EXPECT_EQ(unit->GetObjectMonitor(), nullptr);
  EXPECT_NE(unit->GetAction(L), nullptr);
}

// In stopped the request maps to kCheckNotThinking: it passes while the thinking flag is clear and
// fails a check once the flag is set.
TEST_F(ExecutionUnitTest, StopThinkingOfAStoppedUnitChecksItsFlag) {
  const auto unit = AddUnit("walk");
  EXPECT_EQ(Protected([&](lua_State* S) { unit->StopThinking(S); }), "");
  unit->SetThinking(true);
  EXPECT_EQ(Protected([&](lua_State* S) {
              unit->StopThinking(S);
            }).rfind("CHECK failed: source/lib/lua/ai/execution_unit:", 0),
            0u);
}

TEST_F(ExecutionUnitTest, AChangedStateReachesARunningActionOnly) {
  const auto unit = AddUnit("walk");
  auto state = std::make_shared<EntityState>(walker_);
  // Finished comes first and must add no call, so the single entry found after the loop is from
  // running. SetState accepts the step from finished back to running.
  for (int32_t s : {FINISHED, RUNNING}) {
    ASSERT_EQ(Protected([&](lua_State* S) {
                unit->SetState(S, s);
                unit->ChangeEntityState(S, state, "moved");
              }),
              "");
  }
  EXPECT_EQ(List("action_calls"), std::vector<std::string>{"change_entity_state moved"});
  // Halted has no entry in the ChangeEntityState row, so the request is refused where finished let
  // it pass without a call.
  ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, HALTED); }), "");
  EXPECT_EQ(Protected([&](lua_State* S) { unit->ChangeEntityState(S, state, "moved"); }),
            "bad unit transition \"ChangeEntityState\" from \"halted\" in action walk");
}

TEST_F(ExecutionUnitTest, ContextOperationsOfTheUnit) {
  const auto unit = AddUnit("walk");
  unit->set_cost(L, 4.5);
  EXPECT_EQ(unit->GetCost(), 4.5);
  EXPECT_FALSE(unit->IsRunnable(L));
  ASSERT_EQ(Protected([&](lua_State* S) { unit->SetState(S, READY); }), "");
  EXPECT_TRUE(unit->IsRunnable(L));
  // The 2 is the priority of the default action table that action_for returns for "walk".
  EXPECT_EQ(unit->GetActionPriority(L), 2);
  EXPECT_EQ(unit->get_current_entity_state(L), nullptr);
  EXPECT_EQ(unit->get_debug_info_datastore(L), nullptr);
  // The parent node is the frame's own Lua value.
  const luabind::object parent = unit->get_parent_node(L);
  EXPECT_EQ(luabind::object_cast<std::shared_ptr<ExecutionFrame>>(parent), frame_);

  EXPECT_EQ(Protected([&](lua_State* S) {
              unit->set_status_text_key(S, "i18n:walking", luabind::newtable(S));
              // Data that is not a table is no error: the number 3 reaches the library as nil,
              // while the table above is passed on as a table.
              unit->set_status_text_key(S, "i18n:idle", luabind::object(S, 3));
            }),
            "");
  EXPECT_EQ(List("ai_calls"), (std::vector<std::string>{"add_ai_graph_node [AIContext]",
                                                        "set_status_text_key i18n:walking table",
                                                        "set_status_text_key i18n:idle nil"}));

  // Installed before the first get_log, so that the logger is made here and counted. The loggers
  // keep what they are given, which lets the test read prefix and category back.
  ASSERT_EQ(Run(R"(
    loggers = 0
    veldrin.log = {create_logger = function(category)
      loggers = loggers + 1
      local logger = {category = category}
      function logger:set_prefix(p) self.prefix = p end
      function logger:set_entity(e) self.entity = e end
      function logger:set_log_level(l) self.level = l end
      return logger
    end})"),
            "");
  luabind::object logger;
  ASSERT_EQ(Protected([&](lua_State* S) {
              logger = unit->get_log(S);
              // The second call must return the same object; together with the count of 1 below,
              // this shows that the unit keeps its logger.
              EXPECT_TRUE(unit->get_log(S) == logger);
            }),
            "");
  EXPECT_EQ(luabind::object_cast<std::string>(logger["prefix"]), unit->GetName());
  EXPECT_EQ(luabind::object_cast<std::string>(logger["category"]), "ai.execution_unit");
  EXPECT_EQ(luabind::object_cast<int>(Global("loggers")), 1);
}

TEST_F(ExecutionUnitTest, ActionsReachTheUnitAsTheirContext) {
  // Entered before AddUnit, because the constructor looks in `actions` as the action is created
  // and would otherwise return the default table.
  ASSERT_EQ(Run(R"(
    actions.thinker = {name = 'thinker', does = 'test:walk', args = {}, priority = 1,
      start_thinking = function(self, ai, entity, args)
        ai:set_cost(2)
        ai:set_debug_progress('planning')
        seen = {entity == walker, args.tag, tostring(ai)}
      end}
  )"),
            "");
  const auto unit = AddUnit("thinker");
  ASSERT_EQ(Run("call_args = {tag = 'go'}"), "");
  ASSERT_EQ(Protected([&](lua_State* S) {
              unit->GetAction(S)->start_thinking(S, unit, walker_, Global("call_args"));
            }),
            "");
  // The cost set through `ai` in Lua shows up on the unit itself, so the context given to the
  // action is the unit and not a copy.
  EXPECT_EQ(unit->GetCost(), 2.0);
  EXPECT_EQ(List("seen"), (std::vector<std::string>{"true", "go", "[AIContext]"}));
}

TEST_F(ExecutionUnitTest, DumpStatsOfAUnitThatNeverRanWritesNothing) {
  testing::ScopedLevel level(log::categories.test.level, 1);
  const auto unit = AddUnit("walk");
  unit->DumpStats(L);
  EXPECT_TRUE(MessagesWith("[(eu) runs: ").empty());
  // The run is counted although a dead unit ignores it, which gives DumpStats something to write
  // without an AI thread.
  EXPECT_EQ(Protected([&](lua_State* S) {
              unit->SetState(S, DEAD);
              unit->Run(S);
            }),
            "");
  EXPECT_EQ(unit->GetRunCount(), 1u);
  unit->DumpStats(L);
  EXPECT_EQ(MessagesWith("walk [(eu) runs: 1  aborts:0]").size(), 1u);
}

}  // namespace
}  // namespace veldrin::lua::ai
