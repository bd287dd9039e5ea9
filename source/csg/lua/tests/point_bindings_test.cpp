// Points, colours and transforms as scripts use them.
#include <gtest/gtest.h>

#include "csg/lua/lua_point.h"
#include "csg/lua/tests/script_fixture.h"

namespace veldrin::lua::csg::testing {
namespace {

using PointBindings = ScriptTest;

// translate and scale change their receiver, taking (1, 2, 3) to (2, 3, 4) and then (4, 6, 8);
// translated and scaled return a new point. Scaling an integer point drops the fraction, so 3 *
// 1.5 gives 4. Operators accept no mix of a point with a number in a sum, nor of different point
// types. They are wrapped in functions so that the error arises inside fails.
TEST_F(PointBindings, Arithmetic) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P2, P3, P3i = csg.Point2, csg.Point3, csg.Point3i
    assert(P3(1, 2, 3) + P3(1, 1, 1) == P3(2, 3, 4))
    assert(P3(1, 2, 3) - P3(1, 1, 1) == P3(0, 1, 2))
    assert(-P3i(1, -2, 0) == P3i(-1, 2, 0))
    assert(P2(6, 3) / 3 == P2(2, 1) and P2(1, 2) * 2 == P2(2, 4))
    assert(P3(1, 2, 3) * 2 == P3(2, 4, 6))
    assert(P3i(1, 2, 3):dot(P3i(4, 5, 6)) == 32)
    assert(P3(3, 0, 4):length() == 5 and P3(3, 0, 4):length_squared() == 25)
    assert(P3(0, 0, 0):distance_to(P3(3, 0, 4)) == 5)
    assert(P3i(0, 0, 0):distance_to_squared(P3i(3, 0, 4)) == 25)
    local p = P3(1, 2, 3)
    p:translate(P3(1, 1, 1))
    p:scale(2)
    assert(p == P3(4, 6, 8))
    assert(p:translated(P3(1, 0, 0)) == P3(5, 6, 8) and p == P3(4, 6, 8))
    assert(P3i(3, 3, 3):scaled(1.5) == P3i(4, 4, 4))
    local x, y, z = P3i(7, 8, 9):get_xyz()
    assert(x == 7 and y == 8 and z == 9)
    local a, b = P2(1.5, 2.5):get_xy()
    assert(a == 1.5 and b == 2.5)
    assert(P3(1, 2, 3):project_onto_xz_plane() == P2(1, 3))
    assert(P3i(1, 2, 3):to_float() == P3(1, 2, 3))
    local copy = P3(p)
    copy.x = 0
    assert(p.x == 4)
    assert(fails('No matching overload found', function() return P3(1, 2, 3) + 1 end))
    assert(fails('No matching overload found', function() return P3(1, 2, 3) - P2(1, 2) end))
    assert(fails('No matching overload found', function() return 1 + P3i(1, 2, 3) end))
  )"),
            "");
}

// Ordering goes coordinate by coordinate: (1, 2, 3) is less than (1, 3, 0) because y decides
// before z is looked at. A nan makes points neither equal nor ordered either way. Adjacent means
// one step along one axis, which excludes diagonals and the point itself.
TEST_F(PointBindings, ComparisonsAndAdjacency) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3, P3i = csg.Point3, csg.Point3i
    assert(P3i(1, 2, 3) < P3i(1, 3, 0) and not (P3i(1, 2, 3) < P3i(1, 2, 3)))
    assert(P3(0.5, 0, 0) == P3(0.5, 0, 0))
    local nan = P3(0 / 0, 0, 0)
    assert(not (nan == P3(0 / 0, 0, 0)) and not (nan < P3(1, 0, 0)) and not (P3(1, 0, 0) < nan))
    local o = P3i(0, 0, 0)
    assert(o:is_adjacent_to(P3i(1, 0, 0)) and o:is_adjacent_to(P3i(0, 0, -1)))
    assert(not o:is_adjacent_to(P3i(1, 1, 0)) and not o:is_adjacent_to(o))
  )"),
            "");
}

// to_int goes down, -0.5 to -1, yet lets a rounding residue such as -1e-17 count as 0;
// to_closest_int sends halves up. Normalizing the integer point (1, 1, 0) gives 0.7 per axis,
// which is cut to 0. Rotation works in quarter turns, (x, y, z) becoming (z, y, -x) for 90: 44
// does nothing, and 2147483647 is 127 degrees past its full turns and acts as 90. lerp clamps its
// fraction to the range 0 to 1.
TEST_F(PointBindings, RoundingNormalizingRotatingAndLerp) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3, P3i = csg.Point3, csg.Point3i
    assert(P3(-0.5, 0.5, 1.5):to_int() == P3(-1, 0, 1))
    assert(P3(-0.5, 0.5, 1.5):to_closest_int() == P3(0, 1, 2))
    assert(P3(-1e-17, 0, 0):to_int() == P3(0, 0, 0))
    assert(csg.Point1(2.7):to_int() == csg.Point1(2))
    local q = P3i(1, 1, 0) q:normalize() assert(q == P3i(0, 0, 0))
    local z = P3(0, 0, 0) z:normalize() assert(z == P3(0, 0, 0))
    local n = P3(3, 0, 4) n:normalize()
    assert(near(n.x, 0.6) and n.y == 0 and near(n.z, 0.8))
    local p = P3(1, 2, 3)
    assert(p:rotated(90) == P3(3, 2, -1))
    assert(p:rotated(-90) == P3(-3, 2, 1) and p:rotated(270) == P3(-3, 2, 1))
    assert(p:rotated(44) == p and p:rotated(2147483647) == P3(3, 2, -1))
    assert(p:lerp(P3(3, 2, 1), 2) == P3(3, 2, 1) and p:lerp(P3(3, 2, 1), -1) == p)
    assert(p:lerp(P3(3, 2, 1), 0.5) == P3(2, 2, 2))
  )"),
            "");
}

// Even double points refuse a zero divisor instead of producing infinities. The expected text
// stops at the colon after the source path, so the check can move within its file without breaking
// this test.
TEST_F(PointBindings, DivisionByZeroIsRefusedWithTheChecksText) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local div = function(p, n) return p / n end
    assert(fails('Assertion Failed: amount != 0(source/csg/point:', div, csg.Point3(1, 2, 3), 0))
    assert(fails('amount != 0', div, csg.Point2(1, 2), 0))
  )"),
            "");
}

// Results are taken modulo 2^31 - 1 and therefore lie between 0 and 2147483646. For (-1, 0, 0) the
// sign-extended product is 2^64 - 73856093, which leaves 2073627558. For (100, 0) the product
// 7385609300 wraps to -1204325292 before the same steps.
TEST_F(PointBindings, SpatialHash) {
  EXPECT_EQ(SpatialHash(0, 0, 0), 0);
  EXPECT_EQ(SpatialHash(1, 0, 0), 73856093);
  // A negative product is sign-extended before the modulo.
  EXPECT_EQ(SpatialHash(-1, 0, 0),
            static_cast<int>(static_cast<uint64_t>(int64_t{-73856093}) % 2147483647u));
  // Products wrap at 32 bits.
  EXPECT_EQ(SpatialHash(100, 0),
            static_cast<int>(static_cast<uint64_t>(int64_t{int32_t(uint32_t(7385609300))}) %
                             2147483647u));
  // A single coordinate is hashed differently from two or three: it runs through 64-bit FNV-1a,
  // started here from that algorithm's standard offset.
  uint64_t fnv = 14695981039346656037ull;
  // These are the four bytes of the int 5, lowest first; the exclusive or must come before the
  // multiplication, as the other order is a different hash.
  for (uint8_t byte : {5, 0, 0, 0}) fnv = (fnv ^ byte) * 1099511628211ull;
  EXPECT_EQ(SpatialHash(5), static_cast<int>(fnv % 2147483647u));
  // Real coordinates are reduced to their cell first, so 1.9 hashes as 1, and the extreme ints
  // still land within the result range.
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    assert(csg.Point3i(1, 0, 0):hash() == 73856093)
    assert(csg.Point3(1.9, 0, 0):hash() == csg.Point3i(1, 0, 0):hash())
    local h = csg.Point3i(-2147483648, 2147483647, -5):hash()
    assert(h >= 0 and h <= 2147483646)
  )"),
            "");
}

// Red is the lowest byte of the integer form: 33023 is 255 + 128 * 256, and opaque red has its top
// bit set, so it reads as -16776961. A text without the leading # gives opaque black from Color4
// and no error. Components keep their low eight bits, which turns 257 into 1. Lower case hex is
// accepted, but output is upper case.
TEST_F(PointBindings, Colours) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local c = csg.Color3('#FF8000')
    assert(c.r == 255 and c.g == 128 and c.b == 0)
    local c4 = csg.Color4('#ff800080')
    assert(c4.r == 255 and c4.g == 128 and c4.b == 0 and c4.a == 128)
    local black = csg.Color4('FF8000')
    assert(black.r == 0 and black.g == 0 and black.b == 0 and black.a == 255)
    local n = csg.Color3(33023)
    assert(n.r == 255 and n.g == 128 and n.b == 0)
    assert(csg.Color4(255, 0, 0, 255):to_integer() == -16776961)
    assert(csg.Color3(1, 2, 3):to_integer() == 197121)
    assert(csg.Color3(257, 2, 3).r == 1)
    assert(tostring(csg.Color4(255, 128, 0, 128)) == '#FF800080')
  )"),
            "");
}

// position is a reference into its transform. It must keep that transform's storage alive after t
// is dropped, and writes through it have to arrive, as u.position.y shows.
TEST_F(PointBindings, TransformsReferToTheirParts) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local t = csg.Transform(csg.Point3(1, 2, 3), csg.Quaternion())
    local position = t.position
    t = nil
    collectgarbage()
    position.x = 9
    assert(position.x == 9)
    local u = csg.Transform()
    u.position.y = 4
    assert(u.position == csg.Point3(0, 4, 0))
    local half = csg.Transform():lerp(csg.Transform(csg.Point3(2, 0, 0), csg.Quaternion()), 0.5)
    assert(half.position == csg.Point3(1, 0, 0))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::csg::testing
