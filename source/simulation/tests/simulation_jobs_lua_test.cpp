// Lua jobs, buffered tracers and location queues as server scripts use
// them, with the job list run by the server's own loop.
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"
#include "simulation/jobs/entity_job_scheduler.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Runs Lua chunks against a started simulation with one connected client and checks what their
// jobs, tracers and queues did. Chunks leave their results in Lua globals, which outlive the
// chunk; C++ reads them back and looks jobs up by id in the server's job list. Passes of the
// server's loop do the running, so a test creates its objects, waits for a condition over several
// passes and then compares counts, states and logged errors. A Lua reference is what keeps a job
// or tracer alive, so objects a test needs later sit in globals.
class SimJobsLuaTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    StartSimulation();
    client_ = Connect();
    ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client_.get()));
  }
  void TearDown() override {
    // The client goes while the server it is connected to still exists; left to the fixture's
    // destructor, it would outlive the base class's teardown.
    client_.reset();
    SimulationTest::TearDown();
  }
  lua_State* L() { return sim_->GetScriptHost()->GetInterpreter(); }
  // Empty when the chunk ran.
  std::string Lua(const std::string& chunk) {
    if (luaL_dostring(L(), chunk.c_str()) == 0) return std::string();
    // On failure the message is on top of the Lua stack. It is copied before the pop, since Lua
    // owns the characters and may collect them once the value is off the stack.
    std::string error = lua_tostring(L(), -1);
    lua_pop(L(), 1);
    return error;
  }
  luabind::object Global(const char* name) { return luabind::globals(L())[name]; }
  // Evaluates an expression by assigning it to the global `result`, overwriting the last one. The
  // expression runs in a chunk of its own, so it can name globals but not locals of earlier
  // chunks.
  int Number(const std::string& expression) {
    EXPECT_EQ(Lua("result = " + expression), "");
    return luabind::object_cast<int>(Global("result"));
  }
  // Looks the job up afresh by the id Lua reports, so a job that has left the list comes back as
  // null instead of as a stale pointer. The text is put directly before `:get_id()`, so it must be
  // something Lua can call a method on, such as `jobs.zero.job`.
  Tasklet* Job(const std::string& expression) {
    return FindTasklet(Number(expression + ":get_id()"));
  }
  // Runs a fixed number of passes with no condition to wait for. Tests use it to give an unwanted
  // further run the chance to happen before they compare counts.
  bool Passes(int count) {
    for (int i = 0; i < count; ++i) Pass(client_.get());
    return true;
  }
  std::vector<std::string> JobErrors() const {
    std::vector<std::string> found;
    for (const auto& entry : log_->Entries()) {
      if (entry.category == "lua.code" && entry.level == 1 &&
          entry.message.find("lua job worker thread error: ") != std::string::npos) {
        // Only leading spaces are cut. Anything else ahead of the prefix stays in the line, so a
        // test can still check that the message starts with it. The prefix was found, so there is
        // a character that is not a space.
        found.push_back(entry.message.substr(entry.message.find_first_not_of(' ')));
      }
    }
    return found;
  }

  std::unique_ptr<LoopbackClient> client_;
  // JobErrors picks out entries of level 1, so the category is held at that level for as long as
  // the fixture lives.
  veldrin::testing::ScopedCategoryLevel codeLevel_{log::categories.lua.code, 1};
};

// Only false and nil end a job; 0, an empty string and an empty table count as true in Lua. For
// `{0}` the first run answers 0 and goes on, the second reads past the end, gets nil and stops: 2
// runs.
TEST_F(SimJobsLuaTest, AJobRunsWhileItsFunctionAnswersTrueByLuasRule) {
  struct Case {
    const char* name;
    const char* answers;  // one per run; the run after the last answers nil
    int runs;
  };
  const Case cases[] = {
      {"three_trues", "{true, true, true}", 4},
      {"zero", "{0}", 2},
      {"text_and_table", "{'', {}}", 3},
      {"false_at_once", "{false}", 1},
      {"nil_at_once", "{}", 1},
  };
  ASSERT_EQ(Lua("jobs = {}"), "");
  for (const Case& c : cases) {
    // Each chunk has its own `answers` and `entry`, which the job's function keeps as upvalues, so
    // the cases do not share a counter. Storing the entry in the global `jobs` keeps the job from
    // being collected.
    ASSERT_EQ(Lua(std::string("local answers = ") + c.answers +
                  "\n"
                  "local entry = { calls = 0 }\n"
                  "entry.job = _veldrin.sim.create_job('" +
                  c.name +
                  "', function()\n"
                  "  entry.calls = entry.calls + 1\n"
                  "  return answers[entry.calls]\n"
                  "end)\n"
                  "jobs." +
                  c.name + " = entry"),
              "");
  }
  const auto allDone = [&] {
    for (const Case& c : cases) {
      Tasklet* job = Job(std::string("jobs.") + c.name + ".job");
      // A job that cannot be found counts as not done, so the wait goes on instead of passing with
      // a job lost.
      if (!job || job->GetStatus() != Tasklet::IDLE) return false;
    }
    return true;
  };
  ASSERT_TRUE(PassUntil(allDone, client_.get()));
  Passes(3);  // an idle job is not run again
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entry = std::string("jobs.") + c.name;
    EXPECT_EQ(Number(entry + ".calls"), c.runs);
    Tasklet* job = Job(entry + ".job");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetProgress(), "done");
    // The run that answers false or nil is counted as a tick too, so `{false}` gives 1 and not 0.
    EXPECT_EQ(job->GetTotalTicks(), c.runs);
    // The expected text is put together in Lua because the id is known only at run time; job 7
    // named zero would read `[LuaJob 7 zero]`. The actual text doubles as the assertion's message.
    EXPECT_EQ(Lua("assert(tostring(" + entry + ".job) == '[LuaJob ' .. " + entry +
                  ".job:get_id() .. ' " + c.name + "]', tostring(" + entry + ".job))"),
              "");
  }
  EXPECT_TRUE(JobErrors().empty());
}

// The function always answers true, so the job never goes idle by its own answer and a halt in the
// count can only come from set_active.
TEST_F(SimJobsLuaTest, AJobSetInactiveStopsAndSetActiveResumesIt) {
  ASSERT_EQ(Lua("calls = 0\n"
                "busy = _veldrin.sim.create_job('busy', function() calls = calls + 1 return true "
                "end)\n"
                "busy:set_priority(3)"),
            "");
  // The pointer may be kept for the whole test because the global `busy` holds the job.
  Tasklet* job = Job("busy");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->GetPriority(), 3.0f);
  EXPECT_EQ(job->GetProgress(), "working");
  ASSERT_TRUE(PassUntil([&] { return Number("calls") > 0; }, client_.get()));

  ASSERT_EQ(Lua("busy:set_active(false)"), "");
  EXPECT_EQ(job->GetStatus(), Tasklet::IDLE);
  // The count is taken after the job went idle. It is the mark both for standing still over the
  // next passes and for moving on after the restart.
  const int stopped = Number("calls");
  Passes(3);
  EXPECT_EQ(Number("calls"), stopped);

  ASSERT_EQ(Lua("busy:set_active(true)"), "");
  ASSERT_TRUE(PassUntil([&] { return Number("calls") > stopped; }, client_.get()));
  ASSERT_EQ(Lua("busy:set_active(false)"), "");
}

// Covers four ways to fail: an error with text, an error whose value is no string, a fault raised
// by Lua itself and an exception from native code. Each must end the job's run, be logged once and
// leave the job idle.
TEST_F(SimJobsLuaTest, AFailingJobLogsTheRealMessageAndStaysIdleUntilStartedAgain) {
  struct Case {
    const char* name;
    const char* body;
    const char* message;
  };
  // Each job's chunk is a single line, which is why Lua puts `:1:` before boom. A table has no
  // text to show, so the log names its type instead.
  const Case cases[] = {
      {"raises_text", "error('boom')", ":1: boom.  killing thread"},
      {"raises_table", "error({})", "(error object is a table value).  killing thread"},
      {"indexes_nil", "local t = nil return t.x", "attempt to index"},
      {"native_failure", "_veldrin.sim.create_location_priority_queue():pop()", "queue is empty"},
  };
  ASSERT_EQ(Lua("failing = {}"), "");
  for (const Case& c : cases) {
    ASSERT_EQ(Lua(std::string("failing.") + c.name + " = _veldrin.sim.create_job('" + c.name +
                  "', function() " + c.body + " end)"),
              "");
  }
  const auto failures = [&] { return JobErrors().size(); };
  // The wait ends at four errors or more, and the extra passes follow before the exact comparison.
  // A job that was run again after failing would add a fifth line and be caught there.
  ASSERT_TRUE(PassUntil([&] { return failures() >= std::size(cases); }, client_.get()));
  Passes(3);
  const std::vector<std::string> errors = JobErrors();
  ASSERT_EQ(errors.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int matching = 0;
    for (const std::string& line : errors) {
      // Looks through all lines for each message, so the test does not depend on the order in
      // which the jobs ran.
      if (line.find(c.message) != std::string::npos) ++matching;
    }
    EXPECT_EQ(matching, 1);
    Tasklet* job = Job(std::string("failing.") + c.name);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetStatus(), Tasklet::IDLE);
    EXPECT_EQ(job->GetTotalTicks(), 1);
  }
  for (const std::string& line : errors) {
    EXPECT_EQ(line.rfind("lua job worker thread error: ", 0), 0u) << line;
  }

  // A failure does not use the job up: set active again, it runs, raises the same error and brings
  // the count from 4 to 5.
  ASSERT_EQ(Lua("failing.raises_text:set_active(true)"), "");
  ASSERT_TRUE(PassUntil([&] { return failures() > std::size(cases); }, client_.get()));
  EXPECT_EQ(Job("failing.raises_text")->GetStatus(), Tasklet::IDLE);
}

TEST_F(SimJobsLuaTest, ManyFailuresLeaveNothingOnTheCallbackThread) {
  // These override the fixture's level until the test returns, so that 100000 failures do not fill
  // the log.
  const veldrin::testing::ScopedCategoryLevel quietCode(log::categories.lua.code, 0);
  const veldrin::testing::ScopedCategoryLevel quietJobs(log::categories.simulation.jobs, 0);
  ASSERT_EQ(Lua("failures = 0\n"
                "failing = _veldrin.sim.create_job('failing', function()\n"
                "  failures = failures + 1\n"
                "  error('failure ' .. failures)\n"
                "end)"),
            "");
  Tasklet* job = Job("failing");
  ASSERT_NE(job, nullptr);
  lua_State* thread = sim_->GetScriptHost()->GetCallbackThread();
  // The height is compared before and after the loop. A single value left behind by each failure
  // would raise it by 100000.
  const int top = lua_gettop(thread);
  constexpr int kFailures = 100000;
  for (int i = 0; i < kFailures; ++i) {
    // Every failure sets the job idle, so it has to be made active again before the next run. Work
    // is called directly, without passes of the server's loop.
    job->SetStatus(Tasklet::ACTIVE);
    job->Work(i, false);
  }
  EXPECT_EQ(lua_gettop(thread), top);
  EXPECT_EQ(job->GetStatus(), Tasklet::IDLE);
  // The Lua counter shows that each call really entered the function; an unchanged stack alone
  // would also fit a job that never ran.
  EXPECT_EQ(Number("failures"), kFailures);
}

// Three lifetimes side by side: `kept` is idle but held by a global, `dropped` loses its last
// reference when the chunk ends, and `selfish` gives up its own while its function is running.
TEST_F(SimJobsLuaTest, AJobLetGoByLuaLeavesTheJobList) {
  ASSERT_EQ(Lua("kept = _veldrin.sim.create_job('kept', function() return false end)\n"
                "local dropped = _veldrin.sim.create_job('dropped', function() return true end)\n"
                "dropped_id = dropped:get_id()\n"
                // It lets go of itself and collects while it runs.
                "selfish = _veldrin.sim.create_job('selfish', function()\n"
                "  selfish = nil\n"
                "  collectgarbage()\n"
                "  collectgarbage()\n"
                "  return true\n"
                "end)\n"
                "selfish_id = selfish:get_id()"),
            "");
  // The ids are read from globals saved at creation, since after collection there is no Lua object
  // left to ask.
  const int dropped = Number("dropped_id");
  const int selfish = Number("selfish_id");
  sim_->GetScriptHost()->FullGC();
  EXPECT_EQ(FindTasklet(dropped), nullptr);
  // `selfish` answers true and would otherwise go on running, so its absence comes from the
  // collection and not from its answer. The two passes after it run the list with the job gone.
  ASSERT_TRUE(PassUntil([&] { return FindTasklet(selfish) == nullptr; }, client_.get()));
  Passes(2);
  EXPECT_NE(Job("kept"), nullptr);
}

// Entity schedulers are made on first request and then found by entity id. The test checks that
// the same one is returned, that unknown ids are ignored, and that removal by id works once the
// entity is destroyed.
TEST_F(SimJobsLuaTest, EntityJobSchedulersAreFoundAndChangedByEntityId) {
  auto entity = sim_->GetStore()->AllocObject<om::Entity>();
  const dm::ObjectId id = entity->GetObjectId();
  EntityJobScheduler& scheduler = sim_->GetEntityJobScheduler(entity);
  EXPECT_EQ(&sim_->GetEntityJobScheduler(entity), &scheduler);
  // The test drops its own handle, as holding it would keep the entity alive and the later check
  // for an expired entity would fail.
  entity.reset();
  EXPECT_EQ(sim_->GetJobs().GetEntityJobSchedulerCount(), 1u);

  // Unknown ids change nothing.
  sim_->SetEntityJobPriority(987654, 4);
  ASSERT_EQ(Lua("waiting = _veldrin.sim.create_job('waiting', function() return false end)"), "");
  sim_->RemoveEntityTask(987654, Job("waiting"));
  // The job was passed with an id that has no scheduler, so it must keep its place in the list,
  // and no scheduler may be created for that id.
  EXPECT_NE(Job("waiting")->GetSlot(), NO_SLOT);
  EXPECT_EQ(sim_->GetJobs().GetEntityJobSchedulerCount(), 1u);

  sim_->SetEntityJobPriority(id, 4);
  EXPECT_EQ(scheduler.GetPriority(), 4.0f);

  // A job of the entity's leaves by the entity's id after the entity is gone.
  struct Idle : Tasklet {
    using Tasklet::Tasklet;
    std::string GetProgress() const override { return ""; }
  };
  // Construction with the scheduler already gives the job a slot; there is no separate step to add
  // it.
  Idle job(scheduler, "idle job");
  EXPECT_NE(job.GetSlot(), NO_SLOT);
  sim_->DestroyEntity(L(), id);
  EXPECT_TRUE(scheduler.GetEntity().expired());
  // The scheduler outlives its entity, so the id still leads to it and the job can give up its
  // slot.
  sim_->RemoveEntityTask(id, &job);
  EXPECT_EQ(job.GetSlot(), NO_SLOT);
}

// Adds nothing to the fixture; it gives the tracer tests a suite name of their own.
class SimTracerLuaTest : public SimJobsLuaTest {};

TEST_F(SimTracerLuaTest, TracesOfATracersCategoryFireWhenItIsFlushed) {
  // A change is recorded when marked and delivered when the tracer of its category is flushed. The
  // counter goes 0 after b's flush, 1 after a's, stays 1 on a second flush and through the stopped
  // stretch, and reaches 2 after the restart. `trace` stays in a local so that it lives to the end
  // of the chunk.
  EXPECT_EQ(Lua("local sim = _veldrin.sim\n"
                "local a, b = sim.create_tracer('a'), sim.create_tracer('b')\n"
                "assert(a.category >= 2000 and b.category == a.category + 1,\n"
                "       a.category .. ' ' .. b.category)\n"
                "assert(not pcall(function() a.category = 5 end), 'category assigned')\n"
                "local ds = sim.create_datastore()\n"
                "local fired = 0\n"
                "local trace = ds:trace_data('test', a.category)\n"
                "trace:on_changed(function() fired = fired + 1 end)\n"
                "ds:mark_changed()\n"
                "b:flush()\n"
                "assert(fired == 0, 'fired before its flush')\n"
                "a:flush()\n"
                "assert(fired == 1, 'flush fired ' .. fired)\n"
                "a:flush()\n"
                "assert(fired == 1, 'fired twice')\n"
                "a:stop()\n"
                "ds:mark_changed()\n"
                "a:flush()\n"
                "assert(fired == 1, 'recorded while stopped')\n"
                "a:start()\n"
                "ds:mark_changed()\n"
                "a:flush()\n"
                "assert(fired == 2, 'not recording after start')"),
            "");
}

TEST_F(SimTracerLuaTest, ACollectedTracerLeavesTheStoreAndItsCategoryIsNotReused) {
  // `dropped` holds just the category number, so nothing refers to the first tracer once the chunk
  // is over; `kept` holds the tracer itself.
  ASSERT_EQ(Lua("dropped = _veldrin.sim.create_tracer('dropped').category\n"
                "kept = _veldrin.sim.create_tracer('kept')"),
            "");
  const int dropped = Number("dropped");
  const int kept = Number("kept.category");
  sim_->GetScriptHost()->FullGC();
  EXPECT_FALSE(sim_->GetStore()->HasTracer(dropped));
  EXPECT_TRUE(sim_->GetStore()->HasTracer(kept));
  // Numbers go on upward after a collection: with dropped at n and kept at n + 1, the next tracer
  // gets n + 2 and not the freed n. A late trace on the old number fails instead of landing on
  // another tracer.
  EXPECT_EQ(Lua("local ok, err = pcall(function()\n"
                "  _veldrin.sim.create_datastore():trace_data('late', dropped)\n"
                "end)\n"
                "assert(not ok and tostring(err):find('store has no trace set for category', 1,\n"
                "       true), tostring(err))\n"
                "assert(_veldrin.sim.create_tracer('next').category == kept.category + 1)"),
            "");
}

TEST_F(SimTracerLuaTest, ACategoryTheStoreHoldsAlreadyIsRefused) {
  // The probe reveals where the numbering stands. If it gets 2000, the native tracer takes 2001,
  // `clash` is refused on 2001 and `after` gets 2002, so a refused attempt still uses up its
  // number.
  const int next = Number("_veldrin.sim.create_tracer('probe').category") + 1;
  dm::Store& store = *sim_->GetStore();
  const auto taken = std::make_shared<dm::TracerBuffered>("taken", store);
  store.AddTracer(taken, next);
  EXPECT_EQ(Lua("local ok, err = pcall(_veldrin.sim.create_tracer, 'clash')\n"
                "assert(not ok and tostring(err):find('duplicate tracer category " +
                std::to_string(next) +
                "', 1, true), tostring(err))\n"
                "assert(_veldrin.sim.create_tracer('after').category == " +
                std::to_string(next + 1) + ")"),
            "");
  sim_->GetScriptHost()->FullGC();
  // The refused tracer's collection leaves the store's own entry alone.
  EXPECT_EQ(store.GetTracer(next), taken);
  // The store shares ownership of the native tracer, so the test takes its entry out again before
  // its own pointer goes.
  store.RemoveTracer(next);
}

// Shares the job fixture unchanged, under a separate suite name for the queue tests.
class SimLocationQueueLuaTest : public SimJobsLuaTest {};

TEST_F(SimLocationQueueLuaTest, LocationsComeOutByDescendingWeight) {
  // Each point carries its weight as x, so a popped point shows whether its turn was right. The
  // 500 random weights run from -12.5 to 12.5 in quarters, 101 possible values, so some must
  // repeat. Equal weights may come out in either order, hence `<=`; the fixed seed repeats the
  // same sequence of calls.
  EXPECT_EQ(Lua("local Point3 = _veldrin.csg.Point3\n"
                "local q = _veldrin.sim.create_location_priority_queue()\n"
                "assert(tostring(q) == '[LocationPriorityQueue ...]', tostring(q))\n"
                "assert(q:empty() and q:size() == 0)\n"
                "q:push(Point3(1, 0, 0), 1)\n"
                "q:push(Point3(3, 0, 0), 3)\n"
                "q:push(Point3(2, 0, 0), 2)\n"
                "assert(q:size() == 3 and not q:empty())\n"
                "assert(q:top().x == 3 and q:size() == 3, 'top')\n"
                "for _, x in ipairs({3, 2, 1}) do\n"
                "  local p = q:pop()\n"
                "  assert(p.x == x, 'popped ' .. p.x .. ' for ' .. x)\n"
                "end\n"
                "assert(q:empty())\n"
                // Many weights, repeated and negative ones among them.
                "math.randomseed(7)\n"
                "for i = 1, 500 do\n"
                "  local w = math.random(-50, 50) / 4\n"
                "  q:push(Point3(w, i, 0), w)\n"
                "end\n"
                "local last = math.huge\n"
                "for i = 1, 500 do\n"
                "  local p = q:pop()\n"
                "  assert(p.x <= last, 'out of order at ' .. i)\n"
                "  last = p.x\n"
                "end\n"
                "assert(q:size() == 0)"),
            "");
}

TEST_F(SimLocationQueueLuaTest, BadCallsFailAndLeaveTheQueueAsItWas) {
  // Methods are fetched from the queue and given it as first argument, so pcall can catch the
  // error. The three huge counts must fail with the length message; for NaN and the count beyond
  // memory only the failure itself is checked. Counts of -3 and 0 are accepted. The single entry
  // of weight 5 must survive all of it, and the queue must still work after clear.
  EXPECT_EQ(Lua("local Point3 = _veldrin.csg.Point3\n"
                "local q = _veldrin.sim.create_location_priority_queue()\n"
                "local function fails(text, f, ...)\n"
                "  local ok, err = pcall(f, ...)\n"
                "  assert(not ok, text .. ' did not fail')\n"
                "  return tostring(err)\n"
                "end\n"
                "for _, member in ipairs({'top', 'pop'}) do\n"
                "  local err = fails(member, q[member], q)\n"
                "  assert(err:find('queue is empty', 1, true), err)\n"
                "end\n"
                "q:push(Point3(5, 0, 0), 5)\n"
                "for _, count in ipairs({2^62, 1e300, math.huge}) do\n"
                "  local err = fails('reserve ' .. count, q.reserve, q, count)\n"
                "  assert(err:find('vector<T> too long', 1, true), err)\n"
                "end\n"
                "fails('reserve NaN', q.reserve, q, 0/0)\n"
                "fails('reserve beyond memory', q.reserve, q, 2^53 + 1)\n"
                "fails('push of a text', q.push, q, 'here', 1)\n"
                "fails('push of a text weight', q.push, q, Point3(1, 0, 0), 'heavy')\n"
                "q:reserve(-3)\n"
                "q:reserve(0)\n"
                "q:reserve(1000)\n"
                "assert(q:size() == 1 and q:top().x == 5, 'queue changed')\n"
                "q:clear()\n"
                "assert(q:empty() and q:size() == 0, 'clear')\n"
                "fails('pop after clear', q.pop, q)\n"
                "q:push(Point3(1, 0, 0), 1)\n"
                "assert(q:pop().x == 1, 'push after clear')"),
            "");
}

}  // namespace
}  // namespace veldrin::simulation::testing
