/*
 * Checks the read-only questions a region answers: containment, tags, bounds, area, equality,
 * intersection, nearest and furthest points, inflating and splitting by tag. Small regions with
 * exact boxes are built through the fixture, which can also store flat boxes and set the churn.
 * Together the cases hold the rules that boxes exclude their upper end, that flat boxes cover
 * nothing, and that equality compares covered space and not boxes or tags.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "csg/region.h"
#include "csg/tests/region_fixture.h"

namespace veldrin::csg {
namespace {

using testing::Describe;
using testing::Make;
using veldrin::testing::FailedChecks;
using Access = detail::RegionAccess;

Cube2i R(Point2i a, Point2i b, int tag = 0) { return Cube2i(a, b, tag); }
Cube3i B(Point3i a, Point3i b, int tag = 0) { return Cube3i(a, b, tag); }

Region2i FlatOnly(int tag) {
  Region2i r;
  // Zero wide in x. Appending puts the box straight into the list, so the region is empty in space
  // while it still holds a box.
  Access::Append(r, R({0, 0}, {0, 5}, tag));
  return r;
}

TEST(RegionQueries, RegionsWithoutSpace) {
  const struct {
    const char* name;
    Region2i region;
    size_t tagsAfterSplit;
  } cases[] = {{"no boxes", Region2i(), 0}, {"only a flat box", FlatOnly(6), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.region.Contains(Point2i(0, 0)));
    EXPECT_EQ(c.region.GetTag(Point2i(0, 0)), 0);
    EXPECT_TRUE(c.region.IsEmpty());
    EXPECT_EQ(c.region.GetArea(), 0);
    EXPECT_EQ(c.region.GetBounds(), Cube2i::zero);
    EXPECT_TRUE(c.region.IsHomogeneous());
    EXPECT_TRUE(c.region.Intersected(R({-9, -9}, {9, 9})).IsEmpty());
    EXPECT_TRUE(c.region.Inflated(Point2i(0, 0)).GetContents().empty());
    EXPECT_TRUE(c.region == Region2i());
    const auto split = c.region.SplitByTag();
    ASSERT_EQ(split.size(), c.tagsAfterSplit);
    // The flat box still yields an entry for its tag 6, but the region stored there has no boxes.
    for (const auto& [tag, part] : split) EXPECT_TRUE(part.GetContents().empty()) << tag;
  }
}

TEST(RegionQueries, NoBoxesIntersectNothing) {
  EXPECT_FALSE(Region2i().Intersects(R({-9, -9}, {9, 9})));
  EXPECT_FALSE(Region2i().Intersects(Region2i(R({-9, -9}, {9, 9}))));
  EXPECT_FALSE(Region2i(R({-9, -9}, {9, 9})).Intersects(Region2i()));
}

TEST(RegionQueries, EmptinessIsJudgedPerAxis) {
  // 2048 x 1024 x 2048 cells: a 32-bit area of exactly 0.
  const Region3i huge(B({0, 0, 0}, {2048, 1024, 2048}));
  EXPECT_FALSE(huge.IsEmpty());
  EXPECT_EQ(huge.GetBounds(), B({0, 0, 0}, {2048, 1024, 2048}));
  // A test of equality by 32-bit area alone would take this region for an empty one.
  EXPECT_FALSE(huge == Region3i());
  EXPECT_TRUE(huge == Region3i(B({0, 0, 0}, {2048, 1024, 2048})));
}

TEST(RegionQueries, ContainsTagBoundsAndHomogeneity) {
  const Region2i r = Make<int, 2>({R({0, 0}, {2, 2}, 7), R({2, 0}, {3, 5}, 3)});
  EXPECT_TRUE(r.Contains(Point2i(2, 4)));
  // The second box ends at x = 3, and the upper end does not belong to it.
  EXPECT_FALSE(r.Contains(Point2i(3, 0)));
  EXPECT_EQ(r.GetTag(Point2i(1, 1)), 7);
  EXPECT_EQ(r.GetTag(Point2i(2, 1)), 3);
  EXPECT_EQ(r.GetTag(Point2i(9, 9)), 0);
  const Cube2i bounds = r.GetBounds();
  EXPECT_EQ(bounds, R({0, 0}, {3, 5}));
  // The bounds take the tag of the first box.
  EXPECT_EQ(bounds.tag, 7);
  EXPECT_EQ(r.GetArea(), 9);
  EXPECT_FALSE(r.IsHomogeneous());

  Region2i mixed(R({0, 0}, {1, 1}, 1));
  EXPECT_TRUE(mixed.IsHomogeneous());
  Access::Append(mixed, R({5, 5}, {5, 6}, 2));  // a flat box is compared too
  EXPECT_FALSE(mixed.IsHomogeneous());
}

TEST(RegionQueries, FaceContactIsNoIntersection) {
  const Region2i r(R({0, 0}, {2, 2}));
  // The boxes meet at x = 2, which belongs only to the right one, so they share no cell.
  EXPECT_FALSE(r.Intersects(R({2, 0}, {4, 2})));
  EXPECT_TRUE(r.Intersects(R({1, 1}, {4, 2})));
  EXPECT_FALSE(r.Intersects(Region2i(R({0, 2}, {2, 3}))));
  EXPECT_TRUE(r.Intersects(Make<int, 2>({R({5, 5}, {6, 6}), R({1, 1}, {3, 3})})));
  const Region2i clipped =
      Make<int, 2>({R({0, 0}, {2, 2}, 1), R({2, 0}, {4, 2}, 2)}, 5).Intersected(R({1, 0}, {3, 1}));
  EXPECT_EQ(Describe(clipped),
            (std::vector<std::string>{"((1, 0) - (2, 1))#1", "((2, 0) - (3, 1))#2"}));
  // Clipping keeps the order, the tags and the churn of the source.
  EXPECT_EQ(clipped.GetChurn(), 5);
}

TEST(RegionQueries, EqualityComparesSpace) {
  const Region2i a = Make<int, 2>({R({0, 0}, {4, 1}, 1)});
  const Region2i b = Make<int, 2>({R({0, 0}, {1, 1}, 5), R({1, 0}, {4, 1}, 6)});
  const Region2i moved = Make<int, 2>({R({1, 0}, {5, 1}, 1)});
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(b == a);
  // Both cover 4 cells, so comparing areas would not tell them apart.
  EXPECT_FALSE(a == moved);
  EXPECT_FALSE(a == Region2i());

  // Real sums depend on the split: 0.11 against 0.04 + 0.07.
  const Region1 whole(Line1(Point1(0), Point1(0.11)));
  // The same stretch cut at 0.04. Its two lengths add up to a slightly different double, so
  // equality must not rest on the exact sum.
  const Region1 split =
      Make<double, 1>({Line1(Point1(0), Point1(0.04)), Line1(Point1(0.04), Point1(0.11))});
  EXPECT_NE(whole.GetArea(), split.GetArea());
  EXPECT_TRUE(whole == split);
  EXPECT_FALSE(whole == Region1(Line1(Point1(0), Point1(0.1))));
}

TEST(RegionQueries, ClosestAndFurthestPoints) {
  const Region3i cells = Make<int, 3>({B({0, 0, 0}, {2, 2, 2}), B({5, 0, 0}, {6, 1, 1})});
  EXPECT_EQ(cells.GetClosestPoint(Point3i(1, 1, 1)), Point3i(1, 1, 1));
  // The second box ends at 6, so 5 is its last cell.
  EXPECT_EQ(cells.GetClosestPoint(Point3i(9, 0, 0)), Point3i(5, 0, 0));
  // Equal distance: the earlier box answers.
  const Region1i tie =
      Make<int, 1>({Cube1i(Point1i(0), Point1i(1), 1), Cube1i(Point1i(4), Point1i(5), 2)});
  // From 2, cell 0 and cell 4 both lie 2 away. From 3, cell 4 is only 1 away.
  EXPECT_EQ(tie.GetClosestPoint(Point1i(2)), Point1i(0));
  EXPECT_EQ(tie.GetClosestPoint(Point1i(3)), Point1i(4));

  const Region3 real(Cube3(Point3(0, 0, 0), Point3(10, 10, 10)));
  // Real boxes answer with max - 1 as their last point too, so 9.5 gives 9 although it lies
  // inside.
  EXPECT_EQ(real.GetClosestPoint(Point3(9.5, 2, 2)), Point3(9, 2, 2));

  // Integer targets measure from target - 1 where the coordinate is at
  // least 1 (truncated target - 0.5), from the coordinate itself below.
  const Region1i line(Cube1i(Point1i(0), Point1i(10)));
  // From 7 the reference is 6, so 0 lies 6 away and 9 only 3. From 2 it is 1, and 9 lies 8 away.
  EXPECT_EQ(line.GetFurthestPoint(Point1i(7)), Point1i(0));
  EXPECT_EQ(line.GetFurthestPoint(Point1i(2)), Point1i(9));
  const Region1i two =
      Make<int, 1>({Cube1i(Point1i(0), Point1i(1)), Cube1i(Point1i(8), Point1i(9))});
  // From 4 the reference is 3: 0 lies 3 away, 8 lies 5 away.
  EXPECT_EQ(two.GetFurthestPoint(Point1i(4)), Point1i(8));
  const Region1 realLine(Line1(Point1(0), Point1(10)));
  EXPECT_EQ(realLine.GetFurthestPoint(Point1(5.2)), Point1(0));

  // Must exist before the two calls below so that it collects their failed checks. Each call fails
  // its check and still returns the largest int on both axes.
  FailedChecks failed;
  EXPECT_EQ(Region2i().GetClosestPoint(Point2i(0, 0)), Point2i(2147483647, 2147483647));
  EXPECT_EQ(Region2().GetFurthestPoint(Point2(0, 0)), Point2(2147483647.0, 2147483647.0));
  // The texts contain the place of each check, so an edit that moves those checks in
  // source/csg/region needs new texts here.
  EXPECT_EQ(failed.texts,
            (std::vector<std::string>{"Assertion Failed: !IsEmpty()(source/csg/region:462)",
                                      "Assertion Failed: !IsEmpty()(source/csg/region:486)"}));
}

TEST(RegionQueries, InflatedCountsTheOverlapOnceWithTagZero) {
  const Region2i r = Make<int, 2>({R({0, 0}, {1, 1}, 4), R({1, 0}, {2, 1}, 5)});
  const Region2i grown = r.Inflated(Point2i(1, 1));
  // The unit boxes grow to 3 x 3 each and overlap in a strip 2 wide; the union runs from x = -1 to
  // 3.
  EXPECT_EQ(grown.GetArea(), 12);  // 4 x 3, not 2 x 9
  for (const auto& c : grown.GetContents()) EXPECT_EQ(c.tag, 0);
  // Shrinking a unit box by 1 on each side puts its lower end above its upper end, and such a box
  // is dropped.
  EXPECT_TRUE(r.Inflated(Point2i(-1, -1)).GetContents().empty());
}

TEST(RegionQueries, SplitByTagInAscendingOrderMergingWithinATag) {
  const Region1i r =
      Make<int, 1>({Cube1i(Point1i(0), Point1i(1), 5), Cube1i(Point1i(3), Point1i(4), -2),
                    Cube1i(Point1i(1), Point1i(2), 5)});
  const auto split = r.SplitByTag();
  ASSERT_EQ(split.size(), 2u);
  auto it = split.begin();
  EXPECT_EQ(it->first, -2);
  EXPECT_EQ(Describe(it->second), std::vector<std::string>{"((3) - (4))#-2"});
  ++it;
  EXPECT_EQ(it->first, 5);
  // The two tag 5 boxes are joined although the box with tag -2 stands between them in the list.
  EXPECT_EQ(Describe(it->second), std::vector<std::string>{"((0) - (2))#5"});
  EXPECT_EQ(it->second.GetChurn(), 1);
  // The split leaves its source as it was, with the touching boxes still apart.
  EXPECT_EQ(r.GetContents().size(), 3u);
}

}  // namespace
}  // namespace veldrin::csg
