// Running frames on AI threads: from stopped to finished, errors, waits,
// suspending beneath a unit's run, aborts from inside and outside the
// action's thread through nested frames, and the unwind to a frame whose
// better unit became ready while frames inside it ran.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/tests/frame_builder.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/tests/test_services.h"

namespace veldrin::lua::ai {
namespace {

// Actions made from tables; frames made on the current AI thread, also
// the way the walker's "brindlemoor:ai" component makes them for execute.
const char* const kRunners = R"(
calls = {}
ctx = {}
defs = {}
frames = {}
run_stack = _veldrin.ai.ExecutionFrameStack()
actions = _veldrin.ai.ActionIndex()
local function note(text) table.insert(calls, text) end
-- A clean-up call, raising while `fail` names the case.
local function clean_up(text)
  note(text)
  if fail then error(text .. ' failed in ' .. fail) end
end
function make_frame(activity, text, parent)
  local frame = _veldrin.ai.ExecutionFrame(brindlemoor.threads:get_current_thread(), parent,
                                           run_stack, walker, actions, activity, text)
  frame:create_execution_units()
  table.insert(frames, frame)
  return frame
end
function add(key, def)
  def.args = def.args or {}
  def.priority = def.priority or 2
  def.start_thinking = function(self, ai)
    note('start_thinking ' .. self.name)
    if not self.later then ai:set_think_output({from = self.name}) end
  end
  def.stop_thinking = function(self) clean_up('stop_thinking ' .. self.name) end
  def.start = function(self) note('start ' .. self.name) end
  def.stop = function(self, ai)
    clean_up('stop ' .. self.name)
    if self.abort_in_stop then ai:abort('aborted in its stop') end
  end
  def.destroy = function(self)
    note('destroy ' .. self.name)
    if self.destroy_raises then error('destroy ' .. self.name .. ' raises') end
  end
  local body = def.body or function() end
  def.run = function(self, ai, entity, args)
    note('run ' .. self.name)
    body(self, ai, entity, args)
    note('ran ' .. self.name)
  end
  actions:add_action(key, def.does, function(entity, debug_name, ai)
    ctx[def.name] = ai
    defs[def.name] = def
    return def
  end)
end
-- Runs fn on a new AI thread until it ends or suspends.
function on_thread(fn)
  thread = brindlemoor.threads:create(fn)
  thread:start()
end
-- Runs a new frame of the activity on a new AI thread; `returned` is its
-- state once the run returns.
function run_on_thread(activity)
  on_thread(function()
    local frame = make_frame(activity, 'top')
    frame:run()
    returned = frame:get_state()
  end)
end
function states()
  local names = {}
  for _, frame in ipairs(frames) do table.insert(names, frame:get_state()) end
  return names
end
)";

class FrameRunTest : public testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    simulation::SetSimulationServices(&services_);
    ASSERT_EQ(Run(kRunners), "");
  }
  void TearDown() override {
    EXPECT_EQ(
        Run("for _, frame in ipairs(frames) do frame:destroy() end frames = {} ctx = {} defs = {}"),
        "");
    EXPECT_TRUE(Stack().frames.empty());
    simulation::SetSimulationServices(nullptr);
    FrameTest::TearDown();
  }
  ExecutionFrameStack& Stack() {
    return *luabind::object_cast<std::shared_ptr<ExecutionFrameStack>>(Global("run_stack"));
  }
  // Once the frames are destroyed and the threads let go, the frame and unit
  // counts are back at `frames` and `units`.
  void ExpectEverythingReleased(uint32_t frames, uint32_t units) {
    ASSERT_EQ(Run("for _, f in ipairs(frames) do f:destroy() end frames = {} ctx = {} defs = {} "
                  "thread = nil killer = nil "
                  "collectgarbage('collect') collectgarbage('collect')"),
              "");
    EXPECT_EQ(ExecutionFrame::GetFrameCount(), frames);
    EXPECT_EQ(ExecutionUnit::GetUnitCount(), units);
  }
  // Actions a1 .. a`depth`, each executing the next, the last suspending;
  // a new AI thread runs a1's frame, and `returned` is its state once the
  // run returns.
  std::string RunNested(int depth) {
    return Run("actions = _veldrin.ai.ActionIndex() depth = " + std::to_string(depth) +
               " for i = 1, depth do add('a' .. i, {name = 'a' .. i, does = 'test:' .. i, "
               "body = function(self, ai) if i < depth then ai:execute('test:' .. (i + 1)) "
               "else ai:suspend('deep') end end}) end "
               "returned = nil on_thread(function() local frame = make_frame('test:1', 'top') "
               "frame:run() returned = frame:get_state() end)");
  }
  // New actions "walk" (ready at once unless `walkLater`) and "watch",
  // which outranks walk and never becomes ready: it thinks on beside it.
  std::string AddWalkAndWatch(bool walkLater) {
    return Run(std::string("actions = _veldrin.ai.ActionIndex() add('walk', {name = 'walk', "
                           "does = 'test:walk', later = ") +
               (walkLater ? "true" : "false") +
               "}) add('watch', {name = 'watch', does = 'test:walk', priority = 3, later = "
               "true})");
  }
  // A new AI thread runs the frame of "rest" (with the Lua fields
  // `fields` too), whose run suspends until resumed; `returned` is the
  // frame's state once the run returns.
  std::string RunResting(const std::string& fields) {
    return Run("add('rest', {name = 'rest', does = 'test:rest', " + fields +
               "body = function(self, ai) ai:suspend('resting') end}) run_on_thread('test:rest')");
  }
  // The frame of walk and watch (walk ready), made on a new AI thread
  // that starts it thinking and then runs `then`.
  std::shared_ptr<ExecutionFrame> WalkAndWatchFrame(const std::string& then = "") {
    EXPECT_EQ(AddWalkAndWatch(false), "");
    EXPECT_EQ(Run("on_thread(function() frame = make_frame('test:walk', 'top') "
                  "frame:start_thinking({}, _veldrin.ai.EntityState(walker)) " +
                  then + " end)"),
              "");
    return luabind::object_cast<std::shared_ptr<ExecutionFrame>>(Global("frame"));
  }
  std::vector<std::string> States() {
    EXPECT_EQ(Run("frame_states = states()"), "");
    return List("frame_states");
  }

  simulation::testing::TestServices services_;
};

TEST_F(FrameRunTest, AStoppedFrameRunsThroughEveryStateToFinished) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 7);
  ASSERT_EQ(Run("add('walk', {name = 'walk', does = 'test:walk'})"), "");
  ASSERT_EQ(Run(R"(
    on_thread(function()
      local frame = make_frame('test:walk', 'top')
      frame:run({to = 'there'})
      after_run = frame:get_state()
      frame:stop()
    end))"),
            "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("after_run")), "finished");
  EXPECT_EQ(List("calls"),
            (std::vector<std::string>{"start_thinking walk", "start walk", "stop_thinking walk",
                                      "run walk", "ran walk", "stop walk"}));
  EXPECT_EQ(States(), (std::vector<std::string>{"stopped"}));
  for (const char* change :
       {"stopped -> starting_thinking", "ready -> starting", "starting -> started",
        "started -> running", "running -> finished", "finished -> stopped"}) {
    EXPECT_EQ(MessagesWith(std::string("state change ") + change).size(), 1u) << change;
  }
}

TEST_F(FrameRunTest, RunWithoutArgumentsRunsWithAnEmptyTable) {
  ASSERT_EQ(Run("add('walk', {name = 'walk', does = 'test:walk', body = function(self, ai, "
                "entity, args) table.insert(seen, type(args)) end})"),
            "");
  for (const char* call : {"frame:run()", "frame:run(nil)", "frame:run(false)", "frame:run({})"}) {
    SCOPED_TRACE(call);
    ASSERT_EQ(Run(std::string("seen = {} on_thread(function() frame = make_frame('test:walk', "
                              "'top') ") +
                  call + " frame:stop() end)"),
              "");
    EXPECT_EQ(List("seen"), (std::vector<std::string>{"table"}));
  }
}

TEST_F(FrameRunTest, ErrorsInsideTheRunAreReportedAndTheRunReturns) {
  struct Case {
    const char* setup;  // Lua run on the thread before frame:run()
    const char* body;   // the action's run body
    const char* reported;
    const char* state;  // the frame's state after the run
    const char* notRun;
  };
  const Case cases[] = {
      {"frame:start_thinking({}, _veldrin.ai.EntityState(walker))", "function() end",
       "invalid initial state \"thinking\" in run", "thinking", "run walk"},
      {"", "function() error('tripped over a root') end", "tripped over a root", "finished",
       "ran walk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    ASSERT_EQ(Run(std::string("calls = {} add('walk', {name = 'walk', does = 'test:walk', later "
                              "= ") +
                  (*c.setup ? "true" : "false") + ", body = " + c.body + "})"),
              "");
    const int32_t reports = host_->GetErrorCount();
    ASSERT_EQ(Run(std::string("returned = false on_thread(function() frame = make_frame("
                              "'test:walk', 'top') ") +
                  c.setup + " frame:run() returned = true end)"),
              "");
    EXPECT_TRUE(luabind::object_cast<bool>(Global("returned")));
    EXPECT_GT(host_->GetErrorCount(), reports);
    EXPECT_FALSE(MessagesWith(c.reported).empty());
    EXPECT_EQ(luabind::object_cast<std::string>(Global("frame")["get_state"](Global("frame"))),
              c.state);
    const std::vector<std::string> calls = List("calls");
    EXPECT_EQ(std::find(calls.begin(), calls.end(), c.notRun), calls.end());
    EXPECT_TRUE(Stack().frames.empty());
    ASSERT_EQ(Run("for _, f in ipairs(frames) do f:destroy() end frames = {} actions = "
                  "_veldrin.ai.ActionIndex()"),
              "");
  }
}

TEST_F(FrameRunTest, AnActionSuspendsBeneathItsRunUntilResumed) {
  ASSERT_EQ(RunResting(""), "");
  EXPECT_EQ(List("calls").back(), "run rest");
  EXPECT_EQ(States(), (std::vector<std::string>{"running"}));
  EXPECT_EQ(Stack().frames.size(), 1u);
  ASSERT_EQ(Run("ctx.rest:resume('wake up')"), "");
  EXPECT_EQ(List("calls").back(), "ran rest");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), "finished");
  // Not running: a resume is ignored, a suspend refused.
  ASSERT_EQ(Run("ctx.rest:resume('again')"), "");
  EXPECT_EQ(Run("ctx.rest:suspend()"), "cannot call ai:suspend() outside of your :run() method");
}

TEST_F(FrameRunTest, AnAbortStopsEightNestedFramesInnermostFirst) {
  // Action i executes the activity of action i + 1; the eighth aborts.
  ASSERT_EQ(Run(R"(
    for i = 1, 8 do
      add('a' .. i, {name = 'a' .. i, does = 'test:' .. i, body = function(self, ai)
        if i < 8 then ai:execute('test:' .. (i + 1), {depth = i}) else ai:abort('too deep') end
      end})
    end
    on_thread(function()
      local frame = make_frame('test:1', 'top')
      frame:run()
      returned = frame:get_state()
    end))"),
            "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), "stopped");
  EXPECT_EQ(States(), std::vector<std::string>(8, "stopped"));
  EXPECT_TRUE(Stack().frames.empty());
  std::vector<std::string> stops;
  for (const std::string& call : List("calls")) {
    if (call.rfind("stop a", 0) == 0) stops.push_back(call);
    EXPECT_EQ(call.rfind("ran ", 0), std::string::npos) << call;
  }
  EXPECT_EQ(stops, (std::vector<std::string>{"stop a8", "stop a7", "stop a6", "stop a5", "stop a4",
                                             "stop a3", "stop a2", "stop a1"}));
  EXPECT_EQ(Run("assert(frames[8]:get_last_abort_reason() == 'too deep') "
                "assert(frames[8]:is_aborting() and not frames[7]:is_aborting())"),
            "");
}

TEST_F(FrameRunTest, AnAbortFromOutsideTheActionsThreadRunsOnIt) {
  ASSERT_EQ(Run(R"(
    for i = 1, 3 do
      add('a' .. i, {name = 'a' .. i, does = 'test:' .. i, body = function(self, ai)
        if i < 3 then ai:execute('test:' .. (i + 1)) else ai:suspend('waiting') end
      end})
    end
    on_thread(function()
      local frame = make_frame('test:1', 'top')
      frame:run()
      returned = frame:get_state()
    end))"),
            "");
  EXPECT_EQ(States(), std::vector<std::string>(3, "running"));
  ASSERT_EQ(Run("ctx.a3:abort('from outside')"), "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), "stopped");
  EXPECT_EQ(States(), std::vector<std::string>(3, "stopped"));
  EXPECT_TRUE(Stack().frames.empty());
  EXPECT_EQ(Run("assert(frames[3]:get_last_abort_reason() == 'from outside')"), "");
}

// A frame destroyed or stopped from outside while its run is parked on the
// AI thread (the innermost action suspended): the run is aborted on that
// thread, so the native frames beneath the suspension unwind and the run
// returns; nothing stays alive.
TEST_F(FrameRunTest, DestroyingOrStoppingAFrameWhoseRunIsParkedUnwindsItsThread) {
  struct Case {
    const char* name;
    const char* request;             // what is called on the frame from outside
    int depth;                       // frames executed one inside the other
    int target;                      // index in `frames` of the frame called
    std::vector<std::string> after;  // the frames' states then
    std::vector<std::string> calls;  // the actions' calls the request makes
  };
  const Case cases[] = {
      {"suspended in its action", "destroy", 1, 1, {"dead"}, {"stop a1", "destroy a1"}},
      {"suspended three frames deep",
       "destroy",
       3,
       1,
       {"dead", "dead", "dead"},
       {"stop a1", "stop a2", "stop a3", "destroy a3", "destroy a2", "destroy a1"}},
      {"the innermost of three destroyed",
       "destroy",
       3,
       3,
       {"stopped", "stopped", "dead"},
       {"stop a3", "destroy a3", "stop a2", "stop a1"}},
      {"stopped in its action", "stop", 1, 1, {"stopped"}, {"stop a1"}},
      // Each unit stops what it executes first, so the innermost goes first.
      {"stopped three frames deep",
       "stop",
       3,
       1,
       {"stopped", "stopped", "stopped"},
       {"stop a3", "stop a2", "stop a1"}},
      {"the innermost of three stopped",
       "stop",
       3,
       3,
       {"stopped", "stopped", "stopped"},
       {"stop a3", "stop a2", "stop a1"}},
  };
  // The fixture's own frame.
  const uint32_t frames = ExecutionFrame::GetFrameCount();
  const uint32_t units = ExecutionUnit::GetUnitCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunNested(c.depth), "");
    ASSERT_EQ(States(), std::vector<std::string>(c.depth, "running"));
    ASSERT_EQ(Stack().frames.size(), size_t(c.depth));
    const int32_t reports = host_->GetErrorCount();
    ASSERT_EQ(Run("calls = {} frames[" + std::to_string(c.target) + "]:" + c.request + "()"), "");
    EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
    EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), c.after.front());
    EXPECT_EQ(States(), c.after);
    EXPECT_EQ(List("calls"), c.calls);
    EXPECT_TRUE(Stack().frames.empty());
    EXPECT_EQ(host_->GetErrorCount(), reports);
    EXPECT_TRUE(MessagesWith("thread resumed into non-dead state.").empty());
    EXPECT_TRUE(MessagesWith("CHECK failed").empty());
    // The thread's stack held the frames and units of the run.
    ExpectEverythingReleased(frames, units);
  }
}

// A walker destroyed by another walker's action while its own run is
// parked: the destroy is asked on another AI thread, and still every
// action hears its stop and its destroy once, the run unwinds and its
// thread ends, and the other thread goes on.
TEST_F(FrameRunTest, AFrameDestroyedFromAnotherAIThreadWhileItsRunIsParkedIsDestroyedOnItsOwn) {
  struct Case {
    const char* name;
    int depth;                       // frames executed one inside the other
    int target;                      // index in `frames` of the frame destroyed
    std::vector<std::string> after;  // the frames' states then
    std::vector<std::string> calls;  // the actions' calls the destroy makes
  };
  const Case cases[] = {
      {"suspended in its action", 1, 1, {"dead"}, {"stop a1", "destroy a1"}},
      {"suspended three frames deep",
       3,
       1,
       {"dead", "dead", "dead"},
       {"stop a1", "stop a2", "stop a3", "destroy a3", "destroy a2", "destroy a1"}},
      {"the innermost of three",
       3,
       3,
       {"stopped", "stopped", "dead"},
       {"stop a3", "destroy a3", "stop a2", "stop a1"}},
  };
  const uint32_t frames = ExecutionFrame::GetFrameCount();
  const uint32_t units = ExecutionUnit::GetUnitCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunNested(c.depth), "");
    ASSERT_EQ(States(), std::vector<std::string>(c.depth, "running"));
    const int32_t reports = host_->GetErrorCount();
    ASSERT_EQ(Run("calls = {} killer = brindlemoor.threads:create(function() frames[" +
                  std::to_string(c.target) +
                  "]:destroy() table.insert(calls, 'the killer goes on') end) killer:start()"),
              "");
    EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
    EXPECT_EQ(Run("assert(coroutine.status(killer._co) == 'dead', 'the killer ended')"), "");
    EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), c.after.front());
    EXPECT_EQ(States(), c.after);
    std::vector<std::string> calls = c.calls;
    calls.push_back("the killer goes on");
    EXPECT_EQ(List("calls"), calls);
    EXPECT_TRUE(Stack().frames.empty());
    EXPECT_EQ(host_->GetErrorCount(), reports);
    EXPECT_TRUE(MessagesWith("CHECK failed").empty());
    ExpectEverythingReleased(frames, units);
  }
}

// Parked while its frame thinks: the wait for ready ends with the destroy
// or the stop.
TEST_F(FrameRunTest, DestroyingOrStoppingAFrameWaitingToBeReadyUnwindsItsThread) {
  struct Case {
    const char* request;
    const char* returned;            // the frame's state when its run returned
    std::vector<std::string> calls;  // the action's calls the request makes
  };
  const Case cases[] = {
      {"destroy", "dead", {"stop_thinking slow", "destroy slow"}},
      {"stop", "stopped", {"stop_thinking slow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_EQ(Run(R"(
      actions = _veldrin.ai.ActionIndex()
      add('slow', {name = 'slow', does = 'test:walk', later = true})
      returned = nil
      on_thread(function()
        local frame = make_frame('test:walk', 'top')
        frame:run()
        returned = frame:get_state()
      end))"),
              "");
    ASSERT_EQ(States().back(), "thinking");
    ASSERT_EQ(Run("calls = {} frames[#frames]:" + std::string(c.request) + "()"), "");
    EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
    EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), c.returned);
    EXPECT_EQ(List("calls"), c.calls);
    EXPECT_TRUE(Stack().frames.empty());
    EXPECT_TRUE(MessagesWith("CHECK failed").empty());
  }
}

// An action whose run destroys a frame it runs in (as the destruction of
// its entity does): every run ends without an error or a failed check,
// and the thread goes on after the outermost run.
TEST_F(FrameRunTest, AFrameDestroyedDuringItsUnitsRunEndsTheRunQuietly) {
  struct Case {
    const char* name;
    int depth;                       // frames executed one inside the other
    int target;                      // index in `frames` of the frame destroyed
    bool again;                      // the innermost activity is executed twice
    std::vector<std::string> after;  // the frames' states then
  };
  const Case cases[] = {
      {"its own frame", 1, 1, false, {"dead"}},
      {"the outermost of three", 3, 1, false, {"dead", "dead", "dead"}},
      {"the innermost of three", 3, 3, false, {"finished", "stopped", "dead"}},
      // The second execute makes a frame in place of the dead one.
      {"the innermost, executed again", 3, 3, true, {"finished", "stopped", "dead", "stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t reports = host_->GetErrorCount();
    ASSERT_EQ(
        Run("actions = _veldrin.ai.ActionIndex() depth = " + std::to_string(c.depth) +
            " target = " + std::to_string(c.target) + " again = " + (c.again ? "true" : "false") +
            " destroyed = false for i = 1, depth do add('a' .. i, {name = 'a' .. i, "
            "does = 'test:' .. i, body = function(self, ai) if i < depth then "
            "ai:execute('test:' .. (i + 1)) if again and i == depth - 1 then "
            "ai:execute('test:' .. (i + 1)) end elseif not destroyed then destroyed = true "
            "frames[target]:destroy() end end}) end "
            "returned = nil on_thread(function() local frame = make_frame('test:1', 'top') "
            "frame:run() returned = frame:get_state() end)"),
        "");
    EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
    EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), c.after.front());
    EXPECT_EQ(States(), c.after);
    // Each action's run went on to its end.
    for (int i = 1; i <= c.depth; ++i) {
      const std::vector<std::string> calls = List("calls");
      EXPECT_NE(std::find(calls.begin(), calls.end(), "ran a" + std::to_string(i)), calls.end())
          << i;
    }
    EXPECT_TRUE(Stack().frames.empty());
    EXPECT_EQ(host_->GetErrorCount(), reports);
    EXPECT_TRUE(MessagesWith("CHECK failed").empty());
    ASSERT_EQ(Run("for _, f in ipairs(frames) do f:destroy() end frames = {} calls = {}"), "");
  }
}

// An action whose call destroys its walker's frames, as the destruction
// of its entity does, in each of its hooks: at the top, and three frames
// deep where each outer action executes the next activity from its run or
// from its start, the top frame run from stopped or, as the walker's AI
// runs it, from ready. The request the call came from goes no further,
// nothing fails and nothing is reported, every action is destroyed once,
// and the walker's thread ends.
TEST_F(FrameRunTest, AnActionWhoseCallDestroysItsWalkerEndsTheRequestQuietly) {
  struct Case {
    int depth;         // frames executed one inside the other
    const char* from;  // the hook of the outer actions that executes the next
    const char* hook;  // the innermost action's hook that destroys
    bool fromReady;    // the top frame thinks before it runs
  };
  std::vector<Case> cases;
  for (const char* hook : {"start_thinking", "start", "stop_thinking", "run", "stop"}) {
    cases.push_back({1, "run", hook, false});
    cases.push_back({3, "run", hook, false});
  }
  for (const bool fromReady : {false, true}) {
    cases.push_back({2, "start", "start", fromReady});
    cases.push_back({3, "start", "start", fromReady});
    cases.push_back({3, "start", "stop_thinking", fromReady});
  }
  cases.push_back({3, "run", "start", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " deep from " + c.from + ", destroyed in " + c.hook +
                 (c.fromReady ? ", run from ready" : ""));
    const int32_t reports = host_->GetErrorCount();
    ASSERT_EQ(Run("actions = _veldrin.ai.ActionIndex() calls = {} destroyed = false depth = " +
                  std::to_string(c.depth) + " from = '" + c.from + "' kill_hook = '" + c.hook +
                  "' from_ready = " + (c.fromReady ? "true" : "false") + R"(
      for i = 1, depth do
        local def = {name = 'a' .. i, does = 'test:' .. i}
        add('a' .. i, def)
        for _, hook in ipairs({'start_thinking', 'start', 'stop_thinking', 'run', 'stop'}) do
          local plain = def[hook]
          def[hook] = function(self, ai, ...)
            plain(self, ai, ...)
            if hook == from and i < depth then ai:execute('test:' .. (i + 1)) end
            if i == depth and hook == kill_hook and not destroyed then
              destroyed = true
              frames[1]:destroy()
              table.insert(calls, 'destroyed')
            end
          end
        end
      end
      returned = nil
      on_thread(function()
        local frame = make_frame('test:1', 'top')
        if from_ready then frame:start_thinking({}, _veldrin.ai.EntityState(walker)) end
        frame:run()
        returned = frame:get_state()
        frame:stop()
      end))"),
              "");
    EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
    EXPECT_TRUE(luabind::object_cast<bool>(Global("destroyed")));
    EXPECT_EQ(States().front(), "dead");
    const std::vector<std::string> calls = List("calls");
    for (int i = 1; i <= c.depth; ++i) {
      const std::string name = "a" + std::to_string(i);
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy " + name), 1) << name;
      EXPECT_LE(std::count(calls.begin(), calls.end(), "stop " + name), 1) << name;
    }
    EXPECT_TRUE(Stack().frames.empty());
    EXPECT_EQ(host_->GetErrorCount(), reports);
    EXPECT_TRUE(MessagesWith("CHECK failed").empty());
    ASSERT_EQ(Run("for _, f in ipairs(frames) do f:destroy() end frames = {} ctx = {} defs = {}"),
              "");
  }
}

// A better unit started in the place of the unwound one, whose start
// executes an activity whose action's start destroys the walker: the
// starting unit is destroyed with its execute under way, as a running one
// is, and nothing fails.
TEST_F(FrameRunTest, AUnitDestroyedWhileItsStartExecutesIsDestroyedWithItsSubFrame) {
  ASSERT_EQ(Run(R"(
    add('low', {name = 'low', does = 'test:top', priority = 2, body = function(self, ai)
      ai:suspend('waiting')
    end})
    local high = {name = 'high', does = 'test:top', priority = 5, later = true}
    add('high', high)
    local plain = high.start
    high.start = function(self, ai, ...)
      plain(self, ai, ...)
      ai:execute('test:end')
    end
    local ending = {name = 'end', does = 'test:end'}
    add('end', ending)
    ending.start = function(self, ai)
      table.insert(calls, 'start end')
      frames[1]:destroy()
      table.insert(calls, 'destroyed')
    end
    on_thread(function()
      local frame = make_frame('test:top', 'top')
      frame:run()
    end))"),
            "");
  const int32_t reports = host_->GetErrorCount();
  ASSERT_EQ(Run("calls = {} ctx.high:set_think_output({from = 'high'})"), "");
  EXPECT_TRUE(MessagesWith("CHECK failed").empty());
  EXPECT_EQ(host_->GetErrorCount(), reports);
  const std::vector<std::string> calls = List("calls");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "destroyed"), calls.end());
  for (const char* name : {"low", "high", "end"}) {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("destroy ") + name), 1) << name;
    EXPECT_LE(std::count(calls.begin(), calls.end(), std::string("stop ") + name), 1) << name;
  }
  EXPECT_EQ(States().front(), "dead");
  EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
}

// The running unit's action taken out of the index: the frame stops and
// the run is aborted also when the action's destroy raises.
TEST_F(FrameRunTest, RemovingTheRunningUnitAbortsTheRunAlsoWhenItsDestroyRaises) {
  ASSERT_EQ(RunResting("destroy_raises = true, "), "");
  ASSERT_EQ(States(), (std::vector<std::string>{"running"}));
  const int32_t reports = host_->GetErrorCount();
  ASSERT_EQ(Run("calls = {} actions:remove_action('rest', 'test:rest') "
                "frames[1]:on_action_index_changed('remove', 'rest', nil)"),
            "");
  EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), "stopped");
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"stop rest", "destroy rest"}));
  EXPECT_EQ(Run("assert(frames[1]:get_last_abort_reason():find('Removing action that is active "
                "unit: ', 1, true) == 1)"),
            "");
  // Reported once, where the clean-up caught it.
  EXPECT_EQ(MessagesWith("destroy rest raises").size(), 1u);
  EXPECT_EQ(host_->GetErrorCount(), reports);
  EXPECT_TRUE(MessagesWith("CHECK failed").empty());
  EXPECT_TRUE(Stack().frames.empty());
}

// A started frame's active unit replaced by a better one whose stop
// raises: the error is reported and the better unit is active.
TEST_F(FrameRunTest, AReplacedActiveUnitWhoseStopRaisesIsStillReplaced) {
  const auto frame = WalkAndWatchFrame("frame:start()");
  ASSERT_EQ(frame->GetState(), STARTED);
  ASSERT_EQ(Run("calls = {} fail = 'replaced' ctx.watch:set_think_output({from = 'watch'}) "
                "fail = nil"),
            "");
  EXPECT_EQ(List("calls"), (std::vector<std::string>{"stop walk"}));
  EXPECT_EQ(MessagesWith("stop walk failed in replaced").size(), 1u);
  EXPECT_EQ(frame->GetState(), STARTED);
  ASSERT_TRUE(frame->GetActiveUnit());
  EXPECT_EQ(frame->GetActiveUnit()->GetAction(L)->name(L), "watch");
}

// The AI component's error as it hears of a destroyed frame leaves the
// frame released all the same.
TEST_F(FrameRunTest, AFrameReleasesWhatItHoldsWhenTheComponentRaisesAtItsDestroy) {
  const auto frame = WalkAndWatchFrame();
  ASSERT_EQ(frame->GetState(), READY);
  ASSERT_EQ(Run("frame:set_think_progress_cb(function() end) unregister_raises = true "
                "frame:destroy() unregister_raises = nil"),
            "");
  EXPECT_EQ(MessagesWith("_unregister_execution_frame raises").size(), 1u);
  EXPECT_EQ(frame->GetState(), DEAD);
  EXPECT_FALSE(frame->GetUpstreamState());
  EXPECT_FALSE(frame->HasThinkProgressCallback());
  EXPECT_FALSE(frame->GetEntityWatch());
}

// A change of the entity state reaches the frame that a running unit
// executes also when the unit's action raises at the change.
TEST_F(FrameRunTest, AStateChangeReachesTheExecutedFramePastARaisingAction) {
  ASSERT_EQ(Run(R"(
    add('go', {name = 'go', does = 'test:go', body = function(self, ai) ai:execute('test:step') end,
               change_entity_state = function() error('go raises at the change', 0) end})
    add('step', {name = 'step', does = 'test:step', body = function(self, ai) ai:suspend('deep') end})
    on_thread(function() make_frame('test:go', 'top'):run() end))"),
            "");
  ASSERT_EQ(States(), (std::vector<std::string>{"running", "running"}));
  const auto top = luabind::object_cast<std::shared_ptr<ExecutionFrame>>(Global("frames")[1]);
  const auto step = luabind::object_cast<std::shared_ptr<ExecutionFrame>>(Global("frames")[2]);
  // Let go of when the frame started; handed a copy of the new state.
  ASSERT_FALSE(step->GetSpeculativeState());
  const auto state = std::make_shared<EntityState>(walker_);
  EXPECT_EQ(Protected([&](lua_State* S) { top->ChangeEntityState(S, state, "pushed"); }),
            "go raises at the change");
  EXPECT_TRUE(step->GetSpeculativeState());
  ASSERT_EQ(Run("ctx.step:resume('done')"), "");
}

// A frame destroyed by its unit's run, whose stop then aborts: the abort
// goes on, and the frame is dead all the same.
TEST_F(FrameRunTest, AFrameWhoseUnitAbortsInTheStopOfItsDestroyIsStillDead) {
  ASSERT_EQ(Run(R"(
    add('a', {name = 'a', does = 'test:a', abort_in_stop = true,
              body = function(self, ai) frames[1]:destroy() end})
    run_on_thread('test:a'))"),
            "");
  EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
  EXPECT_EQ(States(), (std::vector<std::string>{"dead"}));
  EXPECT_EQ(List("calls"),
            (std::vector<std::string>{"start_thinking a", "start a", "stop_thinking a", "run a",
                                      "stop a", "destroy a"}));
  EXPECT_TRUE(Stack().frames.empty());
}

TEST_F(FrameRunTest, ABetterUnitUnwindsTheFramesInsideItsOwn) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 8);
  // The outer frame runs "low", which executes two more levels down; the
  // innermost waits. Then "high" of the outer frame becomes ready.
  ASSERT_EQ(Run(R"(
    add('low', {name = 'low', does = 'test:top', priority = 2, body = function(self, ai)
      ai:execute('test:mid')
    end})
    add('high', {name = 'high', does = 'test:top', priority = 5, later = true})
    add('mid', {name = 'mid', does = 'test:mid', body = function(self, ai) ai:execute('test:leaf') end})
    add('leaf', {name = 'leaf', does = 'test:leaf', body = function(self, ai) ai:suspend('deep') end})
    on_thread(function()
      local frame = make_frame('test:top', 'top')
      frame:run()
      returned = frame:get_state()
    end))"),
            "");
  EXPECT_EQ(States(), std::vector<std::string>(3, "running"));
  EXPECT_EQ(Stack().frames.size(), 3u);
  ASSERT_EQ(Run("calls = {} ctx.high:set_think_output({from = 'high'})"), "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), "finished");
  EXPECT_EQ(List("calls"),
            (std::vector<std::string>{"stop leaf", "stop mid", "stop low", "start high",
                                      "stop_thinking high", "run high", "ran high"}));
  EXPECT_EQ(MessagesWith("still unwinding... aborting current pcall").size(), 2u);
  EXPECT_EQ(MessagesWith("reached unwind frame!... starting new unit").size(), 1u);
  EXPECT_EQ(MessagesWith("in run.  re-running").size(), 1u);
  EXPECT_TRUE(Stack().frames.empty());
  EXPECT_EQ(Run("assert(thread:get_thread_data('brindlemoor:unwind_to_frame') == nil)"), "");
}

TEST_F(FrameRunTest, StopsByTheFramesState) {
  struct Case {
    const char* name;
    const char* reach;  // Lua on the thread that brings `frame` to its state
    const char* before;
    std::vector<std::string> calls;  // the actions' calls the stop makes
  };
  const Case cases[] = {
      {"thinking",
       "frame:start_thinking({}, _veldrin.ai.EntityState(walker))",
       "thinking",
       {"stop_thinking slow"}},
      {"ready",
       "frame:start_thinking({}, _veldrin.ai.EntityState(walker))",
       "ready",
       {"stop_thinking walk"}},
      {"started",
       "frame:start_thinking({}, _veldrin.ai.EntityState(walker)) frame:start()",
       "started",
       {"stop walk"}},
      {"finished", "frame:run()", "finished", {"stop walk"}},
      {"stopped", "", "stopped", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool slow = std::string(c.name) == "thinking";
    ASSERT_EQ(Run(std::string("actions = _veldrin.ai.ActionIndex() add('walk', {name = '") +
                  (slow ? "slow" : "walk") +
                  "', does = 'test:walk', later = " + (slow ? "true" : "false") + "})"),
              "");
    ASSERT_EQ(Run(std::string("on_thread(function() frame = make_frame('test:walk', 'top') ") +
                  c.reach + " before = frame:get_state() calls = {} frame:stop() end)"),
              "");
    EXPECT_EQ(luabind::object_cast<std::string>(Global("before")), c.before);
    EXPECT_EQ(List("calls"), c.calls);
    EXPECT_EQ(States().back(), "stopped");
  }
  // Refused in the states a stop cannot leave; reported by the protected
  // call, the frame as it was.
  for (const int32_t state : {STOPPING, HALTED, SWITCHING}) {
    SCOPED_TRACE(GetAiStateName(state));
    auto frame = MakeFrame("test:walk");
    ASSERT_EQ(Protected([&](lua_State* S) { frame->SetState(S, state); }), "");
    EXPECT_EQ(Protected([&](lua_State* S) { frame->Stop(S); }), "");
    EXPECT_FALSE(MessagesWith(std::string("bad frame transition to \"stop\" from \"") +
                              GetAiStateName(state) + "\"")
                     .empty());
    EXPECT_EQ(frame->GetState(), state);
  }
}

// A stop or a stop_thinking is a clean-up: each raising stop or
// stop_thinking of a unit is reported once with its traceback, the other
// units are still stopped, and the frame ends as the request leaves it, so
// it thinks again.
TEST_F(FrameRunTest, RaisingCleanUpsAreReportedAndTheFrameStillStops) {
  struct Case {
    const char* name;
    const char* request;
    bool walkLater;  // walk never becomes ready
    const char* reach;
    std::vector<std::string> calls;  // the request's calls, sorted; each raises
    const char* after;               // the frame's state after the request
    const char* again;               // the state a new start_thinking reaches
  };
  const char* const think = "frame:start_thinking({}, _veldrin.ai.EntityState(walker)) ";
  const char* const start =
      "frame:start_thinking({}, _veldrin.ai.EntityState(walker)) frame:start() ";
  // Watch no longer outranks the started walk: stop_thinking stops it.
  const char* const outranked =
      "frame:start_thinking({}, _veldrin.ai.EntityState(walker)) "
      "frame:start() defs.watch.priority = 1 ";
  const Case cases[] = {
      {"thinking",
       "stop",
       true,
       think,
       {"stop_thinking walk", "stop_thinking watch"},
       "stopped",
       "thinking"},
      {"ready",
       "stop",
       false,
       think,
       {"stop_thinking walk", "stop_thinking watch"},
       "stopped",
       "ready"},
      {"started", "stop", false, start, {"stop walk", "stop_thinking watch"}, "stopped", "ready"},
      {"finished",
       "stop",
       false,
       "frame:run()",
       {"stop walk", "stop_thinking watch"},
       "stopped",
       "ready"},
      {"thinking",
       "stop_thinking",
       true,
       think,
       {"stop_thinking walk", "stop_thinking watch"},
       "stopped",
       "thinking"},
      {"ready",
       "stop_thinking",
       false,
       think,
       {"stop_thinking walk", "stop_thinking watch"},
       "stopped",
       "ready"},
      {"started", "stop_thinking", false, outranked, {"stop_thinking watch"}, "started", "ready"},
  };
  for (const Case& c : cases) {
    // The host writes an error that it has written once before only once.
    const std::string failure = std::string(c.request) + " " + c.name;
    SCOPED_TRACE(failure);
    ASSERT_EQ(AddWalkAndWatch(c.walkLater), "");
    const int32_t reports = host_->GetErrorCount();
    const size_t tracebacks = MessagesWith("stack traceback:").size();
    ASSERT_EQ(
        Run(std::string("on_thread(function() frame = make_frame('test:walk', 'top') ") + c.reach +
            " before = frame:get_state() calls = {} fail = '" + failure + "' frame:" + c.request +
            "() fail = nil stopped_calls, calls = calls, {} after = "
            "frame:get_state() frame:stop() " +
            think + "again = frame:get_state() end)"),
        "");
    EXPECT_EQ(luabind::object_cast<std::string>(Global("before")), c.name);
    std::vector<std::string> calls = List("stopped_calls");
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, c.calls);
    for (const std::string& call : c.calls) {
      EXPECT_EQ(MessagesWith(call + " failed in " + failure).size(), 1u) << call;
    }
    EXPECT_EQ(host_->GetErrorCount() - reports, static_cast<int32_t>(c.calls.size()));
    EXPECT_EQ(MessagesWith("stack traceback:").size() - tracebacks, c.calls.size());
    EXPECT_EQ(luabind::object_cast<std::string>(Global("after")), c.after);
    EXPECT_EQ(luabind::object_cast<std::string>(Global("again")), c.again);
    ASSERT_EQ(Run("fail = nil for _, f in ipairs(frames) do f:destroy() end frames = {}"), "");
  }
}

// A destroy is the last clean-up: each raising stop or stop_thinking is
// reported once, and every unit, and the frame, is still destroyed.
TEST_F(FrameRunTest, RaisingCleanUpsOfADestroyAreReportedAndEveryUnitIsDestroyed) {
  struct Case {
    const char* name;
    bool walkLater;  // walk never becomes ready
    const char* reach;
    std::vector<std::string> raising;  // the destroy's calls that raise, sorted
  };
  const char* const think = "frame:start_thinking({}, _veldrin.ai.EntityState(walker)) ";
  const Case cases[] = {
      {"thinking", true, think, {"stop_thinking walk", "stop_thinking watch"}},
      {"ready", false, think, {"stop_thinking walk", "stop_thinking watch"}},
      {"started",
       false,
       "frame:start_thinking({}, _veldrin.ai.EntityState(walker)) frame:start()",
       {"stop walk", "stop_thinking watch"}},
      {"finished", false, "frame:run()", {"stop_thinking watch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(AddWalkAndWatch(c.walkLater), "");
    ASSERT_EQ(Run(std::string("on_thread(function() frame = make_frame('test:walk', 'top') ") +
                  c.reach + " before = frame:get_state() end)"),
              "");
    EXPECT_EQ(luabind::object_cast<std::string>(Global("before")), c.name);
    const int32_t reports = host_->GetErrorCount();
    EXPECT_EQ(Run(std::string("calls = {} fail = '") + c.name +
                  "' frame:destroy() fail = nil after = frame:get_state()"),
              "");
    std::vector<std::string> calls = List("calls");
    std::sort(calls.begin(), calls.end());
    std::vector<std::string> expected = {"destroy walk", "destroy watch"};
    expected.insert(expected.end(), c.raising.begin(), c.raising.end());
    EXPECT_EQ(calls, expected);
    for (const std::string& call : c.raising) {
      EXPECT_EQ(MessagesWith(call + " failed in " + c.name).size(), 1u) << call;
    }
    EXPECT_EQ(host_->GetErrorCount() - reports, static_cast<int32_t>(c.raising.size()));
    EXPECT_EQ(luabind::object_cast<std::string>(Global("after")), "dead");
    ASSERT_EQ(Run("fail = nil frames = {}"), "");
  }
}

TEST_F(FrameRunTest, StartByTheFramesState) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 8);
  ASSERT_EQ(Run("add('walk', {name = 'walk', does = 'test:walk'})"), "");
  // Ready: started at once.
  ASSERT_EQ(Run(R"(
    on_thread(function()
      frame = make_frame('test:walk', 'top')
      frame:start_thinking({}, _veldrin.ai.EntityState(walker))
      frame:start()
      started = frame:get_state()
      frame:start()
    end))"),
            "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("started")), "started");
  // Started already: refused inside the protected call.
  EXPECT_FALSE(MessagesWith("bad frame transition to \"start\" from \"started\"").empty());
  EXPECT_EQ(List("calls"),
            (std::vector<std::string>{"start_thinking walk", "start walk", "stop_thinking walk"}));
  // From outside any thread: refused before anything changes.
  const auto frame = luabind::object_cast<std::shared_ptr<ExecutionFrame>>(Global("frame"));
  ASSERT_EQ(Run("frame:stop()"), "");
  const std::string outside = Run("frame:start()");
  EXPECT_EQ(outside.rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0), 0u) << outside;
  EXPECT_EQ(frame->GetState(), STOPPED);

  // Thinking: the caller waits until another party starts the frame.
  ASSERT_EQ(Run("actions = _veldrin.ai.ActionIndex() add('slow', {name = 'slow', does = "
                "'test:walk', later = true})"),
            "");
  ASSERT_EQ(Run(R"(
    waited = false
    on_thread(function()
      frame = make_frame('test:walk', 'top')
      frame:start_thinking({}, _veldrin.ai.EntityState(walker))
      frame:start()
      waited = true
    end))"),
            "");
  EXPECT_FALSE(luabind::object_cast<bool>(Global("waited")));
  EXPECT_EQ(MessagesWith("ignoring start from thinking state.").size(), 1u);
  const auto thinking = luabind::object_cast<std::shared_ptr<ExecutionFrame>>(Global("frame"));
  ASSERT_EQ(Protected([&](lua_State* S) { thinking->SetState(S, STARTED); }), "");
  EXPECT_TRUE(luabind::object_cast<bool>(Global("waited")));
  ASSERT_EQ(Protected([&](lua_State* S) { thinking->SetState(S, THINKING); }), "");
}

TEST_F(FrameRunTest, ExecuteReusesOneSubFramePerActivity) {
  ASSERT_EQ(Run(R"(
    add('go', {name = 'go', does = 'test:go', body = function(self, ai)
      ai:execute('test:step', {n = 1})
      ai:execute('test:step')
      ai:execute('test:other')
    end})
    add('step', {name = 'step', does = 'test:step', body = function(self, ai, entity, args)
      table.insert(step_args, args.n or 'none')
    end})
    add('other', {name = 'other', does = 'test:other', body = function(self, ai)
      ok, nested = pcall(ctx.go.execute, ctx.go, 'test:step')
    end})
    step_args = {}
    ai_calls = {}
    on_thread(function() make_frame('test:go', 'top'):run() end))"),
            "");
  std::vector<std::string> made;
  for (const std::string& call : List("ai_calls")) {
    if (call.rfind("create_execution_frame", 0) == 0) made.push_back(call);
  }
  EXPECT_EQ(made.size(), 2u);
  EXPECT_EQ(List("step_args"), (std::vector<std::string>{"1", "none"}));
  // An execute while one is in progress is refused; the first goes on.
  EXPECT_FALSE(luabind::object_cast<bool>(Global("ok")));
  EXPECT_EQ(luabind::object_cast<std::string>(Global("nested"))
                .rfind("CHECK failed: source/lib/lua/ai/execution_unit:", 0),
            0u);
  EXPECT_EQ(States(), (std::vector<std::string>{"finished", "stopped", "stopped"}));
}

// A frame a script destroys before its run: the AI library's graph hook
// destroys the frame it is handed as the frame is made (a plain script's
// reach), or the top frame then, or an action destroys the frame its last
// execute kept. The run or the execute finds nothing to run and returns;
// the caller goes on, and no check fails. Each case's calls but thinking.
TEST_F(FrameRunTest, AFrameDestroyedBeforeItsRunHasNothingToRun) {
  ASSERT_EQ(Run(R"(
    doomed = {}
    plain_add_node = brindlemoor.ai.add_ai_graph_node
    brindlemoor.ai.add_ai_graph_node = function(library, node)
      plain_add_node(library, node)
      local is_frame, activity = pcall(function() return node:get_activity() end)
      local target = is_frame and doomed[activity]
      if target then
        doomed[activity] = nil
        if target == 'top' then frames[1]:destroy() else node:destroy() end
        table.insert(calls, 'destroyed ' .. (target == 'top' and 'top' or activity))
      end
    end)"),
            "");
  struct Case {
    const char* name;
    const char* doomed;  // the activity whose frame's making destroys
    const char* target;  // that frame (true), or the top one ('top')
    const char* body;    // a1's run
    const char* top;     // what the thread does with the top frame
    std::vector<std::string> calls;
    std::vector<std::string> states;
  };
  const Case cases[] = {
      {"the top frame, run", "test:1", "true", "", "frame:run()", {"destroyed test:1"}, {"dead"}},
      {"the top frame, started",
       "test:1",
       "true",
       "",
       "frame:start()",
       {"destroyed test:1"},
       {"dead"}},
      {"an executed frame, as it is made",
       "test:2",
       "true",
       "ai:execute('test:2') ai:execute('test:2')",
       "frame:run()",
       {"start a1", "run a1", "destroyed test:2", "start a2", "run a2", "ran a2", "stop a2",
        "ran a1"},
       {"finished", "dead", "stopped"}},
      {"the top frame, as an executed one is made",
       "test:2",
       "'top'",
       "ai:execute('test:2')",
       "frame:run()",
       // The executed frame goes as soon as it is made: its unit is gone.
       {"start a1", "run a1", "stop a1", "destroy a1", "destroyed top", "destroy a2", "ran a1"},
       {"dead", "dead"}},
      {"an execute after the action destroyed its own frame",
       "",
       "",
       "frames[1]:destroy() ai:execute('test:2')",
       "frame:run()",
       {"start a1", "run a1", "stop a1", "destroy a1", "ran a1"},
       {"dead"}},
      {"an executed frame, destroyed after its run",
       "",
       "",
       "ai:execute('test:2') frames[2]:destroy() ai:execute('test:2')",
       "frame:run()",
       {"start a1", "run a1", "start a2", "run a2", "ran a2", "stop a2", "destroy a2", "start a2",
        "run a2", "ran a2", "stop a2", "ran a1"},
       {"finished", "dead", "stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t reports = host_->GetErrorCount();
    ASSERT_EQ(Run(std::string("actions = _veldrin.ai.ActionIndex() calls = {} doomed = {} ") +
                  (*c.doomed ? std::string("doomed['") + c.doomed + "'] = " + c.target + " " : "") +
                  "add('a1', {name = 'a1', does = 'test:1', body = function(self, ai) " + c.body +
                  " end}) add('a2', {name = 'a2', does = 'test:2'}) "
                  "on_thread(function() local frame = make_frame('test:1', 'top') " +
                  c.top + " returned = frame:get_state() end)"),
              "");
    EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'dead', 'the thread ended')"), "");
    std::vector<std::string> calls;
    for (const std::string& call : List("calls")) {
      if (call.rfind("start_thinking", 0) != 0 && call.rfind("stop_thinking", 0) != 0) {
        calls.push_back(call);
      }
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(States(), c.states);
    EXPECT_EQ(luabind::object_cast<std::string>(Global("returned")), c.states.front());
    EXPECT_TRUE(Stack().frames.empty());
    EXPECT_EQ(host_->GetErrorCount(), reports);
    EXPECT_TRUE(MessagesWith("CHECK failed").empty());
    ASSERT_EQ(Run("for _, f in ipairs(frames) do f:destroy() end frames = {} ctx = {} defs = {}"),
              "");
  }
  ASSERT_EQ(Run("brindlemoor.ai.add_ai_graph_node = plain_add_node doomed = nil"), "");
}

TEST_F(FrameRunTest, HaltAndSpawnOfARunningAction) {
  testing::ScopedLevel level(log::categories.ai.execution_unit.level, 7);
  ASSERT_EQ(Run(R"(
    add('walk', {name = 'walk', does = 'test:walk', body = function(self, ai)
      ai:halt('not now')
      spawned = ai:spawn('test:other', 'walker', 'data')
    end})
    on_thread(function() make_frame('test:walk', 'top'):run() end))"),
            "");
  EXPECT_FALSE(MessagesWith("ignoring invalid state in call to __halt").empty());
  EXPECT_EQ(States().front(), "finished");
  EXPECT_EQ(Run("assert(spawned:get_activity() == 'test:other' and spawned:get_state() == "
                "'stopped') spawned = nil"),
            "");
}

// A rethrow raised three runs deep leaves the outermost run as the same
// Lua error, through runs called from Lua and through executes, and every
// protected call it crossed ended with an error.
TEST_F(FrameRunTest, ARethrowLeavesNestedRunsAndExecutesUnchanged) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 8);
  ASSERT_EQ(Run(R"(
    inner = {}
    add('a1', {name = 'a1', does = 'test:1', body = function(self, ai) inner[2]:run() end})
    add('a2', {name = 'a2', does = 'test:2', body = function(self, ai) ai:execute('test:3', {}) end})
    add('a3', {name = 'a3', does = 'test:3', body = function(self, ai)
      error('give up veldrin_policy_rethrow', 0)
    end})
    on_thread(function()
      local top = make_frame('test:1', 'top')
      inner[2] = make_frame('test:2', 'middle')
      ok, seen = pcall(top.run, top)
    end))"),
            "");
  EXPECT_FALSE(luabind::object_cast<bool>(Global("ok")));
  EXPECT_EQ(luabind::object_cast<std::string>(Global("seen")), "give up veldrin_policy_rethrow");
  EXPECT_EQ(Stack().frames.size(), 3u);
  EXPECT_EQ(States(), std::vector<std::string>(3, "running"));
  EXPECT_EQ(MessagesWith("protected call returned with result 2").size(), 6u);
  Stack().frames.clear();
}

// Lua's run, execute, abort, suspend and resume skip luabind's dispatch
// for the calls they know; every other call is luabind's, refused with its
// text, and an exception inside gets luabind's text too.
TEST_F(FrameRunTest, StraightMethodsAnswerOtherCallsAsLuabindDoes) {
  ASSERT_EQ(Run(R"(
    add('walk', {name = 'walk', does = 'test:walk', later = true})
    frame = make_frame('test:walk', 'top')
    frame:start_thinking({}, _veldrin.ai.EntityState(walker))
    function refusal(call)
      local ok, e = pcall(call)
      return not ok and tostring(e) or 'accepted'
    end)"),
            "");
  struct Case {
    const char* call;
    const char* method;  // named among luabind's candidates
  };
  const Case cases[] = {
      {"frame.run(nil)", "run"},
      {"frame.run(frame, {}, 'again')", "run"},
      {"frame.run(ctx.walk)", "run"},
      {"ctx.walk.execute(frame, 'test:other')", "execute"},
      {"ctx.walk:execute(3, {}, 4)", "execute"},
      {"ctx.walk:abort({})", "abort"},
      {"ctx.walk.abort(frame, 'why')", "abort"},
      {"ctx.walk:suspend('one', 'two')", "suspend"},
      {"ctx.walk.resume()", "resume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(Run(std::string("refused = refusal(function() ") + c.call + " end)"), "");
    const std::string refused = luabind::object_cast<std::string>(Global("refused"));
    EXPECT_EQ(refused.rfind("No matching overload found, candidates:", 0), 0u) << refused;
    EXPECT_NE(refused.find(std::string(c.method) + "("), std::string::npos) << refused;
  }
  // The instances have the method, the class still has no static one.
  ASSERT_EQ(Run("static_refused = refusal(function() return _veldrin.ai.ExecutionFrame.run end) "
                "assert(type(frame.run) == 'function' and type(ctx.walk.abort) == 'function')"),
            "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("static_refused")),
            "no static 'run' in class 'ExecutionFrame'");

  // A thread object that cannot say whether it runs: the native check
  // throws, and the call ends in luabind's text for the exception.
  ASSERT_EQ(Run(R"(
    local lost = {is_running = function() error('lost track', 0) end}
    odd = _veldrin.ai.ExecutionFrame(lost, nil, run_stack, walker, actions, 'test:walk', 'odd')
    odd:create_execution_units()
    table.insert(frames, odd)
    run_refused = refusal(function() odd:run() end)
    execute_refused = refusal(function() ctx.walk:execute('test:other') end))"),
            "");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("run_refused")),
            "std::runtime_error: 'lost track'");
  EXPECT_EQ(luabind::object_cast<std::string>(Global("execute_refused")),
            "std::runtime_error: 'lost track'");
  EXPECT_TRUE(Stack().frames.empty());
}

}  // namespace
}  // namespace veldrin::lua::ai
