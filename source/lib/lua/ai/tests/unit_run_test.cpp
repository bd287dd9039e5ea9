// A chosen unit's start, run and stop by state: the action's calls in
// order, the refusals, and where an action's own error leaves the unit.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/object_monitor.h"
#include "lib/lua/ai/tests/frame_builder.h"
#include "lib/lua/ai/unit_counters.h"
#include "lib/lua/register.h"

namespace veldrin::lua::ai {
namespace {

// The global `fail` picks the callback that raises, and it is read at the time of the call, so a
// test can change it after the unit is made. Each callback notes itself before it raises, so a
// failed call is still listed. Errors raised with level 0 have exactly the given text; the others
// get a position in front, and tests have to search for theirs.
const char* const kStarter = R"(
actions.walk = {
  name = 'walk', does = 'test:walk', args = {}, priority = 2,
  start = function() table.insert(action_calls, 'start') if fail == 'start' then error('no start') end end,
  run = function() table.insert(action_calls, 'run') if fail == 'run' then error('no run') end end,
  stop = function()
    table.insert(action_calls, 'stop')
    if fail == 'stop' then error('no stop') end
    if fail == 'both stops' then error('no stop', 0) end
  end,
  stop_thinking = function()
    table.insert(action_calls, 'stop_thinking')
    if fail == 'stop_thinking' or fail == 'both stops' then error('no stop_thinking', 0) end
  end,
  destroy = function() table.insert(action_calls, 'destroy') end,
}
fail = nil
own = brindlemoor.threads:create(function() native_body() end)
)";

// The closure holds just the address of the std::function, so whoever pushes it must keep the
// function alive until the last call.
int CallBody(lua_State* S) {
  auto* body =
      static_cast<std::function<void(lua_State*)>*>(lua_touserdata(S, lua_upvalueindex(1)));
  return ProtectBoundCall(S, [&] {
    (*body)(S);
    return 0;
  });
}

class UnitRunTest : public testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_EQ(Run(kStarter), "");
    // The script has to run first, since it defines `own`. With this thread as the frame's own, a
    // body run by OnOwnThread is on the thread that starting the unit requires.
    frame_ = MakeFrame("test:walk", Global("own"));
    unit_ = AddUnit("walk");
  }
  void TearDown() override {
    unit_.reset();
    FrameTest::TearDown();
  }

  // Runs `body` on the frame's own thread; its error, "" when none.
  std::string OnOwnThread(const std::function<void(lua_State*)>& body) {
    std::string error;
    // The lambda refers to the local `error` and to the caller's `body`, so it has to finish
    // before this method returns; a body that suspends would go on with dangling references.
    body_ = [&](lua_State* S) { error = Protected(S, body); };
    lua_pushlightuserdata(L, &body_);
    lua_pushcclosure(L, &CallBody, 1);
    lua_setglobal(L, "native_body");
    // A finished coroutine cannot be resumed, so each call gives `own` a new one. This lets a test
    // use the same thread several times, once per case.
    EXPECT_EQ(Run("own._co = coroutine.create(function() native_body() end, true) own:start()"),
              "");
    return error;
  }
  // The state is a parameter so that the same call works on L and on the state of a running
  // thread.
  static std::string Protected(lua_State* S, const std::function<void(lua_State*)>& body) {
    std::function<void(lua_State*)> copy = body;
    lua_pushlightuserdata(S, &copy);
    lua_pushcclosure(S, &CallBody, 1);
    if (lua_pcall(S, 0, 0, 0) == 0) return "";
    // lua_tostring gives null for an error that is neither a string nor a number. The text is
    // copied before the pop, because Lua may collect the string once it is off the stack.
    std::string error = lua_tostring(S, -1) ? lua_tostring(S, -1) : "(no text)";
    lua_pop(S, 1);
    return error;
  }

  // What a unit chosen by thinking looks like: thinking, ready, its
  // monitor paused.
  void MakeReady() {
    unit_->SetThinking(true);
    // A new monitor is needed each time, as a run that finishes leaves the unit without one.
    auto monitor = std::make_shared<ObjectMonitor>(L, walker_, unit_->GetName());
    monitor->Pause(L);
    unit_->SetObjectMonitor(monitor);
    ASSERT_EQ(Protected(L, [&](lua_State* S) { unit_->SetState(S, READY); }), "");
    // Cleared last, so that the list holds just what the action is asked to do from here on.
    ASSERT_EQ(Run("action_calls = {}"), "");
  }

  // BadTransition("start", "thinking") gives: bad unit transition "start" from "thinking" in
  // action walk.
  std::string BadTransition(const char* request, const char* state) {
    return std::string("bad unit transition \"") + request + "\" from \"" + state +
           "\" in action walk";
  }

  std::shared_ptr<ExecutionUnit> unit_;
  std::function<void(lua_State*)> body_;
};

// Run starts the action itself when the unit is merely ready, and does not start it again after
// Start. Both ways therefore give the same list, with stop_thinking between start and run.
TEST_F(UnitRunTest, StartThenRunOrRunAloneCallTheActionInOrder) {
  for (const bool startFirst : {true, false}) {
    SCOPED_TRACE(startFirst ? "start, then run" : "run from ready");
    MakeReady();
    const uint32_t runs = GetUnitCounters().runs;
    EXPECT_EQ(OnOwnThread([&](lua_State* S) {
                if (startFirst) {
                  unit_->Start(S);
                  EXPECT_EQ(unit_->GetState(), STARTED);
                  // MakeReady handed the monitor over paused; it is the start that resumes it.
                  EXPECT_TRUE(unit_->GetObjectMonitor()->IsRunning());
                }
                unit_->Run(S);
              }),
              "");
    EXPECT_EQ(List("action_calls"), (std::vector<std::string>{"start", "stop_thinking", "run"}));
    EXPECT_EQ(unit_->GetState(), FINISHED);
    EXPECT_FALSE(unit_->IsThinking());
    // Finished is not stopped: the unit still counts as started, which is what lets the Stop below
    // call the action's stop.
    EXPECT_TRUE(unit_->IsStarted());
    EXPECT_EQ(unit_->GetObjectMonitor(), nullptr);
    // The counters are not the unit's own, so the test compares with the value from before the
    // run. Start followed by Run counts as one run.
    EXPECT_EQ(GetUnitCounters().runs, runs + 1);
    EXPECT_EQ(Protected(L, [&](lua_State* S) { unit_->Stop(S); }), "");
    EXPECT_EQ(List("action_calls").back(), "stop");
    EXPECT_EQ(unit_->GetState(), STOPPED);
    EXPECT_FALSE(unit_->IsStarted());
  }
}

TEST_F(UnitRunTest, EveryRunSetsTheSchedulerPriorityItAsksFor) {
  // The action's own priority when above 0; else 1 for the top activity
  // only (its whole name); else nothing.
  ASSERT_EQ(Run("actions.top = {}; for k, v in pairs(actions.walk) do actions.top[k] = v end "
                "actions.top.name = 'top' actions.top.does = 'brindlemoor:top' "
                "actions.topper = {}; for k, v in pairs(actions.top) do actions.topper[k] = v end "
                "actions.topper.name = 'topper' actions.topper.does = 'brindlemoor:topper'"),
            "");
  struct Case {
    const char* action;
    const char* priority;                         // Lua expression for scheduler_priority
    std::vector<std::pair<int32_t, float>> want;  // entity id filled in below
  };
  const int32_t id = unit_->GetEntityId();
  // "topper" tells a whole name from a prefix: brindlemoor:topper begins with brindlemoor:top, yet
  // it asks for nothing. The -2 case shows that a priority not above 0 counts as none, and 0.5
  // that the action's own value wins over the 1 of the top activity.
  const std::vector<Case> cases = {
      {"walk", "3", {{id, 3.0f}}},  {"walk", "nil", {}},          {"walk", "-2", {}},
      {"top", "nil", {{id, 1.0f}}}, {"top", "0.5", {{id, 0.5f}}}, {"topper", "nil", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " with " + c.priority);
    ASSERT_EQ(Run(std::string("actions.") + c.action + ".scheduler_priority = " + c.priority), "");
    // The walk unit from SetUp serves its three cases, with scheduler_priority changed in the
    // action's table between the runs. The other actions need units of their own.
    if (std::string(c.action) != "walk") {
      unit_.reset();
      unit_ = AddUnit(c.action);
    }
    MakeReady();
    // Cleared right before the run, so that the comparison sees the requests of this run alone.
    services_.schedulerPriorities.clear();
    EXPECT_EQ(OnOwnThread([&](lua_State* S) { unit_->Run(S); }), "");
    EXPECT_EQ(services_.schedulerPriorities, c.want);
    EXPECT_EQ(Protected(L, [&](lua_State* S) { unit_->Stop(S); }), "");
  }
}

TEST_F(UnitRunTest, AStartNeedsTheUnitsThreadRunning) {
  MakeReady();
  // L is the test's main state and not the frame's thread. The check fails before anything
  // changes: the unit stays READY and the action is not called.
  const std::string error = Protected(L, [&](lua_State* S) { unit_->Start(S); });
  EXPECT_EQ(error.rfind("CHECK failed: source/lib/lua/ai/execution_unit:", 0), 0u) << error;
  EXPECT_EQ(unit_->GetState(), READY);
  EXPECT_TRUE(List("action_calls").empty());
}

TEST_F(UnitRunTest, RequestsInStatesThatDoNotTakeThem) {
  struct Case {
    int32_t state;
    const char* request;
    const char* error;  // "" when ignored
  };
  // A dead unit ignores all three requests and a stopped one ignores a stop; the other pairs raise
  // an error that names the request and the state. Either way the state stays as it was and the
  // action hears nothing.
  const Case cases[] = {
      {THINKING, "start", "thinking"},
      {STARTED, "start", "started"},
      {RUNNING, "start", "running"},
      {DEAD, "start", ""},
      {THINKING, "run", "thinking"},
      {FINISHED, "run", "finished"},
      {DEAD, "run", ""},
      {SWITCHING, "stop", "switching"},
      {DEAD, "stop", ""},
      {STOPPED, "stop", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " in " + GetAiStateName(c.state));
    auto unit = AddUnit("walk");
    if (unit->GetState() != c.state) {
      ASSERT_EQ(Protected(L, [&](lua_State* S) { unit->SetState(S, c.state); }), "");
    }
    ASSERT_EQ(Run("action_calls = {}"), "");
    const uint32_t runs = unit->GetRunCount();
    const std::string request = c.request;
    const std::string error = Protected(L, [&](lua_State* S) {
      if (request == "start") unit->Start(S);
      if (request == "run") unit->Run(S);
      if (request == "stop") unit->Stop(S);
    });
    EXPECT_EQ(error, *c.error ? BadTransition(c.request, c.error) : "");
    EXPECT_EQ(unit->GetState(), c.state);
    EXPECT_TRUE(List("action_calls").empty());
    // A run is counted before the state is looked at, so refused and ignored runs count too: a run
    // in DEAD returns without an error and still adds 1.
    EXPECT_EQ(unit->GetRunCount(), runs + (request == "run" ? 1u : 0u));
  }
}

// A stop is a clean-up: a unit stopped while it starts is stopped even
// when its action's stop_thinking raises, and its stop still runs.
TEST_F(UnitRunTest, StopsByState) {
  struct Case {
    int32_t state;
    bool thinking;
    bool started;
    const char* fail;
    std::vector<std::string> calls;
    const char* error;
    int32_t after;
  };
  // `thinking` decides whether stop_thinking is called and `started` whether a stop is allowed at
  // all. A STARTING unit that thinks gets stop_thinking and then stop; the same unit without
  // thinking gets just stop. The last case was never started, so it is refused and stays FINISHED.
  const Case cases[] = {
      {STARTING, true, true, "", {"stop_thinking", "stop"}, "", STOPPED},
      {STARTING,
       true,
       true,
       "stop_thinking",
       {"stop_thinking", "stop"},
       "no stop_thinking",
       STOPPED},
      // The stop's error goes on; the stop_thinking's, which it replaces, is
      // reported.
      {STARTING, true, true, "both stops", {"stop_thinking", "stop"}, "no stop", STOPPED},
      {STARTING, false, true, "", {"stop"}, "", STOPPED},
      {STARTED, false, true, "", {"stop"}, "", STOPPED},
      {FINISHED, false, true, "", {"stop"}, "", STOPPED},
      {FINISHED, false, false, "", {}, "DoStop called before start", FINISHED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GetAiStateName(c.state)) + (c.thinking ? " thinking" : "") +
                 (c.started ? " started" : "") + " " + c.fail);
    auto unit = AddUnit("walk");
    // The flags are set directly, which gives combinations such as FINISHED without a start.
    unit->SetThinking(c.thinking);
    unit->SetStarted(c.started);
    ASSERT_EQ(Protected(L, [&](lua_State* S) { unit->SetState(S, c.state); }), "");
    ASSERT_EQ(Run(std::string("action_calls = {} fail = '") + c.fail + "'"), "");
    // The messages of earlier cases stay in the log, so this case looks at the difference.
    const size_t replaced = MessagesWith("no stop_thinking").size();
    EXPECT_EQ(Protected(L, [&](lua_State* S) { unit->Stop(S); }), c.error);
    ASSERT_EQ(Run("fail = nil"), "");
    // An error that leaves the call is not written to the log as well. With stop_thinking failing
    // alone the difference is 0; with both failing, the error of stop goes out and the other one
    // is logged, which makes it 1.
    EXPECT_EQ(MessagesWith("no stop_thinking").size() - replaced,
              std::string(c.fail) == "both stops" ? 1u : 0u);
    EXPECT_EQ(List("action_calls"), c.calls);
    EXPECT_EQ(unit->GetState(), c.after);
    // The flag is cleared even when the action's stop_thinking raised.
    EXPECT_FALSE(unit->IsThinking());
    if (c.after == STOPPED) {
      EXPECT_FALSE(unit->IsStarted());
    }
  }
}

// A stop is a clean-up: the unit whose action's stop raises is stopped all
// the same.
TEST_F(UnitRunTest, AnActionsOwnErrorLeavesTheUnitWhereItWasUnlessItStops) {
  struct Case {
    const char* fail;
    int32_t state;
    bool started;
  };
  // An error in start or run leaves the unit in the state it had entered, still marked as started,
  // so a stop is still owed. An error in stop comes too late to keep it from being STOPPED.
  const Case cases[] = {
      {"start", STARTING, true}, {"run", RUNNING, true}, {"stop", STOPPED, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    auto unit = AddUnit("walk");
    // MakeReady works on unit_, so the new unit has to take its place first.
    unit_ = unit;
    MakeReady();
    ASSERT_EQ(Run(std::string("fail = '") + c.fail + "'"), "");
    // In the first two cases Run raises and Stop is not reached. In the third Run finishes and the
    // error comes from Stop.
    const std::string error = OnOwnThread([&](lua_State* S) {
      unit->Run(S);
      unit->Stop(S);
    });
    // These errors carry a position in front of their text, so the test searches for the text
    // instead of comparing the whole.
    EXPECT_NE(error.find(std::string("no ") + c.fail), std::string::npos) << error;
    EXPECT_EQ(unit->GetState(), c.state);
    EXPECT_EQ(unit->IsStarted(), c.started);
    ASSERT_EQ(Run("fail = nil"), "");
  }
}

// Code inside the run that stops the unit (an execute's sub-frame, a
// frame:stop() on the run's thread) leaves it stopped when the run returns,
// not finished without a start.
TEST_F(UnitRunTest, AUnitStoppedDuringItsRunStaysStopped) {
  // The closure keeps the address of this local, which is why the global is set to nil before the
  // test ends.
  std::function<void(lua_State*)> stop = [&](lua_State* S) { unit_->Stop(S); };
  lua_pushlightuserdata(L, &stop);
  lua_pushcclosure(L, &CallBody, 1);
  lua_setglobal(L, "stop_unit");
  ASSERT_EQ(Run("actions.walk.run = function() table.insert(action_calls, 'run') stop_unit() end "
                "actions.walk.start_thinking = function() table.insert(action_calls, "
                "'start_thinking') end"),
            "");
  MakeReady();
  EXPECT_EQ(OnOwnThread([&](lua_State* S) { unit_->Run(S); }), "");
  // The stop is called from inside the run, and the list shows it once, after "run": returning
  // from the run adds no second stop.
  EXPECT_EQ(List("action_calls"),
            (std::vector<std::string>{"start", "stop_thinking", "run", "stop"}));
  EXPECT_EQ(unit_->GetState(), STOPPED);
  EXPECT_FALSE(unit_->IsStarted());

  ASSERT_EQ(Run("action_calls = {}"), "");
  // A second stop is accepted and does nothing. No call is noted for it, as the list further down
  // holds just start_thinking.
  EXPECT_EQ(Protected(L, [&](lua_State* S) { unit_->Stop(S); }), "");
  EXPECT_EQ(unit_->GetState(), STOPPED);
  // A unit stopped in the middle of its run is not spent: it can think again from STOPPED.
  EXPECT_EQ(Protected(L,
                      [&](lua_State* S) {
                        unit_->StartThinking(S, luabind::newtable(S),
                                             std::make_shared<EntityState>(walker_));
                      }),
            "");
  EXPECT_EQ(List("action_calls"), std::vector<std::string>{"start_thinking"});
  EXPECT_TRUE(unit_->IsThinking());
  lua_pushnil(L);
  lua_setglobal(L, "stop_unit");
}

// An argument that went while the unit was ready is reported as id 0 when
// the start resumes the monitor: the line, and the action starts.
TEST_F(UnitRunTest, AnArgumentDestroyedWhileReadyIsLoggedAndTheActionStarts) {
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 7);
  MakeReady();
  // The monitor is still paused, so the destruction is merely noted. The start resumes the
  // monitor, which then reports id 0, and the line below says "destroy of 0" and not 42.
  unit_->GetObjectMonitor()->OnObjectDestroyed(L, 42);
  EXPECT_EQ(OnOwnThread([&](lua_State* S) { unit_->Start(S); }), "");
  EXPECT_EQ(unit_->GetState(), STARTED);
  // The notice does not stop the start: the action gets its usual two calls.
  EXPECT_EQ(List("action_calls"), (std::vector<std::string>{"start", "stop_thinking"}));
  EXPECT_EQ(MessagesWith("object monitor detected destroy of 0 on the ai thread.  did you forget "
                         "to unprotect?  it's not actually safe to abort from the object monitor "
                         "here!")
                .size(),
            1u);
  EXPECT_TRUE(MessagesWith("was destroyed").empty());

  // The monitor's end is a detail line.
  ASSERT_EQ(Protected(L, [&](lua_State* S) { unit_->Stop(S); }), "");
  EXPECT_TRUE(MessagesWith("destroying object monitor.").empty());
  // At level 7 the line about the monitor's end did not appear; from here on the same stop writes
  // it.
  testing::ScopedLevel detail(log::categories.ai.execution_unit.level, 8);
  MakeReady();
  // This unit is stopped while ready, without a start. Its monitor was never resumed, hence "was
  // running = false".
  ASSERT_EQ(Protected(L, [&](lua_State* S) { unit_->Stop(S); }), "");
  EXPECT_EQ(MessagesWith("destroying object monitor. was running = false").size(), 1u);
}

}  // namespace
}  // namespace veldrin::lua::ai
