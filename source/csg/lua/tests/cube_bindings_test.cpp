// Boxes as scripts use them.
#include <gtest/gtest.h>

#include "csg/lua/tests/script_fixture.h"

namespace veldrin::lua::csg::testing {
namespace {

using CubeBindings = ScriptTest;

// Boxes are half open: the unit box at (1, 2, 3) contains that corner but not (2, 2, 3), and boxes
// that only touch do not intersect. The closest point is a cell inside the box, so x = 9 against 0
// to 2 gives 1, not 2. This is why the distance to the point (5, 0, 0) is 4, while the distance to
// a box starting at x = 5 is the gap of 3.
TEST_F(CubeBindings, ConstructionAndQueries) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3, P3i = csg.Point3, csg.Point3i
    local c = csg.construct_cube3(P3(1, 5, 3), P3(4, 2, 0), 7)
    assert(c.min == P3(1, 2, 0) and c.max == P3(4, 5, 3) and c.tag == 7)
    local unit = csg.Cube3i(P3i(1, 2, 3))
    assert(unit:contains(P3i(1, 2, 3)) and not unit:contains(P3i(2, 2, 3)))
    assert(unit:contains_inclusive(P3i(2, 3, 4)))
    assert(csg.Cube3i(P3i(1, 2, 3), 9).tag == 9)
    local a = csg.Cube3(P3(0, 0, 0), P3(1, 1, 1))
    assert(not a:intersects(csg.Cube3(P3(1, 0, 0), P3(2, 1, 1))))
    assert(a:contains(csg.Cube3(P3(0, 0, 0), P3(1, 1, 1))))
    local b = csg.Cube3(P3(0, 0, 0), P3(2, 4, 6))
    assert(b:get_area() == 48 and b:get_size() == P3(2, 4, 6))
    assert(b:get_centroid() == P3(1, 2, 3))
    assert(b:width() == 2 and b:height() == 4)
    assert(b:get_closest_point(P3(9, -9, 3)) == P3(1, 0, 3))
    assert(b:distance_to(csg.Cube3(P3(5, 0, 0), P3(6, 1, 1))) == 3)
    assert(b:distance_to(P3(5, 0, 0)) == 4)
    assert(csg.Line1(csg.Point1(1), csg.Point1(4)):get_area() == 3)
    local r = csg.Rect2(csg.Point2(0, 0), csg.Point2(2, 3))
    assert(r:intersected(csg.Rect2(csg.Point2(1, 1), csg.Point2(5, 5))).min == csg.Point2(1, 1))
  )"),
            "");
}

// Growing by a point moves max exactly to it, so x = 3 gives a max of 3 and not 4. Inflating the
// box 0 to 2 by -1 leaves no volume, and the answer is then a box at the origin, not a flat one at
// 1. Inflated and scaled boxes lose their tag, while translated ones keep it. The corner checks
// cover both a corner that outlives the variable of its box and a write through `c.max` that
// reaches the box.
TEST_F(CubeBindings, Changes) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3, P3i = csg.Point3, csg.Point3i
    local g = csg.Cube3i(P3i(0, 0, 0), P3i(1, 1, 1))
    g:grow(P3i(3, 0, 0))
    assert(g.max == P3i(3, 1, 1))
    g:grow(csg.Cube3i(P3i(-1, 0, 0), P3i(0, 5, 0)))
    assert(g.min == P3i(-1, 0, 0) and g.max == P3i(3, 5, 1))
    local i = csg.Cube3i(P3i(0, 0, 0), P3i(2, 2, 2), 6)
    local empty = i:inflated(P3i(-1, -1, -1))
    assert(empty.min == P3i(0, 0, 0) and empty.max == P3i(0, 0, 0) and empty.tag == 0)
    local wide = i:inflated(P3i(1, 0, 0))
    assert(wide.min == P3i(-1, 0, 0) and wide.max == P3i(3, 2, 2) and wide.tag == 0)
    local s = csg.Cube3i(P3i(1, 1, 1), P3i(3, 3, 3), 4):scaled(1.5)
    assert(s.min == P3i(1, 1, 1) and s.max == P3i(4, 4, 4) and s.tag == 0)
    local t = csg.Cube3(P3(0, 0, 0), P3(1, 1, 1), 2):translated(P3(1, 0, 0))
    assert(t.min == P3(1, 0, 0) and t.tag == 2)
    -- A corner read from a box refers into it.
    local box = csg.Cube3(P3(0, 0, 0), P3(1, 1, 1))
    local max = box.max
    box = nil
    collectgarbage()
    max.x = 7
    assert(max.x == 7)
    local c = csg.Cube3(P3(0, 0, 0), P3(1, 1, 1))
    c.max.y = 5
    assert(c:height() == 5)
  )"),
            "");
}

// A face is a slab one unit thick inside the box: for 0 to 2 the upper y face is 1 to 2 and the
// lower one 0 to 1. With the normal (0, 0.5, 1) y is taken although z is larger. Rotation by 90
// sends x to z' = -x and z to x' = z, so x from 1 to 3 becomes z from -3 to -1. to_int rounds
// outwards, 0.5 down to 0 and 1.2 up to 2. The border of a 3 by 3 by 3 box is 27 cells less the
// middle one.
TEST_F(CubeBindings, FacesExtrusionRotationAndConversions) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3 = csg.Point3
    local c = csg.Cube3(P3(0, 0, 0), P3(2, 2, 2), 3)
    local top = c:get_face(P3(0, 1, 0))
    assert(top.min == P3(0, 1, 0) and top.max == P3(2, 2, 2) and top.tag == 3)
    local bottom = c:get_face(P3(0, -1, 0))
    assert(bottom.min == P3(0, 0, 0) and bottom.max == P3(2, 1, 2))
    assert(c:get_face(P3(0, 0.5, 1)).min == P3(0, 1, 0))
    local e = c:extruded('y', 1, 3)
    assert(e.min == P3(0, -1, 0) and e.max == P3(2, 5, 2) and e.tag == 3)
    local r = csg.Cube3(P3(1, 0, 2), P3(3, 1, 5), 4):rotated(90)
    assert(r.min == P3(2, 0, -3) and r.max == P3(5, 1, -1) and r.tag == 4)
    local rounded = csg.Cube3(P3(0.5, 0.5, 0.5), P3(1.2, 1.2, 1.2)):to_int()
    assert(rounded:get_type_name() == csg.Cube3.get_type_name())
    assert(rounded.min == P3(0, 0, 0) and rounded.max == P3(2, 2, 2))
    local i = csg.Cube3i(csg.Point3i(0, 0, 0), csg.Point3i(1, 2, 3), 5)
    assert(i:to_int():get_type_name() == csg.Cube3.get_type_name())
    assert(i:to_float().max == P3(1, 2, 3) and i:to_float().tag == 5)
    local flat = csg.Cube3(P3(1, 0, 2), P3(3, 1, 5), 8):project_onto_xz_plane()
    assert(flat.min == csg.Point2(1, 2) and flat.max == csg.Point2(3, 5) and flat.tag == 8)
    assert(csg.Cube3(P3(0, 0, 0), P3(3, 3, 3)):get_border():get_area() == 26)
  )"),
            "");
}

// The bad dimension strings each reach a different check: 'w' lies one before 'x' and gives -1,
// '{' lies one after 'z' and gives 3, and 'xy' fails on its length. The loads run in order on one
// box: the last one names no tag, and the expected 0 shows that the tag 2 from the load before it
// does not linger.
TEST_F(CubeBindings, ScriptMistakesEndWithLuaErrors) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3 = csg.Point3
    local c = csg.Cube3(P3(0, 0, 0), P3(2, 2, 2))
    assert(fails("'dimension out of bounds'", c.extruded, c, 'w', 0, 0))
    assert(fails('Assertion Failed: dimString.length() == 1(source/csg/lua/lua_cube:',
                 c.extruded, c, 'xy', 0, 0))
    assert(fails('Assertion Failed: dim < 3(source/csg/lua/lua_cube:', c.extruded, c, '{', 0, 0))
    assert(fails('Assertion Failed: dim >= 0(source/csg/lua/lua_cube:', c.get_face, c, P3(0, 0, 0)))
    local line = csg.Line1(csg.Point1(0), csg.Point1(1))
    assert(fails('offset >= 0 && offset < C', line.height, line))
    assert(fails("Error getting path 'max'", c.load, c, {min = {x = 0, y = 0, z = 0}}))
    c:load({min = {x = 1, y = 2, z = 3}, max = {x = 4, y = 5, z = 6}, tag = 2})
    assert(c.min == P3(1, 2, 3) and c.max == P3(4, 5, 6) and c.tag == 2)
    c:load({min = {x = 0, y = 0, z = 0}, max = {x = 1, y = 1, z = 1}})
    assert(c.tag == 0)
  )"),
            "");
}

// The last axis runs fastest, so z changes before y and y before x; the expected strings depend on
// that order. Flat boxes differ: a rect with no extent in x but 3 in y still gives three cells,
// while a box flat in y gives none. The box is enlarged after each_point was called, and the walk
// still yields its two original cells. Calling the step function with a plain table as its state
// must raise an error.
TEST_F(CubeBindings, EachPointWalksTheRoundedCells) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P2, P3 = csg.Point2, csg.Point3
    assert(walk(csg.Rect2(P2(0, 0), P2(2, 1)):each_point()) == '(0.00, 0.00) (1.00, 0.00)')
    assert(walk(csg.Cube3(P3(0, 0, 0), P3(1, 2, 2)):each_point()) ==
           '(0.00, 0.00, 0.00) (0.00, 0.00, 1.00) (0.00, 1.00, 0.00) (0.00, 1.00, 1.00)')
    assert(walk(csg.Rect2(P2(0, 0), P2(0, 3)):each_point()) ==
           '(0.00, 0.00) (0.00, 1.00) (0.00, 2.00)')
    assert(walk(csg.Rect2(P2(1, 1), P2(1, 1)):each_point()) == '')
    assert(walk(csg.Cube3(P3(0, 0, 0), P3(2, 0, 2)):each_point()) == '')
    -- The walk owns its copy of the box.
    local box = csg.Cube3(P3(0, 0, 0), P3(1, 1, 2))
    local step, state, control = box:each_point()
    box.max = P3(5, 5, 5)
    box = nil
    collectgarbage()
    assert(walk(step, state, control) == '(0.00, 0.00, 0.00) (0.00, 0.00, 1.00)')
    assert(tostring(state) == '[Cube3fPointIterator>]', tostring(state))
    assert(fails('iteration object', step, {}, 1))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::csg::testing
