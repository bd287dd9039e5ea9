// Paths and FollowPath as server scripts see them: reading, joining and
// cutting paths, and walkers that follow them game loop by game loop.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/tracker_type.h"
#include "simulation/tests/grid_world.h"
#include "simulation/tests/path_lua_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Gives each path test a flat floor to walk on. Scripts run through Lua() as separate chunks, so
// whatever a later chunk or a PassUntilLua condition reads must be a Lua global; a local ends with
// its own chunk.
class FollowPathLuaTest : public PathLuaTest {
 protected:
  void SetUp() override {
    PathLuaTest::SetUp();
    // One layer of blocks, 32 by 32, with its top at y = 1. That is why walkers and path points
    // below use y = 1, and why coordinates stay under 32.
    Fill(Box(0, 0, 0, 32, 1, 32));
  }
};

// A straight walk from where the walker stands (or from `from`) to `to`.
const char* const kLine = R"(
function line(e, to, from)
  local finder = sim.create_direct_path_finder(e):set_end_location(to)
  if from then finder:set_start_location(from) end
  local path = assert(finder:get_path(), 'no direct path')
  return path
end
)";

// Line a has 4 points (x 0 to 3) and line b has 5 (z 0 to 4). They share (3, 1, 0), so the joined
// path has 4 + 5 - 1 = 8. Its distance is the straight line between the ends, 5 for a 3 by 4
// offset, while its length follows the corner, 3 + 4 = 7. Subset bounds count from 1 and include
// both ends, so 4 to 6 gives z 0, 1 and 2 at x = 3.
TEST_F(FollowPathLuaTest, PathsAreReadJoinedAndCut) {
  EXPECT_EQ(Lua(std::string(kLine) + R"(
local e = walker(0, 1, 0)
local a = line(e, Point3(3, 1, 0))
local b = line(e, Point3(3, 1, 4), Point3(3, 1, 0))
assert(not a:is_empty() and #a:get_points() == 4, 'points ' .. #a:get_points())
assert(a:get_source() == e and a:get_destination() == nil, 'entities')
assert(a:get_start_point() == Point3(0, 1, 0) and a:get_finish_point() == Point3(3, 1, 0))
assert(a:get_destination_point_of_interest() == Point3(3, 1, 0), 'poi')
assert(tostring(a):find('^%[id:' .. '%d+ %(') and tostring(a):find('endpoint: '), tostring(a))

-- The seam point is kept once; the corner is a turn the pruning keeps.
local ab = sim.combine_paths({ a, b })
assert(#ab:get_points() == 8, 'joined ' .. #ab:get_points())
assert(ab:get_distance() == 5 and ab:get_path_length() == 7, 'lengths')
local pruned = ab:get_pruned_points()
assert(#pruned == 3 and pruned[2] == Point3(3, 1, 0), 'pruned ' .. #pruned)
assert(sim.combine_paths({}) == nil, 'empty list')

local one = sim.create_path_subset(ab, 1, 1)
assert(#one:get_points() == 1 and one:get_start_point() == Point3(0, 1, 0), 'subset')
assert(one:get_distance() == 0 and one:get_path_length() == 0, 'one point')
assert(one:get_source() == e and tostring(one) ~= tostring(ab), 'new id, same source')
local middle = sim.create_path_subset(ab, 4, 6)
assert(middle:get_start_point() == Point3(3, 1, 0) and middle:get_finish_point() == Point3(3, 1, 2))
)"),
            "");
  // The two lines meet at the seam, so the warning about a gap must not appear here.
  EXPECT_TRUE(LogTextsWith("Combined paths are not adjacent").empty());
}

// The first line ends at (1, 1, 3) and the second begins at (5, 1, 5). With no shared seam point
// nothing is dropped, so the joined count is the plain sum. The join still succeeds, and the gap
// is reported once in the log.
TEST_F(FollowPathLuaTest, PathsThatDoNotMeetAreJoinedWithAWarning) {
  EXPECT_EQ(Lua(std::string(kLine) + R"(
local e = walker(1, 1, 1)
local a = line(e, Point3(1, 1, 3))
local b = line(e, Point3(5, 1, 7), Point3(5, 1, 5))
local ab = sim.combine_paths({ a, b })
assert(#ab:get_points() == #a:get_points() + #b:get_points())
)"),
            "");
  EXPECT_EQ(LogTextsWith("Combined paths are not adjacent. Distance between paths = ").size(), 1u);
}

TEST_F(FollowPathLuaTest, BadArgumentsRaiseLuaErrors) {
  struct Case {
    const char* call;
    const char* error;
  };
  // The path p has three points, x 1 to 3, so valid subset bounds lie in 1 to 3 with the first not
  // above the last. The cases go below the range, reverse the bounds and run past the end.
  const Case cases[] = {
      {"sim.combine_paths(7)", "combine_paths expects a table of paths"},
      {"sim.combine_paths({ 'not a path' })", ""},
      {"sim.create_path_subset(p, 0, 1)", "path subset out of range"},
      {"sim.create_path_subset(p, 2, 1)", "path subset out of range"},
      {"sim.create_path_subset(p, 1, 5)", "path subset out of range"},
      {"sim.FollowPath(loose, 1, p)",
       " attempting to Follow Path when it is not a child of the root entity."},
  };
  // Both names are globals because every case runs in a chunk of its own. The entity in loose is
  // created but not placed in the world, which is what the FollowPath case needs.
  ASSERT_EQ(Lua(std::string(kLine) + "p = line(walker(1, 1, 1), Point3(3, 1, 1))\n"
                                     "loose = sim.create_entity('walkers/walker.json')"),
            "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string error = Lua(std::string("return ") + c.call);
    // Stops at a call that raised nothing, before its text is searched.
    ASSERT_FALSE(error.empty());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Pruning leaves the two ends of the straight line, so the stop index is 2. The indices are 0
// until start, and on arrival the current index moves one past the stop, to 3. Callbacks are set
// before start because start itself may already report progress.
TEST_F(FollowPathLuaTest, AWalkerFollowsAPathToItsEnd) {
  ASSERT_EQ(Lua(std::string(kLine) + R"(
e = walker(2, 1, 2)
f = sim.FollowPath(e, 1, line(e, Point3(8, 1, 2)))
assert(f:get_current_path_index() == 0 and f:get_stop_index() == 0, 'before start')
arrived, pursued = 0, {}
f:set_arrived_cb(function() arrived = arrived + 1 end)
 :set_pursuing_changed_cb(function(i) pursued[#pursued + 1] = i end)
assert(f:start() == f, 'start returns the follower')
-- Standing on the first point, it pursues the second.
assert(f:get_current_path_index() == 2 and f:get_stop_index() == 2, 'indices')
local points = f:get_path_points()
assert(#points == 2 and points[2] == Point3(8, 1, 2), 'pruned points')
assert(server.live_listeners() == 1 and arrived == 0, 'listening')
)"),
            "");
  ASSERT_TRUE(PassUntilLua("arrived > 0"));
  // Passes after the arrival give a leftover listener the chance to step again; the count of
  // exactly one arrival below would then show it.
  Passes(3);
  EXPECT_EQ(Lua("assert(arrived == 1, 'arrivals ' .. arrived)\n"
                "assert(e:get_component('mob'):get_location() == Point3(8, 1, 2), 'place')\n"
                "assert(#pursued == 2 and pursued[1] == 1 and pursued[2] == 2, 'pursued')\n"
                "assert(f:get_current_path_index() == 3, 'past the stop')\n"
                "assert(server.live_listeners() == 0, 'still listening')\n"
                "assert(#server.errors == 0, server.errors[1])"),
            "");
}

// The walker stands 4 blocks to the side of a path running from x = 2 to x = 12 at z = 2. The
// follower puts its own way onto the path in front, so its points begin at the walker and not at
// the path's start.
TEST_F(FollowPathLuaTest, AWalkerBesideThePathWalksOntoItFirst) {
  ASSERT_EQ(Lua(std::string(kLine) + R"(
e = walker(4, 1, 6)
arrived = false
f = sim.FollowPath(e, 2, line(e, Point3(12, 1, 2), Point3(2, 1, 2)))
f:set_arrived_cb(function() arrived = true end):start()
local points = f:get_path_points()
assert(points[1] == Point3(4, 1, 6), 'starts where the walker stands')
assert(points[#points] == Point3(12, 1, 2), 'ends at the finish')
)"),
            "");
  // The nearest point of the path is (4, 1, 2): the path's start is cut off.
  EXPECT_EQ(
      LogTextsWith("adding intercept path from (4.00, 1.00, 6.00) to (4.00, 1.00, 2.00)").size(),
      1u);
  ASSERT_TRUE(PassUntilLua("arrived"));
  EXPECT_EQ(Lua("assert(e:get_component('mob'):get_location() == Point3(12, 1, 2))"), "");
}

// Both failures happen inside start, so the script reads the results straight after the call with
// no pass in between. The first walker stands two blocks above the path and gets one unstick
// attempt before the abort; the second is destroyed between building the follower and starting it.
TEST_F(FollowPathLuaTest, AStartThatCannotReachThePathAborts) {
  EXPECT_EQ(Lua(std::string(kLine) + R"(
local e = walker(2, 1, 2)
local p = line(e, Point3(8, 1, 2))
local function follow(walker_entity)
  local seen = {}
  sim.FollowPath(walker_entity, 1, p)
    :set_unstick_cb(function() seen[#seen + 1] = 'unstick' end)
    :set_aborted_cb(function(reason) seen[#seen + 1] = reason end)
    :start()
  return seen
end
-- Above the path's level: unstuck first, then given up.
e:get_component('mob'):move_to(Point3(2, 3, 2))
local seen = follow(e)
assert(#seen == 2 and seen[1] == 'unstick', 'unstick ' .. tostring(seen[1]))
assert(seen[2] == 'could not compute full path in start.', tostring(seen[2]))
-- A walker that is gone.
local gone = walker(2, 1, 2)
local f = sim.FollowPath(gone, 1, p)
local reason
f:set_aborted_cb(function(r) reason = r end)
sim.destroy_entity(gone)
f:start()
assert(reason == 'could not compute full path in start.', tostring(reason))
assert(server.live_listeners() == 0, 'a listener was left')
)"),
            "");
}

// Two ways to arrive within start itself: blink puts the walker at the finish, and an immediate
// step at speed 20 covers the 2 blocks to go. Arrivals are counted per entity id, so a repeated
// callback shows as 2 and is not hidden by a flag.
TEST_F(FollowPathLuaTest, BlinkAndAnImmediateStepArriveOnce) {
  ASSERT_EQ(Lua(std::string(kLine) + R"(
arrivals = {}
local function follow(e, to, speed, now)
  local f = sim.FollowPath(e, speed, line(e, to))
  f:set_move_on_current_gameloop(now)
   :set_arrived_cb(function() arrivals[e:get_id()] = (arrivals[e:get_id()] or 0) + 1 end)
   :start()
  return f
end
brindlemoor.physics.blink = true
blinker = walker(2, 1, 2)
follow(blinker, Point3(9, 1, 2), 1, false)
assert(arrivals[blinker:get_id()] == 1, 'blink arrives in start')
assert(blinker:get_component('mob'):get_location() == Point3(9, 1, 2), 'blink place')
brindlemoor.physics.blink = false
-- Fast enough to arrive in the step start takes.
runner = walker(2, 1, 4)
follow(runner, Point3(4, 1, 4), 20, true)
assert(arrivals[runner:get_id()] == 1, 'the immediate step arrives')
assert(server.live_listeners() == 0, 'no listener after arriving')
)"),
            "");
  // No listener should be left to step these walkers, so further passes must leave both counts at
  // 1.
  Passes(3);
  EXPECT_EQ(Lua("assert(arrivals[blinker:get_id()] == 1 and arrivals[runner:get_id()] == 1)"), "");
}

// The finish is x = 10 and the stop distance 3, so the walk may end from x = 7 on. From x = 2, 13
// steps of 0.375 reach 6.875, still too far away, and the 14th reaches 7.25.
TEST_F(FollowPathLuaTest, AStopDistanceEndsTheWalkShortOfThePoint) {
  ASSERT_EQ(Lua(std::string(kLine) + R"(
e = walker(2, 1, 2)
arrived = false
-- Held, as a script must: a dropped follower stops.
follower = sim.FollowPath(e, 1, line(e, Point3(10, 1, 2)))
  :set_stop_distance(3)
  :set_arrived_cb(function() arrived = true end)
  :start()
)"),
            "");
  ASSERT_TRUE(PassUntilLua("arrived"));
  // Steps of 0.375 blocks: the first place within 3 of the finish.
  EXPECT_EQ(Lua("local x = e:get_component('mob'):get_location().x\n"
                "assert(x >= 7 and x < 7.375, 'stopped at ' .. x)"),
            "");
}

// Both walkers start with valid paths, and the conditions change afterwards, so the aborts must
// come from the checks made during the walk. The followers are kept in a table because a dropped
// follower would stop without giving a reason.
TEST_F(FollowPathLuaTest, FreeMotionAndAChangedGridAbortTheWalk) {
  ASSERT_EQ(Lua(std::string(kLine) + R"(
reasons = {}
followers = {}
local function follow(e, to)
  followers[#followers + 1] = sim.FollowPath(e, 1, line(e, to))
    :set_aborted_cb(function(r) reasons[e:get_id()] = r end)
    :start()
end
flying = walker(2, 1, 2)
blocked = walker(2, 1, 8)
follow(flying, Point3(12, 1, 2))
follow(blocked, Point3(12, 1, 8))
flying:get_component('mob'):set_in_free_motion(true)
)"),
            "");
  // A wall block across the z = 8 lane, added after that path was found and started. The walker at
  // z = 2 is not in its way, so each walker has its own reason to abort.
  Fill(Box(6, 1, 8, 7, 2, 9), phys::COLLISION);
  ASSERT_TRUE(PassUntilLua("reasons[flying:get_id()] and reasons[blocked:get_id()]"));
  EXPECT_EQ(Lua("assert(reasons[flying:get_id()] == 'went into free motion while following path')\n"
                "assert(reasons[blocked:get_id()] == "
                "'terrain/nav_grid has changed and move is no longer valid')\n"
                "local x = blocked:get_component('mob'):get_location().x\n"
                "assert(x <= 6, 'walked into the wall: ' .. x)\n"
                "assert(server.live_listeners() == 0)"),
            "");
}

// The step check answers for what the walker is at each point it passes:
// a tiny walker fits under a low ceiling, one made a humanoid on the way
// (its components the same ones) does not.
TEST_F(FollowPathLuaTest, TheStepCheckSeesTheWalkerChangeOnTheWay) {
  // The ceiling fills y 2 to 3 over x 6 to 8, leaving one block of headroom above the floor. It is
  // in place before the paths are found, so the grid itself does not change during the walks.
  Fill(Box(6, 2, 0, 8, 3, 32), phys::COLLISION);
  struct Case {
    const char* change;
    const char* outcome;
  } const cases[] = {
      {"", "arrived"},
      {"mob:set_mob_collision_type(_veldrin.om.Mob.HUMANOID)",
       "terrain/nav_grid has changed and move is no longer valid"},
  };
  // Each case walks in its own lane, z = 2 and then z = 6, clear of the walker left by the case
  // before.
  int z = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_EQ(Lua(std::string(kLine) + "e = walker(2, 1, " + std::to_string(z) + ")\n" +
                  "mob = e:get_component('mob')\n" + "outcome = nil\n" +
                  "f = sim.FollowPath(e, 1, line(e, Point3(12, 1, " + std::to_string(z) +
                  ")))\n"
                  "  :set_arrived_cb(function() outcome = 'arrived' end)\n"
                  "  :set_aborted_cb(function(r) outcome = r end)\n"
                  "  :start()\n"),
              "");
    // At x = 4 the walker is under way but still short of the ceiling at x = 6, so the change
    // comes after the path was found and before the place where it matters.
    ASSERT_TRUE(PassUntilLua("mob:get_location().x >= 4"));
    ASSERT_EQ(Lua(std::string(c.change) + "\n"), "");
    ASSERT_TRUE(PassUntilLua("outcome"));
    EXPECT_EQ(Lua(std::string("assert(outcome == '") + c.outcome + "', outcome)\n" +
                  "assert(#server.errors == 0, server.errors[1])"),
              "");
    z += 4;
  }
}

// A walker destroyed by its own pursuing callback finishes the step it is
// in and then stops, with neither end callback called.
TEST_F(FollowPathLuaTest, AWalkerDestroyedOnTheWayStopsAfterTheStep) {
  // The path bends at (6, 1, 2), which leaves a third point to pursue after index 2. If the
  // follower walked on after the destroy, a later index or an end callback would show it.
  ASSERT_EQ(Lua(std::string(kLine) + R"(
e = walker(2, 1, 2)
local bend = sim.combine_paths({ line(e, Point3(6, 1, 2)), line(e, Point3(6, 1, 8), Point3(6, 1, 2)) })
ended, pursued = nil, {}
f = sim.FollowPath(e, 3, bend)
  :set_arrived_cb(function() ended = 'arrived' end)
  :set_aborted_cb(function(r) ended = r end)
  :set_pursuing_changed_cb(function(i)
    pursued[#pursued + 1] = i
    if i == 2 then sim.destroy_entity(e) end
  end)
  :start()
assert(#f:get_path_points() == 3, 'a bend of three points')
)"),
            "");
  // Neither end callback is expected, so the listener's disappearance is the sign that the walk is
  // over.
  ASSERT_TRUE(PassUntilLua("server.live_listeners() == 0"));
  Passes(2);
  EXPECT_EQ(Lua("assert(ended == nil, ended)\n"
                "assert(pursued[#pursued] == 2, 'pursued ' .. #pursued)\n"
                "assert(#server.errors == 0, server.errors[1])"),
            "");
}

// An error in a callback goes to whoever is running the step. Blink makes the arrival happen
// within start, so pcall around start catches it; later arrivals happen in the game loop, where
// the error lands in server.errors.
TEST_F(FollowPathLuaTest, CallbackErrorsReachTheCallerAndTheServerStepsOn) {
  ASSERT_EQ(Lua(std::string(kLine) + R"(
-- In start: the error comes out of start itself.
brindlemoor.physics.blink = true
local quick = walker(2, 1, 2)
local f = sim.FollowPath(quick, 1, line(quick, Point3(5, 1, 2)))
f:set_arrived_cb(function() error('arrival refused') end)
local ok, err = pcall(f.start, f)
assert(not ok and tostring(err):find('arrival refused', 1, true), tostring(err))
brindlemoor.physics.blink = false
-- In the game loop: the listener's caller sees it; others walk on.
failing = walker(2, 1, 6)
steady = walker(2, 1, 10)
arrived = false
followers = {
  sim.FollowPath(failing, 1, line(failing, Point3(4, 1, 6)))
    :set_arrived_cb(function() error('late refusal') end):start(),
  sim.FollowPath(steady, 1, line(steady, Point3(12, 1, 10)))
    :set_arrived_cb(function() arrived = true end):start(),
}
)"),
            "");
  // The failing walker has 2 blocks to go and the steady one 10, at the same speed. Once the
  // steady one arrives, the refusal is well past, and a single recorded error shows that it was
  // not raised again on later loops.
  ASSERT_TRUE(PassUntilLua("arrived"));
  EXPECT_EQ(Lua("assert(#server.errors == 1, #server.errors)\n"
                "assert(server.errors[1]:find('late refusal', 1, true), server.errors[1])"),
            "");
}

// Joining accepts a gap, here from (1, 1, 3) to (5, 1, 5), but following it does not: start checks
// that the points connect and raises. The points are also written to the log.
TEST_F(FollowPathLuaTest, BadPathsRaiseInStart) {
  EXPECT_EQ(Lua(std::string(kLine) + R"(
local e = walker(1, 1, 1)
local gap = sim.combine_paths({ line(e, Point3(1, 1, 3)), line(e, Point3(6, 1, 6), Point3(5, 1, 5)) })
local ok, err = pcall(function() sim.FollowPath(e, 1, gap):start() end)
assert(not ok and tostring(err):find('Path is not contiguous for (', 1, true), tostring(err))
)"),
            "");
  EXPECT_FALSE(LogTextsWith("path point: ").empty());
}

// The follower is held by a local, so nothing in the script keeps it once the chunk ends. Its
// listener is kept in a global, which lets the test see that collecting the follower ended the
// listener too.
TEST_F(FollowPathLuaTest, AFollowerLuaDropsStopsWalking) {
  ASSERT_EQ(Lua(std::string(kLine) + R"(
e = walker(2, 1, 2)
local f = sim.FollowPath(e, 1, line(e, Point3(20, 1, 2)))
f:start()
listener = server.listeners[#server.listeners]
)"),
            "");
  Passes(2);
  // Forces the collection now; without it the moment the follower goes would depend on the
  // collector's own timing.
  sim_->GetScriptHost()->FullGC();
  EXPECT_EQ(Lua("assert(not listener.alive, 'the listener outlived its follower')\n"
                "held = e:get_component('mob'):get_location()"),
            "");
  // The position was noted after the collection, so any movement in these passes means that
  // something still steps the walker. The check against x = 20 rules out a walker that stands
  // still because it has arrived.
  Passes(3);
  EXPECT_EQ(Lua("assert(e:get_component('mob'):get_location() == held, 'still walking')\n"
                "assert(held.x < 20, 'arrived')"),
            "");
}

// A second start stops the first walk: one listener, one step a loop, as
// a walker started once beside it.
TEST_F(FollowPathLuaTest, ASecondStartWalksOnlyOnce) {
  // Both walkers start at x = 2 with the same speed and heading, in separate lanes. A first walk
  // left running would show as a third listener and would put the twice-started walker ahead of
  // the other.
  ASSERT_EQ(Lua(std::string(kLine) + R"(
twice, once = walker(2, 1, 2), walker(2, 1, 6)
f = sim.FollowPath(twice, 1, line(twice, Point3(20, 1, 2))):start()
f:start()
g = sim.FollowPath(once, 1, line(once, Point3(20, 1, 6))):start()
assert(server.live_listeners() == 2, server.live_listeners())
)"),
            "");
  Passes(3);
  // The positions are compared exactly: equal steps from equal starts give equal sums, so no
  // tolerance is needed.
  EXPECT_EQ(Lua(R"(
local a = twice:get_component('mob'):get_location()
local b = once:get_component('mob'):get_location()
assert(a.x > 2 and a.x == b.x, tostring(a) .. ' ' .. tostring(b))
)"),
            "");
}

// The listener's destroy that raises, on the follower `f` of a walker `e`.
const char* const kRefusingListener = R"(
e = walker(2, 1, 2)
f = sim.FollowPath(e, 1, line(e, Point3(20, 1, 2))):start()
local listener = server.listeners[#server.listeners]
function listener.destroy(self)
  self.alive = false
  error('destroy refused')
end
)";

// With the fixture's default settings, stop swallows the error raised while the listener is
// destroyed and logs it once. The replaced destroy clears the alive flag before it raises, so the
// live count still drops to zero. The replacement sits on that one listener, and the later start
// gets a new one.
TEST_F(FollowPathLuaTest, AListenerThatRefusesToGoIsReportedAndTheFollowerStops) {
  ASSERT_EQ(Lua(std::string(kLine) + kRefusingListener + R"(
assert(f:stop() == f, 'stop raised')
assert(server.live_listeners() == 0, 'still listening')
)"),
            "");
  const auto reports = LogTextsWith("c++ exception: ");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("destroy refused"), std::string::npos) << reports[0];
  // Stopped: started again, it walks.
  EXPECT_EQ(Lua("f:start() assert(server.live_listeners() == 1)"), "");
}

class UnfilteredFollowPathLuaTest : public FollowPathLuaTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that the setting is there when the fixture is brought up.
    settings_ = {"lua.filter_exceptions=false"};
    FollowPathLuaTest::SetUp();
  }
};

// The same refusal with filtering off: the error is still logged once, but it then leaves stop and
// reaches the script's pcall. The listener is gone in either mode.
TEST_F(UnfilteredFollowPathLuaTest, AListenerThatRefusesToGoRaisesFromStopAfterItsReport) {
  ASSERT_EQ(Lua(std::string(kLine) + kRefusingListener + R"(
local ok, err = pcall(f.stop, f)
assert(not ok and tostring(err):find('destroy refused', 1, true), tostring(err))
assert(server.live_listeners() == 0, 'still listening')
)"),
            "");
  EXPECT_EQ(LogTextsWith("c++ exception: ").size(), 1u);
}

// Ground that speeds a walker up or slows it down by its factor.
class SpeedTracker : public BoxTracker, public phys::MovementModifierSource {
 public:
  using BoxTracker::BoxTracker;
  // Reported again, as a modifier shape reports a changed factor.
  void SetFactor(float factor) {
    // The new factor is stored before the change is marked, so whoever reacts to the mark reads
    // the new value.
    factor_ = factor;
    MarkChanged();
  }
  float GetModifier() const override { return factor_; }
  float GetNavPreferenceModifier() const override { return 0.0f; }

 private:
  // An offset from normal speed, not a multiplier: 0 leaves the speed as it is, 1 doubles it and
  // -0.5 halves it.
  float factor_ = 0.0f;
};

// Each step reads the speed under the walker afresh: a factor changed
// between two steps sets the length of the next one.
TEST_F(FollowPathLuaTest, EachStepWalksAtTheSpeedOfTheGroundItStartsOn) {
  // Covers the layer the walkers stand in, over the whole floor, so the walker stays on this
  // ground for the entire test.
  trackers_.push_back(std::make_unique<SpeedTracker>(
      *sim_->GetWorld().GetNavGrid(), phys::MOVEMENT_MODIFIER,
      sim_->GetStore()->AllocObject<om::Entity>(), Box(0, 1, 0, 32, 2, 32)));
  // The cast holds because the tracker just added is a SpeedTracker. Take the reference before
  // anything else is added; it stays good afterwards because the vector holds pointers, and
  // growing it does not move the tracker.
  auto& ground = static_cast<SpeedTracker&>(*trackers_.back());
  ground.MarkChanged();
  // A block well away from the walker's lane at z = 2. It does not obstruct the walk; it is there
  // to be marked as changed beside the ground in the loop below.
  BoxTracker& post = Fill(Box(14, 1, 14, 15, 2, 15), phys::COLLISION);
  ASSERT_EQ(Lua(std::string(kLine) + R"(
e = walker(2, 1, 2)
mob = e:get_component('mob')
f = sim.FollowPath(e, 1, line(e, Point3(30, 1, 2))):start()
steps = {}
)"),
            "");
  // One pass before measuring, so that the first recorded step is an ordinary one in the middle of
  // the walk.
  Passes(1);
  ASSERT_EQ(Lua("last = mob:get_location().x"), "");
  // At -1.25 the speed is below zero: the walker stands, as at zero.
  const float factors[] = {0.0f, 1.0f, 1.0f, -0.5f, -1.25f, 0.25f, 0.0f};
  // One pass per factor, so each entry in steps is the distance walked under exactly that factor.
  // The repeated 1.0 checks that a factor also holds when it is reported again unchanged.
  for (const float factor : factors) {
    // Another set of the tile turning dirty files it again with its speed
    // clean; the change of factor must still reach the next step.
    post.MarkChanged();
    ground.SetFactor(factor);
    Passes(1);
    ASSERT_EQ(Lua("local x = mob:get_location().x\n"
                  "steps[#steps + 1] = x - last\n"
                  "last = x"),
              "");
  }
  std::string expected = "expected = {";
  // Turns each offset into the expected share of normal speed, with nothing below zero: 1, 2, 2,
  // 0.5, 0, 1.25 and 1.
  for (const float factor : factors)
    expected += std::to_string(std::max(0.0, 1.0 + double(factor))) + ", ";
  // Lengths are compared as ratios to the first step, taken at factor 0, so the test does not
  // depend on the normal step length. The tolerance allows for rounding in the positions, and the
  // check against x = 30 makes sure that no step was cut short by arriving.
  EXPECT_EQ(Lua(expected + R"(}
assert(steps[1] > 0 and last < 30, 'walked ' .. steps[1])
for i, factor in ipairs(expected) do
  local ratio = steps[i] / steps[1]
  assert(math.abs(ratio - factor) < 1e-4, 'step ' .. i .. ': ' .. ratio .. ' for ' .. factor)
end
assert(#server.errors == 0, server.errors[1])
)"),
            "");
}

}  // namespace
}  // namespace veldrin::simulation::testing
