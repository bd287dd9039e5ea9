// The actions of "brindlemoor:wander", driven as a unit drives them: on an
// AI thread of brindlemoor.threads, against stand-ins for the engine's
// context, path finder, path follower and clock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/tests/game_mods_fixture.h"

namespace veldrin::game::testing {
namespace {

const char* const kStandIns = R"(
  P3 = _veldrin.csg.Point3
  activity = _host:require('brindlemoor.ai.wander_activity')
  wander = _host:require('brindlemoor.ai.actions.wander_action')
  idle = _host:require('brindlemoor.ai.actions.idle_action')
  stroll = _host:require('brindlemoor.ai.actions.stroll_action')

  clock_now = 0
  entity = setmetatable({
    get_component = function(self, name)
      if name == 'mob' then return { get_world_grid_location = function() return P3(3, 1, 4) end } end
    end,
  }, { __tostring = function() return 'walker 7' end })

  -- The engine's tables, as far as the actions use them.
  standable = {}
  _physics = {
    get_standable_point = function(self, e, p)
      standable[#standable + 1] = p
      return P3(p.x, 1, p.z)
    end,
  }
  finders = {}
  followers = {}
  _veldrin.sim = {
    get_entity = function(id)
      assert(id == 1, 'the clock is on the root entity')
      return { get_component = function(self, name)
        assert(name == 'clock')
        return { get_time = function() return clock_now end }
      end }
    end,
    create_astar_path_finder = function(e, name)
      local finder = { entity = e, name = name, destinations = {}, removed = {}, next_id = 1 }
      function finder:set_source(p) self.source = p; return self end
      function finder:add_destination(region)
        local id = self.next_id
        self.next_id = id + 1
        self.destinations[id] = region
        return id
      end
      function finder:remove_destination(id) self.destinations[id] = nil; self.removed[#self.removed + 1] = id; return self end
      function finder:set_solved_cb(fn) self.solved = fn; return self end
      function finder:set_search_exhausted_cb(fn) self.exhausted = fn; return self end
      function finder:start() self.started = true; return self end
      function finder:destroy() self.destroyed = true end
      function finder:count()
        local n = 0
        for _ in pairs(self.destinations) do n = n + 1 end
        return n
      end
      finders[#finders + 1] = finder
      return finder
    end,
    FollowPath = function(e, speed, path)
      local follower = { entity = e, speed = speed, path = path, stops = 0 }
      function follower:set_arrived_cb(fn) self.arrived = fn; return self end
      function follower:set_aborted_cb(fn) self.aborted = fn; return self end
      function follower:start() self.started = true; return self end
      function follower:stop() self.stops = self.stops + 1; return self end
      followers[#followers + 1] = follower
      return follower
    end,
  }

  -- A unit's context: its think outputs, and suspend and resume of the AI
  -- thread that runs the action.
  function make_ai()
    local ai = { outputs = {}, CURRENT = { location = P3(3, 1, 4) } }
    function ai:set_think_output(output) self.outputs[#self.outputs + 1] = output == nil and 'none' or output end
    function ai:suspend(reason) self.suspended = reason; self.thread:suspend(reason) end
    function ai:resume(reason) self.resumed = reason; self.thread:resume(reason) end
    return ai
  end

  -- Runs action:run on an AI thread; `done` says whether it has returned.
  function run_on_thread(action, ai)
    local run = { done = false }
    ai.thread = brindlemoor.threads.create_thread('test ai', function()
      action:run(ai, entity, {})
      run.done = true
    end)
    ai.thread:start()
    return run
  end
)";

class WanderActivityTest : public GameStoreTest {
 protected:
  // Covers the log category of the wander action, whose "stopped wandering" message a test below
  // looks for.
  std::vector<std::string> Settings() const override {
    return {"logging.mods.brindlemoor.wander=5"};
  }
  // The chunk requires the game's scripts and replaces tables under _veldrin, so it must follow
  // the base SetUp. Running it for each test gives each one empty finders and followers.
  void SetUp() override {
    GameStoreTest::SetUp();
    Expect(kStandIns);
  }

  // Game steps of 50 ms until `condition` holds; the game time when it did,
  // or -1.
  int StepUntil(const std::string& condition, int from, int limit = 200) {
    // With the default limit of 200 steps this covers ten seconds: from 1050, the last step tried
    // is 11000. Since -1 means failure, from should not be negative.
    for (int now = from; now < from + limit * 50; now += 50) {
      // The clock is set before the loop runs, so code that reads it during Update sees the time
      // of this step.
      Expect("clock_now = " + std::to_string(now));
      Update(now);
      // Eval gives text, so the condition has to yield the boolean true; a merely truthy value
      // would never match.
      if (Eval(condition) == "true") return now;
    }
    return -1;
  }
};

// Each entry of the index makes its action, with the fields that the
// engine's frames read.
TEST_F(WanderActivityTest, TheIndexHoldsEachActionUnderItsActivity) {
  // A fake index collects the entries in the order they are added, and each constructor is then
  // called as the engine would call it. CompoundAction is replaced by a recorder that returns the
  // string 'compound', which tells a compound entry from a plain action. The recorder stores the
  // argument count in n, because one argument is nil and the length operator is unreliable on a
  // table with holes.
  Expect(R"(
    added = {}
    activity.add_actions({ add_action = function(self, key, does, ctor)
      added[#added + 1] = { key = key, does = does, ctor = ctor }
    end })
    made = {}
    compounds = {}
    _veldrin.ai = { CompoundAction = function(...)
      compounds[#compounds + 1] = { n = select('#', ...), ... }
      return 'compound'
    end }
    for i, entry in ipairs(added) do
      local action = entry.ctor:create_action(entity, 'unit ' .. i, make_ai())
      if action == 'compound' then
        made[i] = entry.key .. ' ' .. entry.does .. ' -> compound'
      else
        made[i] = string.format('%s %s -> %s does %s, priority %d, run %s', entry.key, entry.does,
                                action.name, action.does, action.priority, type(action.run))
        assert(type(action.args) == 'table', 'args')
      end
    end
  )");
  struct Row {
    int entry;
    const char* made;
  };
  // The wander and idle actions are each registered twice, once for the whole activity and once
  // for a stage of the stroll. The does field must follow the entry it was made for, while name
  // and priority stay the same.
  for (const Row& row : {
           Row{1,
               "wander brindlemoor:wander -> wander does brindlemoor:wander, priority 2, run "
               "function"},
           Row{2,
               "idle brindlemoor:wander -> idle does brindlemoor:wander, priority 1, run function"},
           Row{3, "stroll brindlemoor:wander -> compound"},
           Row{4,
               "wander brindlemoor:wander:walk -> wander does brindlemoor:wander:walk, priority "
               "2, run function"},
           Row{5,
               "idle brindlemoor:wander:rest -> idle does brindlemoor:wander:rest, priority 1, "
               "run function"},
       }) {
    EXPECT_EQ(Eval("made[" + std::to_string(row.entry) + "]"), row.made);
  }
  // Checked separately, since the rows above would not notice a sixth entry.
  EXPECT_EQ(Eval("#added"), "5");

  // The stroll: its entity, name, base action, two stages that the index
  // serves, the think output template, no parent node, preemption allowed.
  Expect("c = compounds[1]");
  // The count of seven includes the nil parent node, which only select('#') can see.
  EXPECT_EQ(Eval("c.n .. ' ' .. tostring(c[1] == entity) .. ' ' .. c[2]"), "7 true stroll");
  EXPECT_EQ(Eval("c[4][1].name .. ' ' .. c[4][2].name .. ' ' .. #c[4]"),
            "brindlemoor:wander:walk brindlemoor:wander:rest 2");
  EXPECT_EQ(Eval("c[5].path .. ' ' .. tostring(c[6]) .. ' ' .. tostring(c[7])"),
            "ai.BACK(2).path nil false");
  // The third argument is the base action's class, so it is instantiated here to read its fields.
  Expect("base = c[3]:create_action(entity, 'base', make_ai())");
  EXPECT_EQ(Eval("base.name .. ' ' .. base.does .. ' ' .. base.priority .. ' ' .. type(base.run)"),
            "stroll brindlemoor:wander 2 nil")
      << "a compound action's base action may not run";
}

// The think output of the stroll comes from its walk stage's path, and
// fits the template that the compound action is checked against.
TEST_F(WanderActivityTest, TheStrollsThinkOutputIsTheWalksPath) {
  // The fake compound has finished two stages, the walk with a path and the rest with an empty
  // output. The index 3 - back counts from the latest: back 2 gives entry 1, the walk, and back 1
  // gives entry 2, the rest. The template asks for BACK(2).path and so must come out as 'the
  // walk'.
  Expect(R"(
    compound = {
      _get_previous_think_output = function(self, back)
        return ({ { path = 'the walk' }, {} })[3 - back]
      end,
    }
    output = brindlemoor.ai.replace_placeholders(brindlemoor.ai, compound, stroll.THINK_OUTPUT)
    base = stroll.base:create_action(entity, 'base', make_ai())
  )");
  EXPECT_EQ(Eval("output.path"), "the walk");
  // newproxy makes a blank userdata, so the template is tried with a native object, unlike the
  // plain string used above.
  EXPECT_EQ(Eval("brindlemoor.ai.process_action_arguments('stroll', 'set_think_output', "
                 "{ path = newproxy() }, base.think_output)"),
            "true");
}

// The wait is random, so it is measured over five runs of the same action, which also shows that
// the action can be run again after it has finished.
TEST_F(WanderActivityTest, IdleIsReadyAtOnceAndWaitsTwoToFiveSecondsOfGameTime) {
  Expect("ai = make_ai(); action = idle:create_action(entity, 'idle', ai)");
  Expect("action:start_thinking(ai, entity, {})");
  EXPECT_EQ(Eval("table.concat(ai.outputs, ' ')"), "none") << "ready, with its arguments as output";

  int from = 1000;
  for (int run = 0; run < 5; ++run) {
    Expect("clock_now = " + std::to_string(from) + "; r = run_on_thread(action, ai)");
    EXPECT_EQ(Eval("ai.suspended"), "idling");
    // The thread has already been started at from, so stepping begins one loop later. The ten
    // seconds allowed here are well beyond the longest wait.
    const int done = StepUntil("r.done", from + 50);
    ASSERT_GT(done, 0) << "never woke";
    // The resume takes effect one game loop after the wait is over.
    EXPECT_GE(done - from, 2000);
    // The extra 100 ms are two steps: one because the end of the wait is noticed only on a
    // multiple of 50 ms, and one for the queued resume. For a run begun at 1000, the end must fall
    // between 3000 and 6100.
    EXPECT_LE(done - from, 5000 + 100);
    // Leaves a second between the runs, so the next start time is later than any step already
    // played.
    from = done + 1000;
  }
}

// After stop, neither the thread nor a late timer may act, so the condition also watches for a
// call to ai:resume.
TEST_F(WanderActivityTest, IdleStoppedWhileWaitingNeverWakes) {
  Expect("ai = make_ai(); action = idle:create_action(entity, 'idle', ai)");
  Expect("action:start_thinking(ai, entity, {}); r = run_on_thread(action, ai)");
  Expect("action:stop(ai, entity, {})");
  // The run began at 0 and 120 steps reach 6000 ms, past the longest wait of five seconds, so a
  // timer left alive would have fired by then.
  EXPECT_EQ(StepUntil("r.done or ai.resumed ~= nil", 50, 120), -1);
}

// The first finder is inspected after start_thinking, before any of its callbacks has been called.
// Its only destination is read with next, since the test need not know the id it was given.
TEST_F(WanderActivityTest, WanderThinksOfAPathToARandomStandablePoint) {
  Expect(R"(
    ai = make_ai()
    action = wander:create_action(entity, 'wander', ai)
    action:start_thinking(ai, entity, {})
    f = finders[1]
    _, region = next(f.destinations)
    box = region:get_bounds()
  )");
  EXPECT_EQ(Eval("f.name .. ' ' .. tostring(f.source) .. ' ' .. tostring(f.started)"),
            "wander " + Eval("P3(3, 1, 4)") + " true");
  EXPECT_EQ(Eval("f:count()"), "1");
  // The destination is a single cell, with its corner on the chosen point.
  EXPECT_EQ(Eval("box:get_area()"), "1");
  EXPECT_EQ(Eval("box.min.y"), "1") << "on the standable point";
  // Measured from the walker's x of 3 and z of 4 on each axis separately, so the reachable area is
  // a square and not a circle.
  EXPECT_EQ(Eval("math.abs(standable[1].x - 3) <= wander.RANGE and "
                 "math.abs(standable[1].z - 4) <= wander.RANGE"),
            "true");
  EXPECT_EQ(Eval("box.min.x == standable[1].x and box.min.z == standable[1].z"), "true");

  // A search that comes to nothing aims elsewhere, a few times.
  for (int i = 0; i < 10; ++i) Expect("f.exhausted()");
  // Ten failures, but only the first four choose a new point: one original plus four retries make
  // 5 points, 4 destinations removed and 1 left. The other six calls change nothing, which keeps a
  // walled-in walker from searching forever.
  EXPECT_EQ(Eval("#standable .. ' ' .. #f.removed .. ' ' .. f:count()"), "5 4 1");

  // The callback's return value tells the finder that the path is accepted. That the path is the
  // first output also shows that the failed searches reported nothing.
  Expect("accepted = f.solved('a path')");
  EXPECT_EQ(Eval("accepted"), "true");
  EXPECT_EQ(Eval("ai.outputs[1].path"), "a path");

  // Thinking stops once the unit starts; the path stays for the run.
  Expect("action:stop_thinking(ai, entity, {})");
  // The finder is given up with the thinking, but the run begins afterwards and still needs the
  // path, so that is held in the action itself.
  EXPECT_EQ(Eval("f.destroyed"), "true");
  EXPECT_EQ(Eval("action._path"), "a path");
}

// Thinking is completed once, and the action is then run several times on the path it kept.
TEST_F(WanderActivityTest, WanderRunsUntilTheFollowerArrivesOrGivesUp) {
  Expect(R"(
    ai = make_ai()
    action = wander:create_action(entity, 'wander', ai)
    action:start_thinking(ai, entity, {})
    finders[1].solved('a path')
    action:stop_thinking(ai, entity, {})
  )");
  // Both endings go through the same steps. Indexing by n + 1 picks the follower made by this run
  // and not the one from the run before.
  for (const char* ending : {"arrived()", "aborted('terrain/nav_grid has changed')"}) {
    Expect("n = #followers; r = run_on_thread(action, ai); fp = followers[n + 1]");
    EXPECT_EQ(Eval("fp.path .. ' ' .. fp.speed .. ' ' .. tostring(fp.entity == entity)"),
              "a path 1 true");
    EXPECT_EQ(Eval("tostring(fp.started) .. ' ' .. ai.suspended"), "true following a path");
    // Three steps, at 50, 100 and 150, pass without a callback and must not end the run.
    EXPECT_EQ(StepUntil("r.done", 50, 3), -1) << "suspended while the walker walks";
    Expect(std::string("fp.") + ending);
    // The callback only queues a resume, so the run ends in a later Update and not inside the
    // call.
    EXPECT_GT(StepUntil("r.done", 200, 3), 0) << ending;
    // The action stops its follower exactly once, whether the walk arrived or was aborted.
    EXPECT_EQ(Eval("fp.stops"), "1");
  }
  // Only the aborted run leaves this message, with the follower's reason included.
  EXPECT_EQ(MessagesWith("stopped wandering: aborted: terrain/nav_grid has changed").size(), 1u);

  // A follower that arrives while it starts never suspends the thread.
  Expect(R"(
    local make = _veldrin.sim.FollowPath
    _veldrin.sim.FollowPath = function(...)
      local follower = make(...)
      function follower:start() self.arrived(); return self end
      return follower
    end
    ai.suspended = nil
    r = run_on_thread(action, ai)
  )");
  // The replaced follower calls arrived from within start, before the action has had a chance to
  // suspend. Suspending after that would wait for a callback that has already come, so the run
  // must be done without any Update. The suspended field was cleared first because the earlier
  // runs had set it.
  EXPECT_EQ(Eval("tostring(r.done) .. ' ' .. tostring(ai.suspended)"), "true nil");
}

}  // namespace
}  // namespace veldrin::game::testing
