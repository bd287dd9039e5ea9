// The shape components and destinations from Lua: their region pointers,
// the deep traces that follow them, their own fields, and the navigation
// grid that hears what a script changed.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/region_boxes.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/tests/side_fixture.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity_filter.h"
#include "physics/nav_grid.h"

namespace veldrin::lua::om::testing {
namespace {

using csg::Point3i;

// Upper corners are exclusive, so box(0, 0, 0, 2, 1, 2) covers four cells and has area 4. grow
// edits the region inside its box through modify, so the pointer to the box stays the same while
// its content changes. The tests rely on that to tell a moved pointer from an edited region.
const char* const kGeometry = R"(
P3 = _veldrin.csg.Point3
SYNC = _veldrin.dm.TraceCategories.SYNC_TRACE
function box(x0, y0, z0, x1, y1, z1, tag)
  return _veldrin.csg.Cube3(P3(x0, y0, z0), P3(x1, y1, z1), tag or 0)
end
function region(...)
  local r = _veldrin.csg.Region3()
  r:add_cube(box(...))
  return r
end
function grow(boxed, ...)
  local cube = box(...)
  boxed:modify(function(r) r:add_cube(cube) end)
end
)";

// Gives each test two entities, `e` and `f`, and two boxed regions, `b1` of area 4 and `b2` of
// area 1. The different areas let a script tell from a single number which region a trace
// delivered.
class ShapeBindingsTest : public SideTest {
 protected:
  // The helpers in kGeometry are only defined here; the scripts that call them run later. The
  // boxes get no member of their own, while the entities do, so that a test can drop an entity
  // from C++.
  void SetUp() override {
    SideTest::SetUp();
    ASSERT_EQ(Run(kGeometry), "");
    entity_ = Game().AllocObject<::veldrin::om::Entity>();
    Push("e", entity_);
    other_ = Game().AllocObject<::veldrin::om::Entity>();
    Push("f", other_);
    Push("b1", NewBox(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(2, 1, 2))));
    Push("b2", NewBox(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(1, 1, 1))));
  }
  // The entities were allocated from a store that the base teardown destroys, so they are let go
  // first. A test may have reset entity_ already, and a second reset does nothing.
  void TearDown() override {
    entity_.reset();
    other_.reset();
    SideTest::TearDown();
  }

  std::shared_ptr<::veldrin::dm::Region3Box> NewBox(const csg::Cube3& cube) {
    auto box = Game().AllocObject<::veldrin::dm::Region3Box>();
    box->Set(csg::Region3(cube));
    return box;
  }

  std::shared_ptr<::veldrin::om::Entity> entity_;
  std::shared_ptr<::veldrin::om::Entity> other_;
};

// The same members on all four shapes and on the destination's three
// pointers. A deep trace hears the pointer move and the region it names
// change, never the region it left.
TEST_P(ShapeBindingsTest, RegionPointersAreReadSetAndTracedDeeply) {
  // The expected '0 4 5 1 2 0' follows the script. The first push has no region and gives 0, b1
  // gives 4 and its growth 5, b2 gives 1 and its growth 2, and nil gives 0. The growth of b1 after
  // the pointer moved to b2, and of b2 after nil, leave no entry. b1 still ends at 6, which shows
  // the unheard edit did happen. The boxes are refilled rather than replaced, so the globals stay
  // valid for the next row.
  EXPECT_EQ(Run(R"(
    local rows = {
      {'region_collision_shape', 'region'}, {'movement_guard_shape', 'region'},
      {'movement_modifier_shape', 'region'}, {'vertical_pathing_region', 'region'},
      {'destination', 'region'}, {'destination', 'reserved'}, {'destination', 'adjacent'},
    }
    for _, row in ipairs(rows) do
      local c = e:add_component(row[1])
      local get, set = c['get_' .. row[2]], c['set_' .. row[2]]
      local trace = c['trace_' .. row[2]]
      assert(get(c) == nil, row[1])
      local seen = {}
      local guard = trace(c, 'test', SYNC)
      assert(tostring(guard):find('LuaDeepRegion3fGuard'), tostring(guard))
      guard:on_changed(function(r) seen[#seen + 1] = r:get_area() end):push_object_state()
      assert(set(c, b1) == c)
      assert(get(c) == b1 and get(c):get_id() == b1:get_id())
      grow(get(c), 5, 0, 0, 6, 1, 1)
      set(c, b2)
      grow(b1, 8, 0, 0, 9, 1, 1)
      grow(b2, 3, 0, 0, 4, 1, 1)
      set(c, nil)
      grow(b2, 4, 0, 0, 5, 1, 1)
      local got = table.concat(seen, ' ')
      assert(got == '0 4 5 1 2 0', row[1] .. ' ' .. row[2] .. ': ' .. got)
      assert(get(c) == nil and b1:get():get_area() == 6)
      guard:destroy()
      c:set_region(nil)
      -- Start over with fresh boxes for the next row.
      b1:modify(function(r) r:clear() r:add_cube(box(0, 0, 0, 2, 1, 2)) end)
      b2:modify(function(r) r:clear() r:add_cube(box(0, 0, 0, 1, 1, 1)) end)
      e:remove_component(row[1])
    end
  )"),
            "");
}

// One trace names no category and the other asks for 5, the number under which the fixture adds
// its buffered tracers. Both have to stay silent until the flush, so the two forms are shown to
// end up in the same place.
TEST_P(ShapeBindingsTest, BufferedTracesDeliverTheRegionAtTheFlush) {
  ASSERT_EQ(Run(R"(
    shape = e:add_component('region_collision_shape')
    other = e:add_component('movement_modifier_shape')
    seen = {}
    guards = {
      shape:trace_region('late'):on_changed(function(r) seen[#seen + 1] = 's' .. r:get_area() end),
      other:trace_region('late', 5):on_changed(function(r) seen[#seen + 1] = 'o' .. r:get_area() end),
    }
    shape:set_region(b1)
    other:set_region(b1)
    assert(#seen == 0)
  )"),
            "");
  // The assignments above are delivered here, one call for each trace. The script sorts what it
  // saw, so the test doesn't depend on which of the two traces is served first.
  Flush();
  // One box behind two components: one edit reaches both traces.
  EXPECT_EQ(Run(R"(
    table.sort(seen)
    assert(table.concat(seen, ' ') == 'o4 s4', table.concat(seen, ' '))
    seen = {}
    grow(b1, 7, 0, 0, 8, 1, 1)
    assert(#seen == 0)
  )"),
            "");
  // b1 went from area 4 to 5 by an edit alone, with neither pointer touched, so this flush shows
  // that buffered traces follow the content too.
  Flush();
  EXPECT_EQ(Run(R"(
    table.sort(seen)
    assert(table.concat(seen, ' ') == 'o5 s5', table.concat(seen, ' '))
  )"),
            "");
}

TEST_P(ShapeBindingsTest, RegionTraceLogsInItsCategory) {
  // The level has to be in place before the script runs, because the messages counted below are
  // logged while the trace is created and while the pointer is assigned.
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.region, 7);
  ASSERT_EQ(Run(R"(
    shape = e:add_component('vertical_pathing_region')
    guard = shape:trace_region('ladder check', SYNC)
    shape:set_region(b1)
    shape:set_region(nil)
  )"),
            "");
  EXPECT_EQ(MessagesWith("tracing boxed region ").size(), 1u);
  EXPECT_EQ(MessagesWith(" (ladder check)").size(), 1u);
  // The push at creation, then the two assignments.
  EXPECT_EQ(MessagesWith("region pointer in box is now ").size(), 3u);
  // Only the assignment of b1 names a box that can be traced. The push at creation and the nil
  // have none, so they install nothing.
  EXPECT_EQ(MessagesWith("installing new trace on ").size(), 1u);
  // Null at creation and null after the nil both reach the callback as an empty region, not as a
  // missing value.
  EXPECT_EQ(MessagesWith("signalling change cb with empty region ").size(), 2u);
  EXPECT_EQ(
      MessagesWith("value of region pointer in box changed.  signaling change cb with (1 cubes "
                   "of area 4)")
          .size(),
      1u);
}

TEST_P(ShapeBindingsTest, CollisionTypeIsRangeCheckedAndTraced) {
  // The type starts as SOLID, which is 1. Setting 2 is heard once; 3, -1 and 1000 raise an error
  // before anything is stored, so the value stays 2 and `heard` keeps its single entry. No state
  // is pushed at creation, or the first entry would be the starting value. In JSON the type is
  // saved by name, so 2 comes out as 'platform'.
  EXPECT_EQ(Run(R"(
    local class = _veldrin.om.RegionCollisionShape
    assert(class.NONE == 0 and class.SOLID == 1 and class.PLATFORM == 2)
    local shape = e:add_component('region_collision_shape')
    assert(tostring(shape) == '[RegionCollisionShape]')
    assert(shape.__get_userdata_type_id() == 1011)
    assert(shape:get_region_collision_type() == class.SOLID)
    local heard = {}
    local trace = shape:trace_region_collision_type('t', SYNC)
    trace:on_changed(function(v) heard[#heard + 1] = v end)
    assert(shape:set_region_collision_type(2):set_region(b1) == shape)
    assert(shape:get_region_collision_type() == 2 and heard[1] == 2)
    for _, bad in ipairs({3, -1, 1000}) do
      fails("std::logic_error: 'region collision type " .. bad .. " is not between 0 and 2'",
            shape.set_region_collision_type, shape, bad)
    end
    assert(shape:get_region_collision_type() == 2 and #heard == 1)
    local json = shape:save_to_json()
    assert(json.region_collision_type == 'platform' and json.region ~= nil, keys(json))
  )"),
            "");
}

TEST_P(ShapeBindingsTest, ModifierAndNormalKeepTheirOwnFields) {
  // The modifier is held as a float while Lua numbers are doubles, so 0.1 reads back as
  // 0.10000000149011612. The values -0.25 and 0.125 have exact binary forms and compare equal
  // directly. get_normal hands out a copy: writing x = 5 into it leaves the component's normal at
  // (1, 0, 0).
  EXPECT_EQ(Run(R"(
    local modifier = e:add_component('movement_modifier_shape')
    assert(modifier:set_modifier(0.1):set_nav_preference_modifier(-0.25) == modifier)
    assert(modifier:get_modifier() == 0.10000000149011612, modifier:get_modifier())
    assert(modifier:get_nav_preference_modifier() == -0.25)
    local heard
    modifier:trace_nav_preference_modifier('t', SYNC):on_changed(function(v) heard = v end)
    modifier:set_nav_preference_modifier(0.125)
    assert(heard == 0.125)
    local json = modifier:save_to_json()
    assert(json.modifier ~= nil and json.nav_preference_modifier ~= nil, keys(json))

    local ladder = e:add_component('vertical_pathing_region')
    assert(ladder:set_normal(P3(1, 0, 0)) == ladder)
    local normal = ladder:get_normal()
    normal.x = 5
    assert(ladder:get_normal() == P3(1, 0, 0))
    local guard = e:add_component('movement_guard_shape')
    assert(guard:set_region(b2):get_region() == b2)
    assert(tostring(guard) == '[MovementGuardShape]' and tostring(ladder) == '[VerticalPathingRegion]')
  )"),
            "");
}

TEST_P(ShapeBindingsTest, MembersOfAGoneComponentRaiseTheirTexts) {
  ASSERT_EQ(Run(R"(
    shape = e:add_component('region_collision_shape')
    guard = e:add_component('movement_guard_shape')
    modifier = e:add_component('movement_modifier_shape')
    ladder = e:add_component('vertical_pathing_region')
    dest = e:add_component('destination')
  )"),
            "");
  // Dropping this handle ends the entity and its components, although the script still holds `e`
  // and the five component globals. Lua's references do not keep them alive, which is what the
  // calls below depend on.
  entity_.reset();
  // Each text names the member as the error reports it, which isn't always the name called:
  // save_to_json and load_from_json both report 'extend', and get_point_of_interest comes without
  // the leading 'native'. Where a call takes arguments they are well formed, so that the dead
  // reference is what fails.
  const struct {
    const char* call;
    const char* text;
  } cases[] = {
      {"shape:get_region()", "native region_collision_shape::get_region"},
      {"shape:set_region(b1)", "native region_collision_shape::set_region"},
      {"shape:trace_region('x')", "native region_collision_shape::trace_region"},
      {"shape:trace_region('x', 4)", "native region_collision_shape::trace_region"},
      {"shape:get_region_collision_type()",
       "native region_collision_shape::get_region_collision_type"},
      {"shape:set_region_collision_type(1)",
       "native region_collision_shape::set_region_collision_type"},
      {"shape:trace_region_collision_type('x')",
       "native region_collision_shape::trace_region_collision_type"},
      {"shape:save_to_json()", "native region_collision_shape::extend"},
      {"guard:get_region()", "native movement_guard_shape::get_region"},
      {"guard:load_from_json({})", "native movement_guard_shape::extend"},
      {"modifier:get_modifier()", "native movement_modifier_shape::get_modifier"},
      {"modifier:set_nav_preference_modifier(0)",
       "native movement_modifier_shape::set_nav_preference_modifier"},
      {"modifier:trace_modifier('x', 5)", "native movement_modifier_shape::trace_modifier"},
      {"modifier:set_region(nil)", "native movement_modifier_shape::set_region"},
      {"ladder:get_normal()", "native vertical_pathing_region::get_normal"},
      {"ladder:set_normal(P3(0, 1, 0))", "native vertical_pathing_region::set_normal"},
      {"ladder:trace_normal('x')", "native vertical_pathing_region::trace_normal"},
      {"ladder:trace_region('x')", "native vertical_pathing_region::trace_region"},
      {"dest:get_region()", "native destination::get_region"},
      {"dest:set_adjacency_flags(1)", "native destination::set_adjacency_flags"},
      {"dest:set_adjacent(nil)", "native destination::set_adjacent"},
      {"dest:set_auto_update_adjacent(true)", "native destination::set_auto_update_adjacent"},
      {"dest:trace_reserved('x')", "native destination::trace_reserved"},
      {"dest:trace_auto_update_adjacent('x', 4)", "native destination::trace_auto_update_adjacent"},
      {"dest:save_to_json()", "native destination::extend"},
      {"dest:get_point_of_interest(P3(0, 0, 0))", "destination::get_point_of_interest"},
  };
  for (const auto& c : cases) {
    // The first row becomes fails("std::logic_error: 'invalid reference in native
    // region_collision_shape::get_region'", function() shape:get_region() end). The text sits in a
    // double-quoted Lua string, so a row's text must not contain double quotes. Wrapping the call
    // in a function lets fails run it under pcall.
    EXPECT_EQ(Run(std::string("fails(\"std::logic_error: 'invalid reference in ") + c.text +
                  "'\", function() " + c.call + " end)"),
              "")
        << c.call;
  }
  // is_valid is the one member used here that answers on a dead reference instead of raising.
  EXPECT_EQ(Run(R"(
    for _, c in ipairs({shape, guard, modifier, ladder, dest}) do assert(not c:is_valid()) end
  )"),
            "");
}

TEST_P(ShapeBindingsTest, DestinationFlagsAndAdjacentRegion) {
  // Changing the flags recomputes the adjacent region even with auto update off, and it writes
  // into the box the script assigned: b1 drops from area 4 to 1, with its corner at (1, 0, 0)
  // beside b2's single cell. The second destination keeps the default flags, 29, and gets a box of
  // its own. One cell has four neighbours there, and after b2 grows to two cells in a row there
  // are six: two along each long side and one at each end.
  EXPECT_EQ(Run(R"(
    local d = e:add_component('destination')
    assert(tostring(d) == '[Destination]' and d.__get_userdata_type_id() == 1019)
    assert(d:get_adjacency_flags() == 29 and d:get_auto_update_adjacent() == false)
    assert(d:get_region() == nil and d:get_reserved() == nil and d:get_adjacent() == nil)

    -- A script's adjacent region stays until the flags change: then it is
    -- derived from the region at once.
    assert(d:set_adjacency_flags(1):set_region(b2) == d)
    assert(d:set_adjacent(b1) == d and d:get_adjacent() == b1)
    assert(not d:get_auto_update_adjacent() and b1:get():get_area() == 4)
    d:set_adjacency_flags(16)
    assert(d:get_adjacency_flags() == 16 and b1:get():get_area() == 1, b1:get():get_area())
    assert(b1:get():get_bounds().min == P3(1, 0, 0), tostring(b1:get():get_bounds()))
    d:set_adjacency_flags(16 + 4)
    assert(b1:get():get_area() == 2)

    -- Auto update makes an adjacent region of its own and follows the region.
    local auto = f:add_component('destination')
    auto:set_region(b2)
    auto:set_auto_update_adjacent(true)
    local adjacent = auto:get_adjacent()
    assert(adjacent ~= nil and adjacent ~= b1 and adjacent:get():get_area() == 4)
    grow(b2, 1, 0, 0, 2, 1, 1)
    assert(auto:get_adjacent():get():get_area() == 6, auto:get_adjacent():get():get_area())
    local flags
    auto:trace_adjacency_flags('t', SYNC):on_changed(function(v) flags = v end)
    auto:set_adjacency_flags(8)
    assert(flags == 8)
  )"),
            "");
}

TEST_P(ShapeBindingsTest, PointOfInterestIsTheClosestFreeCell) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.destination, 5);
  // The region covers x and z from 0 to 3. From (10, 0, 2) the nearest cell is (3, 0, 2). A point
  // exactly on a cell is sent to a neighbour, as (2, 0, 2) gives (1, 0, 2), while (2, 0.5, 2) is
  // off the cell and still gets (2, 0, 2). When the region is a single cell, that cell is returned
  // even for its own position. Reserving the same box leaves no free cell, so the result is nil.
  ASSERT_EQ(Run(R"(
    d = e:add_component('destination')
    fails("std::logic_error: 'destination has no region in GetPointOfInterest'",
          d.get_point_of_interest, d, P3(0, 0, 0))
    b1:modify(function(r) r:clear() r:add_cube(box(0, 0, 0, 4, 1, 4)) end)
    d:set_region(b1)
    local cases = {
      {P3(10, 0, 2), P3(3, 0, 2)}, {P3(2, 0.5, 2), P3(2, 0, 2)},
      {P3(2, 0, 2), P3(1, 0, 2)}, {P3(0, 0, 2), P3(1, 0, 2)},
    }
    for _, c in ipairs(cases) do
      local got = d:get_point_of_interest(c[1])
      assert(got == c[2], tostring(c[1]) .. ' gave ' .. tostring(got))
    end
    d:set_region(b2)
    assert(d:get_point_of_interest(P3(0, 0, 0)) == P3(0, 0, 0))
    d:set_reserved(b2)
    assert(d:get_point_of_interest(P3(0, 0, 0)) == nil)
  )"),
            "");
  // Only the last call of the script finds the region fully reserved, so one message is expected.
  // The earlier error for a missing region is a different case and doesn't count here.
  EXPECT_EQ(MessagesWith("region - reserved is empty in get point of interest!").size(), 1u);
}

// Refuses everyone.
class DenyAll : public ::veldrin::om::EntityFilter {
 public:
  // A refusal for whoever asks, `mover` included, makes the guarded cells impassable, which is the
  // mark the guard case looks for.
  bool ConsiderEntity(const std::shared_ptr<::veldrin::om::Entity>&) override { return false; }
};

// Every shape is tracked by the grid before it has a region; what a script
// then assigns or edits reaches the grid's cells.
TEST_P(ShapeBindingsTest, TheGridFollowsRegionsAScriptChanges) {
  const auto root = Game().AllocObject<::veldrin::om::Entity>();
  const auto mover = Game().AllocObject<::veldrin::om::Entity>();
  phys::NavGrid grid(0, 5);
  grid.SetRootEntity(root);
  const auto mob = entity_->AddComponent<::veldrin::om::Mob>();
  // The offset carries the shape's local cells into the grid: b1 spans 0 to 2 in x and z, so it
  // covers cells 10 and 11 on both axes at height 5. (11, 5, 11) is therefore inside and (12, 5,
  // 10) just outside.
  mob->MoveTo(csg::Point3(10, 5, 10));
  grid.GetTrackers().TrackComponent(mob);

  // Each shape shows up in the grid through a different query, so a case pairs the way to add the
  // component with the question that reveals its cells. The name must be the component's
  // registered one, since the script looks it up and the loop removes it by that name.
  const struct {
    const char* name;
    std::function<std::shared_ptr<::veldrin::om::Component>()> add;
    std::function<bool(const Point3i&)> marked;
  } cases[] = {
      {"region_collision_shape",
       [&] { return entity_->AddComponent<::veldrin::om::RegionCollisionShape>(); },
       [&](const Point3i& p) { return grid.GetQueries().IsBlocked(p); }},
      {"vertical_pathing_region",
       [&] { return entity_->AddComponent<::veldrin::om::VerticalPathingRegion>(); },
       [&](const Point3i& p) { return grid.GetQueries().IsSupport(p); }},
      {"movement_modifier_shape",
       [&] {
         const auto shape = entity_->AddComponent<::veldrin::om::MovementModifierShape>();
         // The query is compared with 1.0, so the shape needs another value for its cells to stand
         // out.
         shape->SetModifier(0.5f);
         return shape;
       },
       [&](const Point3i& p) { return grid.GetQueries().GetMovementSpeedModifier(p) != 1.0f; }},
      {"movement_guard_shape",
       [&] {
         const auto shape = entity_->AddComponent<::veldrin::om::MovementGuardShape>();
         shape->SetFilterResultCache(std::make_shared<DenyAll>());
         return shape;
       },
       [&](const Point3i& p) { return !grid.GetQueries().IsGuardPassable(mover, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tracking starts while the region pointer is still null, so the checks that follow depend on
    // the grid hearing the later assignment.
    grid.GetTrackers().TrackComponent(c.add());
    EXPECT_FALSE(c.marked(Point3i(11, 5, 11)));
    ASSERT_EQ(Run(std::string("shape = e:get_component('") + c.name + "') shape:set_region(b1)"),
              "");
    EXPECT_TRUE(c.marked(Point3i(11, 5, 11)));
    EXPECT_FALSE(c.marked(Point3i(12, 5, 10)));
    // The added cube starts at local x = 2, which is cell (12, 5, 10) in the grid. The component
    // isn't touched, only the region in its box.
    ASSERT_EQ(Run("grow(shape:get_region(), 2, 0, 0, 3, 1, 1)"), "");
    EXPECT_TRUE(c.marked(Point3i(12, 5, 10)));
    ASSERT_EQ(Run("shape:set_region(nil)"), "");
    EXPECT_FALSE(c.marked(Point3i(11, 5, 11)));
    EXPECT_FALSE(c.marked(Point3i(12, 5, 10)));
    // b1 is shared by all the cases and was grown above, so it goes back to four cells. Without
    // that, (12, 5, 10) would be marked too early in the next case.
    ASSERT_EQ(Run("b1:modify(function(r) r:clear() r:add_cube(box(0, 0, 0, 2, 1, 2)) end)"), "");
    // Removing the shape keeps its cells from answering for the next one on the same entity.
    entity_->RemoveComponent(c.name);
  }
}

// Each test runs once as server and once as client, so its script has to hold for both orders in
// which the fixture binds stores and classes.
INSTANTIATE_TEST_SUITE_P(Sides, ShapeBindingsTest, ::testing::Values(Side::kServer, Side::kClient),
                         SideName);

}  // namespace
}  // namespace veldrin::lua::om::testing
