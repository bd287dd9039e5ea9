/*
 * Drives the mods' Lua event, game-loop, log and strict modules through a live script host.
 * Listeners append words to a global Lua table, which the C++ side reads back as one string, so a
 * single comparison covers who ran, in what order and with which arguments. Queued events and
 * game-loop listeners wait for Update, whose number is the game time the loop listeners receive.
 * Tests that need host settings load the modules again, which makes a new host, so they start from
 * the veldrin global.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <luabind/luabind.hpp>

#include "core/tests/category_level.h"
#include "game/tests/game_mods_fixture.h"

namespace veldrin::game::testing {
namespace {

class EventsTest : public GameModsTest {
 protected:
  // The modules load first because the chunk reads veldrin.events. Its names are globals so that
  // later Expect calls, which run as separate chunks, can reach them.
  void SetUp() override {
    GameModsTest::SetUp();
    LoadModules();
    Expect(R"(
      events = veldrin.events
      trail = {}
      function note(text) trail[#trail + 1] = text end
    )");
  }

  std::string Trail() { return Eval("table.concat(trail, ' ')"); }
};

TEST_F(EventsTest, ListenersHearTheirEventFromTheirSender) {
  // Senders are told apart by table identity: the third trigger uses a fresh table, so n = 3
  // reaches nobody. An object given before the function becomes its first argument, which is how
  // b's listener can note obj:2.
  Expect(R"(
    a, b = {}, {}
    events.listen(a, 'e', function(args) note('a:' .. args.n) end)
    local object = { name = 'obj' }
    events.listen(b, 'e', object, function(self, args) note(self.name .. ':' .. args.n) end)
    events.listen(a, 'other', function() note('other') end)
    events.trigger(a, 'e', { n = 1 })
    events.trigger(b, 'e', { n = 2 })
    events.trigger({}, 'e', { n = 3 })
  )");
  EXPECT_EQ(Trail(), "a:1 obj:2");

  // Without arguments a listener gets an empty table.
  Expect("trail = {}; events.listen(a, 'bare', function(args) note(type(args)) end)");
  Expect("events.trigger(a, 'bare')");
  EXPECT_EQ(Trail(), "table");
}

TEST_F(EventsTest, TheEnginesEventsReachListenersOfTheEngineModule) {
  Expect("events.listen(veldrin, 'veldrin:probe', function(args) note(tostring(args.x)) end)");
  luabind::object args = luabind::newtable(L);
  args["x"] = 5;
  host_->Trigger("veldrin:probe", args);
  // A nil object must still arrive as a table: indexing nil would raise, while args.x on an empty
  // table gives the nil in the trail.
  host_->Trigger("veldrin:probe", luabind::object());
  EXPECT_EQ(Trail(), "5 nil");
}

TEST_F(EventsTest, DestroyedListenersHearNothingMore) {
  // The repeated destroy is deliberate: a second call on a dead handle must neither raise nor
  // remove the other listener.
  Expect(R"(
    s = {}
    first = events.listen(s, 'e', function() note('first') end)
    events.listen(s, 'e', function() note('second') end)
    first:destroy()
    first:destroy()
    events.trigger(s, 'e')
  )");
  EXPECT_EQ(Trail(), "second");
  EXPECT_EQ(Eval("first:is_alive()"), "false");
}

TEST_F(EventsTest, ChangesDuringADeliveryCountFromTheNext) {
  // The global second is assigned after the first listener is created, yet that listener sees it
  // when it runs. It destroys second and adds late during the first delivery, but second still
  // hears that event and late does not.
  Expect(R"(
    s = {}
    late, second = nil, nil
    events.listen(s, 'e', function()
      note('first')
      if not late then
        late = events.listen(s, 'e', function() note('late') end)
        second:destroy()
      end
    end)
    second = events.listen(s, 'e', function() note('second') end)
    events.trigger(s, 'e')
  )");
  EXPECT_EQ(Trail(), "first second");
  Expect("trail = {}; events.trigger(s, 'e')");
  EXPECT_EQ(Trail(), "first late");
}

TEST_F(EventsTest, AsyncEventsAreDeliveredByTheNextUpdate) {
  // The listener queues n = 3 while n = 1 is being delivered. The first update must stop at the
  // events queued before it, or a listener that queues its own event again could keep one update
  // running forever.
  Expect(R"(
    s = {}
    events.listen(s, 'e', function(args)
      note('e' .. args.n)
      if args.n == 1 then events.trigger_async(s, 'e', { n = 3 }) end
    end)
    events.trigger_async(s, 'e', { n = 1 })
    events.trigger_async(s, 'e', { n = 2 })
  )");
  EXPECT_EQ(Trail(), "");
  Update(50);
  EXPECT_EQ(Trail(), "e1 e2") << "raised during the delivery: the update after";
  Update(100);
  EXPECT_EQ(Trail(), "e1 e2 e3");

  // The host's asynchronous form goes the same way.
  Expect("events.listen(veldrin, 'veldrin:later', function() note('later') end)");
  host_->AsyncTrigger("veldrin:later", luabind::object());
  EXPECT_EQ(Trail(), "e1 e2 e3");
  Update(150);
  EXPECT_EQ(Trail(), "e1 e2 e3 later");
}

TEST_F(EventsTest, AFailingListenerInAnUpdateIsReportedAndTheRestRun) {
  Expect(R"(
    s = {}
    events.listen(s, 'bad', function() error('listener broke') end)
    events.listen(s, 'good', function() note('good') end)
    events.trigger_async(s, 'bad')
    events.trigger_async(s, 'good')
    loop = veldrin.on_game_loop('probe', function(now) note('loop:' .. now) end)
  )");
  // Taken after the triggers are queued, so the difference counts the update alone. The trail
  // below also fixes the order within an update: queued events first, then game-loop listeners.
  const int errors = host_->GetErrorCount();
  Update(50);
  EXPECT_EQ(host_->GetErrorCount(), errors + 1);
  EXPECT_FALSE(MessagesWith("listener broke").empty());
  EXPECT_EQ(Trail(), "good loop:50");
}

// However the event is raised, a raising listener is reported once, with
// its traceback, and the listener after it still hears the event.
TEST_F(EventsTest, ARaisingListenerIsReportedOnceAndTheNextStillHears) {
  Expect(R"(
    s = {}
    function listen_twice(sender, event)
      events.listen(sender, event, function() error('broke on ' .. event) end)
      events.listen(sender, event, function() note(event) end)
    end
    listen_twice(s, 'plain')
    listen_twice(s, 'queued')
    listen_twice(veldrin, 'veldrin:entity:post_create')
  )");
  const struct {
    const char* event;
    std::function<void()> raise;
  } kCases[] = {
      {"plain", [&] { Expect("events.trigger(s, 'plain')"); }},
      {"queued",
       [&] {
         Expect("events.trigger_async(s, 'queued')");
         Update(50);
       }},
      {"veldrin:entity:post_create",
       [&] { host_->Trigger("veldrin:entity:post_create", luabind::object()); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.event);
    Expect("trail = {}");
    // The log keeps the reports of earlier cases, so these general texts are compared with counts
    // taken before the raise. The message with the event name belongs to one case and needs no
    // baseline.
    const size_t reports = MessagesWith("-- Script Error (").size();
    const size_t tracebacks = MessagesWith("stack traceback:").size();
    c.raise();
    EXPECT_EQ(Trail(), c.event);
    EXPECT_EQ(MessagesWith("-- Script Error (").size(), reports + 1);
    const std::vector<std::string> lines = MessagesWith(std::string("broke on ") + c.event);
    EXPECT_EQ(lines.size(), 1u);
    for (const std::string& line : lines) {
      EXPECT_NE(line.find(std::string("listener of ") + c.event + ": "), std::string::npos) << line;
    }
    EXPECT_EQ(MessagesWith("stack traceback:").size(), tracebacks + 1);
  }
}

TEST_F(EventsTest, GameLoopListenersRunEveryUpdateUntilDestroyed) {
  // At time 2 a has already run when b destroys it, so a2 is still noted and a is missing from
  // time 3 on.
  Expect(R"(
    a = veldrin.on_game_loop('a', function(now) note('a' .. now) end)
    b = veldrin.on_game_loop('b', function(now)
      note('b' .. now)
      if now == 2 then a:destroy() end
    end)
  )");
  Update(1);
  Update(2);
  Update(3);
  EXPECT_EQ(Trail(), "a1 b1 a2 b2 b3");
  Expect("b:destroy()");
  Update(4);
  EXPECT_EQ(Trail(), "a1 b1 a2 b2 b3");
}

TEST_F(EventsTest, GameLoopChangesDuringAPassCountFromTheNextAndKeepTheOrder) {
  // Thirty listeners, most destroyed again, so that the list is rebuilt
  // while a pass is under way; the one added during the pass waits for
  // the next.
  Expect(R"(
    churn = {}
    for i = 1, 30 do
      churn[i] = veldrin.on_game_loop('c' .. i, function(now)
        if i == 3 and now == 1 then
          for j = 4, 28 do churn[j]:destroy() end
          veldrin.on_game_loop('late', function(now) note('late' .. now) end)
        end
        note(i .. ':' .. now)
      end)
    end
  )");
  // In the first pass listener 3 destroys 4 to 28, which are skipped at once, unlike event
  // listeners destroyed during a delivery. That leaves 1, 2, 3, 29 and 30 in their old order, with
  // late behind them.
  Update(1);
  Update(2);
  EXPECT_EQ(Trail(), "1:1 2:1 3:1 29:1 30:1 1:2 2:2 3:2 29:2 30:2 late2");
}

// The columns of a log line, trimmed: thread, level, category, text.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  // Whatever precedes the first separator is dropped, and after three fields the rest is taken
  // whole, so a separator inside the message does not split it: "x | 7 | 1 | mod a | p | q" gives
  // "7", "1", "mod a" and "p | q".
  std::string::size_type start = line.find(" | ");
  while (start != std::string::npos) {
    start += 3;
    const std::string::size_type next =
        fields.size() < 3 ? line.find(" | ", start) : std::string::npos;
    std::string field =
        line.substr(start, next == std::string::npos ? std::string::npos : next - start);
    field.erase(0, field.find_first_not_of(' '));
    if (fields.size() < 3) field.erase(field.find_last_not_of(' ') + 1);
    fields.push_back(field);
    start = next;
  }
  return fields;
}

TEST_F(EventsTest, LoggerWritesUnderItsModCategoryAtItsLevel) {
  LoadModules({"logging.mods.brindlemoor.probe=1"});
  // The configured level 1 admits error and holds back warning. Level 9 lets spam through, and
  // always is written even at level 0, which makes the three lines expected below.
  Expect(R"(
    logger = veldrin.log.create_logger('brindlemoor.probe')
    logger:set_prefix('walker')
    logger:set_entity(setmetatable({}, { __tostring = function() return 'entity 7' end }))
    logger:error('went %s at %d', 'far', 3)
    logger:warning('not written')
    logger:set_log_level(9)
    logger:spam('table %s', {})
    logger:set_prefix(nil)
    logger:set_entity(nil)
    logger:set_log_level(0)
    logger:always('plain')
  )");
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : Lines()) {
    std::vector<std::string> fields = Fields(line);
    if (fields.size() == 4 && fields[2] == "mod brindlemoor.probe") lines.push_back(fields);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0][1], "1");
  EXPECT_EQ(lines[0][3], "[walker] entity 7 went far at 3");
  EXPECT_EQ(lines[1][1], "9");
  // The table's text ends in an address that varies, so the start alone is compared; rfind from
  // position 0 is a starts-with test.
  EXPECT_EQ(lines[1][3].rfind("[walker] entity 7 table table: ", 0), 0u) << lines[1][3];
  EXPECT_EQ(lines[2][1], "0");
  EXPECT_EQ(lines[2][3], "plain");
}

TEST_F(EventsTest, LoggerLevelComesFromTheModsConfiguration) {
  // The setting names the mod, and the logger named below it inherits the level; elsewhere has no
  // setting and keeps one that hides detail lines.
  LoadModules({"logging.mods.brindlemoor=8"});
  Expect(R"(
    detail = veldrin.log.create_logger('brindlemoor.probe')
    detail:detail('deep line')
    other = veldrin.log.create_logger('elsewhere')
    other:detail('hidden line')
  )");
  EXPECT_EQ(MessagesWith("deep line").size(), 1u);
  EXPECT_TRUE(MessagesWith("hidden line").empty());
}

TEST_F(EventsTest, StrictLogsAnUndeclaredAssignmentOnce) {
  // An assignment at the top of a chunk counts as a declaration, one inside a function does not.
  // It still takes effect, so two calls give 2 with a single report.
  Expect(R"(
    _host:require('veldrin.lib.strict')
    declared_here = 1
    function assign() undeclared_global = (undeclared_global or 0) + 1 end
    assign(); assign()
    probe = decoda_break_on_error
  )");
  EXPECT_EQ(Eval("undeclared_global"), "2");
  EXPECT_EQ(Eval("probe"), "nil");
  EXPECT_EQ(MessagesWith("assigning undeclared global \"undeclared_global\"").size(), 1u);
  EXPECT_TRUE(MessagesWith("\"declared_here\"").empty());
}

// The host's memory profiler names the allocations of these two modules
// after the code that called them.
TEST_F(EventsTest, MemoryProfileNamesTheCallersOfListenAndCreateLogger) {
  LoadModules({"lua.enable_memory_profiler=true"});
  // The calls sit in a named function because the profile is searched for that name. The table
  // kept holds the results so they cannot be collected before the profile is written.
  Expect(R"(
    function on_start()
      kept = {}
      for i = 1, 50 do
        kept[#kept + 1] = veldrin.events.listen({}, 'e', function() end)
        kept[#kept + 1] = veldrin.log.create_logger('brindlemoor.profiled')
      end
    end
    on_start()
  )");
  const std::filesystem::path path = root_ / "lua_memory_profile_server.txt";
  host_->WriteMemoryProfile(path.string());
  std::ifstream in(path);
  std::string line;
  bool listen = false, logger = false;
  while (std::getline(in, line)) {
    listen = listen || line.find(":on_start[listen ") != std::string::npos;
    logger = logger || line.find(":on_start[logger ") != std::string::npos;
  }
  EXPECT_TRUE(listen);
  EXPECT_TRUE(logger);
}

}  // namespace
}  // namespace veldrin::game::testing
