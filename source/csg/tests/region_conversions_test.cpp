/*
 * Checks the conversions between integer and real regions, and the centroid, by building small
 * regions, converting them and comparing the boxes as text. That text carries the tag, which box
 * equality ignores, so both place and tag count. Churn is compared as well, since it shows that a
 * converted region starts its own count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "csg/region.h"
#include "csg/tests/region_fixture.h"

namespace veldrin::csg {
namespace {

using testing::Describe;
using testing::Make;

Line1 L(double a, double b, int tag = 0) { return Line1(Point1(a), Point1(b), tag); }

TEST(RegionConversions, EmptyRegionsConvertToEmptyRegions) {
  EXPECT_TRUE(ToInt(Region3()).GetContents().empty());
  EXPECT_EQ(ToFloat(Region2i()).GetChurn(), 0);
  EXPECT_TRUE(ToIntegral(Region1()).GetContents().empty());
}

TEST(RegionConversions, ToFloatMergesThroughAddUnique) {
  const Region1i r =
      Make<int, 1>({Cube1i(Point1i(0), Point1i(1)), Cube1i(Point1i(1), Point1i(2))}, 9);
  // The two touching unit boxes become one, and the result has churn 1 instead of the 9 of its
  // source.
  const Region1 real = ToFloat(r);
  EXPECT_EQ(Describe(real), std::vector<std::string>{"((0.00) - (2.00))#0"});
  EXPECT_EQ(real.GetChurn(), 1);
}

TEST(RegionConversions, ToIntIsExactThenRoundsOutwardThroughAdd) {
  const struct {
    const char* name;
    std::vector<Line1> boxes;
    std::vector<std::string> expected;
    int churn;
  } cases[] = {
      {"whole numbers", {L(0, 2, 1), L(5, 6, 2)}, {"((0) - (2))#1", "((5) - (6))#2"}, 2},
      {"rounds outward", {L(-0.5, 2.2)}, {"((-1) - (3))#0"}, 1},
      {"negative", {L(-1.5, -0.5)}, {"((-2) - (0))#0"}, 1},
      {"later box takes the shared cell", {L(0, 0.5, 1), L(0.5, 1, 2)}, {"((0) - (1))#2"}, 1},
      // The first box is exact; the second and every later one go through Add.
      {"exact prefix then Add",
       {L(0, 1, 1), L(1.5, 2.5, 2), L(3, 4, 3)},
       {"((0) - (1))#1", "((1) - (3))#2", "((3) - (4))#3"},
       3},
      {"NaN stops the prefix", {L(NAN, 1, 4)}, {"((0) - (1))#4"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source has churn 50 while the cases expect 1 to 3, so a churn carried over would fail
    // here.
    const Region1i r = ToInt(Make<double, 1>(c.boxes, 50));
    EXPECT_EQ(Describe(r), c.expected);
    EXPECT_EQ(r.GetChurn(), c.churn);
  }
  const Region3 whole = Make<double, 3>(
      {Cube3(Point3(0, 0, 0), Point3(1, 1, 1), 3), Cube3(Point3(1, 0, 0), Point3(2, 1, 1), 3)});
  EXPECT_EQ(Describe(ToInt(whole)), std::vector<std::string>{"((0, 0, 0) - (2, 1, 1))#3"});
}

TEST(RegionConversions, ToIntegralSnapsEveryBoxOutward) {
  EXPECT_EQ(Describe(ToIntegral(Region1(L(0.2, 0.7)))),
            std::vector<std::string>{"((0.00) - (1.00))#0"});
}

TEST(RegionConversions, IdentityFormsReturnTheArgument) {
  Region2 real(Rect2(Point2(0, 0), Point2(1, 1)));
  // Bound before the Add below: the reference then sees 2 boxes, where a copy would still hold 1.
  const Region2& same = ToFloat(real);
  real.Add(Rect2(Point2(5, 5), Point2(6, 6)));
  EXPECT_EQ(&same, &real);
  EXPECT_EQ(same.GetContents().size(), 2u);
  const Region2i integer;
  EXPECT_EQ(&ToInt(integer), &integer);
}

TEST(RegionConversions, CentroidIsAreaWeighted) {
  const Region1i line =
      Make<int, 1>({Cube1i(Point1i(0), Point1i(1)), Cube1i(Point1i(2), Point1i(3))});
  EXPECT_EQ(GetCentroid(line), Point1(1.5));
  const Region2i l =
      Make<int, 2>({Cube2i(Point2i(0, 0), Point2i(2, 1)), Cube2i(Point2i(0, 1), Point2i(1, 2))});
  // The 2 x 1 box has centre (1, 0.5) and weight 2, the unit box has centre (0.5, 1.5) and weight
  // 1, so each axis sums to 2.5 over an area of 3. Multiplying by 1/3 can round differently from
  // dividing by 3.
  EXPECT_EQ(GetCentroid(l), Point2(2.5 * (1.0 / 3.0), 2.5 * (1.0 / 3.0)));
  // No wrap: a box whose 32-bit area is 0 still weighs.
  const Region3i huge(Cube3i(Point3i(0, 0, 0), Point3i(2048, 1024, 2048)));
  EXPECT_EQ(GetCentroid(huge), Point3(1024, 512, 1024));
  const Point3 none = GetCentroid(Region3());
  // NaN is unequal even to itself, so the axes need isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y) && std::isnan(none.z));
}

}  // namespace
}  // namespace veldrin::csg
