// Regions as scripts use them, and the walks over them.
#include <memory>

#include <gtest/gtest.h>

#include "csg/lua/tests/script_fixture.h"
#include "csg/region.h"
#include "csg/tests/region_fixture.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::csg::testing {
namespace {

using RegionBindings = ScriptTest;

// These names are Lua globals because each Run is a chunk of its own and locals would end with it.
// Tests that use them run this text first, and a tag left out becomes 0.
const char* const kBoxes = R"(
  csg = _veldrin.csg
  P2, P3, P3i = csg.Point2, csg.Point3, csg.Point3i
  function rect(x0, y0, x1, y1, tag) return csg.Rect2(P2(x0, y0), P2(x1, y1), tag or 0) end
  function box(x0, y0, z0, x1, y1, z1, tag)
    return csg.Cube3(P3(x0, y0, z0), P3(x1, y1, z1), tag or 0)
  end
)";

TEST_F(RegionBindings, ValuesAndTheirTexts) {
  // ASSERT stops the test here if the helpers fail to load; the script below would otherwise fail
  // on a nil global and hide the cause.
  ASSERT_EQ(Run(kBoxes), "");
  // Operators return a new region and count shared space once: two 2 by 2 squares overlapping by 2
  // make 4 + 4 - 2 = 6, with the added box's tag on the overlap. equals compares space and ignores
  // tags, so two halves tagged 7 and 8 equal one untagged rectangle. A box flat in one axis adds
  // nothing. Empty regions answer nil for centroid questions. to_int widens 0.2 to 1.5 into 0 to 2
  // and always yields the real-valued type, even from an integer region.
  EXPECT_EQ(Run(R"(
    assert(tostring(csg.Region3()) == '(0 cubes of area 0)')
    assert(tostring(csg.Region3(box(0, 0, 0, 2, 2, 3))) == '(1 cubes of area 12)')
    assert(csg.Region3(box(0, 0, 0, 2, 0, 3)):empty())
    assert(tostring(csg.Region1(csg.Line1(csg.Point1(0), csg.Point1(2.5)))) ==
           '(1 cubes of area 2.5)')
    local r = csg.Region2(rect(0, 0, 2, 2, 1))
    local sum = r + rect(1, 0, 3, 2, 2)
    assert(sum:get_area() == 6 and r:get_area() == 4)
    assert((sum - rect(0, 0, 1, 2)):get_area() == 4)
    assert((sum - csg.Region2(rect(0, 0, 3, 1))):get_area() == 3)
    assert(sum:get_tag(P2(1.5, 0.5)) == 2 and sum:get_tag(P2(9, 9)) == 0)
    local split = csg.Region2(rect(0, 0, 1, 2, 7))
    split:add_cube(rect(1, 0, 2, 2, 8))
    assert(split:equals(csg.Region2(rect(0, 0, 2, 2))))
    assert(not split:is_homogeneous())
    assert(split:__tojson() ==
           '[{"min":{"x":0,"y":0},"max":{"x":1,"y":2},"tag":7},' ..
           '{"min":{"x":1,"y":0},"max":{"x":2,"y":2},"tag":8}]', split:__tojson())
    assert(split:get_centroid() == P2(1, 1))
    assert(csg.Region2():get_centroid() == nil)
    assert(csg.Region2():get_furthest_point_from_centroid() == nil)
    local ri = csg.Region3i(csg.Cube3i(P3i(0, 0, 0), P3i(2, 2, 2)))
    assert(ri:get_centroid() == P3(1, 1, 1))
    assert(ri:get_area() == 8 and ri:to_int():get_type_name() == csg.Region3.get_type_name())
    assert(ri:to_float():get_area() == 8)
    local fraction = csg.Region2(rect(0.2, 0, 1.5, 1)):to_int()
    assert(fraction:get_type_name() == csg.Region2.get_type_name())
    assert(fraction:get_rect(0).min == P2(0, 0) and fraction:get_rect(0).max == P2(2, 1))
  )"),
            "");
}

// The calls on base discard their results to prove that the receiver stays untouched; this holds
// for intersect_region and intersect_cube too, whatever their names suggest. The methods called on
// copy do change it, and a duplicate shares nothing with base. A point is added as a unit cell.
// The merge reports whether it changed anything, true for eight touching pieces and false for one
// box, while the forced form returns no value at all. The closest point to x 9 is 1, the last cell
// below the exclusive bound 2.
TEST_F(RegionBindings, WhatChangesItsReceiverAndWhatDoesNot) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local base = csg.Region3(box(0, 0, 0, 2, 1, 1, 4))
    local function same() return base:get_num_rects() == 1 and base:get_area() == 2 end
    base:intersect_region(csg.Region3(box(0, 0, 0, 1, 1, 1)))
    base:intersect_cube(box(0, 0, 0, 1, 1, 1))
    base:translated(P3(5, 0, 0))
    base:inflated(P3(1, 1, 1))
    base:clipped(box(0, 0, 0, 1, 1, 1))
    base:extruded('y', 1, 1)
    base:project_onto_xz_plane()
    base:rotated(90)
    assert(same() and base:get_rect(0).min == P3(0, 0, 0))
    assert(base:clipped(box(0, 0, 0, 1, 1, 1)):get_area() == 1)
    local copy = base:duplicate()
    copy:add_point(P3(5, 5, 5), 3)
    copy:add_unique_point(P3(7, 7, 7))
    assert(copy:get_num_rects() == 3 and same())
    assert(copy:get_tag(P3(5, 5, 5)) == 3)
    copy:subtract_point(P3(5, 5, 5))
    copy:set_tag(9)
    assert(copy:get_tag(P3(0, 0, 0)) == 9)
    copy:translate(P3(1, 0, 0))
    assert(copy:contains(P3(2.5, 0.5, 0.5)) and not copy:contains(P3(0.5, 0.5, 0.5)))
    copy:copy_region(base)
    assert(copy:equals(base))
    copy:clear()
    assert(copy:get_num_rects() == 0 and copy:empty())
    local f = copy:each_cube()
    assert(f() == nil)
    assert(base:get_bounds().max == P3(2, 1, 1))
    local pieces = csg.Region3()
    for i = 0, 7 do pieces:add_unique_cube(box(i, 0, 0, i + 1, 1, 1, i % 2)) end
    assert(pieces:optimize_by_merge('test') == true and pieces:get_area() == 8)
    assert(csg.Region3(box(0, 0, 0, 1, 1, 1)):optimize_by_merge('test') == false)
    assert(select('#', pieces:force_optimize_by_merge('test')) == 0)
    assert(base:get_closest_point(P3(9, 0, 0)) == P3(1, 0, 0))
  )"),
            "");
}

// Extruding by 1 and 2 takes y from 0..1 to -1..3 and keeps the tag. An empty axis name fails the
// binding's length check, whereas 'w' passes it and is refused by the engine. Lifting turns the
// flat y into z and resets the tag to 0; heights 3 and 1 are put in order, giving 2 * 2 * 2 = 8,
// and equal heights give nothing. A box without width casts no shadow. Adjacent cells exclude the
// region itself, and FRONT lies toward negative z.
TEST_F(RegionBindings, ShapesFromRegions) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local e = csg.Region3(box(0, 0, 0, 1, 1, 1, 6)):extruded('y', 1, 2)
    assert(e:get_rect(0).min == P3(0, -1, 0) and e:get_rect(0).max == P3(1, 3, 1))
    assert(e:get_rect(0).tag == 6)
    local r = csg.Region3(box(0, 0, 0, 1, 1, 1))
    assert(fails("'dimension out of bounds'", r.extruded, r, 'w', 0, 0))
    assert(fails('dimString.length() == 1(source/csg/lua/lua_region:', r.extruded, r, '', 0, 0))
    local lifted = csg.Region2(rect(0, 0, 2, 2, 5)):lift(1, 3)
    assert(lifted:get_rect(0).min == P3(0, 1, 0) and lifted:get_rect(0).max == P3(2, 3, 2))
    assert(lifted:get_rect(0).tag == 0)
    -- Heights given the wrong way round still make a box with volume.
    local upside = csg.Region2(rect(0, 0, 2, 2)):lift(3, 1)
    assert(not upside:empty() and upside:get_area() == 8)
    assert(csg.Region2(rect(0, 0, 2, 2)):lift(1, 1):get_num_rects() == 0)
    local shadow = csg.Region3(box(0, 0, 0, 2, 1, 2, 3))
    shadow:add_cube(box(5, 0, 5, 5, 1, 6))
    shadow = shadow:project_onto_xz_plane()
    assert(shadow:get_num_rects() == 1 and shadow:get_rect(0).tag == 3)
    local around = csg.Region3(box(0, 0, 0, 1, 1, 1)):get_adjacent(csg.AdjacencyFlags.FRONT)
    assert(around:get_area() == 1 and around:contains(P3(0.5, 0.5, -0.5)))
  )"),
            "");
}

// A quarter turn maps (x, y) to (y, -x), so the corner (2, 1) goes to (1, -2) and the rectangle's
// min and max have to be sorted again. Turns of 360 and 44 leave the region alone. rotate changes
// its receiver, rotated does not.
TEST_F(RegionBindings, Rotation) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local r = csg.Region2(rect(0, 0, 2, 1))
    r:rotate(90)
    assert(r:get_rect(0).min == P2(0, -2) and r:get_rect(0).max == P2(1, 0))
    r:rotate(360) r:rotate(44)
    assert(r:get_rect(0).min == P2(0, -2))
    assert(r:rotated(0):equals(r))
    local r3 = csg.Region3(box(0, 0, 0, 2, 1, 1))
    r3:rotate(90)
    assert(r3:get_rect(0).min == P3(0, 0, -2) and r3:get_rect(0).max == P3(1, 1, 0))
    local turned = r3:rotated(-90)
    assert(turned:get_rect(0).min == P3(0, 0, 0) and r3:get_rect(0).min == P3(0, 0, -2))
  )"),
            "");
}

// Loading replaces the former contents, so the rectangle at 9 is gone, and the tag may be left
// out. Overlapping input goes through the same space-counting as adding, 4 + 4 - 2 = 6. The
// document has to be read completely before the region is touched, otherwise an entry without max
// would leave it half replaced. An empty table empties the region.
TEST_F(RegionBindings, LoadReadsBoxesAndNeverCountsSpaceTwice) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local r = csg.Region2(rect(9, 9, 10, 10))
    r:load({{min = {x = 0, y = 0}, max = {x = 2, y = 2}, tag = 1},
            {min = {x = 2, y = 0}, max = {x = 3, y = 2}}})
    assert(r:get_area() == 6 and r:get_tag(P2(0.5, 0.5)) == 1 and not r:contains(P2(9.5, 9.5)))
    -- Overlapping boxes: the later one's tag wins, the space counts once.
    r:load({{min = {x = 0, y = 0}, max = {x = 2, y = 2}, tag = 1},
            {min = {x = 1, y = 0}, max = {x = 3, y = 2}, tag = 2}})
    assert(r:get_area() == 6, r:get_area())
    assert(r:get_tag(P2(1.5, 0.5)) == 2 and r:get_tag(P2(0.5, 0.5)) == 1)
    -- A bad document leaves the region as it was.
    assert(fails("Error getting path 'max'", r.load, r, {{min = {x = 0, y = 0}}}))
    assert(r:get_area() == 6)
    r:load({})
    assert(r:empty())
  )"),
            "");
}

// With one box, index 0 is valid and both neighbours, 1 and -1, are refused. Closest and furthest
// point have no answer for an empty region and raise, unlike the centroid queries, which give nil.
TEST_F(RegionBindings, BadIndexesAndEmptyRegionsAreLuaErrors) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local r = csg.Region3(box(0, 0, 0, 1, 1, 1))
    assert(fails('get_rect 1 is out of bounds', r.get_rect, r, 1))
    assert(fails('get_rect -1 is out of bounds', r.get_rect, r, -1))
    local empty = csg.Region3()
    assert(fails('Assertion Failed: !IsEmpty()(source/csg/region:', empty.get_closest_point,
                 empty, P3(0, 0, 0)))
    assert(fails('!IsEmpty()', empty.get_furthest_point, empty, P3(0, 0, 0)))
  )"),
            "");
}

// Defragmenting walks the bounds a unit at a time: bounds no walk would
// finish are Lua errors, and the region is left as it was.
TEST_F(RegionBindings, DefragmentingBoundsNoWalkWouldFinishIsALuaError) {
  // The four cases fail for different reasons: infinite upper bounds, infinite lower bounds,
  // finite sides whose product of 1e308 cubed overflows a double, and int bounds whose side of
  // 2^32 - 1 cells is more than an int can count. The check must precede any change, which the
  // comparison of the texts before and after confirms.
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local inf, lo, hi = 1 / 0, -2147483648, 2147483647
    local cases = {
      { csg.Region2(rect(0, 0, inf, inf)), 'a coordinate is not finite' },
      { csg.Region3(box(-inf, -inf, -inf, 1, 1, 1)), 'a coordinate is not finite' },
      { csg.Region3(box(0, 0, 0, 1e308, 1e308, 1e308)), 'too large to defragment' },
      { csg.Region3i(csg.Cube3i(P3i(lo, lo, lo), P3i(hi, hi, hi))), 'too large to defragment' },
    }
    for i, c in ipairs(cases) do
      local region, before = c[1], tostring(c[1])
      assert(fails('Unsupported bounds: ' .. c[2], region.force_optimize_by_defragmentation, region,
                   'sweep'), 'case ' .. i)
      assert(tostring(region) == before, tostring(region))
    end
  )"),
            "");
}

TEST_F(RegionBindings, ReadOnlyRegionsRefuseChanges) {
  // Shared ownership lets the script work on this very region while the test keeps its own handle
  // to inspect it afterwards.
  auto kept = std::make_shared<veldrin::csg::Region3>(
      veldrin::csg::Cube<double, 3>({0, 0, 0}, {1, 1, 1}, 0));
  // The flag is set before the region is published to Lua, so no script sees it writable.
  veldrin::csg::detail::RegionAccess::SetReadOnly(*kept, true);
  luabind::globals(L)["kept"] = kept;
  ASSERT_EQ(Run(kBoxes), "");
  // add_region is refused even though its argument is empty, so the check comes before any look at
  // whether something would change. The constructor copies the boxes without the read-only mark,
  // giving a region that can grow to an area of 2, but copy_region carries the mark over and locks
  // its receiver. pairs has no fixed order, hence the method name in the message.
  EXPECT_EQ(Run(R"(
    for name, args in pairs({add_cube = {box(5, 5, 5, 6, 6, 6)}, add_point = {P3(5, 5, 5)},
                             subtract_cube = {box(0, 0, 0, 1, 1, 1)}, clear = {},
                             set_tag = {3}, translate = {P3(1, 0, 0)}, rotate = {90},
                             add_region = {csg.Region3()}}) do
      assert(fails('Assertion Failed: !_readOnly(source/csg/region:', kept[name], kept,
                   unpack(args)), name)
    end
    local copy = csg.Region3(kept)
    copy:add_cube(box(5, 5, 5, 6, 6, 6))
    assert(copy:get_area() == 2)
    local assigned = csg.Region3()
    assigned:copy_region(kept)
    assert(fails('!_readOnly', assigned.clear, assigned))
  )"),
            "");
  // Raising an error is not enough: none of the refused calls may have altered the region first.
  EXPECT_EQ(kept->GetArea(), 1.0);
}

TEST_F(RegionBindings, EachCubeCopiesBoxesAndKeepsTheRegionAlive) {
  ASSERT_EQ(Run(kBoxes), "");
  // Each step hands out a copy of a box, so setting its tag to 99 leaves the region's tag at 1.
  // The step function keeps a temporary region alive and goes on answering nil once it is done. It
  // has to look at the region's current boxes each time: after clear the loop ends at 1, and with
  // a box appended in each of the first four rounds it sees 1 + 4 = 5. The appended boxes leave
  // gaps, so they stay separate.
  EXPECT_EQ(Run(R"(
    local r = csg.Region3(box(0, 0, 0, 1, 1, 1, 1))
    r:add_cube(box(5, 0, 0, 6, 1, 1, 2))
    local tags = {}
    for c in r:each_cube() do tags[#tags + 1] = c.tag c.tag = 99 end
    assert(table.concat(tags, ',') == '1,2' and r:get_rect(0).tag == 1)
    -- The region goes away while a walk over it runs.
    local f = csg.Region3(box(0, 0, 0, 1, 1, 1, 7)):each_cube()
    collectgarbage() collectgarbage()
    local first = f()
    assert(first.tag == 7 and f() == nil and f() == nil)
    -- The region shrinks inside the loop.
    local seen = 0
    for c in r:each_cube() do seen = seen + 1 r:clear() end
    assert(seen == 1)
    -- ... or grows.
    r:add_cube(box(0, 0, 0, 1, 1, 1))
    seen = 0
    for c in r:each_cube() do
      seen = seen + 1
      if seen < 5 then r:add_cube(box(seen * 2, 0, 0, seen * 2 + 1, 1, 1)) end
    end
    assert(seen == 5, seen)
  )"),
            "");
}

// A cell is visited when a box covers part of it, so 0.5 to 1.5 yields cells 0 and 1. Where two
// boxes share a cell, as 0..0.5 and 0.5..3 share column 0, the second box skips it and starts at
// 1; x runs fastest within a box. each_point returns the usual three values of a generic for, with
// the iterator as state and 1 as control. The iterator texts are compared literally, including the
// closing >.
TEST_F(RegionBindings, EachPointVisitsEveryCellOnce) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    assert(walk(csg.Region2(rect(0.5, 0, 1.5, 1)):each_point()) == '(0.00, 0.00) (1.00, 0.00)')
    local r = csg.Region2(rect(0, 0, 0.5, 2, 1))
    r:add_unique_cube(rect(0.5, 0, 3, 2, 2))
    assert(walk(r:each_point()) == '(0.00, 0.00) (0.00, 1.00) (1.00, 0.00) (2.00, 0.00) ' ..
           '(1.00, 1.00) (2.00, 1.00)', walk(r:each_point()))
    assert(walk(csg.Region3():each_point()) == '')
    assert(tostring(select(2, csg.Region2():each_point())) == '[Region2fPointIterator>]')
    assert(tostring(select(2, rect(0, 0, 1, 1):each_point())) == '[Rect2fPointIterator>]')
    local three = csg.Region3(box(0, 0, 0, 1, 2, 1))
    local step, state, one = three:each_point()
    assert(one == 1 and tostring(state) == '[Region3fPointIterator>]')
    assert(walk(step, state, one) == '(0.00, 0.00, 0.00) (0.00, 1.00, 0.00)')
  )"),
            "");
}

// After the first line the iterator state is what keeps the region's cells reachable, and the 1000
// new regions would reuse storage freed too early. Changing the region mid-walk is allowed, but
// how many cells are then seen is left open within limits: at most 2 after a clear, and 1 to 101
// while it grows, where 101 comes from the loop's own break. Adding 50 boxes per step makes the
// box storage likely to move under the walk.
TEST_F(RegionBindings, EachPointSurvivesTheRegionGoingAwayOrChanging) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local step, state, control = csg.Region3(box(0, 0, 0, 1, 3, 1)):each_point()
    collectgarbage() collectgarbage()
    local garbage = {}
    for i = 1, 1000 do garbage[i] = csg.Region3(box(i, i, i, i + 1, i + 1, i + 1)) end
    assert(walk(step, state, control) ==
           '(0.00, 0.00, 0.00) (0.00, 1.00, 0.00) (0.00, 2.00, 0.00)')
    local r = csg.Region3(box(0, 0, 0, 1, 1, 2))
    r:add_cube(box(5, 0, 0, 6, 1, 1))
    local seen = 0
    for p in r:each_point() do seen = seen + 1 r:clear() end
    assert(seen <= 2, seen)
    r:add_cube(box(0, 0, 0, 1, 1, 1))
    seen = 0
    for p in r:each_point() do
      seen = seen + 1
      for i = 1, 50 do r:add_cube(box(10 * i, 0, 0, 10 * i + 1, 1, 1)) end
      if seen > 100 then break end
    end
    assert(seen >= 1 and seen <= 101)
  )"),
            "");
}

// A rectangle has four edges, each with a unit normal along one axis, which is what a sum of 1 for
// the absolute components of these normals expresses. The texts name the coordinate type and the
// dimension, so a 3D region's map reads differently.
TEST_F(RegionBindings, EdgeListsOutlineTheRegion) {
  ASSERT_EQ(Run(kBoxes), "");
  EXPECT_EQ(Run(R"(
    local edges = csg.Region2(rect(0, 0, 2, 1)):get_edge_list()
    assert(tostring(edges) == '[EdgeMap<double,2>]', tostring(edges))
    local count = 0
    for edge in edges:each_edge() do
      count = count + 1
      assert(tostring(edge) == '[Edge<double,2>]')
      assert(tostring(edge.min) == '[EdgePoint<double,2>]')
      local n = edge.normal
      assert(math.abs(n.x) + math.abs(n.y) == 1)
    end
    assert(count == 4, count)
    assert(tostring(csg.Region3(box(0, 0, 0, 1, 1, 1)):get_edge_list()) == '[EdgeMap<double,3>]')
  )"),
            "");
}

// A coordinate that is not a number is refused; an infinite one has edges.
TEST_F(RegionBindings, AnEdgeListOfARegionWithANanCoordinateIsALuaError) {
  ASSERT_EQ(Run(kBoxes), "");
  // The nan is tried in all corners, in one upper corner of a rectangle and in one axis of a box,
  // so the check cannot look at the first coordinate alone. pcall is used directly to tell a call
  // that raised nothing from one that raised another message.
  EXPECT_EQ(Run(R"(
    local nan, inf = 0/0, 1/0
    for _, region in ipairs({ csg.Region2(rect(nan, nan, nan, nan)), csg.Region2(rect(0, 0, nan, 1)),
                              csg.Region3(box(0, 0, 0, 1, nan, 1)) }) do
      local ok, err = pcall(function() return region:get_edge_list() end)
      assert(not ok, 'no error')
      assert(err:find('get_edge_list of a region with a coordinate that is not a number', 1, true), err)
    end
    local edges = csg.Region2(rect(0, 0, inf, 1)):get_edge_list()
    assert(tostring(edges) == '[EdgeMap<double,2>]', tostring(edges))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::csg::testing
