// Execution frames: construction with the slow-start setting, the state
// setter and its think-progress notification, destruction by state, the
// entity states handed down, and the bad-transition and control errors.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/tests/frame_builder.h"
#include "lib/lua/register.h"

namespace veldrin::lua::ai {
namespace {

// Drives execution frames and the control-error helpers, from C++ and through the Lua class. Calls
// that may raise go through Protected, which gives back the error text, or an empty string on
// success; the tests then look at the frame's state, its units, the calls recorded in Lua and the
// captured log lines. Several failures are checked for what they leave behind, since a refused
// operation must keep the units while a failed state change may already be recorded. The
// slow-start setting is shared by all frames and outlives a single test, so teardown forgets it.
class ExecutionFrameTest : public testing::FrameTest {
 protected:
  void TearDown() override {
    // The setting is cached on first use; kept past this point, it would decide IsSlowStart for
    // frames made by later tests, whatever their configuration says.
    ExecutionFrame::ForgetSlowStartSetting();
    FrameTest::TearDown();
  }
  std::string Entity() const { return ToText(std::weak_ptr<::veldrin::om::Entity>(walker_)); }
};

TEST_F(ExecutionFrameTest, ANewFrameIsStoppedAndCounted) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 7);
  // The count covers every live frame, the fixture's own included, so only the difference from
  // this baseline is checked.
  const uint32_t before = ExecutionFrame::GetFrameCount();
  auto frame = MakeFrame("test:carry");
  EXPECT_EQ(ExecutionFrame::GetFrameCount(), before + 1);
  EXPECT_EQ(frame->GetState(), STOPPED);
  EXPECT_EQ(frame->GetDebugName(), "walker f:" + std::to_string(frame->GetId()));
  EXPECT_EQ(frame->GetFriendlyName(), "frame: test:carry");
  EXPECT_EQ(frame->GetCost(), 0.0);
  EXPECT_EQ(frame->GetActiveUnitPriority(L), 0);
  EXPECT_EQ(MessagesWith("creating execution frame [" + frame->GetDebugName() + "]").size(), 1u);
  // Dropping this one reference must end the frame at once; the count would stay up if anything
  // else held it strongly.
  frame.reset();
  EXPECT_EQ(ExecutionFrame::GetFrameCount(), before);
}

TEST_F(ExecutionFrameTest, SlowStartIsReadByTheFirstFrameOnly) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 1);
  struct Case {
    const char* setting;
    const char* activities;  // Lua for SLOW_START_ACTIVITIES
    // Expected IsSlowStart of a 'test:walk' frame and of a 'test:slow' frame.
    bool slowWalk;
    bool slowSlow;
  };
  // The activity list is taken whole or not at all: in {'test:walk', 7} the number spoils the
  // list, so even 'test:walk' is not slow. A nil or a bare string is treated the same way.
  const Case cases[] = {
      {"false", "{'test:slow'}", false, false},
      {"true", "{'test:slow', 'test:other'}", false, true},
      {"true", "{'test:walk', 7}", false, false},
      {"true", "nil", false, false},
      {"true", "'test:walk'", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.activities);
    Load(core::Config::GetInstance(),
         {std::string("mods.brindlemoor.enable_ai_slow_start=") + c.setting});
    ASSERT_EQ(Run(std::string("brindlemoor.constants.ai.SLOW_START_ACTIVITIES = ") + c.activities),
              "");
    // Has to come after the setting and the list are in place and before the next frame, which is
    // the one that reads them.
    ExecutionFrame::ForgetSlowStartSetting();
    EXPECT_EQ(MakeFrame("test:walk")->IsSlowStart(), c.slowWalk);
    // Read once: later changes are not seen.
    ASSERT_EQ(Run("brindlemoor.constants.ai.SLOW_START_ACTIVITIES = {'test:walk'}"), "");
    EXPECT_EQ(MakeFrame("test:slow")->IsSlowStart(), c.slowSlow);
    // 'test:walk' is in the list by now, so a true here would mean that the list had been read a
    // second time.
    EXPECT_FALSE(MakeFrame("test:walk")->IsSlowStart());
  }
  // Totals over the whole loop: four cases switch the setting on and each logs it once, though
  // each makes three frames. The last three of them have an unusable list.
  EXPECT_EQ(MessagesWith("ai slow start is 1").size(), 4u);
  EXPECT_EQ(MessagesWith("SLOW_START_ACTIVITIES is missing").size(), 3u);
}

TEST_F(ExecutionFrameTest, BadTransitionsNameTheEventAndTheState) {
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetState(S, DEAD); }), "");
  EXPECT_EQ(Protected([&](lua_State* S) { frame_->OnBadTransition(S, "start"); }),
            Entity() + " (test:walk) bad frame transition to \"start\" from \"dead\"");
  // With the walker gone the message must still be built, with a placeholder where the entity's
  // text stood.
  walker_.reset();
  EXPECT_EQ(Protected([&](lua_State* S) { frame_->OnBadTransition(S, "run"); }),
            "(invalid Entity) (test:walk) bad frame transition to \"run\" from \"dead\"");
}

TEST_F(ExecutionFrameTest, DestroyDispatchesOnTheState) {
  struct Case {
    int32_t state;
    bool destroys;
  };
  // The last two are numbers no state has: refused like "* invalid *".
  const Case cases[] = {
      {STARTING_THINKING, true}, {THINKING, true}, {READY, true},
      {STARTING, true},          {STARTED, true},  {RUNNING, true},
      {FINISHED, true},          {STOPPED, true},  {DEAD, false},
      {STOPPING, false},         {HALTED, false},  {SWITCHING, false},
      {INVALID, false},          {-1, false},      {kAiStateCount, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + GetAiStateName(c.state));
    // Emptied for each case, so the lists compared below hold this frame's calls and no earlier
    // ones.
    ASSERT_EQ(Run("ai_calls = {} action_calls = {}"), "");
    auto frame = MakeFrame("test:walk");
    const auto first = AddUnit("first", frame);
    const auto second = AddUnit("second", frame);
    // The setter accepts any number, even -1, without an error, which lets the loop put a frame
    // into each state without going through the transitions that lead there.
    ASSERT_EQ(Protected([&](lua_State* S) { frame->SetState(S, c.state); }), "");
    const std::string error = Protected([&](lua_State* S) { frame->DispatchDestroy(S); });
    if (c.destroys) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(frame->GetState(), DEAD);
      EXPECT_TRUE(frame->GetUnits().empty());
      EXPECT_EQ(first->GetState(), DEAD);
      EXPECT_EQ(second->GetState(), DEAD);
      // One destroy call for each of the two units.
      EXPECT_EQ(List("action_calls"), (std::vector<std::string>{"destroy", "destroy"}));
      // Unregistering is the last call recorded and already reports the frame as dead, so the
      // state changes before the frame is unregistered.
      EXPECT_EQ(List("ai_calls").back(), "_unregister_execution_frame test:walk dead");
      EXPECT_FALSE(frame->GetParentNode().is_valid());
      EXPECT_FALSE(frame->GetThread().is_valid());
    } else if (c.state == DEAD) {
      // Destroying a dead frame does nothing and is no error. SetState alone made it dead, so its
      // two units are still there, which shows that the destroy work was not run.
      EXPECT_EQ(error, "");
      EXPECT_EQ(frame->GetUnits().size(), 2u);
    } else {
      EXPECT_EQ(error, Entity() + " (test:walk) bad frame transition to \"destroy\" from \"" +
                           GetAiStateName(c.state) + "\"");
      // A refused destroy leaves the frame as it was: same state, both units kept.
      EXPECT_EQ(frame->GetState(), c.state);
      EXPECT_EQ(frame->GetUnits().size(), 2u);
    }
  }
}

TEST_F(ExecutionFrameTest, AStoppedFrameWithAnActiveUnitIsNotDestroyed) {
  const auto unit = AddUnit("walk");
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetActiveUnit(S, unit, luabind::object()); }),
            "");
  const std::string error = Protected([&](lua_State* S) { frame_->DispatchDestroy(S); });
  // Only the start of the text is compared, up to the colon after the file path, so the check may
  // move within that file without breaking the test.
  EXPECT_EQ(error.rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0), 0u) << error;
  // The check comes before any unit is touched: frame and unit are both still stopped and the unit
  // is still listed.
  EXPECT_EQ(frame_->GetState(), STOPPED);
  EXPECT_EQ(unit->GetState(), STOPPED);
  EXPECT_EQ(frame_->GetUnits().size(), 1u);
}

TEST_F(ExecutionFrameTest, ReadyIsNotifiedOnEveryEntry) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 9);
  // Without a callback, entering ready succeeds and only logs the missing callback.
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetState(S, READY); }), "");
  EXPECT_EQ(MessagesWith("no think progress callback in ready state!").size(), 1u);

  ASSERT_EQ(Run(R"(
    notices = {}
    frame_cb = function(frame, kind, output)
      table.insert(notices, kind .. ' ' .. tostring(output and output.tag) .. ' ' .. frame:get_state())
    end)"),
            "");
  ASSERT_EQ(Protected([&](lua_State* S) {
              frame_->SetThinkProgressCb(S, Global("frame_cb"));
              // Anything but a function leaves the callback.
              frame_->SetThinkProgressCb(S, luabind::object());
            }),
            "");
  EXPECT_TRUE(frame_->HasThinkProgressCallback());
  // Now there is a callback but no active unit, so there is no think output to hand over and the
  // entry fails a check.
  const std::string missing = Protected([&](lua_State* S) { frame_->SetState(S, READY); });
  EXPECT_EQ(missing.rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0), 0u);
  EXPECT_EQ(frame_->GetState(), READY);

  const auto unit = AddUnit("walk");
  ASSERT_EQ(Run("output = {tag = 'go'}"), "");
  ASSERT_EQ(Protected([&](lua_State* S) {
              frame_->SetActiveUnit(S, unit, luabind::newtable(S));
              // The same unit again with another output: the later output replaces the empty
              // table, so the notices carry 'go' and not nil.
              frame_->SetActiveUnit(S, unit, Global("output"));
              frame_->SetState(S, READY);
              frame_->SetState(S, READY);
            }),
            "");
  EXPECT_EQ(List("notices"), (std::vector<std::string>{"ready go ready", "ready go ready"}));
  // Two successful entries and the failed one before them, which had logged its change before the
  // check. The very first entry came from stopped and does not match.
  EXPECT_EQ(MessagesWith("state change ready -> ready (waiting until?: * invalid *)").size(), 3u);
  // An output of false is accepted when the unit is set, but the next entry into ready fails and
  // the callback is not called, so the notices stay at two.
  ASSERT_EQ(
      Protected([&](lua_State* S) { frame_->SetActiveUnit(S, unit, luabind::object(S, false)); }),
      "");
  EXPECT_NE(Protected([&](lua_State* S) { frame_->SetState(S, READY); }), "");
  EXPECT_EQ(List("notices").size(), 2u);

  // An empty native callback clears the registration, unlike the non-function given to
  // SetThinkProgressCb above, which left it alone.
  ASSERT_EQ(Protected([&](lua_State* S) {
              frame_->SetThinkProgressCallback(S, ExecutionFrame::ThinkProgressCallback());
            }),
            "");
  EXPECT_FALSE(frame_->HasThinkProgressCallback());
  EXPECT_EQ(MessagesWith("clearing think progress callback").size(), 1u);
}

TEST_F(ExecutionFrameTest, ANotificationGoesToTheThreadThatRegistered) {
  std::vector<lua_State*> delivered;
  const ExecutionFrame::ThinkProgressCallback callback =
      [&](lua_State* S, const std::shared_ptr<ExecutionFrame>& frame, const char* kind,
          luabind::object) {
        EXPECT_EQ(frame, frame_);
        EXPECT_STREQ(kind, "unready");
        delivered.push_back(S);
      };
  lua_State* home = nullptr;
  ASSERT_EQ(OnAiThread([&](lua_State* S) {
              home = S;
              frame_->SetThinkProgressCallback(S, callback);
              frame_->DeliverThinkProgress(S, "unready", luabind::object());
              // The thread parks instead of finishing, so it can still receive the notice sent
              // from outside it below.
              SuspendThread(GetCurrentThread(S), S, "park");
            }),
            "");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], home);
  // Called with L, yet the callback gets the registering thread's state, and it has run by the
  // time the call returns.
  frame_->DeliverThinkProgress(L, "unready", luabind::object());
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1], home);
  // Registered outside any AI thread: delivered at once, wherever.
  frame_->SetThinkProgressCallback(L, callback);
  frame_->DeliverThinkProgress(L, "unready", luabind::object());
  EXPECT_EQ(delivered.back(), L);
  // The callback refers to locals of this test by reference, while the frame belongs to the
  // fixture and outlives them, so it must not stay registered.
  frame_->SetThinkProgressCallback(L, nullptr);
}

// A callback may replace itself while it runs (a compound action's stop
// does); what it holds must last until it returns, by either delivery.
TEST_F(ExecutionFrameTest, ACallbackThatReplacesItselfKeepsWhatItHoldsUntilItReturns) {
  // Reached without a capture: the callback's captures are what is watched.
  static std::weak_ptr<int> watched;
  static std::vector<bool> heldToTheEnd;
  // Being static, the list would keep its entries if the test ran twice in one process.
  heldToTheEnd.clear();
  const auto unit = AddUnit("walk");
  ASSERT_EQ(Run("output = {tag = 'go'}"), "");
  const struct {
    const char* kind;
    std::function<void(lua_State*)> deliver;
  } kCases[] = {
      {"ready", [&](lua_State* S) { frame_->SetState(S, READY); }},
      {"unready",
       [&](lua_State* S) { frame_->DeliverThinkProgress(S, "unready", luabind::object()); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    auto held = std::make_shared<int>(0);
    watched = held;
    ASSERT_EQ(Protected([&](lua_State* S) {
                // Entering ready needs an active unit with an output; the direct delivery is given
                // its own arguments.
                frame_->SetActiveUnit(S, unit, Global("output"));
                // `held` is moved, so the local gives up its reference and the callback's capture
                // alone keeps the int alive. `watched` then expires exactly when the last copy of
                // the callback is destroyed.
                frame_->SetThinkProgressCallback(
                    S, [held = std::move(held)](lua_State* CS,
                                                const std::shared_ptr<ExecutionFrame>& frame,
                                                const char*, luabind::object) {
                      // This removes the callback that is running. If the delivery ran the frame's
                      // stored function without keeping it alive, the capture would be destroyed
                      // here and the next line would record false.
                      frame->SetThinkProgressCallback(CS, nullptr);
                      heldToTheEnd.push_back(!watched.expired());
                    });
                c.deliver(S);
              }),
              "");
    EXPECT_FALSE(frame_->HasThinkProgressCallback());
    // Once the delivery has returned, nothing may go on holding the old callback.
    EXPECT_TRUE(watched.expired());
  }
  EXPECT_EQ(heldToTheEnd, (std::vector<bool>{true, true}));
}

TEST_F(ExecutionFrameTest, AStateChangeDuringAnUnwindFailsAfterItIsRecorded) {
  // The thread's function is empty because the thread only serves to carry the data that marks an
  // unwind.
  ASSERT_EQ(Run("thread = brindlemoor.threads:create(function() end)"), "");
  auto frame = MakeFrame("test:walk", Global("thread"));
  EXPECT_EQ(frame->GetUnwindToFrame(L), nullptr);
  // Another frame is named as the one to unwind to; GetUnwindToFrame reads it from the data of the
  // thread the frame was made with.
  SetThreadData(Global("thread"), L, "brindlemoor:unwind_to_frame", luabind::object(L, frame_));
  EXPECT_EQ(frame->GetUnwindToFrame(L), frame_);
  const std::string error = Protected([&](lua_State* S) { frame->SetState(S, THINKING); });
  EXPECT_EQ(error.rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0), 0u) << error;
  // The new state is stored before the check fails, so whoever catches this error finds the frame
  // already in thinking.
  EXPECT_EQ(frame->GetState(), THINKING);
  // A stored false counts as no unwind, just like a missing value.
  SetThreadData(Global("thread"), L, "brindlemoor:unwind_to_frame", luabind::object(L, false));
  EXPECT_EQ(frame->GetUnwindToFrame(L), nullptr);
}

TEST_F(ExecutionFrameTest, EntityStatesHandedDown) {
  auto handed = std::make_shared<EntityState>(walker_);
  ASSERT_EQ(Run("where = {x = 3}"), "");
  handed->SetLocation(L, Global("where"));
  const auto unit = AddUnit("walk");
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->ChangeEntityState(S, handed, "moved"); }), "");
  EXPECT_EQ(frame_->GetSpeculativeState(), handed);
  ASSERT_NE(frame_->GetUpstreamState(), nullptr);
  // The speculative state is the caller's own object, while the upstream one is a separate copy.
  // The copy keeps what was handed down when the speculative state is overwritten below.
  EXPECT_NE(frame_->GetUpstreamState(), handed);
  EXPECT_TRUE(frame_->GetUpstreamState()->GetLocation(L) == Global("where"));

  // The active unit's own state becomes the caller's picture.
  auto planned = std::make_shared<EntityState>(walker_);
  ASSERT_EQ(Run("there = {x = 9}"), "");
  planned->SetLocation(L, Global("there"));
  unit->SetCurrentEntityState(planned);
  unit->set_cost(L, 6);
  // Choosing the unit takes over its cost of 6 and writes its planned location into the caller's
  // object: `handed` goes from `where` to `there`, while the upstream copy keeps `where`.
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetActiveUnit(S, unit, luabind::newtable(S)); }),
            "");
  EXPECT_EQ(frame_->GetCost(), 6.0);
  EXPECT_TRUE(handed->GetLocation(L) == Global("there"));
  EXPECT_TRUE(frame_->GetUpstreamState()->GetLocation(L) == Global("where"));
  // No unit: back to what was handed down.
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetActiveUnit(S, nullptr, luabind::object()); }),
            "");
  EXPECT_EQ(frame_->GetCost(), 0.0);
  EXPECT_FALSE(frame_->GetActiveThinkOutput().is_valid());
  EXPECT_TRUE(handed->GetLocation(L) == Global("where"));

  planned->SetLocation(L, Global("there"));
  // Overwritten by hand so that the reset has something to undo; `where` can then only come back
  // from the upstream copy.
  handed->SetLocation(L, Global("there"));
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->ResetSpeculationState(S); }), "");
  EXPECT_TRUE(handed->GetLocation(L) == Global("where"));

  // This frame was never handed a state, so it has nothing to go back to and the reset fails a
  // check.
  auto fresh = MakeFrame("test:walk");
  const std::string error = Protected([&](lua_State* S) { fresh->ResetSpeculationState(S); });
  EXPECT_EQ(error.rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0), 0u) << error;
}

TEST_F(ExecutionFrameTest, TheEntityStateDumpCostsNothingBelowLevelEleven) {
  auto handed = std::make_shared<EntityState>(walker_);
  for (uint32_t level : {9u, 10u, 11u}) {
    SCOPED_TRACE(level);
    testing::ScopedLevel scoped(log::categories.ai.execution_frame.level, level);
    // The counter goes up when the entity's carrying is read. It must stay at 0 for levels 9 and
    // 10, which shows that the dump's values are not even gathered there.
    ASSERT_EQ(Run("carrying_reads = 0"), "");
    frame_->DumpEntityStates(L, handed, "new upstream");
    const bool written = level >= 11;
    EXPECT_EQ(luabind::object_cast<int>(Global("carrying_reads")), written ? 1 : 0);
  }
  // Each first item in its 15-wide field, the spaces before it.
  EXPECT_EQ(MessagesWith("]    new upstreamptr:(").size(), 1u);
  EXPECT_EQ(MessagesWith("]       upstream ptr:(0)").size(), 1u);
  EXPECT_EQ(MessagesWith("]    speculative ptr:(0)").size(), 1u);
}

TEST_F(ExecutionFrameTest, OnlyEngineMarkersOrTrailingOnesAreControlErrors) {
  EXPECT_EQ(Protected([&](lua_State* S) { RaiseControlError(S, kAbortedMarker); }), kAbortedMarker);
  EXPECT_TRUE(IsControlError(L, kAbortedMarker, kAbortedMarker));
  struct Case {
    std::string message;
    bool control;
  };
  // No mark is set for these, so the text alone decides: the marker has to be its very end. A
  // location in front is fine, but a traceback or other words after it make it an ordinary error.
  const Case cases[] = {
      {std::string("a.lua:3: ") + kPassThroughMarker, true},
      {std::string("a.lua:3: ") + kPassThroughMarker + " -- and then some", false},
      {std::string("wrapped ") + kPassThroughMarker + "\nstack traceback:", false},
      {"plain error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(IsControlError(L, c.message, kPassThroughMarker), c.control);
  }
  // The engine's own marker counts wherever the text carries it.
  EXPECT_EQ(Protected([&](lua_State* S) { RaiseControlError(S, kExamineMarker); }), kExamineMarker);
  // The marker is followed by a traceback here, so only the mark left by the raise can make this
  // true.
  EXPECT_TRUE(
      IsControlError(L, std::string(kExamineMarker) + "\nstack traceback:", kExamineMarker));
  // The same text fails the second time: the successful match above used up the mark.
  EXPECT_FALSE(
      IsControlError(L, std::string(kExamineMarker) + "\nstack traceback:", kExamineMarker));
}

// The mark outlives the text it was given: a marker given as a copy is
// read back as the marker, any other text as itself.
TEST_F(ExecutionFrameTest, AMarkIsReadBackAsTheTextItWasGiven) {
  for (const char* marker : {kExamineMarker, kPassThroughMarker, kAbortedMarker}) {
    SCOPED_TRACE(marker);
    {
      const std::string copy = marker;
      // The copy is gone at the end of this block, so the mark must not point into it.
      MarkControlError(L, copy.c_str());
    }
    EXPECT_STREQ(GetMarkedControlError(L), marker);
    // Text follows the marker, so the match rests on the mark. Reading the mark just before did
    // not clear it, but this match does, and the next read is empty.
    EXPECT_TRUE(IsControlError(L, std::string("x.lua:1: ") + marker + " and more", marker));
    EXPECT_STREQ(GetMarkedControlError(L), "");
  }
  {
    std::string other = "some other text";
    MarkControlError(L, other.c_str());
    // Overwrites the caller's characters, so a mark that had merely kept the pointer would read
    // back as a row of x.
    other.assign(other.size(), 'x');
  }
  EXPECT_STREQ(GetMarkedControlError(L), "some other text");
  // Passing null clears the mark.
  MarkControlError(L, nullptr);
  EXPECT_STREQ(GetMarkedControlError(L), "");
}

TEST_F(ExecutionFrameTest, TheFrameStackTopOfAnEmptyStackIsACheck) {
  const std::string error = Protected([&](lua_State* S) { frame_->GetFrameStackTop(S); });
  EXPECT_EQ(error.rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0), 0u) << error;
  // The frame looks at the fixture's stack itself, so a frame pushed here is visible to it at
  // once.
  stack_->frames.push_back(frame_);
  EXPECT_EQ(frame_->GetFrameStackTop(L), frame_);
  // Emptied so that the pushed frame is not left on the shared stack when the fixture is torn
  // down.
  stack_->frames.clear();
}

TEST_F(ExecutionFrameTest, TheLuaClass) {
  // In the index, removing an unknown key or activity passes silently, while a nil key or activity
  // raises an error. The frame is made with nil as its first argument, and the calls on it need no
  // thread.
  EXPECT_EQ(Run(R"(
    local stack = _veldrin.ai.ExecutionFrameStack()
    local index = _veldrin.ai.ActionIndex()
    index:add_action('k', 'test:walk', {})
    index:remove_action('missing', 'test:walk')
    index:remove_action('k', 'nothing')
    for _, call in ipairs({function() index:add_action(nil, 'test:walk', {}) end,
                           function() index:add_action('k', nil, {}) end,
                           function() index:remove_action(nil, 'test:walk') end,
                           function() index:remove_action('k', nil) end}) do
      assert(not pcall(call))
    end
    local frame = _veldrin.ai.ExecutionFrame(nil, 'parent', stack, walker, index, 'test:walk', 'lua')
    assert(frame:get_state() == 'stopped')
    assert(frame:get_parent_node() == 'parent')
    assert(frame:get_activity() == 'test:walk')
    assert(frame:get_friendly_name() == 'frame: test:walk')
    assert(frame:get_cost() == 0 and frame:get_active_unit_priority() == 0)
    assert(not frame:is_aborting() and frame:get_last_abort_reason() == '')
    keep = frame
    local state = _veldrin.ai.EntityState(walker)
    frame:_change_entity_state(state, 'moved')
  )"),
            "");
  // Each push of a native frame is a value of its own; they compare equal.
  luabind::globals(L)["a"] = luabind::object(L, frame_);
  luabind::globals(L)["b"] = luabind::object(L, frame_);
  // Equality compares the frames behind the values, but as keys of a Lua table `a` and `b` would
  // be two separate entries.
  EXPECT_EQ(Run("assert(rawequal(a, b) == false and a == b and a ~= keep) keep = nil"), "");
}

}  // namespace
}  // namespace veldrin::lua::ai
