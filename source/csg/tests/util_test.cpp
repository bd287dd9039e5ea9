/*
 * Fixes the numeric edge behaviour of the geometry helpers: the zero bound, conversion of real
 * points to integers, clamped interpolation and the axis alignment test. The conversion tests
 * build on one another: hand-picked values settle the rounding rule and saturation, then the
 * direct real-valued form is held against the two-step conversion, and the quick floor and ceil
 * against the library's on edge and random values.
 */
#include "csg/util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace veldrin::csg {
namespace {

TEST(Tolerance, ZeroBoundIsTheSinglePrecisionMillionth) {
  EXPECT_TRUE(IsZero(9.99999e-7));
  // This equals kZeroBound exactly and the comparison is strict, so the bound itself does not
  // count as zero; 1e-6f below is the same case in float.
  EXPECT_FALSE(IsZero(9.999999974752427e-7));
  EXPECT_TRUE(IsZero(-9.99999e-7));
  EXPECT_TRUE(IsZero(9.9e-7f));
  EXPECT_FALSE(IsZero(1e-6f));
  EXPECT_TRUE(IsEqual(1.0f, 1.0000005f));
  EXPECT_FALSE(IsEqual(1.0f, 1.00001f));
}

TEST(PointConversion, ToIntFloorsAfterEpsilon) {
  // kEpsilon decides the close calls: -1e-17 + 2.2e-16 is positive and floors to 0, while -1e-15 +
  // 2.2e-16 stays negative and gives -1. For 0.49999999999999994, adding 0.5 already rounds to
  // 1.0, so the closest integer is 1.
  const struct {
    double in;
    int toInt, toClosest;
  } cases[] = {
      {-0.5, -1, 0}, {-1e-17, 0, 0}, {-1e-15, -1, 0}, {2.9999999999999996, 3, 3},  {0.5, 0, 1},
      {1.5, 1, 2},   {-1.5, -2, -1}, {-2.5, -3, -2},  {0.49999999999999994, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToInt(Point1(c.in)).x, c.toInt);
    EXPECT_EQ(ToClosestInt(Point1(c.in)).x, c.toClosest);
  }
}

TEST(PointConversion, NaNAndOutOfRangeSaturate) {
  const Point3i p = ToInt(Point3(std::nan(""), 1e12, -1e12));
  EXPECT_EQ(p, Point3i(0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()));
  EXPECT_EQ(ToClosestInt(Point2(std::numeric_limits<double>::infinity(), 3.2)),
            Point2i(std::numeric_limits<int>::max(), 3));
}

// The real form of the closest integer point is the integer point made
// real, coordinate by coordinate, in and out of the int range.
TEST(PointConversion, TheClosestIntPointIsTheClosestIntMadeReal) {
  // 2147483646.5 and -2147483648.5 become exactly INT_MAX and INT_MIN once 0.5 is added, so they
  // sit right at the edge of saturation. NaN can be compared here because both sides turn it into
  // 0 first.
  const double values[] = {-0.5,         0.5,
                           1.5,          -1.5,
                           -2.5,         0.49999999999999994,
                           -1e-17,       2.9999999999999996,
                           1e12,         -1e12,
                           2147483646.5, -2147483648.5,
                           std::nan(""), std::numeric_limits<double>::infinity(),
                           7.25,         -1000.75};
  for (double x : values)
    for (double y : {0.0, -3.5, 1e10})
      for (double z : {-0.0, 12.5, -7.49}) {
        const Point3 p(x, y, z);
        SCOPED_TRACE(::testing::Message() << x << " " << y << " " << z);
        EXPECT_EQ(ToClosestIntPoint(p), ToFloat(ToClosestInt(p)));
        EXPECT_EQ(ToClosestIntTransform<3>()(p), ToFloat(ToClosestInt(p)));
      }
}

// The quick rounding answers as the library's floor and ceil, saturated,
// at the edges of the range, near integers and on random values.
TEST(PointConversion, QuickRoundingAgreesWithTheLibrary) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1.0,
                                -1.0,
                                std::nextafter(1.0, 0.0),
                                std::nextafter(-1.0, 0.0),
                                std::nextafter(-1.0, -2.0),
                                1e-300,
                                -1e-300,
                                2147483646.5,
                                2147483647.0,
                                std::nextafter(2147483647.0, 0.0),
                                -2147483648.0,
                                std::nextafter(-2147483648.0, 0.0),
                                -2147483647.5,
                                4503599627370496.5,
                                -4503599627370497.0,
                                1e12,
                                -1e12,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::nan("")};
  std::mt19937_64 random(7);
  // The first range goes past the int limits of about 2.1e9 on both sides, so saturation is
  // exercised along with ordinary rounding.
  std::uniform_real_distribution<double> spread(-3e9, 3e9), near(-40.0, 40.0);
  for (int i = 0; i < 2000; ++i) {
    values.push_back(spread(random));
    values.push_back(near(random));
    // Gives an integer or a value 1e-15 to either side of it. Near 3 that shifts the double; near
    // 20, where doubles are about 3.6e-15 apart, the sum rounds back to the integer itself.
    values.push_back(std::round(near(random)) + (i % 3 - 1) * 1e-15);
  }
  for (const double v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(detail::FloorToInt(v), detail::SaturateToInt(std::floor(v)));
    EXPECT_EQ(detail::CeilToInt(v), detail::SaturateToInt(std::ceil(v)));
  }
}

TEST(PointConversion, IdentityFormsReturnTheArgument) {
  const Point2i ip(1, 2);
  const Point2 rp(1.5, 2.5);
  // Comparing addresses shows that no copy is made: the result is a reference and is valid only as
  // long as the argument is.
  EXPECT_EQ(&ToInt(ip), &ip);
  EXPECT_EQ(&ToFloat(rp), &rp);
  EXPECT_EQ(ToFloat(Point3i(-3, 0, 7)), Point3(-3, 0, 7));
}

TEST(Interpolate, ClampsTheParameter) {
  const Point3 a(1, 2, 3), b(5, 6, 7);
  EXPECT_EQ(Interpolate(a, b, -0.1), a);
  EXPECT_EQ(Interpolate(a, b, 1.5), b);
  EXPECT_EQ(Interpolate(a, b, 0.25), Point3(2, 3, 4));
  EXPECT_EQ(Interpolate(1.0, 3.0, 0.5), 2.0);
  EXPECT_EQ(Interpolate(1.0, 3.0, 7.0), 3.0);
}

TEST(PointsAreAxisAligned, AtMostOneCoordinateDiffers) {
  EXPECT_TRUE(PointsAreAxisAligned(Point3(1, 2, 3), Point3(1, 5, 3)));
  EXPECT_FALSE(PointsAreAxisAligned(Point3(1, 2, 3), Point3(0, 5, 3)));
  EXPECT_TRUE(PointsAreAxisAligned(Point3(1, 2, 3), Point3(1, 2, 3)));
  // NaN is unequal to itself, so x counts as differing as well as y and the total is 2.
  EXPECT_FALSE(PointsAreAxisAligned(Point2(NAN, 2), Point2(NAN, 3)));
}

}  // namespace
}  // namespace veldrin::csg
