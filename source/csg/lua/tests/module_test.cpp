// `_veldrin.csg` as a whole: its free functions, flags and constants, and
// the members every class shares.
#include <gtest/gtest.h>

#include "csg/lua/tests/script_fixture.h"

namespace veldrin::lua::csg::testing {
namespace {

using CsgModule = ScriptTest;

// Winding is the sign of the turn: 1 for counterclockwise, -1 with two corners swapped, 0 for
// corners on one line. The xz distance ignores y, so offsets of 3 and 4 give 5 although the
// heights differ by 7. Points are axis aligned when at most one coordinate differs, which includes
// equal points. Since nan is unequal to itself, it counts as a difference, and together with the
// differing x it makes two.
TEST_F(CsgModule, FreeFunctions) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P2, P3 = csg.Point2, csg.Point3
    assert(csg.get_triangle_winding(P2(0, 0), P2(1, 0), P2(1, 1)) == 1)
    assert(csg.get_triangle_winding(P2(0, 0), P2(1, 1), P2(1, 0)) == -1)
    assert(csg.get_triangle_winding(P2(0, 0), P2(1, 1), P2(2, 2)) == 0)
    assert(csg.get_xz_distance(P3(0, 5, 0), P3(3, -2, 4)) == 5)
    assert(csg.get_xz_distance_squared(P3(0, 5, 0), P3(3, -2, 4)) == 25)
    local nan = 0 / 0
    assert(csg.points_are_axis_aligned(P3(1, 2, 3), P3(1, 2, 3)))
    assert(csg.points_are_axis_aligned(P3(1, 2, 3), P3(1, 7, 3)))
    assert(csg.points_are_axis_aligned(P2(1, 2), P2(5, 2)))
    assert(not csg.points_are_axis_aligned(P3(1, 2, 3), P3(0, 7, 3)))
    assert(not csg.points_are_axis_aligned(P3(1, nan, 3), P3(0, nan, 3)))
  )"),
            "");
}

// The function takes no receiver and is stricter than the colour constructors, which accept lower
// case. The rejected texts each break one rule: lower case digits, one digit too few, seven
// characters without the leading #, and an added alpha pair. A table raises Lua's usual argument
// error instead of answering false.
TEST_F(CsgModule, IsColorIsAPlainFunctionOfUpperCaseColourTexts) {
  EXPECT_EQ(Run(R"(
    local is_color = _veldrin.csg.Color3.is_color
    assert(type(is_color) == 'function')
    assert(is_color('#A0B1C2'))
    for _, text in ipairs({'#a0b1c2', '#A0B1C', 'A0B1C2F', '#A0B1C2FF'}) do
      assert(not is_color(text), text)
    end
    assert(fails('bad argument #1', is_color, {}))
  )"),
            "");
}

// The bit of value 2 belongs to no flag, and the loop, where value holds a flag's name, checks
// that for each. The sums follow from it: edges are 1 + 4 + 8 + 16 = 29, corners 32 + 64 + 128 +
// 256 = 480, and with CENTER the total is 29 + 480 + 512 = 1021, which is 1023 without the 2.
TEST_F(CsgModule, AdjacencyFlags) {
  EXPECT_EQ(Run(R"(
    local f = _veldrin.csg.AdjacencyFlags
    assert(f.NONE == 0 and f.FRONT == 1 and f.LEFT == 4 and f.BACK == 8 and f.RIGHT == 16)
    assert(f.FRONT_LEFT == 32 and f.FRONT_RIGHT == 64 and f.BACK_LEFT == 128)
    assert(f.BACK_RIGHT == 256 and f.CENTER == 512)
    assert(f.ALL_EDGES == 29 and f.ALL_CORNERS == 480 and f.ALL == 1021)
    for name, value in pairs({'NONE', 'FRONT', 'LEFT', 'BACK', 'RIGHT', 'FRONT_LEFT',
                              'FRONT_RIGHT', 'BACK_LEFT', 'BACK_RIGHT', 'ALL_EDGES',
                              'ALL_CORNERS', 'CENTER', 'ALL'}) do
      assert(f[value] ~= 2, value)
    end
    assert(f.get_type_name() == 'enum veldrin::csg::AdjacencyFlags')
  )"),
            "");
}

// Reading a constant hands out the same mutable object each time, so setting x of Point3.zero to 5
// shows in the next read. A script that needs a starting point to modify has to copy the constant
// first, or it changes the value for later readers in that state.
TEST_F(CsgModule, ConstantsAreOneObjectPerState) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local one = csg.Cube3.one
    assert(tostring(one) == '((0.00, 0.00, 0.00) - (1.00, 1.00, 1.00))', tostring(one))
    assert(one.tag == 0)
    assert(tostring(csg.Point2.unit_y) == '(0.00, 1.00)')
    assert(csg.Point3.unit_z == csg.Point3(0, 0, 1))
    csg.Point3.zero.x = 5
    assert(csg.Point3.zero.x == 5)
  )"),
            "");
}

// Two kinds of id are checked. get_type_id is compared between a class and its values, without a
// fixed number, while __get_userdata_type_id has to give the listed numbers, so renumbering breaks
// this table. Both can be called with a dot or a colon, so neither depends on its receiver. The
// loop builds each value without arguments, which means the listed classes must keep a default
// constructor.
TEST_F(CsgModule, TypeIdsAndNamesAgreeBetweenClassAndValues) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local box = csg.Cube3i(csg.Point3i(0, 0, 0), csg.Point3i(1, 1, 1))
    assert(csg.Cube3i.get_type_id() == box:get_type_id())
    assert(csg.Cube3i:get_type_id() == box:get_type_id())
    assert(csg.Cube3i.get_type_id() ~= csg.Cube3.get_type_id())
    assert(box:get_type_name() == 'class veldrin::csg::Cube<int,3>', box:get_type_name())
    assert(csg.Point3.get_type_name() == 'class veldrin::csg::Point<double,3>')
    local ids = {
      [csg.Cube3i] = 100, [csg.Cube3] = 101, [csg.Rect2] = 103, [csg.Line1] = 105,
      [csg.Region3i] = 106, [csg.Region3] = 107, [csg.Region2] = 109, [csg.Region1] = 111,
      [csg.Point1] = 113, [csg.Point2] = 115, [csg.Point3i] = 116, [csg.Point3] = 117,
      [csg.Transform] = 118, [csg.Quaternion] = 119, [csg.Ray3] = 120, [csg.Color3] = 121,
      [csg.Color4] = 122,
    }
    for class, id in pairs(ids) do
      local value = class()
      assert(value.__get_userdata_type_id() == id, id)
      assert(value:__get_userdata_type_id() == id, id)
    end
  )"),
            "");
}

// A box leaves out its tag until one is set, and whole numbers are written without decimals.
// Colours are a quoted hex string and not an object. A transform has a position and an orientation
// but no scale. The plain flag of find keeps the searched text from being read as a Lua pattern.
TEST_F(CsgModule, JsonForms) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local box = csg.Cube3i(csg.Point3i(0, 0, 0), csg.Point3i(1, 1, 1))
    assert(box:__tojson() == '{"min":{"x":0,"y":0,"z":0},"max":{"x":1,"y":1,"z":1}}',
           box:__tojson())
    box.tag = 5
    assert(box:__tojson():find('"tag":5', 1, true))
    assert(csg.Point2(1.5, -2):__tojson() == '{"x":1.5,"y":-2}', csg.Point2(1.5, -2):__tojson())
    assert(csg.Color3('#FF8000'):__tojson() == '"#FF8000"', csg.Color3('#FF8000'):__tojson())
    local t = csg.Transform():__tojson()
    assert(t:find('"position"', 1, true) and t:find('"orientation":{"w":1', 1, true), t)
    assert(not t:find('scale', 1, true))
  )"),
            "");
}

// Arguments of the wrong type are turned away before the call and the candidates are listed,
// whereas an axis of 'w' has the right type and fails inside the engine, whose exception arrives
// as a Lua error. The last check uses the same cube again: its upper y of 2 grows by 3 to 5.
TEST_F(CsgModule, BadArgumentsAndEngineFailuresBecomeLuaErrors) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    assert(fails('No matching overload found, candidates:', csg.Point3, 'a', 'b', 'c'))
    local p = csg.Point3(1, 2, 3)
    assert(fails('No matching overload found', p.distance_to, p, 'x'))
    local cube = csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(2, 2, 2))
    assert(fails("std::exception: 'dimension out of bounds'", cube.extruded, cube, 'w', 1, 1))
    -- The state goes on.
    assert(cube:extruded('y', 1, 3).max.y == 5)
  )"),
            "");
}

// Converting a double to an int that cannot hold it is undefined in C++, so such numbers must be
// caught beforehand, either by overload matching or by an explicit check. Fractions are fine: an
// angle of 90.7 acts as 90 and 2.7 becomes 2, and both ends of the int range are kept exactly.
// Array sizes are limited by their product, 10^10 for 100000 squared. Walks are refused when
// each_point is called, not at a later step.
TEST_F(CsgModule, NanAndHugeNumbersEndInValuesOrErrorsNeverInACrash) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3, nan, huge = csg.Point3, 0 / 0, 1e300
    local box = csg.Cube3(P3(nan, 0, 0), P3(1, 1, 1))
    assert(fails('each_point needs coordinates', box.each_point, box))
    local far = csg.Cube3(P3(-huge, 0, 0), P3(-huge, 1, 1))
    assert(fails('each_point needs coordinates', far.each_point, far))
    local r = csg.Region3()
    r:add_cube(csg.Cube3(P3(0, 0, 0), P3(huge, 1, 1)))
    assert(fails('each_point needs coordinates', r.each_point, r))
    assert(fails('is out of bounds', r.get_rect, r, 2147483647))
    assert(fails('out of range', csg.Array2D, 100000, 100000))
    assert(fails('out of range', csg.HeightMap, 2147483647, 1))
    assert(fails('No matching overload', P3(1, 0, 0).rotated, P3(1, 0, 0), huge))
    assert(fails('No matching overload', P3(1, 0, 0).rotated, P3(1, 0, 0), nan))
    assert(P3(1, 0, 0):rotated(90.7):distance_to(P3(1, 0, 0):rotated(90)) == 0)
    assert(fails('No matching overload', csg.Point3i, huge, 0, 0))
    assert(fails('No matching overload', csg.Point3i, 0, -huge, 0))
    assert(fails('No matching overload', csg.Point3i, 0, 0, nan))
    assert(csg.Point3i(2^31 - 1, -2^31, 2.7):key_value() == '(2147483647, -2147483648, 2)')
    assert(fails('hash needs coordinates', P3(nan, 0, 0).hash, P3(nan, 0, 0)))
  )"),
            "");
}

// Whole-number conversions of real geometry keep every cell an int holds
// and refuse the rest instead of saturating.
TEST_F(CsgModule, ConversionsToCellsRefuseCoordinatesNoIntHolds) {
  // The list ends with the nearest whole numbers outside the int range, 2^31 and -2^31 - 1.
  // Because nan fails each comparison, bad ~= bad picks it out; positive values and nan go into
  // the upper corner and negative ones into the lower, so boxes do not run backwards. Rounding
  // decides before the range does: 2147483647.5 goes up to 2^31 and is refused, 2147483646.5 fits,
  // and -2^31 - 0.5 rounds up into range. A region's to_int widens its boxes, 0.5 to 2.5 becoming
  // 0 to 3.
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P2, P3, C3, R3 = csg.Point2, csg.Point3, csg.Cube3, csg.Region3
    local nan, inf, huge = 0 / 0, 1 / 0, 1e300
    local function refused(name, f, ...)
      assert(fails(name .. ' needs coordinates within the integer range, not ', f, ...), name)
    end
    for _, bad in ipairs({ nan, inf, -inf, huge, -huge, 2^31, -2^31 - 1 }) do
      refused('to_int', P3(bad, 0, 0).to_int, P3(bad, 0, 0))
      refused('to_int', P2(0, bad).to_int, P2(0, bad))
      refused('to_closest_int', P3(0, 0, bad).to_closest_int, P3(0, 0, bad))
      local r = R3(C3(P3(0, 0, 0), P3(1, 1, 1)))
      if bad > 0 or bad ~= bad then
        r:add_cube(C3(P3(0, 0, 0), P3(1, bad, 1)))
      else
        r:add_cube(C3(P3(0, bad, 0), P3(1, 1, 1)))
      end
      refused('to_int', r.to_int, r)
      refused('each_point', r.each_point, r)
      refused('Array2D', csg.Array2D, 2, 2, P2(bad, 0))
      refused('hash', P3(bad, 0, 0).hash, P3(bad, 0, 0))
      local box = bad > 0 and C3(P3(0, 0, 0), P3(1, 1, bad)) or C3(P3(bad, 0, 0), P3(1, 1, 1))
      refused('each_point', box.each_point, box)
      local rect = csg.Rect2(P2(0, 0), P2(bad, 1))
      if bad > 0 or bad ~= bad then refused('each_point', rect.each_point, rect) end
    end
    -- The cells an int holds are still walked and hashed.
    local edge = C3(P3(2^31 - 2, 0, 0), P3(2^31 - 1, 1, 1))
    local cells = 0
    for p in edge:each_point() do cells = cells + 1 end
    assert(cells == 1)
    assert(P3(-2^31, 0, 2.5):hash() == csg.Point3i(-2^31, 0, 2):hash())
    assert(fails('not nan', P3(nan, 0, 0).to_int, P3(nan, 0, 0)))
    assert(fails('not 1.0000000000000001e+300', P3(huge, 0, 0).to_int, P3(huge, 0, 0)))
    refused('to_closest_int', P3(2147483647.5, 0, 0).to_closest_int, P3(2147483647.5, 0, 0))
    assert(P3(2^31 - 1, -2^31, 2.7):to_int() == P3(2147483647, -2147483648, 2))
    assert(P3(-0.5, 0.49, 2147483646.5):to_closest_int() == P3(0, 0, 2147483647))
    assert(P3(-2^31 - 0.5, 0, 0):to_closest_int() == P3(-2147483648, 0, 0))
    local mixed = R3(C3(P3(0.5, 0, -2^31), P3(2.5, 1, 2^31 - 1)))
    local bounds = mixed:to_int():get_bounds()
    assert(bounds.min == P3(0, 0, -2^31) and bounds.max == P3(3, 1, 2^31 - 1), tostring(bounds))
    assert(csg.Array2D(2, 2, P2(-1.5, 3.5)):get_width() == 2)
  )"),
            "");
}

// Scripts use text forms as table keys: a user locale must not reach them.
using GermanCsgModule = GermanScriptTest;

// German number formatting uses a decimal comma and groups thousands with dots, so 1000000 or a
// generator's state numbers would show it at once. The real area 1234500 prints as 1.2345e+06
// because six significant digits are the stream default, while an integer region prints its area
// in full. A quaternion writes its components as short as possible on its own but with two
// decimals inside a transform.
TEST_F(GermanCsgModule, TextFormsStayClassic) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    assert(tostring(csg.Point2(0.126, 2)) == '(0.13, 2.00)', tostring(csg.Point2(0.126, 2)))
    assert(tostring(csg.Point3i(1, -2, 3)) == '(1, -2, 3)')
    assert(csg.Point3(1234.5, 0, 0):key_value() == '(1234.50, 0.00, 0.00)')
    local r = csg.Region3(csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(1000, 1, 1234.5)))
    assert(tostring(r) == '(1 cubes of area 1.2345e+06)', tostring(r))
    local ri = csg.Region3i(csg.Cube3i(csg.Point3i(0, 0, 0), csg.Point3i(1000, 1, 1000)))
    assert(tostring(ri) == '(1 cubes of area 1000000)', tostring(ri))
    assert(tostring(csg.Quaternion(0.5, 1.5, 0, 0)) == '[0.5,1.5,0,0]')
    assert(tostring(csg.Transform()) ==
           '(position: (0.00, 0.00, 0.00) orientation: [1.00,0.00,0.00,0.00])')
    assert(csg.Point2(1.5, 0):__tojson() == '{"x":1.5,"y":0}')
    local rng = _veldrin.math.RandomNumberGenerator(1)
    assert(not tostring(rng):find('.', 1, true))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::csg::testing
