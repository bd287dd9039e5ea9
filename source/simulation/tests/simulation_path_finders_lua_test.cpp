// The path finders as server scripts drive them: searches on the entities'
// schedulers, their callbacks, destroy, and the paths they find followed to
// the end.
#include "lib/lua/luabind.h"

#include <string>

#include <gtest/gtest.h>

#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/tests/grid_world.h"
#include "simulation/tests/path_lua_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Like the cache tests, these run on a flat floor, here 48 by 48 cells, with walkers at y 1.
// Searches advance either with the simulation's passes or at once inside search_until_travelled,
// and the scripts leave what their callbacks saw in globals.
class PathFindersLuaTest : public PathLuaTest {
 protected:
  void SetUp() override {
    PathLuaTest::SetUp();
    Fill(Box(0, 0, 0, 48, 1, 48));
  }
  // Compared before and after failing callbacks, this shows whether they left values on the
  // thread.
  int CallbackStackTop() { return lua_gettop(sim_->GetScriptHost()->GetCallbackThread()); }
  int Global(const char* name) {
    return luabind::object_cast<int>(
        luabind::globals(sim_->GetScriptHost()->GetInterpreter())[name]);
  }
  // A script that fails unless `call` raises luabind's overload error.
  static std::string RefusedAsNoMatchingOverload(const char* call) {
    // The call sits in a pcall, so the chunk itself succeeds when the call is refused. The find is
    // a plain one (fourth argument true), so nothing in the message is read as a pattern, and a
    // failure of another kind shows its own text.
    return std::string("local ok, err = pcall(function() return ") + call +
           " end)\n"
           "assert(not ok, 'accepted')\n"
           "assert(tostring(err):find('No matching overload', 1, true), tostring(err))";
  }
};

// The destination cube from (12, 1, 9) to (13, 2, 10) excludes its upper corner and so holds one
// cell, which fixes the finish point exactly. The solved callback returns nothing, and that
// accepts the path.
TEST_F(PathFindersLuaTest, AFoundPathIsFollowedToTheDestination) {
  ASSERT_EQ(Lua(R"(
e = walker(2, 1, 2)
pf = sim.create_astar_path_finder(e, 'to the corner')
assert(tostring(pf) == '[pf to the corner]', tostring(pf))
assert(pf:get_name() == 'to the corner' and pf:get_solution() == nil, 'fresh')
assert(type(pf:get_progress()) == 'string')
local dst = pf:add_destination(Region3(Cube3(Point3(12, 1, 9), Point3(13, 2, 10))))
assert(dst >= 0, 'refused')
pf:set_solved_cb(function(path) solved = path end)
assert(pf:start() == pf, 'start returns the finder')
)"),
            "");
  ASSERT_TRUE(PassUntilLua("solved ~= nil"));
  // The path taken from the callback is handed to a follower for the same entity, so the search
  // and the walk are tested as one chain. The solution must also still be readable from the
  // finder.
  ASSERT_EQ(Lua(R"(
assert(solved:get_finish_point() == Point3(12, 1, 9), tostring(solved))
assert(solved:get_source() == e and pf:get_solution() ~= nil, 'solution')
follower = sim.FollowPath(e, 1, solved):set_arrived_cb(function() arrived = true end):start()
)"),
            "");
  ASSERT_TRUE(PassUntilLua("arrived"));
  // A script may call destroy a second time on the same finder without an error.
  EXPECT_EQ(Lua("assert(e:get_component('mob'):get_location() == Point3(12, 1, 9))\n"
                "pf:destroy()\n"
                "pf:destroy()"),
            "");
}

// A region destination walks every cell of its boxes: one that no walk
// would finish is a Lua error at once, and the finder goes on.
TEST_F(PathFindersLuaTest, RegionsNoWalkWouldFinishAreLuaErrors) {
  // The limits show in the numbers: 300 * 300 * 300 is 27000000 cells, more than 16777216, and the
  // two single-cell boxes near 0 and 2e9 hold few cells but span far more than 1048576 tiles. The
  // messages are matched from their start, so the shorter texts stand for the full one. All
  // refusals go to one finder, which then has to accept a good region.
  ASSERT_EQ(Lua(R"(
e = walker(2, 1, 2)
pf = sim.create_astar_path_finder(e, 'refusals')
local inf, big = 1 / 0, 2 ^ 53 + 1
local too_large = 'too large to walk (more than 16777216 cells, or bounds of more than 1048576 tiles)'
local cases = {
  { 0, 0, 0, inf, inf, inf, 'whose bounds are not finite' },
  { -inf, -inf, -inf, 1, 1, 1, 'whose bounds are not finite' },
  { 0, 1, 0, inf, 2, 1, 'whose bounds are not finite' },
  { 0, 0, 0, 1e308, 1e308, 1e308, too_large },
  { 0, 0, 0, big, big, big, 'too large to walk' },
  { 0, 0, 0, 300, 300, 300, 'too large to walk' },
  -- Two small boxes whose bounds span more tiles than a watch could list.
  { 0, 0, 0, 1, 1, 1, 'too large to walk', 2e9 },
}
for i, c in ipairs(cases) do
  local region = Region3(Cube3(Point3(c[1], c[2], c[3]), Point3(c[4], c[5], c[6])))
  local far = c[8]
  if far then
    region:add_unique_cube(Cube3(Point3(far, far, far), Point3(far + 1, far + 1, far + 1)))
  end
  local ok, err = pcall(pf.add_destination, pf, region)
  assert(not ok, 'case ' .. i .. ' accepted')
  assert(tostring(err):find('add_destination of a region ' .. c[7], 1, true), tostring(err))
end
assert(pf:add_destination(Region3(Cube3(Point3(12, 1, 9), Point3(13, 2, 10)))) >= 0, 'refused')
pf:set_solved_cb(function(path) solved = path end)
pf:start()
)"),
            "");
  ASSERT_TRUE(PassUntilLua("solved ~= nil"));
  // The finish is the one cell added last, so the refused regions left no destination behind.
  EXPECT_EQ(Lua("assert(solved:get_finish_point() == Point3(12, 1, 9), tostring(solved))"), "");
}

// A false answer refuses the path. No answer, the number 1 and a raised error all accept it, so a
// broken script still gets its solution. In the last case the callback answers false for (6, 1, 2)
// and true for (20, 1, 2), and the search ends at the far cell.
TEST_F(PathFindersLuaTest, TheSolvedCallbackDecidesWhetherThePathIsTaken) {
  struct Case {
    const char* body;    // of the solved callback
    const char* finish;  // the solution's finish point
    bool reported;       // an error shows in the script error report
  };
  const Case cases[] = {
      {"return nil", "Point3(6, 1, 2)", false},
      {"return 1", "Point3(6, 1, 2)", false},
      {"error('solution fault')", "Point3(6, 1, 2)", true},
      // Refusing the near destination lets the search go on to the far one.
      {"return p:get_finish_point() ~= Point3(6, 1, 2)", "Point3(20, 1, 2)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The log is not emptied between cases, so a case is judged by what it adds to this count.
    const size_t reports = LogTextsWith("solution fault").size();
    ASSERT_EQ(
        Lua(std::string("local e = walker(2, 1, 2)\n"
                        "pf = sim.create_astar_path_finder(e, 'choosy')\n"
                        "pf:add_destination(Region3(Cube3(Point3(6, 1, 2), Point3(7, 2, 3))))\n"
                        "pf:add_destination(Region3(Cube3(Point3(20, 1, 2), Point3(21, 2, "
                        "3))))\n"
                        "calls = 0\n"
                        "pf:set_solved_cb(function(p) calls = calls + 1\n") +
            c.body + " end):start()"),
        "");
    // The callback also runs for a path it refuses, so the wait is for a solution the finder has
    // kept, not for a call.
    ASSERT_TRUE(PassUntilLua("pf:get_solution() ~= nil"));
    EXPECT_EQ(Lua(std::string("assert(pf:get_solution():get_finish_point() == ") + c.finish +
                  ", tostring(pf:get_solution()))\n"
                  "pf:destroy()"),
              "");
    EXPECT_EQ(LogTextsWith("solution fault").size() > reports, c.reported);
  }
}

TEST_F(PathFindersLuaTest, ChainingMembersAnswerTheVeryValueTheyWereCalledOn) {
  // Each member is called on the answer of the one before, so a member that
  // answered another finder, or a copy that loses a setting, shows below.
  ASSERT_EQ(Lua(R"(
local e = walker(2, 1, 2)
pf = sim.create_astar_path_finder(e, 'chained')
local dst = pf:add_destination(Region3(Cube3(Point3(12, 1, 9), Point3(13, 2, 10))))
local calls = {
  { 'set_max_steps', 100000 },
  { 'set_search_exhausted_cb', function() dry = true end },
  { 'set_solved_cb', function(p) solved = p end },
  { 'restart', 'again' },
  { 'remove_destination', 12345 },
  { 'stop' },
  { 'reset' },
  { 'set_source', Point3(4, 1, 6) },
  { 'start' },
}
local at = pf
for _, call in ipairs(calls) do
  local answer = at[call[1]](at, (table.unpack or unpack)(call, 2))
  assert(rawequal(answer, pf), call[1] .. ' answered ' .. tostring(answer))
  at = answer
end
assert(at:add_destination(Region3(Cube3(Point3(12, 1, 9), Point3(13, 2, 10)))) >= 0, 'refused')
-- The empty reference stores nothing and answers itself.
assert(pf.set_solved_cb(nil, function() end) == nil, 'nil solved')
assert(pf.set_search_exhausted_cb(nil, function() end) == nil, 'nil exhausted')
)"),
            "");
  ASSERT_TRUE(PassUntilLua("solved ~= nil"));
  // The start point (4, 1, 6) comes from set_source in the chain, since the walker itself stands
  // at (2, 1, 2). dry must be checked as nil before the second finder is made, because that
  // finder's callback sets the same global. With zero steps allowed, its search gives no path and
  // reports exhaustion within the one call.
  EXPECT_EQ(Lua(R"(
assert(solved:get_start_point() == Point3(4, 1, 6), tostring(solved:get_start_point()))
assert(solved:get_finish_point() == Point3(12, 1, 9), tostring(solved:get_finish_point()))
assert(pf:get_solution() ~= nil, 'no solution kept')
assert(dry == nil, 'exhausted')
-- A chain that limits the steps: the search runs dry at once.
local stuck = sim.create_astar_path_finder(walker(2, 1, 20), 'stuck')
stuck:set_max_steps(0):set_search_exhausted_cb(function() dry = true end)
     :add_destination(Region3(Cube3(Point3(40, 1, 40), Point3(41, 2, 41))))
stuck:start()
assert(stuck:search_until_travelled(1000) == nil and dry, 'not exhausted')
stuck:destroy()
pf:destroy()
)"),
            "");
}

// The dot form passes nil where the finder belongs. Overload resolution has to turn that down, so
// that the member's code never runs without an object.
TEST_F(PathFindersLuaTest, MembersCalledOnNilAreRefusedAsNoMatchingOverload) {
  const char* const calls[] = {
      "pf.set_source(nil, Point3(1, 1, 1))",
      "pf.add_destination(nil, Region3(Cube3(Point3(5, 1, 2), Point3(6, 2, 3))))",
      "pf.add_destination(nil, e)",
      "pf.remove_destination(nil, 1)",
      "pf.set_max_steps(nil, 10)",
      "pf.set_debug_color(nil, _veldrin.csg.Color4(1, 2, 3, 4))",
      "pf.start(nil)",
      "pf.stop(nil)",
      "pf.reset(nil)",
      "pf.restart(nil, 'why')",
      "pf.search_until_travelled(nil, 10)",
  };
  // Both names must be live values: indexing a nil pf would raise a different error, and the calls
  // that take e need a real entity as their argument.
  ASSERT_EQ(Lua("e = walker(2, 1, 2)\n"
                "pf = sim.create_astar_path_finder(e, 'target')"),
            "");
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Lua(RefusedAsNoMatchingOverload(call)), "");
  }
  // The finder is still usable after the refused calls.
  EXPECT_EQ(Lua("pf:destroy()"), "");
}

// Members called on nil fall into two groups. Most are refused by overload resolution. The
// callback setters of a search entry and of a query, and destroy of the two finders, accept an
// empty reference, do nothing and answer nil. Moving a member between the groups changes what
// scripts see.
TEST_F(PathFindersLuaTest, TheOtherFinderClassesRefuseMembersCalledOnNil) {
  // Each call names the class's value it stands for, called on nil.
  const char* const refused[] = {
      "bfs.get_id(nil)",
      "bfs.get_name(nil)",
      "bfs.get_progress(nil)",
      "bfs.get_start_location(nil)",
      "bfs.set_source(nil, Point3(1, 1, 1))",
      "bfs.reconsider_destination(nil, e)",
      "bfs.add_search(nil, 's', sim.FilterResultCache(0))",
      "bfs.get_search_count(nil)",
      "bfs.start(nil)",
      "bfs.stop(nil)",
      "entry.get_id(nil)",
      "entry.get_progress(nil)",
      "entry.destroy(nil)",
      "ipf.get_id(nil)",
      "ipf.get_name(nil)",
      "ipf.get_progress(nil)",
      "ipf.get_start_location(nil)",
      "ipf.set_source(nil, Point3(1, 1, 1))",
      "ipf.add_query(nil, 'q', 'c')",
      "ipf.get_search_count(nil)",
      "ipf.start(nil)",
      "ipf.stop(nil)",
      "query.get_id(nil)",
      "query.get_progress(nil)",
      "query.destroy(nil)",
  };
  // The empty reference: nothing happens and nil is the answer.
  const char* const ignored[] = {
      "entry.set_solved_cb(nil, function() end)",
      "entry.set_search_exhausted_cb(nil, function() end)",
      "query.set_solved_cb(nil, function() end)",
      "query.set_search_exhausted_cb(nil, function() end)",
      "bfs.destroy(nil)",
      "ipf.destroy(nil)",
  };
  // Each name used in the lists has to hold a live object, so that what fails is the nil argument
  // and not the lookup of the member. The query also needs the cache 'c' to exist first, since
  // add_query answers nil for a missing one.
  ASSERT_EQ(Lua("e = walker(2, 1, 2)\n"
                "sim.create_spatial_cache(function() return true end, 'c', 'everything')\n"
                "bfs = sim.create_bfs_path_finder(e, 'target', 16)\n"
                "entry = bfs:add_search('s', sim.FilterResultCache(0))\n"
                "ipf = sim.create_item_path_finder(e, 'target')\n"
                "query = ipf:add_query('q', 'c')"),
            "");
  for (const char* call : refused) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Lua(RefusedAsNoMatchingOverload(call)), "");
  }
  for (const char* call : ignored) {
    SCOPED_TRACE(call);
    // Comparing with nil inside assert proves both that the call raised nothing and that its
    // answer was nil.
    EXPECT_EQ(Lua(std::string("assert(") + call + " == nil)"), "");
  }
  // Each finder still has the one search it was given, so the add and destroy calls made on nil
  // touched neither.
  EXPECT_EQ(Lua("assert(bfs:get_search_count() == 1 and ipf:get_search_count() == 1, 'changed')\n"
                "bfs:destroy()\n"
                "ipf:destroy()"),
            "");
}

TEST_F(PathFindersLuaTest, TheOtherFinderClassesChainOnTheVeryValueTheyWereCalledOn) {
  // `chain` calls each member on the answer of the one before; a member
  // that answered another value, or a copy that loses a setting, shows.
  ASSERT_EQ(Lua(R"(
function chain(value, calls)
  local at = value
  for _, call in ipairs(calls) do
    local answer = at[call[1]](at, (table.unpack or unpack)(call, 2))
    assert(rawequal(answer, value), call[1] .. ' answered ' .. tostring(answer))
    at = answer
  end
  return at
end
far_log, near_log = walker(20, 1, 2), walker(8, 1, 2)
logs = { [far_log:get_id()] = true, [near_log:get_id()] = true }
e = walker(2, 1, 2)
bfs = sim.create_bfs_path_finder(e, 'logs', 32)
local entry = bfs:add_search('logs', sim.FilterResultCache(0):set_filter_fn('is log',
                             function(x) return logs[x:get_id()] end))
chain(entry, {
  { 'set_search_exhausted_cb', function() dry = true end },
  { 'set_solved_cb', function(p) found = p:get_destination() end },
})
chain(bfs, {
  { 'start' },
  { 'reconsider_destination', near_log },
  { 'stop' },
  { 'set_source', Point3(2, 1, 2) },
  { 'start' },
})
assert(bfs:get_start_location() == Point3(2, 1, 2), tostring(bfs:get_start_location()))

sim.create_spatial_cache(function(x) return logs[x:get_id()] end, 'logs', 'log piles')
ipf = sim.create_item_path_finder(e, 'wood')
chain(ipf, { { 'set_source', Point3(2, 1, 2) } })
local query = ipf:add_query('wood', 'logs')
chain(query, {
  { 'set_search_exhausted_cb', function() drained = true end },
  { 'set_solved_cb', function(p) got = p:get_destination() end },
})
chain(ipf, { { 'start' }, { 'stop' }, { 'start' } })
assert(ipf:get_start_location() == Point3(2, 1, 2), tostring(ipf:get_start_location()))
)"),
            "");
  // Both finders serve the same entity and run side by side, so the wait is for both answers.
  ASSERT_TRUE(PassUntilLua("found ~= nil and got ~= nil"));
  // A finder that has found its target must not also report exhaustion, hence the two nil checks.
  EXPECT_EQ(Lua("assert(found == near_log, 'found ' .. tostring(found))\n"
                "assert(got == near_log, 'got ' .. tostring(got))\n"
                "assert(dry == nil and drained == nil, 'exhausted')\n"
                "bfs:destroy()\n"
                "ipf:destroy()"),
            "");
}

// Four kinds of finder meet a destroyed entity in two ways. The astar, bfs and item factories
// answer nil. A direct finder is still made, and its get_path answers nil, whether it was made
// before the entity went or after. The path asserted at first shows that the later nil comes from
// the destruction.
TEST_F(PathFindersLuaTest, ExpiredEntitiesMakeNoFinders) {
  EXPECT_EQ(Lua(R"(
local e = walker(2, 1, 2)
local direct = sim.create_direct_path_finder(e):set_end_location(Point3(5, 1, 2))
assert(direct:get_path() ~= nil, 'a live walker walks')
sim.destroy_entity(e)
assert(sim.create_astar_path_finder(e, 'x') == nil, 'astar')
assert(sim.create_bfs_path_finder(e, 'x', 16) == nil, 'bfs')
assert(sim.create_item_path_finder(e, 'x') == nil, 'item')
assert(direct:get_path() == nil, 'direct')
assert(sim.create_direct_path_finder(e):get_path() == nil, 'new direct')
)"),
            "");
}

TEST_F(PathFindersLuaTest, AFinderSearchesOnUntilDestroyedEvenAfterItsEntityIsGone) {
  // Lua lets go of the finder at once; it is kept until destroy.
  ASSERT_EQ(Lua(R"(
e = walker(2, 1, 2)
local pf = sim.create_astar_path_finder(e, 'kept')
pf:add_destination(Region3(Cube3(Point3(9, 1, 2), Point3(10, 2, 3))))
pf:set_solved_cb(function(p) found = p; return true end):start()
kept_id = pf:get_id()
)"),
            "");
  // pf was a local of the chunk, so this full collection would take the finder if Lua were its
  // sole owner. A solved search afterwards shows that the simulation keeps it.
  sim_->GetScriptHost()->FullGC();
  ASSERT_TRUE(PassUntilLua("found ~= nil"));
  Tasklet* kept = FindTasklet(Global("kept_id"));
  // The finder has found its path and is still there, because being solved does not release it and
  // nobody has called destroy.
  ASSERT_NE(kept, nullptr);

  // The entity goes before the finder does, so destroy has to work without it, and twice over.
  ASSERT_EQ(Lua("gone = walker(4, 1, 4)\n"
                "late = sim.create_astar_path_finder(gone, 'late')\n"
                "late:add_destination(Region3(Cube3(Point3(9, 1, 9), Point3(10, 2, 10))))\n"
                "late:start()\n"
                "late_id = late:get_id()\n"
                "sim.destroy_entity(gone)\n"
                "late:destroy()\n"
                "late:destroy()"),
            "");
  Tasklet* late = FindTasklet(Global("late_id"));
  ASSERT_NE(late, nullptr);  // Lua still holds it
  // Without a slot the finder is no longer scheduled, although the object itself lives on as long
  // as Lua refers to it.
  EXPECT_EQ(late->GetSlot(), NO_SLOT);
  // A few more passes would bring out a scheduler that still ran the destroyed finder.
  Passes(3);
}

// Both callbacks of a finder raise here. The solved one runs 300 times, once per restart, and its
// error accepts the path each time. The exhausted one runs once. The searches run inside the
// script, so the errors pass through C++ and back into the Lua call.
TEST_F(PathFindersLuaTest, FailingCallbacksLeaveNothingOnTheCallbackThread) {
  // This island has its solid layer at y 10, so the cell at y 11 used as a destination can be
  // stood on. The floor lies ten cells lower, and no walk leads up.
  Fill(Box(30, 10, 30, 34, 11, 34));
  const int top = CallbackStackTop();
  EXPECT_EQ(Lua(R"(
local e = walker(2, 1, 2)
local pf = sim.create_astar_path_finder(e, 'faulty')
pf:add_destination(Region3(Cube3(Point3(5, 1, 2), Point3(6, 2, 3))))
local calls = 0
pf:set_solved_cb(function() calls = calls + 1; error('solved fault') end)
pf:start()
for i = 1, 300 do
  pf:restart('again')
  local path = pf:search_until_travelled(64)
  assert(path ~= nil, 'a failing callback accepts the path')
end
assert(calls == 300, calls)
pf:destroy()
-- An island out of reach: the search runs dry.
local dry = sim.create_astar_path_finder(e, 'dry')
assert(dry:add_destination(Region3(Cube3(Point3(31, 11, 31), Point3(32, 12, 32)))) >= 0)
dry:set_search_exhausted_cb(function() exhausted = (exhausted or 0) + 1; error('dry fault') end)
dry:start()
assert(dry:search_until_travelled(1000) == nil, 'a path into the air')
assert(exhausted == 1, tostring(exhausted))
dry:destroy()
)"),
            "");
  // 301 raised errors have gone through the callback thread by now, and even one value left by any
  // of them would show.
  EXPECT_EQ(CallbackStackTop(), top);
  // The solved callback's fault is a Lua report, its traceback taken where
  // it was raised, then the native report of the failed call; a repeat
  // writes nothing again.
  const auto solved = LogTextsWith("solved fault");
  ASSERT_EQ(solved.size(), 1u);
  // The line with the script's own text must be the Lua report. The native one says no more than
  // "lua runtime error" and is counted separately below.
  EXPECT_EQ(solved[0].find("c++ exception: "), std::string::npos) << solved[0];
  EXPECT_EQ(LogTextsWith("in function 'error'").size(), 1u);
  EXPECT_EQ(LogTextsWith("c++ exception: lua runtime error").size(), 1u);
  const auto reports = LogTextsWith("c++ exception: ");
  // One native report belongs to the solved callback and one to the exhausted callback.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(LogTextsWith("dry fault").size(), 1u);
}

// With "lua.filter_exceptions" false a solved callback's error leaves the
// callback, after its reports, into the finder's work: a search made from
// Lua raises it, and a scheduled search ends with it.
class UnfilteredPathFindersLuaTest : public PathFindersLuaTest {
 protected:
  void SetUp() override {
    // The setting must be in place before the base SetUp, which brings up the simulation that
    // reads it.
    settings_ = {"lua.filter_exceptions=false"};
    PathFindersLuaTest::SetUp();
  }
};

// The two halves differ in who is there to catch the error. search_until_travelled was called from
// Lua, so its pcall receives the error, worded as the native failure and not as the script's text.
// The item finder runs on a scheduler with no Lua caller above it, so its error ends the search
// and shows up in the log.
TEST_F(UnfilteredPathFindersLuaTest, ASolvedCallbacksErrorGoesOnIntoTheSearch) {
  EXPECT_EQ(Lua(R"(
local e = walker(2, 1, 2)
local pf = sim.create_astar_path_finder(e, 'faulty')
pf:add_destination(Region3(Cube3(Point3(5, 1, 2), Point3(6, 2, 3))))
pf:set_solved_cb(function() error('solved fault') end)
pf:start()
local ok, err = pcall(pf.search_until_travelled, pf, 64)
assert(not ok, 'the error stayed in the callback')
assert(tostring(err):find('lua runtime error', 1, true), tostring(err))
pf:destroy()
logs = { [walker(10, 1, 4):get_id()] = true }
sim.create_spatial_cache(function(x) return logs[x:get_id()] end, 'logs', 'log piles')
ipf = sim.create_item_path_finder(walker(2, 1, 4), 'wood')
ipf:add_query('wood', 'logs'):set_solved_cb(function() error('query fault') end)
ipf:start()
)"),
            "");
  // The second search runs during passes, so its failure can be seen no earlier than some passes
  // after start.
  EXPECT_TRUE(PassUntil([&] { return !LogTextsWith("search failed: lua runtime error").empty(); },
                        client_.get()));
  EXPECT_EQ(LogTextsWith("solved fault").size(), 1u);
  EXPECT_EQ(LogTextsWith("query fault").size(), 1u);
  // Both callbacks fail with the same native text, and the repeat is not written again, while the
  // script texts above differ and are logged once each.
  EXPECT_EQ(LogTextsWith("c++ exception: lua runtime error").size(), 1u);
  EXPECT_EQ(Lua("ipf:destroy()"), "");
}

// Both logs satisfy the filter, so the choice rests on distance alone: 6 cells to the one at x 8,
// 18 to the one at x 20. The searcher is not in the table, and the nil answer for it keeps it from
// finding itself.
TEST_F(PathFindersLuaTest, ABreadthFirstSearchFindsTheNearestAcceptedEntity) {
  ASSERT_EQ(Lua(R"(
far_log, near_log = walker(20, 1, 2), walker(8, 1, 2)
logs = { [far_log:get_id()] = true, [near_log:get_id()] = true }
e = walker(2, 1, 2)
local FRC = sim.FilterResultCache
bfs = sim.create_bfs_path_finder(e, 'logs', 32)
assert(tostring(bfs) == '[bfs logs]', tostring(bfs))
entry = bfs:add_search('logs', FRC(0):set_filter_fn('is log', function(x) return logs[x:get_id()] end))
entry:set_solved_cb(function(p) found = p:get_destination() end)
assert(bfs:get_search_count() == 1 and type(entry:get_progress()) == 'string')
bfs:start()
)"),
            "");
  ASSERT_TRUE(PassUntilLua("found ~= nil"));
  // The entry is destroyed while its finder still exists, and the finder after it.
  EXPECT_EQ(Lua("assert(found == near_log, 'found ' .. tostring(found))\n"
                "entry:destroy()\n"
                "bfs:destroy()"),
            "");
}

// Here the candidates come from a named spatial cache instead of a filter given to the search. A
// query on an unknown name answers nil, logs a warning text and is not counted, so the count is 1
// after two add_query calls. The near log is 8 cells away, the far one 22.
TEST_F(PathFindersLuaTest, AnItemFinderQueriesASpatialCache) {
  ASSERT_EQ(Lua(R"(
far_log, near_log = walker(24, 1, 4), walker(10, 1, 4)
logs = { [far_log:get_id()] = true, [near_log:get_id()] = true }
sim.create_spatial_cache(function(x) return logs[x:get_id()] end, 'logs', 'log piles')
e = walker(2, 1, 4)
ipf = sim.create_item_path_finder(e, 'wood')
assert(tostring(ipf) == '[itemfinder wood]', tostring(ipf))
assert(ipf:add_query('nothing', 'no such cache') == nil, 'a missing cache')
query = ipf:add_query('wood', 'logs')
assert(query:get_progress() == '' and ipf:get_search_count() == 1, 'query')
query:set_solved_cb(function(p) got = p:get_destination() end)
ipf:start()
)"),
            "");
  EXPECT_FALSE(LogTextsWith("no spatial cache named \"no such cache\"").empty());
  ASSERT_TRUE(PassUntilLua("got ~= nil"));
  // Destroying the query takes it out of its finder at once, so the count drops from 1 to 0
  // without a pass in between.
  EXPECT_EQ(Lua("assert(got == near_log, 'got ' .. tostring(got))\n"
                "query:destroy()\n"
                "assert(ipf:get_search_count() == 0, 'query left')\n"
                "ipf:destroy()"),
            "");
}

// Scripts can tell a class by its text form, its type name and its type id. The name and the id
// have to be the same whether asked of a value or of the class itself, so each row is checked both
// ways.
TEST_F(PathFindersLuaTest, EveryClassHasItsNameAndTextForm) {
  struct Case {
    const char* make;  // a Lua expression giving a value of the class
    const char* name;  // its type name
    const char* text;  // its text form
  };
  // The make expressions use e, direct and the cache 'c', which the setup chunk below defines as
  // globals. The text forms of three finders contain the name they were given; the others are
  // fixed.
  const Case cases[] = {
      {"sim.FollowPath(e, 1, direct:get_path())", "FollowPath", "[FollowPath]"},
      {"sim.create_astar_path_finder(e, 'a')", "AStarPathFinder", "[pf a]"},
      {"sim.create_bfs_path_finder(e, 'b', 8)", "BfsPathFinder", "[bfs b]"},
      {"sim.create_bfs_path_finder(e, 'b', 8):add_search('s', sim.FilterResultCache(0))",
       "BfsSearchEntry", "[BfsSearchEntry]"},
      {"direct", "DirectPathFinder", "[DirectPathFinder ...]"},
      {"sim.create_item_path_finder(e, 'i')", "ItemPathFinder", "[itemfinder i]"},
      {"sim.create_item_path_finder(e, 'i'):add_query('q', 'c')", "SpatialCacheQuery",
       "[SpatialCacheQuery]"},
  };
  ASSERT_EQ(Lua("e = walker(2, 1, 2)\n"
                "sim.create_spatial_cache(function() return true end, 'c', 'everything')\n"
                "direct = sim.create_direct_path_finder(e):set_end_location(Point3(4, 1, 2))"),
            "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    const std::string name = std::string("class veldrin::simulation::") + c.name;
    // get_type_name is called with a colon on the value and with a dot and no argument on the
    // class, so it has to work with and without an object.
    EXPECT_EQ(Lua(std::string("local v = ") + c.make + "\n" + "assert(tostring(v) == '" + c.text +
                  "', tostring(v))\n" + "assert(v:get_type_name() == '" + name +
                  "', v:get_type_name())\n" + "assert(sim." + c.name + ".get_type_name() == '" +
                  name + "')\n" + "assert(v:get_type_id() == sim." + c.name + ":get_type_id())"),
              "");
  }
}

}  // namespace
}  // namespace veldrin::simulation::testing
