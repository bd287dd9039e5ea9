/*
 * Drives the coroutines of brindlemoor.threads through start, suspension, resume, interrupt and
 * death, and checks what each step leaves behind. The Lua chunks keep their threads in globals,
 * because locals end with the chunk while later Expect and Eval calls still need them. Many of
 * them append words to the global table trail, which C++ reads back as one string to check the
 * order of events. Starting and interrupting act before the call returns, whereas a resume waits
 * for an Update, so the tests step the game time by hand.
 */
#include <string>

#include "game/tests/game_mods_fixture.h"
#include "lib/lua/script_host/tests/fixture_mods.h"

namespace veldrin::game::testing {
namespace {

// native_pcall(fn): fn under a protected call of the engine's own, on the
// calling coroutine, so that a suspension happens beneath a native frame.
int NativePCall(lua_State* L) {
  // The function is copied to the top because lua_pcall removes what it calls. On failure the
  // error value is left on top, where lua_error raises it again, so an error inside fn cannot pass
  // for a normal return. A stock Lua coroutine cannot yield across lua_pcall, which is what makes
  // this a hard case for suspend.
  lua_pushvalue(L, 1);
  if (lua_pcall(L, 0, 0, 0) != 0) {
    return lua_error(L);
  }
  lua_pushstring(L, "native frame returned");
  return 1;
}

class ThreadsTest : public GameModsTest {
 protected:
  // The modules must be loaded before the last line, which reads brindlemoor.threads. Each test
  // begins with an empty trail.
  void SetUp() override {
    GameModsTest::SetUp();
    LoadModules();
    lua_register(L, "native_pcall", &NativePCall);
    Expect("threads = brindlemoor.threads; trail = {}");
  }

  // An empty trail gives an empty string, which is how a test shows that nothing has run yet.
  std::string Trail() { return Eval("table.concat(trail, ' ')"); }
};

// The thread queues its own resume while still running and then suspends, so start returns with
// only "start:xy" in the trail. The next Update delivers 'tick' as the return value of suspend,
// and execution continues through the native frame to the end. Lookup by id finds the thread while
// it is parked and gives nil once it has finished.
TEST_F(ThreadsTest, SuspendedBeneathANativeProtectedCallResumesAndFinishes) {
  Expect(R"(
    t = threads.create_thread('probe', function(a, b)
      trail[#trail + 1] = 'start:' .. a .. b
      local returned = native_pcall(function()
        local me = threads.get_current_thread()
        me:resume('tick')
        local why = me:suspend('beneath')
        trail[#trail + 1] = 'resumed:' .. why
      end)
      trail[#trail + 1] = returned
      trail[#trail + 1] = 'done'
    end)
    id = t:get_id()
    t:start('x', 'y')
  )");
  EXPECT_EQ(Trail(), "start:xy");
  EXPECT_EQ(Eval("t:get_suspend_reason()"), "beneath");
  EXPECT_EQ(Eval("threads:get_thread(id) == t"), "true");

  Update(50);
  EXPECT_EQ(Trail(), "start:xy resumed:tick native frame returned done");
  EXPECT_EQ(Eval("t:is_finished()"), "true");
  EXPECT_EQ(Eval("threads.get_thread(id)"), "nil");
}

// suspend returns the reason given to the resume that woke the thread. Of the two resumes made
// before the first Update, the first one's reason is delivered and 'second' is never seen.
TEST_F(ThreadsTest, ResumesAreQueuedForTheNextGameLoop) {
  Expect(R"(
    t = threads.create_thread('waiter', function()
      local me = threads.get_current_thread()
      while true do
        local why = me:suspend('waiting')
        trail[#trail + 1] = why
        -- asked for during the pass: waits for the next one
        if why == 'first' then me:resume('again') end
      end
    end)
    t:start()
    t:resume('first')
    t:resume('second')
  )");
  EXPECT_EQ(Trail(), "") << "a resume never runs the thread at once";
  Update(50);
  EXPECT_EQ(Trail(), "first") << "two resumes before a loop wake the thread once";
  Update(100);
  EXPECT_EQ(Trail(), "first again");
  // The loop at 100 delivered 'again', which queues nothing further, so this one finds no thread
  // to wake.
  Update(150);
  EXPECT_EQ(Trail(), "first again");
}

// Outside any thread the current thread is nil. The lookup works with a dot or a colon, and data
// set by the thread can still be read after its function has returned.
TEST_F(ThreadsTest, CurrentThreadAndThreadData) {
  Expect(R"(
    outside = threads.get_current_thread()
    t = threads.create_thread('data', function()
      local me = threads:get_current_thread()
      me:set_thread_data('brindlemoor:unwind_to_frame', 7)
      trail[#trail + 1] = tostring(me == t) .. ':' .. tostring(me:is_running())
    end)
    t:start()
  )");
  EXPECT_EQ(Eval("outside"), "nil");
  EXPECT_EQ(Trail(), "true:true");
  EXPECT_EQ(Eval("t:is_running()"), "false");
  EXPECT_EQ(Eval("t:get_thread_data('brindlemoor:unwind_to_frame')"), "7");
}

// The function passed to interrupt runs as part of the target, so is_running is true inside it
// even when the target was parked. The suspend sits in an endless loop, so an ordinary wake-up
// would only park the thread again and nothing but an error can leave it.
TEST_F(ThreadsTest, InterruptRunsInTheThreadsCallChain) {
  Expect(R"(
    t = threads.create_thread('target', function()
      local me = threads.get_current_thread()
      -- at once while running
      me:interrupt(function() trail[#trail + 1] = 'running:' .. tostring(me:is_running()) end)
      local ok, err = pcall(function()
        while true do me:suspend('parked') end
      end)
      trail[#trail + 1] = 'unwound:' .. tostring(err):match('abort!') .. ':' .. tostring(ok)
      me:suspend('after')
      trail[#trail + 1] = 'end'
    end)
    t:start()
    t:interrupt(function()
      trail[#trail + 1] = 'parked:' .. tostring(t:is_running()) .. ':' .. t:get_suspend_reason()
    end)
    trail[#trail + 1] = 'returned'
  )");
  EXPECT_EQ(Trail(), "running:true parked:true:parked returned");
  EXPECT_EQ(Eval("t:get_suspend_reason()"), "parked") << "the thread stays where it was";

  // An error in the function unwinds the thread's own code from where it
  // waits, before interrupt returns.
  Expect("t:interrupt(function() error('abort!') end); trail[#trail + 1] = 'returned'");
  // The error surfaces at the waiting suspend, where the thread's own pcall catches it, hence ok
  // is false. The thread then runs on to its next suspend, and only after that does interrupt
  // return, so "unwound" comes before the second "returned".
  EXPECT_EQ(Trail(), "running:true parked:true:parked returned unwound:abort!:false returned");
  EXPECT_EQ(Eval("t:get_suspend_reason()"), "after");
}

// The outer thread interrupts inner, and from within that call tries to interrupt itself. At that
// moment outer is waiting for the coroutine it resumed, which Lua calls "normal": neither running
// nor suspended. The global inner is assigned after outer is created but before outer starts,
// which is early enough.
TEST_F(ThreadsTest, InterruptRefusesThreadsThatAreNeitherRunningNorParked) {
  Expect(R"(
    done = threads.create_thread('done', function() end)
    done:start()
    outer = threads.create_thread('outer', function()
      inner:interrupt(function()
        -- outer resumed inner: it is 'normal' now
        local ok, err = pcall(outer.interrupt, outer, function() trail[#trail + 1] = 'ran' end)
        trail[#trail + 1] = tostring(ok) .. ':' .. err
      end)
    end)
    inner = threads.create_thread('inner', function() threads.get_current_thread():suspend('w') end)
    inner:start()
    outer:start()
  )");
  // select(2, ...) drops pcall's false and keeps the error message.
  EXPECT_EQ(Eval("select(2, pcall(done.interrupt, done, print))"),
            "cannot interrupt thread " + Eval("done:get_id()") + " (done): it is dead");
  const std::string trail = Trail();
  EXPECT_NE(trail.find("false:"), std::string::npos) << trail;
  EXPECT_NE(trail.find("(outer): it is normal"), std::string::npos) << trail;
  // A refused interrupt must not call its function, not even partly.
  EXPECT_EQ(trail.find("ran"), std::string::npos) << trail;
}

// A table with weak keys does not keep fn alive, so its entry disappears once nothing else refers
// to the function. The thread stays parked and reachable through t, so a reference held by it
// would keep the entry.
TEST_F(ThreadsTest, InterruptKeepsNoReferenceToItsFunction) {
  Expect(R"(
    t = threads.create_thread('target', function() threads.get_current_thread():suspend('w') end)
    t:start()
    seen = setmetatable({}, { __mode = 'k' })
    local fn = function() end
    seen[fn] = true
    t:interrupt(fn)
    fn = nil
  )");
  // Collected in a chunk of its own, when the stack frame that held fn is gone.
  Expect("collectgarbage('collect')");
  EXPECT_EQ(Eval("next(seen)"), "nil");
}

// A coroutine can only yield itself, so the call is refused with an error naming the thread by id
// and name.
TEST_F(ThreadsTest, SuspendOutsideTheThreadRaises) {
  Expect(R"(
    t = threads.create_thread('t', function() threads.get_current_thread():suspend('w') end)
    t:start()
  )");
  EXPECT_EQ(Eval("select(2, pcall(t.suspend, t, 'x'))"),
            "cannot suspend thread " + Eval("t:get_id()") + " (t) from outside it");
}

// Both workers are queued for the same pass, with the failing one first, so the trail shows
// whether its error keeps b from running.
TEST_F(ThreadsTest, AThreadThatRaisesIsReportedAndTheOthersRun) {
  Expect(R"(
    local function worker(name, fails)
      return threads.create_thread(name, function()
        local me = threads.get_current_thread()
        me:suspend('w')
        if fails then error('worker broke') end
        trail[#trail + 1] = name
      end)
    end
    a, b = worker('a', true), worker('b', false)
    a:start(); b:start()
    a:resume(); b:resume()
  )");
  // Compared as a difference, so errors counted earlier do not matter.
  const int errors = host_->GetErrorCount();
  Update(50);
  EXPECT_EQ(host_->GetErrorCount(), errors + 1);
  EXPECT_EQ(Trail(), "b");
  EXPECT_EQ(Eval("a:is_finished()"), "true");
  // The report must name the thread, and the text of the original error must reach the log too.
  EXPECT_FALSE(MessagesWith("thread " + Eval("a:get_id()") + " (a) died: ").empty());
  EXPECT_FALSE(MessagesWith("worker broke").empty());
}

// A script that an AI thread requires runs while it loads on a thread of
// the loader's, so it cannot suspend the AI thread that asked for it.
TEST_F(ThreadsTest, AScriptCannotSuspendTheThreadWhileItLoads) {
  // The script refers to the global captured, which the chunk below sets before it starts the
  // thread that requires the script.
  lua::testing::WriteModFile(root_, "brindlemoor", "lib/sleeper.lua",
                             "captured:suspend('while loading')\nreturn true\n");
  // Loaded a second time now that the new script exists; the chunk below then takes
  // brindlemoor.threads afresh instead of relying on the table from SetUp.
  LoadModules();
  Expect(R"(
    threads, trail = brindlemoor.threads, {}
    captured = threads.create_thread('loader', function()
      local ok, err = pcall(_host.require, _host, 'brindlemoor.lib.sleeper')
      trail[#trail + 1] = tostring(ok) .. ': ' .. tostring(err)
    end)
    captured:start()
  )");
  const std::string trail = Trail();
  EXPECT_NE(trail.find("false: "), std::string::npos) << trail;
  // The position in the message places the error on the script's own first line. The thread's
  // pcall catches it, so the thread runs to its end within start.
  EXPECT_NE(trail.find("brindlemoor/lib/sleeper.lua:1: cannot suspend thread"), std::string::npos)
      << trail;
  EXPECT_EQ(Eval("captured:is_finished()"), "true");
}

}  // namespace
}  // namespace veldrin::game::testing
