/*
 * Checks points of one to four dimensions, integer and real: hashing, ordering, indexing,
 * arithmetic, lengths and printing. A failed check inside a point operation throws unless a
 * FailedChecks object is alive; then the messages are collected, so a test can also see what the
 * operation returned. Integer results are expected to wrap or saturate rather than trap.
 */
#include "csg/point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include "core/tests/failed_checks.h"

namespace veldrin::csg {
namespace {

using veldrin::testing::FailedChecks;

// The classic locale fixes the decimal point, whatever the global locale is.
template <typename P>
std::string Text(const P& p) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << p;
  return out.str();
}

TEST(Point, IntegerHashMatchesTheFixedProducts) {
  const struct {
    Point3i point;
    std::size_t hash;
  } cases[] = {
      {{1, 0, 0}, 73856093u}, {{0, 1, 0}, 19349669u},  {{0, 0, 1}, 83492791u},
      {{1, 1, 1}, 28855119u}, {{1, 2, 3}, 147163698u}, {{-1, 0, 0}, 0xFFFFFFFFFB990BA3u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.point));
    // Each coordinate is multiplied by its own factor and the products are XORed. For (-1, 0, 0)
    // the 32-bit product -73856093 is sign-extended, which gives the leading FF bytes of a 64-bit
    // size_t.
    EXPECT_EQ(Point3i::Hash()(c.point), c.hash);
  }
  EXPECT_EQ(Point2i::Hash()(Point2i(1, 1)), 73856093u ^ 19349669u);
}

TEST(Point, RealHashAgreesWithIntegerHashForSmallIntegralPoints) {
  EXPECT_EQ(Point3::Hash()(Point3(1.0, 0.0, 0.0)), 73856093u);
  EXPECT_EQ(Point3::Hash()(Point3(-1.0, 2.0, 3.0)), Point3i::Hash()(Point3i(-1, 2, 3)));
  // Products beyond 32 bits: the integer hash wraps, the real one does not.
  EXPECT_NE(Point3::Hash()(Point3(100.0, 0.0, 0.0)), Point3i::Hash()(Point3i(100, 0, 0)));
  // NaN and huge coordinates hash without undefined conversions.
  Point3::Hash()(Point3(NAN, 1e300, -1e300));
}

TEST(Point, OrderIsLexicographicOnXThenYThenZ) {
  EXPECT_TRUE(Point3i(0, 5, 0) < Point3i(1, 0, 0));
  EXPECT_FALSE(Point3i(1, 0, 0) < Point3i(0, 5, 0));
  EXPECT_FALSE(Point3i(1, 2, 3) < Point3i(1, 2, 3));
  EXPECT_TRUE(Point3i(1, 2, 3) < Point3i(1, 2, 4));
  // With NaN on either side neither order holds, and the points are not equal either.
  EXPECT_FALSE(Point3(NAN, 0, 0) < Point3(1, 0, 0));
  EXPECT_FALSE(Point3(1, 0, 0) < Point3(NAN, 0, 0));
  EXPECT_FALSE(Point3(NAN, 0, 0) == Point3(NAN, 0, 0));
}

TEST(Point, IndexingChecksTheOffset) {
  Point3i p(4, 5, 6);
  const Point3i& cp = p;
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(p[1], 5);
  EXPECT_EQ(cp[2], 6);
  p[1] = 9;
  EXPECT_EQ(p.y, 9);

  FailedChecks failed;
  p[3] = 7;  // lands on x after the check, never outside the point
  EXPECT_EQ(cp[-1], 7);
  Point1i one(3);
  EXPECT_EQ(one[1], 3);
  ASSERT_EQ(failed.texts.size(), 3u);
  // The first two texts come from the writable and the const operator.
  EXPECT_EQ(failed.texts[0], "Assertion Failed: offset >= 0 && offset < C(source/csg/point:22)");
  EXPECT_EQ(failed.texts[1], "Assertion Failed: offset >= 0 && offset < C(source/csg/point:28)");
}

TEST(Point, FailedCheckThrowsACrashExceptionWithoutAHook) {
  Point2i p(1, 2);
  try {
    p[2] = 0;
    FAIL() << "no exception";
  } catch (CrashException* e) {
    // The exception is thrown as a pointer, so the handler owns it and must free it.
    delete e;
  }
  // The throw comes before the assignment, so the point is unchanged.
  EXPECT_EQ(p, Point2i(1, 2));
}

TEST(Point, DivisionChecksForZeroAndTruncates) {
  EXPECT_EQ(Point2i(-7, 7) / 2, Point2i(-3, 3));
  EXPECT_EQ(Point3(1, 2, 3) / 2.0, Point3(0.5, 1, 1.5));
  // The true quotient 2147483648 does not fit an int. The minimum is written as a difference
  // because that literal is not an int either.
  EXPECT_EQ(Point1i(-2147483647 - 1) / -1, Point1i(-2147483647 - 1));  // wraps, no trap
  FailedChecks failed;
  EXPECT_EQ(Point2i(4, 6) / 0, Point2i(4, 6));
  EXPECT_EQ(Point3i(4, 6, 8) / 0, Point3i(4, 6, 8));
  EXPECT_EQ(Point1i(4) / 0, Point1i(4));
  ASSERT_EQ(failed.texts.size(), 3u);
  EXPECT_EQ(failed.texts[0], "Assertion Failed: amount != 0(source/csg/point:296)");
  EXPECT_EQ(failed.texts[1], "Assertion Failed: amount != 0(source/csg/point:440)");
}

TEST(Point, IntegerArithmeticWraps) {
  const Point2i big(2147483647, -2147483647 - 1);
  EXPECT_EQ(big + Point2i(1, 0), Point2i(-2147483647 - 1, -2147483647 - 1));
  EXPECT_EQ(-big, Point2i(-2147483647, -2147483647 - 1));
  // 65536 * 65536 is 2^32, whose low 32 bits are 0.
  EXPECT_EQ(Point2i(65536, 0).Dot(Point2i(65536, 0)), 0);
  EXPECT_EQ(Point3i(1, 2, 3).Dot(Point3i(4, 5, 6)), 32);
}

TEST(Point, ScaleNormalizeAndLengths) {
  EXPECT_EQ(Point3i(3, -3, 5).Scaled(0.5), Point3i(1, -1, 2));
  // The product 2.9 is cut towards zero, so -2.9 gives -2 below.
  EXPECT_EQ(Point1i(10).Scaled(0.29), Point1i(2));
  EXPECT_EQ(Point1i(-10).Scaled(0.29), Point1i(-2));
  EXPECT_EQ(Point1i(1).Scaled(1e300), Point1i(2147483647));  // saturates

  const struct {
    Point3i in, out;
  } integers[] = {{{0, 0, 0}, {0, 0, 0}}, {{3, 4, 0}, {0, 0, 0}}, {{0, -5, 0}, {0, -1, 0}}};
  for (const auto& c : integers) {
    Point3i p = c.in;
    // The length of (3, 4, 0) is 5, so the components 0.6 and 0.8 are cut to 0; a point on an axis
    // keeps its direction.
    p.Normalize();
    EXPECT_EQ(p, c.out) << Text(c.in);
  }
  Point3 real(3, 4, 0);
  real.Normalize();
  EXPECT_DOUBLE_EQ(real.x, 0.6);
  EXPECT_DOUBLE_EQ(real.y, 0.8);
  Point3 tiny(0.0005, 0, 0);
  tiny.Normalize();
  // A length of 0.0005 counts as zero, and the result is the zero vector instead of a unit one.
  EXPECT_EQ(tiny, Point3(0, 0, 0));

  EXPECT_DOUBLE_EQ(Point3i(3, 4, 0).Length(), 5.0);
  EXPECT_DOUBLE_EQ(Point2i(1, 1).DistanceToSquared(Point2i(4, 5)), 25.0);
  EXPECT_DOUBLE_EQ(Point2(1, 1).DistanceTo(Point2(4, 5)), 5.0);
}

TEST(Point, AdjacencyIsFaceNeighbourhood) {
  EXPECT_TRUE(Point3i(0, 0, 0).IsAdjacentTo(Point3i(1, 0, 0)));
  EXPECT_TRUE(Point3i(0, 0, 0).IsAdjacentTo(Point3i(0, 0, -1)));
  EXPECT_FALSE(Point3i(0, 0, 0).IsAdjacentTo(Point3i(1, 1, 0)));
  EXPECT_FALSE(Point3i(2, 2, 2).IsAdjacentTo(Point3i(2, 2, 2)));
  // The distances along the axes sum to 1.0000001, so real points get a small tolerance.
  EXPECT_TRUE(Point2(0, 0).IsAdjacentTo(Point2(0.5, 0.5000001)));
}

TEST(Point, PrintsTwoDecimalsAndLeavesTheStreamFixed) {
  EXPECT_EQ(Text(Point3(1, 2.5, -3)), "(1.00, 2.50, -3.00)");
  EXPECT_EQ(Text(Point3i(1, -2, 3)), "(1, -2, 3)");
  EXPECT_EQ(Text(Point1i(7)), "(7)");
  std::ostringstream out;
  // The 0.5 shows that the number format stays on the stream even after an integer point.
  out << Point2i(1, 2) << " " << 0.5;
  EXPECT_EQ(out.str(), "(1, 2) 0.50");
}

TEST(Point, ConstantsPerDimension) {
  EXPECT_EQ(Point3::one, Point3(1, 1, 1));
  EXPECT_EQ(Point3i::unit_z, Point3i(0, 0, 1));
  EXPECT_EQ(Point2i::unit_y, Point2i(0, 1));
  EXPECT_EQ(Point1i::zero, Point1i(0));
  EXPECT_EQ(Point4::one, Point4(1, 1, 1, 1));
  EXPECT_EQ(Point3i(), Point3i::zero);
}

}  // namespace
}  // namespace veldrin::csg
