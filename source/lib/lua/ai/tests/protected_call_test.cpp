// The frames' protected calls: plain errors reported where they end,
// aborts that stop every frame of the run stack, rethrows that pass them
// all, and the waits for a state.
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/tests/frame_builder.h"
#include "lib/lua/register.h"

namespace veldrin::lua::ai {
namespace {

// Runs Lua code on S without protection: its error goes on as a Lua error.
void RunHere(lua_State* S, const std::string& code) {
  // A failed load leaves its message on top of the stack, and lua_error raises that value. A
  // syntax error in `code` therefore reaches the caller the same way as an error raised while the
  // code runs.
  if (luaL_loadstring(S, code.c_str()) != 0) lua_error(S);
  UnprotectedCall(S, 0, 0);
}

// Upvalue 1 is a light userdata, a bare address that the closure does not own and Lua does not
// keep alive. The std::function behind it has to outlive any call of the closure. Returning 0
// gives the Lua caller no results.
int CallBody(lua_State* S) {
  auto* body =
      static_cast<std::function<void(lua_State*)>*>(lua_touserdata(S, lua_upvalueindex(1)));
  return ProtectBoundCall(S, [&] {
    (*body)(S);
    return 0;
  });
}

class ProtectedCallTest : public testing::FrameTest {
 protected:
  using Body = std::function<void(lua_State*)>;

  // Runs the frames one inside the other as runs do: each on the run
  // stack, inside an outer call that pops it and an inner one without a
  // completion; `body` runs inside the innermost.
  void RunNested(lua_State* S, const std::vector<std::shared_ptr<ExecutionFrame>>& frames,
                 size_t level, const Body& body) {
    // The recursion ends one level past the last frame. With three frames the body runs at level
    // 3, inside six protected calls: an outer and an inner one for each frame.
    if (level == frames.size()) {
      body(S);
      return;
    }
    ExecutionFrame* const frame = frames[level].get();
    // The frame has to be on the run stack before its outer call starts, because that call's
    // completion expects to find it on top and pops it.
    stack_->frames.push_back(frames[level]);
    frame->ProtectedCall(
        S,
        [&, frame, level](lua_State* T) {
          frame->ProtectedCall(T,
                               [&, level](lua_State* U) { RunNested(U, frames, level + 1, body); });
        },
        [this, frame](lua_State*) {
          // Calling back() on an empty container is undefined, so this check comes first. A failed
          // ASSERT returns from this lambda alone; the calls around it go on.
          ASSERT_FALSE(stack_->frames.empty());
          EXPECT_EQ(stack_->frames.back().get(), frame);
          // The names collect in the order in which the completions run, which is how the tests
          // tell the order of unwinding.
          popped_.push_back(frame->GetActivity());
          stack_->frames.pop_back();
        });
  }

  // The order is that of nesting: index 0 is the outermost frame and index 2 the innermost, the
  // one whose Abort the tests call.
  std::vector<std::shared_ptr<ExecutionFrame>> ThreeFrames() {
    return {MakeFrame("test:outer"), MakeFrame("test:middle"), MakeFrame("test:inner")};
  }

  // Starts a new AI thread that runs `body`; the body lives as long as the
  // test, however long the thread stays suspended.
  void StartAiThread(std::function<void(lua_State*)> body) {
    // The closure pushed below keeps the address of this element. A deque's push_back leaves
    // earlier elements where they are, so threads that are still suspended keep a valid body while
    // others are added; a vector could move them when it grows.
    bodies_.push_back(std::move(body));
    lua_pushlightuserdata(L, &bodies_.back());
    lua_pushcclosure(L, &CallBody, 1);
    lua_setglobal(L, "native_body");
    // The thread looks up the global native_body when it runs, not when it is created. It must
    // have entered its body before another call of StartAiThread replaces the global.
    ASSERT_EQ(Run("brindlemoor.threads:create(function() native_body() end):start()"), "");
  }

  std::vector<std::string> popped_;
  std::deque<std::function<void(lua_State*)>> bodies_;
};

TEST_F(ProtectedCallTest, ErrorsByTheirPolicy) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 8);
  testing::ScopedLevel code(log::categories.lua.code.level, 3);
  struct Case {
    const char* name;
    Body body;
    // This goes together with `done`: where an error leaves the call the completion does not run,
    // and where the call returns it runs once, whether or not the body failed.
    std::string escapes;  // the error that leaves the call, "" when it returns
    int done;             // completions run
    int reports;          // errors reported to the host
    const char* reported;
  };
  // This text ends with the marker, so it leaves the call unchanged, with no completion and no
  // report. `inside` has the same marker followed by more text and is treated as a plain error:
  // one completion, two reports.
  const std::string rethrow = "pass me veldrin_policy_rethrow";
  const std::string inside = "an entity named :aborted_frame:veldrin_policy_rethrow! exploded";
  const Case cases[] = {
      {"returns", [](lua_State*) {}, "", 1, 0, nullptr},
      // Every later case makes its call after a full collection.
      {"full collection", [](lua_State* S) { RunHere(S, "collectgarbage('collect')"); }, "", 1, 0,
       nullptr},
      {"lua error", [](lua_State* S) { RunHere(S, "error('boom', 0)"); }, "", 1, 2, "boom"},
      {"error(nil)", [](lua_State* S) { RunHere(S, "error(nil)"); }, "", 1, 2, nullptr},
      {"error({})", [](lua_State* S) { RunHere(S, "error({})"); }, "", 1, 2, nullptr},
      {"rethrow", [&](lua_State* S) { RaiseLuaError(S, rethrow); }, rethrow, 0, 0, nullptr},
      {"marker inside outside text", [&](lua_State* S) { RaiseLuaError(S, inside); }, "", 1, 2,
       "exploded"},
      {"c++ exception", [](lua_State*) { throw std::runtime_error("gears jammed"); }, "", 1, 1,
       "c++ exception: gears jammed"},
      {"failed check", [](lua_State*) { core::FailAssertion("wheels", "source/cart", 7); }, "", 1,
       1, "Assertion Failed: wheels(source/cart:7)"},
      {"failed luabind call",
       [](lua_State* S) {
         // Level 0 keeps error() from putting a position in front of the text.
         luabind::call_function<void>(luabind::globals(S)["error"], "axle snapped", 0);
       },
       // luabind's own error handler reports it first.
       "", 1, 3, "axle snapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host's count runs on through all the cases, so each case compares the difference and not
    // the total.
    const int32_t before = host_->GetErrorCount();
    int done = 0;
    // The assignment after the call is skipped when an error leaves it, and `top` then stays -1.
    // That is why the stack height is compared just for the cases that return.
    int top = -1;
    const std::string error = Protected([&](lua_State* S) {
      const int entry = lua_gettop(S);
      frame_->ProtectedCall(S, c.body, [&](lua_State*) { ++done; });
      top = lua_gettop(S) - entry;
    });
    EXPECT_EQ(error, c.escapes);
    EXPECT_EQ(done, c.done);
    if (c.escapes.empty()) {
      EXPECT_EQ(top, 0) << "the error value stays behind";
    }
    EXPECT_EQ(host_->GetErrorCount() - before, c.reports);
    if (c.reported) {
      EXPECT_FALSE(MessagesWith(c.reported).empty());
    }
  }
  // The two lines come from error(nil) and error({}): neither value converts to a string, so there
  // is no text to report. The other failing cases bring a text of their own.
  EXPECT_EQ(MessagesWith("error string missing at top of stack in ProtectedCall. Was there an "
                         "assert without a message?")
                .size(),
            2u);
  EXPECT_FALSE(MessagesWith("protected call returned with result 0").empty());
  EXPECT_EQ(frame_->GetState(), STOPPED);
}

// The innermost of the six nested calls ends the error. The other five see a normal return, so all
// three completions run and the code after the outermost call is reached.
TEST_F(ProtectedCallTest, APlainErrorEndsInTheInnermostFrame) {
  const auto frames = ThreeFrames();
  const int32_t before = host_->GetErrorCount();
  bool after = false;
  EXPECT_EQ(Protected([&](lua_State* S) {
              RunNested(S, frames, 0, [](lua_State* T) { RunHere(T, "error('lost the path')"); });
              after = true;
            }),
            "");
  EXPECT_TRUE(after);
  // Two is also what the same kind of error costs with a single frame in the table above: the
  // frames further out add no reports of their own.
  EXPECT_EQ(host_->GetErrorCount() - before, 2);
  EXPECT_EQ(popped_, (std::vector<std::string>{"test:inner", "test:middle", "test:outer"}));
  EXPECT_TRUE(stack_->frames.empty());
}

// The host's repeat check drops a plain error reported again, traceback
// included: a frame that fails the same way every tick writes it once.
TEST_F(ProtectedCallTest, APlainErrorReportedAgainWritesNoTracebackAgain) {
  testing::ScopedLevel level(log::categories.lua.code.level, 1);
  const auto frames = ThreeFrames();
  const auto fail = [&] {
    Protected([&](lua_State* S) {
      RunNested(S, frames, 0, [](lua_State* T) { RunHere(T, "error('lost the path', 0)"); });
    });
  };
  fail();
  const size_t first = MessagesWith("generating traceback...").size();
  // Without this check the comparison below would also hold if no traceback had ever been written,
  // as 0 equals 0.
  EXPECT_GT(first, 0u);
  fail();
  EXPECT_EQ(MessagesWith("generating traceback...").size(), first);
}

TEST_F(ProtectedCallTest, AnAbortStopsAndPopsEveryFrameInnermostFirst) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 7);
  const auto frames = ThreeFrames();
  // Aborts seen by a script's own pcall keep their marker.
  ASSERT_EQ(Run("function try_abort(frame) local ok, e = pcall(frame.abort, frame, 'peek') "
                "seen = e end"),
            "");
  // The frame is handed to Lua as a global so that the script can call its abort under pcall. The
  // global is set to nil right after the call, and the marker that pcall caught stays in `seen`.
  luabind::globals(L)["peeked"] = luabind::object(L, MakeFrame("test:peek"));
  ASSERT_EQ(Run("try_abort(peeked) peeked = nil"), "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("seen")), kAbortedMarker);

  // Counted after the abort under pcall, so the comparison below covers the nested run alone.
  const int32_t reports = host_->GetErrorCount();
  EXPECT_EQ(Protected([&](lua_State* S) {
              RunNested(S, frames, 0, [&](lua_State* T) { frames[2]->Abort(T, "no way through"); });
            }),
            "");
  EXPECT_EQ(popped_, (std::vector<std::string>{"test:inner", "test:middle", "test:outer"}));
  EXPECT_TRUE(stack_->frames.empty());
  // Each of the three frames has two protected calls on the way out, and each call writes the line
  // once: 3 x 2 = 6. The frames already count as stopped when the lines are written.
  EXPECT_EQ(
      MessagesWith(std::string("aborting on error \"") + kAbortedMarker + "\" (state:stopped)")
          .size(),
      6u);
  EXPECT_EQ(host_->GetErrorCount(), reports);
  // Stopping and being aborted are separate facts. All three frames end up STOPPED, but the flag
  // and the reason belong to frames[2], on which Abort was called; the outermost frame was merely
  // unwound.
  for (const auto& frame : frames) EXPECT_EQ(frame->GetState(), STOPPED);
  EXPECT_TRUE(frames[2]->IsAborting());
  EXPECT_TRUE(frames[2]->WasAborted());
  EXPECT_EQ(frames[2]->GetLastAbortReason(), "no way through");
  EXPECT_FALSE(frames[0]->WasAborted());

  // Aborting again before thinking again is refused.
  const std::string twice = Protected([&](lua_State* S) { frames[2]->Abort(S, "again"); });
  // The first abort is still pending, as IsAborting showed, so the second fails its check instead
  // of raising the abort marker again.
  EXPECT_EQ(twice, "CHECK failed: source/lib/lua/ai/execution_frame:1474");
}

TEST_F(ProtectedCallTest, AnAbortFromAnotherAiThreadIsRefusedUnlessItIsMarked) {
  // This thread is never started. It serves as the frame's owner, so that the thread calling Abort
  // below is a different one.
  ASSERT_EQ(Run("own = brindlemoor.threads:create(function() end)"), "");
  struct Case {
    const char* mark;  // Lua value of the calling thread's autotest mark
    bool accepted;
  };
  // The mark counts by Lua truth and not by type: nil and false refuse the abort, while true and a
  // string such as 'yes' let it through.
  const Case cases[] = {{"nil", false}, {"false", false}, {"true", true}, {"'yes'", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    auto frame = MakeFrame("test:walk", Global("own"));
    std::string error;
    ASSERT_EQ(OnAiThread([&](lua_State* S) {
                RunHere(S, std::string("thread:set_thread_data("
                                       "'autotest_framework:is_autotest_thread', ") +
                               c.mark + ")");
                // The error is caught inside the thread's body. The body then ends normally, and
                // OnAiThread returns "" for refused and accepted aborts alike.
                error = Protected([&](lua_State* T) { frame->Abort(T, "from elsewhere"); });
              }),
              "");
    if (c.accepted) {
      EXPECT_EQ(error, kAbortedMarker);
      EXPECT_TRUE(frame->IsAborting());
      EXPECT_EQ(frame->GetLastAbortReason(), "from elsewhere");
    } else {
      // The check comes before the frame is changed: after a refusal it is not aborting and its
      // reason is still empty.
      EXPECT_EQ(error, "CHECK failed: source/lib/lua/ai/execution_frame:1476");
      EXPECT_FALSE(frame->IsAborting());
      EXPECT_EQ(frame->GetLastAbortReason(), "");
    }
  }
}

TEST_F(ProtectedCallTest, ARethrowPassesEveryFrameAndLeavesThemOnTheStack) {
  const auto frames = ThreeFrames();
  const std::string text = "give up veldrin_policy_rethrow";
  const int32_t reports = host_->GetErrorCount();
  EXPECT_EQ(Protected([&](lua_State* S) {
              RunNested(S, frames, 0, [&](lua_State* T) { RaiseLuaError(T, text); });
            }),
            text);
  // The completions are what pop the frames, and a rethrow skips them. No name is recorded and all
  // three frames stay on the stack, so the test has to clear it by hand.
  EXPECT_TRUE(popped_.empty());
  EXPECT_EQ(stack_->frames.size(), 3u);
  EXPECT_EQ(host_->GetErrorCount(), reports);
  stack_->frames.clear();
}

TEST_F(ProtectedCallTest, TheRunStackIsDumpedTopFirst) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 9);
  const auto frames = ThreeFrames();
  // The frames are pushed without being run, since the dump needs no more than the stack itself.
  // The last one pushed, test:inner, gets index 2 and comes out first.
  for (const auto& frame : frames) stack_->frames.push_back(frame);
  frames[0]->DumpFrameStack(L, "looking around");
  stack_->frames.clear();
  // The pattern picks the lines of the frames and leaves out the one with the reason, which is
  // counted separately at the end.
  const std::vector<std::string> lines = MessagesWith("] - (");
  ASSERT_EQ(lines.size(), 3u);
  // The ids stand in the order of the dump, from the top of the stack down, which is the reverse
  // of `frames`.
  const std::string ids[] = {std::to_string(frames[2]->GetId()), std::to_string(frames[1]->GetId()),
                             std::to_string(frames[0]->GetId())};
  EXPECT_NE(lines[0].find("  [2] - (" + ids[0] + ") test:inner (invalid args)"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[2].find("  [0] - (" + ids[2] + ") test:outer"), std::string::npos);
  EXPECT_EQ(MessagesWith("looking around").size(), 1u);
}

TEST_F(ProtectedCallTest, EveryWaiterIsResumedWhenTheStateIsReached) {
  std::vector<std::string> woke;
  for (const char* name : {"first", "second"}) {
    // `name` is captured by value because the body goes on after its wait, when this pass of the
    // loop is long over. `woke` outlives both threads' waits and can be taken by reference.
    StartAiThread([&, name](lua_State* S) {
      frame_->WaitForState(S, THINKING);
      woke.push_back(name);
    });
  }
  EXPECT_TRUE(woke.empty());
  // READY is not the state being waited for, so both threads stay suspended.
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetState(S, READY); }), "");
  EXPECT_TRUE(woke.empty());
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetState(S, THINKING); }), "");
  // Both threads have run on by the time SetState returns, in the order in which they began to
  // wait.
  EXPECT_EQ(woke, (std::vector<std::string>{"first", "second"}));
  // The state it is in: no wait, no thread needed.
  EXPECT_EQ(Protected([&](lua_State* S) { frame_->WaitForState(S, THINKING); }), "");
  const std::string outside = Protected([&](lua_State* S) { frame_->WaitForState(S, READY); });
  // Outside an AI thread there is nothing to suspend, so a wait that is really needed fails a
  // check. rfind at position 0 tests how the text begins and leaves the number after the colon
  // open.
  EXPECT_EQ(outside.rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0), 0u) << outside;
}

TEST_F(ProtectedCallTest, ActivityEventsOfEventableActivities) {
  ASSERT_EQ(Run(R"(
    heard = {}
    for _, phase in ipairs({'run', 'finish', 'abort'}) do
      veldrin.events.listen('brindlemoor:ai:activity:' .. phase, function(sender, data)
        assert(tostring(sender) == tostring(walker))
        table.insert(heard, phase .. ' ' .. data.activity_name)
      end)
    end
    eventable = {'test:walk'})"),
            "");
  ExecutionFrame::SetEventableActivities(L, Global("eventable"));
  auto other = MakeFrame("test:carry");
  // Both frames run and finish, but just test:walk is in the list of eventable activities, so
  // test:carry leaves no trace in `heard`.
  ASSERT_EQ(Protected([&](lua_State* S) {
              for (const auto& frame : {frame_, other}) {
                frame->EnterRunning(S);
                frame->Finish(S);
              }
            }),
            "");
  EXPECT_EQ(List("heard"), (std::vector<std::string>{"run test:walk", "finish test:walk"}));
  // Once aborted, a frame never finishes with an event again.
  EXPECT_EQ(Protected([&](lua_State* S) { frame_->Abort(S, "stop it"); }), kAbortedMarker);
  // The state is put back to STOPPED by hand so that the frame can run again. Its run is announced
  // as before, but the Finish adds nothing: the list ends with "run test:walk".
  ASSERT_EQ(Protected([&](lua_State* S) {
              frame_->SetState(S, STOPPED);
              frame_->EnterRunning(S);
              frame_->Finish(S);
            }),
            "");
  EXPECT_EQ(List("heard"), (std::vector<std::string>{"run test:walk", "finish test:walk",
                                                     "abort test:walk", "run test:walk"}));
  // The first value is no table at all and the second has an entry that is not a string; both are
  // refused with the same text.
  for (const char* bad : {"'test:walk'", "{'test:walk', 3}"}) {
    ASSERT_EQ(Run(std::string("bad = ") + bad), "");
    EXPECT_EQ(
        Protected([&](lua_State* S) { ExecutionFrame::SetEventableActivities(S, Global("bad")); }),
        "set_eventable_activities expects a table of activity names");
  }
  ASSERT_EQ(Run("none = {}"), "");
  // The list is set through the class and not on one frame, so the test puts an empty one in its
  // place before it ends.
  ExecutionFrame::SetEventableActivities(L, Global("none"));
}

}  // namespace
}  // namespace veldrin::lua::ai
