// `_physics` as server scripts see it: grid queries, lines of sight, rays,
// line walks and dirty-tile callbacks over the simulation's own tree.
// Before luabind itself: the smart-pointer converters.
#include "lib/lua/luabind.h"

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csg/cube.h"
#include "csg/region.h"
#include "dm/store.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/physics/lua_physics.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/tracker_type.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Scripts here act on a running simulation through the global _physics. Obstacles are trackers put
// straight into the navigation grid, entities are built in C++ and handed to Lua as weak
// references, and a chunk reports success by returning an empty text.
class SimulationPhysicsLuaTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    // The settings are read at this point, so a derived fixture has to fill them before it calls
    // this SetUp.
    StartSimulation(settings_);
  }
  void TearDown() override {
    // The trackers refer to the grid and mark its tiles dirty from their destructors, so they must
    // go while the simulation still exists.
    blocks_.clear();
    SimulationTest::TearDown();
  }
  lua_State* L() { return sim_->GetScriptHost()->GetInterpreter(); }
  // Empty when the chunk ran.
  std::string Lua(const std::string& chunk) {
    // Each chunk is compiled on its own and sees no locals of an earlier one, so the three
    // constructors are declared anew each time. Values meant for a later chunk must be globals.
    const std::string text =
        "local Point3, Cube3, Region3 = _veldrin.csg.Point3, _veldrin.csg.Cube3, "
        "_veldrin.csg.Region3\n" +
        chunk;
    if (luaL_dostring(L(), text.c_str()) == 0) return std::string();
    // The text is copied before the pop, since Lua may free the string once it has left the stack.
    std::string error = lua_tostring(L(), -1);
    lua_pop(L(), 1);
    return error;
  }
  // This makes a solid box without any shape component: the tracker is put into the grid by hand
  // for a fresh owner entity. It blocks until blocks_ is cleared. The owner is returned for tests
  // that look it up by id.
  std::shared_ptr<om::Entity> Block(const csg::Cube3i& box) {
    const auto owner = sim_->GetStore()->AllocObject<om::Entity>();
    blocks_.push_back(
        std::make_shared<BoxTracker>(*sim_->GetWorld().GetNavGrid(), phys::COLLISION, owner, box));
    blocks_.back()->MarkChanged();
    return owner;
  }
  // Boxes exclude their upper corner, so adding 1 on each axis gives exactly the one cell:
  // Block(3, 0, 0) covers x from 3 up to 4.
  void Block(int x, int y, int z) {
    Block(csg::Cube3i(csg::Point3i(x, y, z), csg::Point3i(x + 1, y + 1, z + 1)));
  }
  // Every entity made here has a Mob. With placed false it has a location but is not a child of
  // the root, which the sight queries treat as not being in the world. The root's container is
  // created the first time it is needed.
  std::shared_ptr<om::Entity> Entity(bool placed, const csg::Point3& at) {
    const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
    entity->AddComponent<om::Mob>()->MoveTo(at);
    if (placed) {
      const auto root = sim_->GetRootEntity();
      auto container = root->GetComponent<om::EntityContainer>();
      if (!container) container = root->AddComponent<om::EntityContainer>();
      container->AddChild(entity);
    }
    return entity;
  }
  // The component takes its region through a boxed object of the store, so the region is wrapped
  // first.
  void SetShape(const std::shared_ptr<om::Entity>& entity, const csg::Region3& region) {
    const auto boxed = sim_->GetStore()->AllocObject<dm::Region3Box>();
    boxed->Set(region);
    entity->AddComponent<om::RegionCollisionShape>()->SetRegion(boxed);
  }
  // The reference is weak, so a Lua global does not keep an entity alive. The tests of destroyed
  // entities depend on this.
  void Global(const char* name, const std::shared_ptr<om::Entity>& entity) {
    luabind::globals(L())[name] = std::weak_ptr<om::Entity>(entity);
  }

  std::vector<std::shared_ptr<BoxTracker>> blocks_;
  // Settings the game starts with; a test sets them before SetUp.
  std::vector<std::string> settings_;
};

// Two rules are at work. is_blocked takes the nearest cell, with halves going up: 2.5 becomes 3
// and -2.5 becomes -2, both blocked, while 2.4999 becomes 2, which is free. The lookups by tile
// take the cell that contains the point, so -0.5 belongs to cell -1.
TEST_F(SimulationPhysicsLuaTest, PointsRoundToTheirCellByTheMembersRule) {
  Block(3, 0, 0);
  Block(-2, 0, 0);
  Block(0, 0, 5);
  EXPECT_EQ(Lua("local P = _veldrin.physics.Physics\n"
                "assert(P.CLIP_SOLID == 0 and P.CLIP_TERRAIN == 1 and P.CLIP_STANDABLE == 2)\n"
                "assert(_physics:is_blocked(Point3(2.5, 0, 0)), 'nearest 2.5')\n"
                "assert(not _physics:is_blocked(Point3(2.4999, 0, 0)), 'nearest 2.4999')\n"
                "assert(_physics:is_blocked(Point3(-2.5, 0, 0)), 'nearest -2.5')\n"
                "assert(_physics:is_blocked(Point3(0, 0, 4.6)), 'nearest 4.6')\n"
                "assert(not _physics:is_blocked(Point3(0, 0, 0)), 'free cell')"),
            "");
  // Containing cells: the speed where no tile exists, and lookups that
  // build nothing.
  EXPECT_EQ(
      Lua("assert(_physics:get_movement_speed_modifier(Point3(-0.5, 9000, 0.9999)) == 1)\n"
          "assert(next(_physics:get_physics_entities_in_tile(Point3(99999, 0, 0))) == nil)\n"
          "assert(next(_physics:get_entities_in_tile(Point3(-0.5, 0, 40))) == nil)\n"
          "assert(next(_physics:get_entities_in_tile(Point3(-0.5, 0, 0))) ~= nil, 'tile -1')"),
      "");
}

// Converting a double that no int can hold is undefined in C++, so the queries must refuse it
// before they convert. 2^31 is the closest case, one more than the largest int, 2147483647. The
// region case shows that the corners of a box are held to the same range.
TEST_F(SimulationPhysicsLuaTest, PointsNoCellHoldsAreLuaErrors) {
  for (const char* call : {"_physics:is_blocked(Point3(0/0, 0, 0))",
                           "_physics:get_standable_point(Point3(0, 1e300, 0))",
                           "_physics:get_entities_in_tile(Point3(0, 0, -1/0))",
                           "_physics:get_movement_speed_modifier(Point3(2^31, 0, 0))",
                           "_physics:get_supported_region(Region3(Cube3(Point3(0, 0, 0), "
                           "Point3(1, 2^40, 1))))"}) {
    SCOPED_TRACE(call);
    EXPECT_NE(Lua(std::string("return ") + call)
                  .find("a physics query needs coordinates within "
                        "the integer range, not "),
              std::string::npos);
  }
}

// The two blocks support one cell each, (0, 1, 0) and (40, 4, 40), which gives the area of 2. A
// box from 1 upward misses the first and has area 1. A box that ends at 0 leaves out cell 0 and
// has area 0. A side of 2^31 cells can't be walked cell by cell, so the query has to narrow the
// box to the world before it works.
TEST_F(SimulationPhysicsLuaTest, SupportedRegionsOfHugeBoxesAreTheWorldsOwn) {
  Block(0, 0, 0);
  Block(40, 3, 40);
  EXPECT_EQ(Lua("local function supported(lo, hi)\n"
                "  return _physics:get_supported_region(Region3(Cube3(Point3(lo, lo, lo), "
                "Point3(hi, hi, hi))))\n"
                "end\n"
                "local near, huge = supported(-64, 64), supported(-2^30, 2^30)\n"
                "assert(near:get_area() == 2, 'near ' .. near:get_area())\n"
                "assert(huge:equals(near), 'huge ' .. huge:get_area())\n"
                "assert(huge:contains(Point3(0, 1, 0)) and huge:contains(Point3(40, 4, 40)))\n"
                "assert(supported(1, 2^30):get_area() == 1)\n"
                "assert(supported(-2^31, 0):get_area() == 0)"),
            "");
}

// The wide box runs from x -2 to 2 and so is filed in the tiles on both sides of 0. Keying the
// answer by object id folds the two finds into one entry, and the count of 1 checks that.
TEST_F(SimulationPhysicsLuaTest, EntityTablesAreKeyedByObjectIdWithEachEntityOnce) {
  // Across a tile border, and a second one far off.
  const auto wide = Block(csg::Cube3i(csg::Point3i(-2, 0, 0), csg::Point3i(2, 1, 1)));
  const auto far = Block(csg::Cube3i(csg::Point3i(40, 0, 40), csg::Point3i(41, 1, 41)));
  // Scripts get the ids as plain numbers, the same form in which the tables are keyed.
  luabind::globals(L())["wide_id"] = wide->GetObjectId();
  luabind::globals(L())["far_id"] = far->GetObjectId();
  EXPECT_EQ(
      Lua("local found = _physics:get_entities_in_cube(Cube3(Point3(-4, -4, -4), Point3(6, 6, "
          "6)))\n"
          "assert(found[wide_id] ~= nil, 'wide missing')\n"
          "assert(found[far_id] == nil, 'far listed')\n"
          "local n = 0\n"
          "for id, e in pairs(found) do n = n + 1; assert(type(id) == 'number') end\n"
          "assert(n == 1, 'entries ' .. n)\n"
          "local region = Region3(Cube3(Point3(-50, -4, -50), Point3(50, 8, 50)))\n"
          "local all = _physics:get_entities_in_region(region)\n"
          "assert(all[wide_id] ~= nil and all[far_id] ~= nil, 'region misses')"),
      "");
}

// Boxes far wider than the world answer as the world's own part of them.
TEST_F(SimulationPhysicsLuaTest, QueriesOfHugeBoxesAnswerAsTheWorldsPart) {
  const auto wide = Block(csg::Cube3i(csg::Point3i(-2, 0, 0), csg::Point3i(2, 1, 1)));
  const auto far = Block(csg::Cube3i(csg::Point3i(40, 0, 40), csg::Point3i(41, 1, 41)));
  luabind::globals(L())["wide_id"] = wide->GetObjectId();
  luabind::globals(L())["far_id"] = far->GetObjectId();
  // The blocks are collision trackers, so the physics entity query finds none even in the huge
  // box. For clipping, the huge box must give the same region as the world's bounds in all three
  // modes. Projecting keeps the full width on x and z and goes down to the world's lowest y. It
  // leaves out the solid cell (40, 0, 40) but keeps the free one above it.
  EXPECT_EQ(
      Lua("local P = _veldrin.physics.Physics\n"
          "local h = 2^30\n"
          "local huge = Cube3(Point3(-h, -h, -h), Point3(h, h, h))\n"
          "local b = _physics:get_world_bounds()\n"
          "local world = Cube3(Point3(b.min.x, b.min.y, b.min.z), Point3(b.max.x, b.max.y, "
          "b.max.z))\n"
          "local function both(t) return t[wide_id] ~= nil and t[far_id] ~= nil end\n"
          "assert(both(_physics:get_entities_in_cube(huge)), 'cube')\n"
          "assert(both(_physics:get_entities_in_region(Region3(huge))), 'region')\n"
          "assert(next(_physics:get_physics_entities_in_cube(huge)) == nil, 'physics')\n"
          "for _, mode in ipairs({P.CLIP_SOLID, P.CLIP_TERRAIN, P.CLIP_STANDABLE}) do\n"
          "  local clipped = _physics:clip_region(Region3(huge), mode)\n"
          "  assert(clipped:equals(_physics:clip_region(Region3(world), mode)), 'clip ' .. mode)\n"
          "end\n"
          "local above = Cube3(Point3(-h, 0, -h), Point3(h, h, h))\n"
          "local dropped = _physics:project_region(Region3(above), P.CLIP_SOLID)\n"
          "local lo, hi = dropped:get_bounds().min, dropped:get_bounds().max\n"
          "assert(lo.x == -h and lo.y == b.min.y and lo.z == -h, 'project low')\n"
          "assert(hi.x == h and hi.y == h and hi.z == h, 'project high')\n"
          "assert(not dropped:contains(Point3(40, 0, 40)) and dropped:contains(Point3(40, 1, "
          "40)))"),
      "");
}

// Cells strictly between the ends decide. From 1 to 5 both ends are solid but cells 2 to 4 are
// free, so the sight is clear. From 3 to 7 the line crosses the block at 5 and fails, and one cell
// higher it passes over it.
TEST_F(SimulationPhysicsLuaTest, EndCellsNeverObstructALineOfSight) {
  Block(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 1, 1)));
  Block(5, 0, 0);
  EXPECT_EQ(Lua("local function los(a, b) return _physics:has_line_of_sight(a, b) end\n"
                "assert(los(Point3(0, 0, 0), Point3(0, 0, 0)), 'itself')\n"
                "assert(los(Point3(0, 0, 0), Point3(1, 0, 0)), 'neighbours')\n"
                "assert(los(Point3(1, 0, 0), Point3(5, 0, 0)), 'blocked ends')\n"
                "assert(not los(Point3(3, 0, 0), Point3(7, 0, 0)), 'through the wall')\n"
                "assert(los(Point3(3, 1, 0), Point3(7, 1, 0)), 'above the wall')"),
            "");
}

// Random lines, ends off the cell centres and through blocks, answer as the
// grid's own walk does; so do points a line walk hands out, and the call
// made without the colon.
TEST_F(SimulationPhysicsLuaTest, LinesOfSightBetweenPointsAnswerAsTheGridsWalk) {
  // The fixed seed repeats the same sequence on each run. How a distribution maps it to numbers is
  // left to the standard library, which is why the counts at the end are wide bounds.
  std::mt19937 random(20261229);
  std::uniform_int_distribution<int> cell(-6, 17);
  // x and z range over -6 to 17. Dividing by 3 in integers squeezes y into -2 to 5, so the blocks
  // stand dense enough for the lines to hit them.
  for (int i = 0; i < 260; ++i) Block(cell(random), cell(random) / 3, cell(random));
  std::uniform_int_distribution<int> quarter(-28, 72);
  // Steps of a quarter from -7 to 18 bring in exact halves, where rounding matters most, and some
  // ends just outside the range of the blocks.
  const auto coordinate = [&] { return quarter(random) / 4.0; };
  phys::NavGrid& grid = *sim_->GetWorld().GetNavGrid();
  // This is the reference answer: round both ends to their nearest cells, walk the cells between
  // them on the grid, and skip the two ends. Returning true stops the walk at the first solid
  // cell. It has to stay independent of the Lua path it is compared with.
  const auto plainWalk = [&](const csg::Point3& from, const csg::Point3& to) {
    const csg::Point3i a = csg::ToClosestInt(from);
    const csg::Point3i b = csg::ToClosestInt(to);
    bool blocked = false;
    MovementHelper(0).ForEachPointOnLine(a, b, [&](const csg::Point3i& p) {
      blocked = p != a && p != b && grid.GetQueries().IsBlocked(p);
      return blocked;
    });
    return !blocked;
  };
  int clear = 0;
  for (int i = 0; i < 600; ++i) {
    const csg::Point3 from(coordinate(), coordinate() / 3, coordinate());
    const csg::Point3 to(coordinate(), coordinate() / 3, coordinate());
    luabind::globals(L())["from"] = from;
    luabind::globals(L())["to"] = to;
    // One line is asked three ways: with the colon, with _physics passed by hand, and between the
    // first and last points that walk_line handed out. Those are already whole cells, so the last
    // check also shows that rounding the ends beforehand does not change the answer.
    ASSERT_EQ(
        Lua("sight = _physics:has_line_of_sight(from, to)\n"
            "assert(_physics.has_line_of_sight(_physics, from, to) == sight, 'no colon')\n"
            "local walked = {}\n"
            "_physics:walk_line(from, to, function(p) walked[#walked + 1] = p end)\n"
            "assert(_physics:has_line_of_sight(walked[1], walked[#walked]) == sight, 'walked')"),
        "");
    const bool expected = plainWalk(from, to);
    // ASSERT stops at the first pair that differs and prints it, which is enough to replay the
    // case.
    ASSERT_EQ(luabind::object_cast<bool>(luabind::globals(L())["sight"]), expected)
        << from << " to " << to;
    clear += expected ? 1 : 0;
  }
  // Both answers are common enough to have been tried.
  EXPECT_GT(clear, 100);
  EXPECT_LT(clear, 500);
}

// Calls of other shapes are luabind's to judge: the same texts whichever
// way they fail.
TEST_F(SimulationPhysicsLuaTest, LinesOfSightWithBadArgumentsFailAsLuabindSays) {
  // The table separates two failures: a call whose arguments fit no overload, and one that fits
  // but carries a coordinate outside the int range. The second kind must arrive with the
  // exception's type and text in front.
  const struct {
    const char* call;
    const char* text;
  } kCases[] = {
      {"_physics:has_line_of_sight(Point3(0, 0, 0))", "No matching overload found"},
      {"_physics:has_line_of_sight(Point3(0, 0, 0), 5)", "No matching overload found"},
      {"_physics:has_line_of_sight('a', 'b')", "No matching overload found"},
      {"_physics:has_line_of_sight(Point3(0, 0, 0), Point3(1, 0, 0), 7)",
       "No matching overload found"},
      {"_physics.has_line_of_sight(Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0))",
       "No matching overload found"},
      {"_physics.has_line_of_sight(nil, Point3(0, 0, 0), Point3(1, 0, 0))",
       "No matching overload found"},
      // No entity form takes a point first.
      {"_physics:has_line_of_sight(Point3(0, 0, 0), nil)", "No matching overload found"},
      {"_physics:has_line_of_sight(Point3(0/0, 0, 0), Point3(1, 0, 0))",
       "std::logic_error: 'a physics query needs coordinates within the integer range, not nan'"},
      {"_physics:has_line_of_sight(Point3(0, 0, 0), Point3(0, 2^31, 0))",
       "std::logic_error: 'a physics query needs coordinates within the integer range, not "
       "2147483648'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.call);
    // The error is caught and raised again with level 0, which adds no source position. The text
    // then begins with the message itself and can be compared as a prefix.
    const std::string error = Lua(std::string("local ok, e = pcall(function() return ") + c.call +
                                  " end)\n"
                                  "assert(not ok)\n"
                                  "error(e, 0)");
    EXPECT_EQ(error.substr(0, std::string(c.text).size()), c.text);
  }
  // The candidates luabind lists are the four forms.
  const std::string listed = Lua("_physics:has_line_of_sight()");
  size_t forms = 0;
  // Calling without arguments makes luabind list its candidates, and each signature contains the
  // name followed by a bracket. The search moves on one character after a hit, so each is counted
  // once.
  for (size_t at = listed.find("has_line_of_sight("); at != std::string::npos;
       at = listed.find("has_line_of_sight(", at + 1))
    ++forms;
  EXPECT_EQ(forms, 4u) << listed;
}

// nil stands for an empty entity reference, which sees nothing.
TEST_F(SimulationPhysicsLuaTest, ANilEntityHasNoLineOfSight) {
  Global("seer", Entity(true, csg::Point3(0, 1, 0)));
  const char* const kCalls[] = {
      "_physics:has_line_of_sight(nil, Point3(0, 0, 0))",
      "_physics:has_line_of_sight(nil, seer)",
      "_physics:has_line_of_sight(seer, nil)",
      "_physics:has_line_of_sight(nil, nil)",
      "_physics:has_line_of_sight(nil, nil, Point3(0, 0, 0), Point3(1, 0, 0))",
      "_physics:has_line_of_sight(seer, nil, Point3(0, 0, 0), Point3(1, 0, 0))",
  };
  for (const char* call : kCalls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Lua(std::string("local seen = ") + call + "\nassert(seen == false, tostring(seen))"),
              "");
  }
}

// The last argument decides which cell is returned at an obstacle. With the block at 4, false
// gives 3, the last free cell, and true gives 4 itself. A ray that meets nothing returns its end.
// When the start is already solid, false has no free cell to give and answers nil.
TEST_F(SimulationPhysicsLuaTest, RaysStopAtTheFirstObstacle) {
  Block(4, 0, 0);
  struct Case {
    const char* from;
    const char* to;
    const char* include;
    const char* expected;
  };
  const Case cases[] = {
      {"0, 0, 0", "8, 0, 0", "false", "Point3(3, 0, 0)"},
      {"0, 0, 0", "8, 0, 0", "true", "Point3(4, 0, 0)"},
      {"0, 1, 0", "8, 1, 0", "false", "Point3(8, 1, 0)"},
      {"4, 0, 0", "8, 0, 0", "false", "nil"},
      {"4, 0, 0", "8, 0, 0", "true", "Point3(4, 0, 0)"},
      {"3.6, 0.2, 0", "0, 0, 0", "true", "Point3(4, 0, 0)"},
  };
  // The expected value is pasted in as Lua source, so nil and points go through the same
  // comparison. The start (3.6, 0.2, 0) rounds to (4, 0, 0), the solid cell.
  for (const Case& c : cases) {
    const std::string chunk = std::string("local hit = _physics:shoot_ray(Point3(") + c.from +
                              "), Point3(" + c.to + "), " + c.include + ")\n" +
                              "assert(hit == " + c.expected + ", tostring(hit))";
    EXPECT_EQ(Lua(chunk), "") << c.from << " -> " << c.to << " " << c.include;
  }
}

TEST_F(SimulationPhysicsLuaTest, WalkLineVisitsEveryCellUntilTheFunctionStops) {
  // The walk includes both ends: from (0, 0, 0) to (3, 1, 0) it makes four calls, with y stepping
  // up between x 1 and 2. When both ends are one cell, that cell is visited once and not twice.
  EXPECT_EQ(
      Lua("local seen = {}\n"
          "_physics:walk_line(Point3(0, 0, 0), Point3(3, 1, 0), function(p)\n"
          "  seen[#seen + 1] = string.format('%d,%d,%d', p.x, p.y, p.z)\n"
          "end)\n"
          "assert(table.concat(seen, ' ') == '0,0,0 1,0,0 2,1,0 3,1,0', table.concat(seen, ' '))\n"
          "local once = {}\n"
          "_physics:walk_line(Point3(0, 0, 0), Point3(0, 0, 0), function(p) once[#once + 1] = p "
          "end)\n"
          "assert(#once == 1, 'one cell ' .. #once)"),
      "");
  // Any answer but nil and false stops the walk at once.
  for (const char* answer : {"true", "{}", "0", "'stop'"}) {
    EXPECT_EQ(Lua(std::string("local calls = 0\n"
                              "_physics:walk_line(Point3(0, 0, 0), Point3(9, 0, 0), function()\n"
                              "  calls = calls + 1; return ") +
                  answer +
                  "\nend)\n"
                  "assert(calls == 1, 'calls ' .. calls)"),
              "")
        << answer;
  }
  // An error in the function is not swallowed: it ends the walk and reaches the script that called
  // walk_line.
  EXPECT_NE(Lua("_physics:walk_line(Point3(0, 0, 0), Point3(9, 0, 0), function() "
                "error('walker fell') end)")
                .find("walker fell"),
            std::string::npos);
  // The callbacks have finished, one of them by raising, and the thread they ran on must be empty
  // again.
  EXPECT_EQ(lua_gettop(sim_->GetScriptHost()->GetCallbackThread()), 0);
}

// Each cell gets a Point3 of its own, which the script may keep, change and
// hand back to the engine like any point it made.
TEST_F(SimulationPhysicsLuaTest, WalkLineHandsEachCellAPointOfItsOwn) {
  Block(2, 0, 0);
  // The points are kept in a global so that they outlast the chunk. Changing one of them would
  // show in the others if the walk handed out a single reused point.
  EXPECT_EQ(Lua("kept = {}\n"
                "_physics:walk_line(Point3(0, 0, 0), Point3(4, 0, 0), function(p)\n"
                "  kept[#kept + 1] = p\n"
                "end)\n"
                "assert(#kept == 5, 'cells ' .. #kept)\n"
                "kept[1].y = 9"),
            "");
  // A collection between the two chunks would bring out points whose memory belonged to the walk
  // and not to Lua.
  sim_->GetScriptHost()->FullGC();
  // kept[i] lies at x = i - 1, and the first one carries the y of 9 set earlier. A point from the
  // walk must match a constructed one in class, metatable and environment, and work with
  // operators, members and engine calls. kept[3] is (2, 0, 0), the solid cell, and lies 2 away
  // from kept[5].
  EXPECT_EQ(
      Lua("local made = Point3(0, 0, 0)\n"
          "for i, p in ipairs(kept) do\n"
          "  assert(p == Point3(i - 1, i == 1 and 9 or 0, 0), tostring(p))\n"
          "  assert(class_info(p).name == class_info(made).name, class_info(p).name)\n"
          "  assert(getmetatable(p) == getmetatable(made) and "
          "debug.getfenv(p) == debug.getfenv(made))\n"
          "  assert(tostring(p) == tostring(Point3(p.x, p.y, p.z)), tostring(p))\n"
          "end\n"
          "assert(kept[2] + Point3(1, 0, 0) == kept[3], 'operator')\n"
          "assert(kept[3]:distance_to(kept[5]) == 2, 'member')\n"
          "assert(_physics:is_blocked(kept[3]) and not _physics:is_blocked(kept[2]), 'engine')\n"
          "kept = nil"),
      "");
}

// A callback may walk a line of its own; an error however deep reaches the
// outermost caller with its text, and leaves nothing on the callback thread.
TEST_F(SimulationPhysicsLuaTest, WalkLineCallbacksMayWalkLinesThemselves) {
  // The outer walk visits x 0 and 1, and for each the inner one visits y 0 to 2, which gives six
  // entries in order. An inner walk must therefore leave the outer one's place on the line
  // untouched.
  EXPECT_EQ(Lua("local seen = {}\n"
                "_physics:walk_line(Point3(0, 0, 0), Point3(1, 0, 0), function(p)\n"
                "  _physics:walk_line(p, p + Point3(0, 2, 0), function(q)\n"
                "    seen[#seen + 1] = string.format('%d,%d', q.x, q.y)\n"
                "  end)\n"
                "end)\n"
                "assert(table.concat(seen, ' ') == '0,0 0,1 0,2 1,0 1,1 1,2', "
                "table.concat(seen, ' '))"),
            "");
  // The second case raises a table, which has no text of its own, so a fixed message takes its
  // place.
  const struct {
    const char* raise;
    const char* text;
  } kCases[] = {{"error('deep fall')", "deep fall"},
                {"error({})", "error in walk_line callback"},
                {"local none = nil; none.x = 1", "attempt to index"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raise);
    // The error is raised at the third cell of the inner walk, while both walks are still under
    // way, and has to unwind through the two of them.
    const std::string error =
        Lua(std::string("_physics:walk_line(Point3(0, 0, 0), Point3(3, 0, 0), function(p)\n"
                        "  _physics:walk_line(p, p + Point3(0, 3, 0), function(q)\n"
                        "    if q.y == 2 then ") +
            c.raise +
            " end\n"
            "  end)\n"
            "end)");
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    EXPECT_EQ(lua_gettop(sim_->GetScriptHost()->GetCallbackThread()), 0);
  }
}

// A's body covers x 0 to 3 and the block covers 1 to 3, so the wall lies wholly inside the body.
// Between bare points it stops the line, but between entities the cells of their own bodies do not
// count.
TEST_F(SimulationPhysicsLuaTest, EntitiesSeePastTheirOwnBodies) {
  const auto a = Entity(true, csg::Point3(0, 0, 0));
  const auto b = Entity(true, csg::Point3(8, 0, 0));
  SetShape(a, csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(4, 1, 1))));
  SetShape(b, csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(1, 1, 1))));
  // A's own body spans the cells the line leaves through.
  Block(csg::Cube3i(csg::Point3i(1, 0, 0), csg::Point3i(4, 1, 1)));
  Global("a", a);
  Global("b", b);
  Pass();
  EXPECT_EQ(Lua("assert(_physics:get_vision_offset(a) == Point3(0, 0, 0))\n"
                "assert(not _physics:has_line_of_sight(Point3(0, 0, 0), Point3(8, 0, 0)), 'bare')\n"
                "assert(_physics:has_line_of_sight(a, b), 'a to b')\n"
                "assert(_physics:has_line_of_sight(b, a), 'b to a')\n"
                "assert(_physics:has_line_of_sight(a, Point3(8, 0, 0)), 'a to point')\n"
                "assert(_physics:has_line_of_sight(a, b, Point3(0, 0, 0), Point3(8, 0, 0)))"),
            "");
  // Standing A elsewhere moves its body with it, so the wall is no longer
  // its own.
  Block(csg::Cube3i(csg::Point3i(20, 0, 0), csg::Point3i(23, 1, 1)));
  // The two points say where A and B are taken to stand. With A at 16 its body covers 16 to 19 and
  // the new wall at 20 to 22 blocks the line. With A at 20 the body covers 20 to 23, which takes
  // in the wall, and the line is clear.
  EXPECT_EQ(Lua("assert(not _physics:has_line_of_sight(a, b, Point3(16, 0, 0), Point3(26, 0, 0)))\n"
                "assert(_physics:has_line_of_sight(a, b, Point3(20, 0, 0), Point3(26, 0, 0)))"),
            "");
  // Not in the world: no sight at all.
  Global("loose", Entity(false, csg::Point3(2, 0, 2)));
  EXPECT_EQ(Lua("assert(not _physics:has_line_of_sight(loose, Point3(2, 0, 3)))\n"
                "assert(not _physics:has_line_of_sight(a, loose))"),
            "");
}

// The query is not a pure read: asked about an entity without a Mob, it leaves one behind, which
// the two checks around the call pin down. Code that inspects components after a vision query has
// to expect this.
TEST_F(SimulationPhysicsLuaTest, VisionOffsetsComeFromTheCollisionRegion) {
  const auto bare = sim_->GetStore()->AllocObject<om::Entity>();
  Global("bare", bare);
  ASSERT_EQ(bare->GetComponent<om::Mob>(), nullptr);
  EXPECT_EQ(Lua("_vision = _physics:get_vision_offset(bare)"), "");
  EXPECT_NE(bare->GetComponent<om::Mob>(), nullptr);
  // The expected offset is computed in C++ from the region of the Mob that the query just added,
  // so the Lua answer is compared with the same function the engine uses.
  const csg::Point3 expected =
      lua::physics::GetVisionOffset(bare->GetComponent<om::Mob>()->GetMobCollisionRegion());
  EXPECT_EQ(luabind::object_cast<csg::Point3>(luabind::globals(L())["_vision"]), expected);

  const auto tall = Entity(true, csg::Point3(0, 0, 0));
  // The body fills y 0 to 4, and the offset of 2 is its middle cell.
  SetShape(tall, csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(1, 5, 1))));
  Global("tall", tall);
  EXPECT_EQ(Lua("assert(_physics:get_vision_offset(tall) == Point3(0, 2, 0))"), "");
  // An empty shape falls back to the Mob's region.
  SetShape(tall, csg::Region3());
  EXPECT_EQ(lua::physics::GetCollisionRegion(tall),
            tall->GetComponent<om::Mob>()->GetMobCollisionRegion());
  // An empty region has no extent to measure, and the answer is a zero offset instead of an error.
  EXPECT_EQ(lua::physics::GetVisionOffset(csg::Region3()), csg::Point3(0, 0, 0));
}

// A reference to a destroyed entity gets the answer for no entity: no
// cell is standable, blocked, supported or occupied by it, it blocks and
// sees nothing, local and world places are the same, and what needs its
// body is an error.
TEST_F(SimulationPhysicsLuaTest, ADestroyedEntityGetsTheAnswersForNoEntity) {
  Block(0, 0, 0);
  std::weak_ptr<om::Entity> weak;
  dm::ObjectId id = 0;
  {
    // The strong pointer ends with this block. Kept any longer, it would hold the entity alive
    // past the destroy call, and the expiry check below would fail.
    const auto entity = Entity(true, csg::Point3(4, 1, 4));
    Global("gone", entity);
    weak = entity;
    id = entity->GetObjectId();
  }
  sim_->DestroyEntity(sim_->GetScriptHost()->GetCallbackThread(), id);
  // Everything after this line rests on the entity being really gone, so the test stops here if
  // something still holds it.
  ASSERT_TRUE(weak.expired());
  Global("seer", Entity(true, csg::Point3(0, 1, 0)));
  // Yes or no questions answer false, the list of blockers is empty, and the conversions give back
  // what they were given. get_standable_point and get_vision_offset can't invent an answer and
  // raise an error with their own name in it. The converted cube and region go out as globals for
  // the comparison in C++ below.
  EXPECT_EQ(Lua(R"(
    local p = Point3(0, 1, 0)
    for _, name in ipairs({'is_standable', 'is_blocked', 'is_supported', 'is_occupied'}) do
      assert(_physics[name](_physics, gone, p) == false, name)
      assert(_physics[name](_physics, gone, Point3(0, 0, 0)) == false, name)
    end
    assert(next(_physics:get_blocking_entities(gone, Point3(0, 0, 0))) == nil)
    assert(_physics:has_line_of_sight(gone, p) == false)
    assert(_physics:has_line_of_sight(gone, seer) == false)
    assert(_physics:has_line_of_sight(seer, gone) == false)
    assert(_physics:has_line_of_sight(seer, gone, p, p) == false)
    assert(_veldrin.physics.local_to_world(Point3(1, 2, 3), gone) == Point3(1, 2, 3))
    assert(_veldrin.physics.world_to_local(Point3(1, 2, 3), gone) == Point3(1, 2, 3))
    cube = _veldrin.physics.local_to_world(Cube3(Point3(0, 0, 0), Point3(1, 2, 3)), gone)
    region = _veldrin.physics.local_to_world(Region3(Cube3(Point3(0, 0, 0), Point3(2, 2, 2))), gone)
    for name, call in pairs({get_standable_point = function() _physics:get_standable_point(gone, p) end,
                             get_vision_offset = function() _physics:get_vision_offset(gone) end}) do
      local ok, message = pcall(call)
      assert(not ok and tostring(message):find('invalid entity reference in ' .. name, 1, true),
             tostring(message))
    end
  )"),
            "");
  EXPECT_EQ(luabind::object_cast<csg::Cube3>(luabind::globals(L())["cube"]),
            csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(1, 2, 3)));
  EXPECT_EQ(luabind::object_cast<csg::Region3>(luabind::globals(L())["region"]),
            csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(2, 2, 2))));
}

// Local geometry moves by the entity's placement in whole cells; a
// placement no int holds is refused instead of saturated (or wrapped, where
// a region origin or a parent takes it past the range).
TEST_F(SimulationPhysicsLuaTest, PlacementsNoIntHoldsAreLuaErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const csg::Point3 zero(0, 0, 0);
  // An entity's place is its location minus its region origin, plus the place of its parent. A
  // location of 2e9 with an origin of -2e9 therefore gives 4000000000, and a child and a parent at
  // -2e9 each give -4000000000. Each part fits an int and the result does not, so the check has to
  // be made on the result, before anything is converted.
  const struct {
    const char* name;
    csg::Point3 at;
    csg::Point3 origin;
    csg::Point3 parentAt;  // no parent when zero
    const char* value;
  } kCases[] = {
      {"a location past the range", csg::Point3(3e9, 0, 0), zero, zero, "3000000000"},
      {"a nan location", csg::Point3(0, nan, 0), zero, zero, "nan"},
      {"an origin past the range", zero, csg::Point3(0, 0, -3e9), zero, "3000000000"},
      {"a location and an origin each in it", csg::Point3(2e9, 0, 0), csg::Point3(-2e9, 0, 0), zero,
       "4000000000"},
      {"a parent and a child each in it", csg::Point3(0, 0, -2e9), zero, csg::Point3(0, 0, -2e9),
       "-4000000000"},
  };
  // Point, cube and region are separate overloads, and all three have to refuse the same
  // placements.
  const char* const kCalls[] = {
      "_veldrin.physics.local_to_world(Point3(0, 0, 0), placed)",
      "_veldrin.physics.local_to_world(Cube3(Point3(0, 0, 0), Point3(1, 1, 1)), placed)",
      "_veldrin.physics.local_to_world(Region3(Cube3(Point3(0, 0, 0), Point3(1, 1, 1))), placed)",
  };
  // Out of the world: such entities are never filed in the grid.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto entity = Entity(false, c.at);
    const auto parent = Entity(false, c.parentAt);
    const auto mob = entity->GetComponent<om::Mob>();
    mob->SetRegionOrigin(c.origin);
    // A zero parentAt means the case has no parent. The entity made for it is then left
    // unattached.
    if (c.parentAt != zero) mob->SetParent(parent);
    Global("placed", entity);
    for (const char* call : kCalls) {
      EXPECT_NE(Lua(call).find(std::string("local_to_world needs coordinates within the integer "
                                           "range, not ") +
                               c.value),
                std::string::npos)
          << call;
    }
  }
  // The edge of the range still places.
  const auto edge = Entity(false, csg::Point3(2147483647, -2147483648.0, 0));
  Global("placed", edge);
  EXPECT_EQ(Lua("local p = _veldrin.physics.local_to_world(Point3(0, 0, 0), placed)\n"
                "assert(p == Point3(2^31 - 1, -2^31, 0), tostring(p))"),
            "");
}

// The two guards are ended in different ways: one by destroy, the other by dropping the last
// reference and collecting. After either, a signal must no longer reach the function.
TEST_F(SimulationPhysicsLuaTest, DirtyTileCallbacksGetPointsUntilTheirGuardGoes) {
  lua_State* thread = sim_->GetScriptHost()->GetCallbackThread();
  // The coroutine check shows that the function runs on the callback thread and not on the main
  // one. The second callback raises on each signal, and the first must be called all the same.
  EXPECT_EQ(Lua("dirty = {}\n"
                "dirty_guard = _physics:add_notify_dirty_tile_fn(function(p)\n"
                "  assert(coroutine.running() ~= nil)\n"
                "  dirty[#dirty + 1] = p\n"
                "end)\n"
                "failing_guard = _physics:add_notify_dirty_tile_fn(function() error('tile script "
                "broke') end)"),
            "");
  // Two callbacks run per signal, one of them failing, so a value left behind by either kind would
  // have piled up a thousand times before the stack is checked.
  for (int i = 0; i < 1000; ++i)
    sim_->GetWorld().GetNavGrid()->GetTiles().SignalTileDirty(csg::Point3i(16, -32, 48));
  EXPECT_EQ(lua_gettop(thread), 0);
  // The point arrives in Lua with the coordinates that were signalled, the negative one included.
  // The count of 1000 also shows that repeated signals for one tile are not merged.
  EXPECT_EQ(Lua("assert(#dirty == 1000, 'calls ' .. #dirty)\n"
                "assert(dirty[1] == Point3(16, -32, 48), tostring(dirty[1]))\n"
                "dirty_guard:destroy()\n"
                "failing_guard = nil\n"
                "collectgarbage()"),
            "");
  sim_->GetWorld().GetNavGrid()->GetTiles().SignalTileDirty(csg::Point3i(0, 0, 0));
  EXPECT_EQ(Lua("assert(#dirty == 1000, 'called after destroy')"), "");
  EXPECT_FALSE(LogTextsWith("tile script broke").empty());
}

// Each raise is reported with its traceback, then as the native failure
// of the call (a repeated text once); the callbacks beside it run. Nothing
// leaves the callback, also when the host does not filter exceptions: the
// grid calls it from trackers' destructors too.
class DirtyTileErrorsLuaTest : public SimulationPhysicsLuaTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The parameter becomes the setting, and it is stored before the base SetUp starts the
    // simulation with it.
    settings_ = {std::string("lua.filter_exceptions=") + (GetParam() ? "true" : "false")};
    SimulationPhysicsLuaTest::SetUp();
  }
};

TEST_P(DirtyTileErrorsLuaTest, ARaisingCallbackIsReportedAndTheOthersRun) {
  const int errorsBefore = sim_->GetScriptHost()->GetErrorCount();
  // The counting function stands between two that raise, so it is reached with a failure before it
  // and another after it. raise returns a function, which puts the error into the signal and not
  // into the registration.
  EXPECT_EQ(Lua("dirty = 0\n"
                "local function raise(text) return function() error(text) end end\n"
                "guards = {\n"
                "  _physics:add_notify_dirty_tile_fn(raise('first tile script broke')),\n"
                "  _physics:add_notify_dirty_tile_fn(function() dirty = dirty + 1 end),\n"
                "  _physics:add_notify_dirty_tile_fn(raise('last tile script broke')),\n"
                "}"),
            "");
  sim_->GetWorld().GetNavGrid()->GetTiles().SignalTileDirty(csg::Point3i(0, 0, 0));
  EXPECT_EQ(Lua("assert(dirty == 1, 'calls ' .. dirty)"), "");
  // Both errors count, although the native line that they share is logged just once below.
  EXPECT_EQ(sim_->GetScriptHost()->GetErrorCount(), errorsBefore + 2);
  EXPECT_EQ(LogTextsWith("-- Script Error (lua)").size(), 2u);
  EXPECT_EQ(LogTextsWith("first tile script broke").size(), 1u);
  EXPECT_EQ(LogTextsWith("last tile script broke").size(), 1u);
  EXPECT_EQ(LogTextsWith("c++ exception: lua runtime error").size(), 1u);
  // A tracker's end marks its tiles dirty from its destructor.
  Block(csg::Cube3i(csg::Point3i(2, 0, 2), csg::Point3i(3, 1, 3)));
  // Placing the block may already have signalled its tiles, so the count is taken again before the
  // tracker is removed.
  const int before = luabind::object_cast<int>(luabind::globals(L())["dirty"]);
  // The raising callbacks now run underneath a destructor. An exception that left one there would
  // end the program, since destructors are noexcept by default.
  blocks_.clear();
  // The number of tiles signalled is left open. It is enough that the middle callback ran again.
  EXPECT_GT(luabind::object_cast<int>(luabind::globals(L())["dirty"]), before);
  // The guards are released while the simulation is alive, so no callback is left for the trackers
  // and the teardown to call.
  EXPECT_EQ(Lua("guards = nil collectgarbage()"), "");
}

// The whole test runs once with filtering and once without, and has to give the same results in
// both. The lambda gives the two runs readable names.
INSTANTIATE_TEST_SUITE_P(Filtering, DirtyTileErrorsLuaTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Filtered" : "Unfiltered"; });

}  // namespace
}  // namespace veldrin::simulation::testing
