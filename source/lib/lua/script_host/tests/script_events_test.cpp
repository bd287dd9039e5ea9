/*
 * Checks how a script host raises events into Lua and how it suspends, steps and runs the garbage
 * collector. The event tests put a small recording module into the host's state, raise through the
 * host, and then read the outcome from three places: the `received` table in Lua, the ErrorRecords
 * handed to the notify callback, and the stack height of the callback thread. The collector tests
 * use the memory count, the log lines and proxies with finalizers instead. A host has to be made
 * before anything else in a test, because MakeHost sets both `host_` and `L`, and the notify
 * callback has to be set again on each new host.
 */
#include <functional>
#include <string>
#include <vector>

#include <luabind/luabind.hpp>

#include "core/assert.h"

#include "core/tests/category_level.h"
#include "lib/lua/script_host/error_record.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

// The engine mod's events module, reduced to recording what it is handed.
constexpr const char* kEventsModule = R"(
  veldrin = { events = {} }
  received = {}
  function veldrin.events.trigger(sender, event, args)
    if args.fail then error('listener failed', 0) end
    table.insert(received, { how = 'sync', sender = sender, event = event, args = args })
  end
  function veldrin.events.trigger_async(sender, event, args)
    table.insert(received, { how = 'async', sender = sender, event = event, args = args })
  end
)";

class ScriptEventsTest : public ScriptHostTest {
 protected:
  // Replaces any earlier host, so `received` starts out empty each time. The ASSERT returns from
  // this helper only: if the module fails to load, the test is marked as failed but its body still
  // goes on.
  void MakeHostWithEvents(std::vector<std::string> settings = {}) {
    MakeHost(std::move(settings));
    ASSERT_EQ(Run(kEventsModule), "");
  }
  luabind::object Global(const char* name) { return luabind::globals(L)[name]; }
};

TEST_F(ScriptEventsTest, TriggersHandTheListenerItsArguments) {
  MakeHostWithEvents();
  luabind::object args = luabind::newtable(L);
  args["x"] = 5;
  // An empty luabind object as arguments reaches the listener as an empty table, not as nil, so
  // listeners can index `args` without a check. The next raise shows the same for a false value.
  host_->Trigger("veldrin:one", luabind::object());
  host_->Trigger("veldrin:two", luabind::object(L, false));
  host_->AsyncTrigger("veldrin:three", args);
  // Raises that name a sender hand it on as given, here the string 'me'; the plain ones pass the
  // `veldrin` table itself. The same `args` object is used twice so that the script can compare
  // the two by identity: `r[4].args == r[3].args` holds only if the table is passed on and not
  // copied.
  host_->TriggerOn(luabind::object(L, "me"), "veldrin:four", args);
  host_->AsyncTriggerOn(luabind::object(L, "me"), "veldrin:five", luabind::object());
  EXPECT_EQ(Run(R"(
    assert(#received == 5, #received)
    local r = received
    assert(r[1].how == 'sync' and r[1].event == 'veldrin:one' and r[1].sender == veldrin)
    assert(type(r[1].args) == 'table' and next(r[1].args) == nil)
    assert(type(r[2].args) == 'table' and next(r[2].args) == nil)
    assert(r[3].how == 'async' and r[3].args.x == 5)
    assert(r[4].sender == 'me' and r[4].args == r[3].args)
    assert(r[5].how == 'async' and r[5].sender == 'me' and next(r[5].args) == nil)
  )"),
            "");
}

TEST_F(ScriptEventsTest, FailingListenerIsReportedAndTheRaiserGoesOn) {
  MakeHostWithEvents();
  std::vector<ErrorRecord> records;
  // The callback keeps whole records, so summary and backtrace can be checked after the raises are
  // over.
  host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
  luabind::object args = luabind::newtable(L);
  args["fail"] = true;
  // Measured on the callback thread and not on `L`: that is the stack on which an error value from
  // a failed raise could pile up.
  const int top = lua_gettop(host_->GetCallbackThread());
  host_->Trigger("veldrin:bad", args);
  host_->Trigger("veldrin:bad", args);
  EXPECT_EQ(lua_gettop(host_->GetCallbackThread()), top);  // no error values left behind
  ASSERT_EQ(records.size(), 2u);
  // The raises are identical, yet the two records differ: the first carries the listener's own
  // error with its traceback, the second the C++ exception that the failed call turned into.
  // Duplicate logging is not switched on here, unlike in the tests below that count repeated
  // failures.
  EXPECT_EQ(records[0].summary, "listener failed");
  EXPECT_NE(records[0].backtrace.find("stack traceback:"), std::string::npos);
  EXPECT_EQ(records[1].summary, "c++ exception: lua runtime error");
  EXPECT_EQ(host_->GetErrorCount(), 2);
  // The recorder raises its error before it inserts anything, so the failed raises left no entry.
  // The one entry found comes from this raise and shows that the host still delivers after
  // failures.
  host_->Trigger("veldrin:good", luabind::object());
  EXPECT_EQ(Run("assert(#received == 1)"), "");
}

TEST_F(ScriptEventsTest, UnfilteredFailurePassesToTheRaiser) {
  // With this setting off, the host no longer turns the failure into a report that ends there: the
  // exception leaves Trigger and the C++ caller has to handle it.
  MakeHostWithEvents({"lua.filter_exceptions=false"});
  luabind::object args = luabind::newtable(L);
  args["fail"] = true;
  EXPECT_THROW(host_->Trigger("veldrin:bad", args), std::exception);
}

TEST_F(ScriptEventsTest, MissingEventsModuleIsReported) {
  // A function in place of one of the tables is not the trigger either.
  const char* setups[] = {"veldrin = nil",
                          "veldrin = 1",
                          "veldrin = {}",
                          "veldrin = {events = {}}",
                          "veldrin = function() end",
                          "veldrin = {events = function() end}"};
  for (const char* setup : setups) {
    SCOPED_TRACE(setup);
    // Uses MakeHost without the recorder, so `veldrin` is exactly what the setup makes of it, and
    // a new host for each setup, so nothing carries over from the one before.
    MakeHost({"allow_duplicate_error_logging=true"});
    std::vector<ErrorRecord> records;
    host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
    ASSERT_EQ(Run(setup), "");
    host_->Trigger("veldrin:lost", luabind::object());
    ASSERT_FALSE(records.empty());
    // The text is the same at whichever level the lookup fails. With `veldrin = 1`, indexing the
    // number would be a Lua error with a message of its own; the report names the missing function
    // instead.
    EXPECT_EQ(records[0].summary, "c++ exception: veldrin.events.trigger is not a function");
    EXPECT_EQ(Run("x = 1"), "");
  }
}

// The module's tables are the scripts': a hook on any of them that raises
// is one more reported error, and the raiser goes on.
TEST_F(ScriptEventsTest, AHookOnTheEventsModuleThatRaisesIsReported) {
  // One case for each step of the lookup: the global `veldrin`, its `events` and its `trigger`. An
  // `__index` hook is asked only for absent keys, which is why the first setup clears `veldrin`
  // before it installs the hook, and the other two use empty tables.
  const struct {
    const char* setup;
    const char* text;
  } cases[] = {
      {"veldrin = nil\n"
       "setmetatable(_G, { __index = function(_, key)\n"
       "  if key == 'veldrin' then error('no veldrin', 0) end\n"
       "end })",
       "no veldrin"},
      {"veldrin = setmetatable({}, { __index = function() error('no events', 0) end })",
       "no events"},
      {"veldrin = { events = setmetatable({}, { __index = function() error('no trigger', 0) end "
       "}) }",
       "no trigger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    MakeHost({"allow_duplicate_error_logging=true"});
    std::vector<ErrorRecord> records;
    host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
    ASSERT_EQ(Run(c.setup), "");
    // Taken after the setup has run, so that the comparison at the end covers the two raises
    // alone.
    const int top = lua_gettop(host_->GetCallbackThread());
    host_->Trigger("veldrin:lost", luabind::object());
    host_->AsyncTrigger("veldrin:lost", luabind::object());
    // One record for each raise, the plain and the async one. Both fail with the same text, so the
    // count depends on duplicate logging being allowed in the settings above.
    ASSERT_EQ(records.size(), 2u);
    for (const ErrorRecord& record : records)
      EXPECT_NE(record.summary.find(c.text), std::string::npos) << record.summary;
    EXPECT_EQ(lua_gettop(host_->GetCallbackThread()), top);
    EXPECT_EQ(Run("x = 1"), "");
  }
}

// A script's metatable on the globals or on the module may raise where the
// trigger is looked up, and a script may replace the traceback the report
// asks for: each failure is reported and the engine goes on.
TEST_F(ScriptEventsTest, RaisingLookupsOfTheEventsModuleAreReported) {
  // `summary` is compared as a whole. The hooks put the key they were asked for into their
  // message, so the text also shows where the lookup stopped: with 'strict ' .. k and the key
  // 'veldrin' it reads "strict veldrin".
  struct Case {
    const char* setup;
    const char* summary;
  };
  // The first three setups raise at the global, at `events` and at `trigger`. In the last two the
  // lookup just finds nothing, but the traceback function raises, or `debug` is gone behind a hook
  // that raises; the summary must still be that of the failed lookup and not of the failed
  // traceback.
  const Case cases[] = {
      {"setmetatable(_G, {__index = function(_, k) error('strict ' .. k, 0) end}) veldrin = nil",
       "c++ exception: strict veldrin"},
      {"veldrin = setmetatable({}, {__index = function(_, k) error('no ' .. k, 0) end})",
       "c++ exception: no events"},
      {"veldrin = {events = setmetatable({}, {__index = function(_, k) error('no ' .. k, 0) end})}",
       "c++ exception: no trigger"},
      {"veldrin = {} debug.traceback = function() error('no traces', 0) end",
       "c++ exception: veldrin.events.trigger is not a function"},
      {"veldrin = {} setmetatable(_G, {__index = function() error('strict', 0) end}) debug = nil",
       "c++ exception: veldrin.events.trigger is not a function"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.setup);
    MakeHost({"allow_duplicate_error_logging=true"});
    std::vector<ErrorRecord> records;
    host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
    ASSERT_EQ(Run(test.setup), "");
    lua_State* T = host_->GetCallbackThread();
    const int before = lua_gettop(T);
    host_->Trigger("veldrin:strict", luabind::object());
    // The second raise brings its own sender, so the module is not needed as one, yet the lookup
    // of the trigger has to fail with the same summary.
    host_->TriggerOn(luabind::object(L, "me"), "veldrin:strict", luabind::object());
    EXPECT_EQ(lua_gettop(T), before);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].summary, test.summary);
    EXPECT_EQ(records[1].summary, test.summary);
    EXPECT_EQ(Run("x = 1"), "");
  }
}

// The engine raises events every step: a raise that delivers or fails
// leaves the callback thread's stack as it found it.
TEST_F(ScriptEventsTest, EveryKindOfRaiseLeavesTheCallbackStackAsItWas) {
  // Each entry gets the main state as well as the host, because the raises with a sender need a
  // state in which to build their luabind objects.
  const std::function<void(ScriptHost&, lua_State*)> raises[] = {
      [](ScriptHost& host, lua_State*) { host.Trigger("veldrin:e", luabind::object()); },
      [](ScriptHost& host, lua_State*) { host.AsyncTrigger("veldrin:e", luabind::object()); },
      [](ScriptHost& host, lua_State* L) {
        host.TriggerOn(luabind::object(L, "me"), "veldrin:e", luabind::newtable(L));
      },
      [](ScriptHost& host, lua_State* L) {
        host.AsyncTriggerOn(luabind::object(L, "me"), "veldrin:e", luabind::object());
      },
  };
  // Runs all four raises twice, once with the recorder in place and once with `events` removed, so
  // the stack is checked after delivery as well as after failure.
  for (const char* setup : {"", "veldrin.events = nil"}) {
    SCOPED_TRACE(setup);
    MakeHostWithEvents({"allow_duplicate_error_logging=true"});
    int errors = 0;
    host_->SetNotifyErrorCb([&](const ErrorRecord&) { ++errors; });
    ASSERT_EQ(Run(setup), "");
    lua_State* T = host_->GetCallbackThread();
    // A marker beneath the raises. The height alone would not notice a raise that pops one value
    // too many and leaves another in its place; the marker read back at the end does.
    lua_pushstring(T, "below");
    const int top = lua_gettop(T);
    for (const auto& raise : raises) {
      raise(*host_, L);
      EXPECT_EQ(lua_gettop(T), top);
    }
    EXPECT_STREQ(lua_tostring(T, -1), "below");
    // Without `events` each of the four raises reports exactly one error; with the recorder in
    // place none does.
    EXPECT_EQ(errors, *setup ? 4 : 0);
    if (!*setup) {
      EXPECT_EQ(Run("assert(#received == 4)"), "");
    }
  }
}

// A name the raiser keeps raises as its text would. The keys of the reads
// are interned once, but every raise reads the module afresh, through
// metatables as ordinary reads do.
TEST_F(ScriptEventsTest, AKeptNameRaisesAsItsTextWithTheModuleReadAfresh) {
  MakeHostWithEvents();
  {
    // Gone before the host that made it.
    const luabind::object kept(L, "veldrin:kept");
    lua_State* T = host_->GetCallbackThread();
    const int top = lua_gettop(T);
    // Delivered by the original recorder, so this entry is marked 'sync'. The later entries must
    // be marked 'replaced', which tells apart a fresh lookup from one that held on to the first
    // function.
    host_->Trigger(kept, luabind::object());
    // Only `events` is replaced and the module table stays the same one, so it must still arrive
    // as the sender. `sender_is_module` closes over `hidden`, because the chunk that checks the
    // entries later cannot see a local of this one.
    ASSERT_EQ(Run(R"(
    veldrin.events = { trigger = function(sender, event, args)
      table.insert(received, { how = 'replaced', sender = sender, event = event, args = args })
    end }
    -- Reached only through the globals' __index from here on.
    local hidden = veldrin
    veldrin = nil
    setmetatable(_G, { __index = function(_, key) if key == 'veldrin' then return hidden end end })
    function sender_is_module(sender) return sender == hidden end
  )"),
              "");
    // The same kept object as before the swap: what is kept is the event's name, not the function
    // found for it.
    host_->Trigger(kept, luabind::object());
    host_->Trigger("veldrin:text", luabind::object());
    host_->TriggerOn(luabind::object(L, "me"), "veldrin:on", luabind::object());
    EXPECT_EQ(lua_gettop(T), top);
    EXPECT_EQ(Run(R"(
    local r = received
    assert(#r == 4, #r)
    assert(r[1].how == 'sync' and r[1].event == 'veldrin:kept' and sender_is_module(r[1].sender))
    assert(type(r[1].args) == 'table' and next(r[1].args) == nil)
    assert(r[2].how == 'replaced' and r[2].event == 'veldrin:kept' and sender_is_module(r[2].sender))
    assert(r[3].how == 'replaced' and r[3].event == 'veldrin:text' and sender_is_module(r[3].sender))
    assert(r[4].how == 'replaced' and r[4].event == 'veldrin:on' and r[4].sender == 'me')
  )"),
              "");
  }

  // A failing raise of a kept name is reported and leaves the stack alone.
  MakeHostWithEvents({"allow_duplicate_error_logging=true"});
  std::vector<ErrorRecord> records;
  host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
  ASSERT_EQ(Run("veldrin.events = nil"), "");
  lua_State* T = host_->GetCallbackThread();
  const int before = lua_gettop(T);
  // The name is a temporary object here, so it is released at the end of this statement, well
  // before the host is.
  host_->Trigger(luabind::object(L, "veldrin:lost"), luabind::object());
  EXPECT_EQ(lua_gettop(T), before);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].summary, "c++ exception: veldrin.events.trigger is not a function");
}

TEST_F(ScriptEventsTest, ShutdownRaisesItsEventOnlyAfterAGameWasCreated) {
  // Stays in force for both hosts below. The second half finds the line at this level, which gives
  // the check that it is absent in the first half its meaning.
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.script_host, 5);
  MakeHostWithEvents();
  host_->Shutdown();
  EXPECT_TRUE(host_->IsShuttingDown());
  // Shutdown leaves the Lua state open until the host is destroyed, so scripts can still be run to
  // look at the result.
  EXPECT_EQ(Run("assert(#received == 0)"), "");
  // Both hosts write to the one log file of the test, so this has to be checked before the second
  // host shuts down.
  EXPECT_TRUE(MessagesWith("triggering veldrin:shut_down").empty());

  MakeHostWithEvents();
  host_->SetGameCreated();
  host_->Shutdown();
  EXPECT_EQ(Run("assert(#received == 1 and received[1].event == 'veldrin:shut_down')"), "");
  // Counted over the whole log: the first host added none, and the second wrote one line before
  // the raise and one after it.
  EXPECT_EQ(MessagesWith("triggering veldrin:shut_down").size(), 2u);  // and "finished ..."
}

// Suspensions are counted, and only the change from 0 to 1 and back stops or restarts the
// collector. The requests here run through the counts 1, 2, 1, 0: the second and third only log
// the request, while the first adds "suspending gc" and the last "restarting gc".
TEST_F(ScriptEventsTest, SuspensionsNestAndTouchTheCollectorAtTheEdges) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.script_host, 7);
  MakeHost();
  host_->EnableGC(false);
  host_->EnableGC(false);
  // Garbage made while suspended survives allocation pressure...
  ASSERT_EQ(Run("for i = 1, 20000 do local t = {i} end"), "");
  const int suspendedKb = lua_gc(L, LUA_GCCOUNT, 0);
  // Works in spite of the two suspensions: the log shows the collector restarted for the
  // collection and suspended again after it, with the count left alone.
  host_->FullGC();
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), suspendedKb);  // ...but not a full collection
  host_->EnableGC(true);
  host_->EnableGC(true);
  EXPECT_EQ(host_->GetSuspendGCCount(), 0);
  const std::vector<std::string> expected = {
      "enable gc request (enabled:0 count:1)", "suspending gc",
      "enable gc request (enabled:0 count:2)", "restarting gc for full gc",
      "suspending gc after full gc",           "enable gc request (enabled:1 count:1)",
      "enable gc request (enabled:1 count:0)", "restarting gc"};
  std::vector<std::string> lines;
  for (const std::string& text : Texts()) {
    if (text.find("gc") != std::string::npos) lines.push_back(text);
  }
  // Compared as a whole and in order, so another log text containing "gc" anywhere in this test
  // would make it fail.
  EXPECT_EQ(lines, expected);
}

TEST_F(ScriptEventsTest, SuspendedCollectorDoesNotCollect) {
  MakeHost();
  host_->EnableGC(false);
  const int before = lua_gc(L, LUA_GCCOUNT, 0);
  ASSERT_EQ(Run("for i = 1, 20000 do local t = {i} end"), "");
  // LUA_GCCOUNT is in kilobytes. 500 KB over 20000 tables is about 26 bytes each, less than a
  // table with one element takes, so the bound holds comfortably if nothing was collected.
  EXPECT_GT(lua_gc(L, LUA_GCCOUNT, 0) - before, 500);  // KB of garbage kept
  host_->EnableGC(true);
}

TEST_F(ScriptEventsTest, StepGCStopsAtTheDeadlineOrTheCycleEnd) {
  MakeHost();
  // With automatic collection off, a drop in the memory count can come only from the StepGC calls.
  host_->EnableGC(false);
  ASSERT_EQ(Run("for i = 1, 20000 do local t = {i} end"), "");
  const int before = lua_gc(L, LUA_GCCOUNT, 0);
  host_->StepGC(platform::CountdownTimer(0));
  EXPECT_GE(lua_gc(L, LUA_GCCOUNT, 0), before);  // expired: no step
  // Each call ends at most one cycle; the garbage goes within two of them
  // (the first may only finish a sweep already under way).
  for (int call = 0; call < 3 && lua_gc(L, LUA_GCCOUNT, 0) >= before; ++call) {
    // The loop ends as soon as the count falls below `before`, so the third call is spare. The
    // timer is long enough that the end of a cycle, not the deadline, should stop a call.
    host_->StepGC(platform::CountdownTimer(10000));
  }
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), before);
  EXPECT_EQ(host_->GetSuspendGCCount(), 1);
  // Still suspended afterwards.
  const int after = lua_gc(L, LUA_GCCOUNT, 0);
  // Allocates again instead of relying on the count of 1 alone: a collector step can set automatic
  // collection going again inside Lua, and then this garbage would not pile up.
  ASSERT_EQ(Run("for i = 1, 20000 do local t = {i} end"), "");
  EXPECT_GT(lua_gc(L, LUA_GCCOUNT, 0) - after, 500);
  host_->EnableGC(true);
}

// A new host has no suspensions, so a single lift would take the count below zero. Each
// EnableGC(true) needs an EnableGC(false) before it.
TEST_F(ScriptEventsTest, LiftingMoreSuspensionsThanAddedFailsACheck) {
  MakeHost();
  ExpectCrash([this] { host_->EnableGC(true); });
}

TEST_F(ScriptEventsTest, RegisteringAfterShutdownFailsACheck) {
  MakeHost();
  host_->Shutdown();
  // lua_newthread leaves the thread on the stack of `L`, which keeps it from being collected
  // before the check is made.
  lua_State* thread = lua_newthread(L);
  ExpectCrash([this, thread] { host_->RegisterThread(thread); });
}

// Proxies whose finalizers count, every third one raising instead.
constexpr const char* kFinalizers = R"(
  finalized = 0
  function make_proxies(count)
    for i = 1, count do
      local proxy = newproxy(true)
      getmetatable(proxy).__gc = function()
        if i % 3 == 0 then error('finalizer gives up') end
        finalized = finalized + 1
      end
    end
  end
)";

TEST_F(ScriptEventsTest, ARaisingFinalizerIsReportedAndTheOthersStillRun) {
  // A way of collecting: in one go, or in steps against a deadline. Both must treat a raising
  // finalizer alike.
  struct Road {
    const char* name;
    std::function<void(ScriptHost&)> collect;
  };
  const std::vector<Road> roads = {
      {"full", [](ScriptHost& host) { host.FullGC(); }},
      {"steps",
       [](ScriptHost& host) {
         for (int step = 0; step < 4; ++step) host.StepGC(platform::CountdownTimer(100000));
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    MakeHost();
    // Suspended before the proxies are made, so that no finalizer runs early and the chosen road
    // alone accounts for the counts.
    host_->EnableGC(false);
    ASSERT_EQ(Run(kFinalizers), "");
    ASSERT_EQ(Run("make_proxies(300)"), "");
    const int errorsBefore = host_->GetErrorCount();
    road.collect(*host_);
    // Of the 300 proxies, i = 3, 6, ... 300 raise, which is 100; the other 200 count themselves. A
    // finalizer that raises must not keep those after it from running.
    EXPECT_EQ(Run("assert(finalized == 200, finalized)"), "");
    EXPECT_EQ(host_->GetErrorCount() - errorsBefore, 100);
    const std::vector<std::string> report = ReportLines();
    ASSERT_GE(report.size(), 3u);
    // The first report line is the header, then comes the message, then the traceback. `error` is
    // called without a level here, so Lua puts the position in front of the text, hence the colon
    // in the search.
    EXPECT_NE(report[1].find(": finalizer gives up"), std::string::npos) << report[1];
    EXPECT_NE(report[2].find("stack traceback:"), std::string::npos) << report[2];
    host_->EnableGC(true);
  }
}

TEST_F(ScriptEventsTest, ARaisingFinalizerLeavesTheScriptWhoseAllocationCollectsAlone) {
  MakeHost();
  ASSERT_EQ(Run(kFinalizers), "");
  // Automatic collection runs the finalizers in the middle of this script.
  EXPECT_EQ(Run("for round = 1, 50 do make_proxies(200); local t = {} "
                "for i = 1, 2000 do t[i] = {i} end end"),
            "");
  // Picks up the proxies that automatic collection had not reached when the script ended, so that
  // the total below is exact.
  host_->FullGC();
  EXPECT_EQ(Run("assert(finalized == 50 * 134, finalized)"), "");  // 66 of each 200 raise
}

}  // namespace
}  // namespace veldrin::lua::testing
