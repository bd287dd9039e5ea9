/*
 * Pins the arithmetic of half-open boxes: containment, clipping, merging, measuring, ordering,
 * rounding and cutting. Box equality ignores the tag, so tests that care about tags check them
 * separately or use ExpectBoxes. The cutting tests also fix the order of the resulting pieces,
 * since ExpectBoxes compares position by position.
 */
#include "csg/cube.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "csg/region.h"

namespace veldrin::csg {
namespace {

Cube3i Box(Point3i min, Point3i max, int tag = 0) { return Cube3i(min, max, tag); }
Cube2i Rect(Point2i min, Point2i max, int tag = 0) { return Cube2i(min, max, tag); }

// C appears only inside nested names and cannot be deduced, so callers name it, as in
// Boxes<Cube3i>. Returning by value keeps the list valid after a temporary region is gone.
template <typename C>
std::vector<C> Boxes(const Region<typename C::Scalar, C::Dimension>& r) {
  return r.GetContents();
}

// Exact box equality, tag included.
template <typename C>
void ExpectBoxes(const std::vector<C>& actual, const std::vector<C>& expected) {
  // ASSERT leaves the function on a size mismatch, so the loop does not index past the shorter
  // list.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    std::ostringstream a, e;
    // Printing a box leaves out its tag, so the tag is appended to make it part of the comparison.
    a << actual[i] << " tag " << actual[i].tag;
    e << expected[i] << " tag " << expected[i].tag;
    EXPECT_EQ(a.str(), e.str()) << "box " << i;
  }
}

TEST(Cube, ContainmentIsHalfOpen) {
  const Cube3i box = Box({0, 0, 0}, {2, 2, 2});
  EXPECT_TRUE(box.Contains(Point3i(1, 1, 1)));
  EXPECT_FALSE(box.Contains(Point3i(2, 1, 1)));
  EXPECT_TRUE(box.ContainsInclusive(Point3i(2, 1, 1)));
  const Cube3i big = Box({0, 0, 0}, {4, 4, 4});
  // The max corner of the inner box is exclusive too, so it may equal the outer max; 5 is one too
  // far.
  EXPECT_TRUE(big.Contains(Box({1, 1, 1}, {4, 4, 4})));
  EXPECT_FALSE(big.Contains(Box({1, 1, 1}, {5, 4, 4})));
}

TEST(Cube, TouchingBoxesClipFlatAndMergeOnAWholeFace) {
  const Cube2i a = Rect({0, 0}, {2, 2}, 1);
  const Cube2i b = Rect({2, 0}, {4, 2}, 1);
  EXPECT_FALSE(a.Intersects(b));
  // The clip takes the larger min and the smaller max: x runs from 2 to 2, a flat box with area 0.
  // It keeps the left operand's tag.
  const Cube2i clip = a & b;
  EXPECT_EQ(clip, Rect({2, 0}, {2, 2}));
  EXPECT_EQ(clip.tag, 1);
  EXPECT_EQ(clip.GetArea(), 0);

  Cube2i grown = a;
  EXPECT_TRUE(grown.Merge(b));
  EXPECT_EQ(grown, Rect({0, 0}, {4, 2}));
  Cube2i other = a;
  // Merging needs equal tags and faces that match completely; a refused merge leaves the box as it
  // was.
  EXPECT_FALSE(other.Merge(Rect({2, 0}, {4, 2}, 2)));
  EXPECT_FALSE(other.Merge(Rect({2, 0}, {4, 3}, 1)));
  EXPECT_FALSE(other.Merge(a));  // equal boxes do not merge
  EXPECT_EQ(other, a);
}

TEST(Cube, MergeTakesTheFirstCoincidingFaceInXZYOrder) {
  const struct {
    const char* name;
    Cube3i a, b;
    bool merged;
    Cube3i result;
  } cases[] = {
      {"below on x", Box({2, 0, 0}, {3, 1, 1}), Box({0, 0, 0}, {2, 1, 1}), true,
       Box({0, 0, 0}, {3, 1, 1})},
      {"above on z", Box({0, 0, 0}, {1, 1, 1}), Box({0, 0, 1}, {1, 1, 3}), true,
       Box({0, 0, 0}, {1, 1, 3})},
      {"above on y", Box({0, 0, 0}, {1, 1, 1}), Box({0, 1, 0}, {1, 4, 1}), true,
       Box({0, 0, 0}, {1, 4, 1})},
      {"apart", Box({0, 0, 0}, {1, 1, 1}), Box({3, 0, 0}, {4, 1, 1}), false,
       Box({0, 0, 0}, {1, 1, 1})},
      // The x faces coincide first and the others differ: no later axis is tried.
      {"first coincidence decides", Box({0, 0, 0}, {1, 1, 1}), Box({1, 0, 1}, {2, 1, 1}), false,
       Box({0, 0, 0}, {1, 1, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Merge changes its box in place, so each case works on a copy.
    Cube3i a = c.a;
    EXPECT_EQ(a.Merge(c.b), c.merged);
    EXPECT_EQ(a, c.result);
  }
  // 1-D boxes merge on a shared end only.
  Line1 line(Point1(0), Point1(1));
  EXPECT_TRUE(line.Merge(Line1(Point1(1), Point1(2.5))));
  EXPECT_EQ(line, Line1(Point1(0), Point1(2.5)));
  // The line now ends at 2.5, so a start at 3 leaves a gap and the merge is refused.
  EXPECT_FALSE(line.Merge(Line1(Point1(3), Point1(4))));
}

TEST(Cube, Measures) {
  EXPECT_EQ(Box({0, 0, 0}, {1, 1, 1}).GetCentroid(), Point3(0.5, 0.5, 0.5));
  const Cube3i four = Box({0, 0, 0}, {4, 4, 4});
  // The nearest point is a cell inside the box, so x = 10 is held to 3, the last cell, and not to
  // the exclusive max 4.
  EXPECT_EQ(four.GetClosestPoint(Point3i(10, -5, 1)), Point3i(3, 0, 1));
  const Cube3i three = Box({0, 0, 0}, {3, 3, 3});
  // The cells run from 0 to 2. From 1 both ends are equally far, and the high end wins the tie.
  EXPECT_EQ(three.GetFurthestPoint(Point3i(1, 1, 1)), Point3i(2, 2, 2));
  EXPECT_EQ(three.GetFurthestPoint(Point3i(3, 3, 3)), Point3i(0, 0, 0));
  const Cube3i unit = Box({0, 0, 0}, {1, 1, 1});
  EXPECT_DOUBLE_EQ(unit.DistanceTo(Box({3, 0, 0}, {4, 1, 1})), 2.0);
  EXPECT_DOUBLE_EQ(unit.DistanceTo(Box({1, 0, 0}, {2, 1, 1})), 0.0);
  EXPECT_DOUBLE_EQ(unit.DistanceToSquared(Point3i(3, 2, 0)), 13.0);  // from the last cell (0, 0, 0)
  EXPECT_EQ(Box({0, 0, 0}, {2048, 1024, 2048}).GetArea(), 0);        // 2^32 wraps
  // A box with its corners reversed on one axis has a negative area: -1 * 2 * 3.
  EXPECT_EQ(Box({0, 0, 0}, {-1, 2, 3}).GetArea(), -6);
}

TEST(Cube, DerivedBoxes) {
  const Cube3i inflated = Box({0, 0, 0}, {1, 1, 1}, 5).Inflated(Point3i(1, 1, 1));
  EXPECT_EQ(inflated, Box({-1, -1, -1}, {2, 2, 2}));
  EXPECT_EQ(inflated.tag, 0);
  // Shrinking by 1 on each side brings min and max together at 1; the result is the zero box, not
  // a flat box at (1, 1, 1).
  EXPECT_EQ(Box({0, 0, 0}, {2, 2, 2}).Inflated(Point3i(-1, -1, -1)), Cube3i::zero);
  const Cube2i scaled = Rect({1, 1}, {2, 3}, 4).Scaled(2);
  EXPECT_EQ(scaled, Rect({2, 2}, {4, 6}));
  EXPECT_EQ(scaled.tag, 0);
  // Negation flips each corner without putting them back in order, so max ends up below min.
  EXPECT_EQ(-Rect({0, 0}, {2, 2}), Rect({0, 0}, {-2, -2}));
  // The first amount extends downward, 0 - 2 = -2, the second upward, 1 + 3 = 4. Unlike Inflated
  // and Scaled, this keeps the tag.
  EXPECT_EQ(Box({0, 0, 0}, {1, 1, 1}, 3).ExtrudedZ(2, 3), Box({0, 0, -2}, {1, 1, 4}));
  EXPECT_EQ(Box({0, 0, 0}, {1, 1, 1}, 3).ExtrudedZ(2, 3).tag, 3);
  EXPECT_EQ(Cube3i::Construct(Point3i(2, 5, 0), Point3i(0, 3, 1)), Box({0, 3, 0}, {2, 5, 1}));
  Cube2i grown = Rect({0, 0}, {1, 1});
  // The point becomes a corner of the box, not a cell inside it: max x is 3, not 4.
  grown.Grow(Point2i(3, -2));
  EXPECT_EQ(grown, Rect({0, -2}, {3, 1}));
  EXPECT_EQ(Cube3i(Point3i(1, 2, 3), 7), Box({1, 2, 3}, {2, 3, 4}));
  EXPECT_EQ(Rect2(Point2(0.5, 0.5)), Rect2(Point2(0.5, 0.5), Point2(1.5, 1.5)));
}

TEST(Cube, OrderComparesMinThenMaxThenTagWithZBeforeY) {
  // With x equal, z decides: 1 is below 2, even though y is 5 against 0.
  EXPECT_TRUE(Box({0, 5, 1}, {1, 6, 2}) < Box({0, 0, 2}, {1, 1, 3}));
  EXPECT_FALSE(Box({0, 0, 2}, {1, 1, 3}) < Box({0, 5, 1}, {1, 6, 2}));
  EXPECT_TRUE(Box({0, 0, 0}, {1, 1, 1}, 1) < Box({0, 0, 0}, {1, 1, 1}, 2));
  EXPECT_FALSE(Box({0, 0, 0}, {1, 1, 1}, 2) < Box({0, 0, 0}, {1, 1, 1}, 2));
  // The max corners differ on y, so the larger tag on the left is not reached.
  EXPECT_TRUE(Box({0, 0, 0}, {1, 1, 1}, 9) < Box({0, 0, 0}, {1, 2, 1}, 0));
}

TEST(Cube, ConversionsRoundOutward) {
  // Min goes down and max goes up, so -0.5 to 0.5 on y becomes -1 to 1 and the rounded box covers
  // the real one.
  const Cube3 real(Point3(0.5, -0.5, 1), Point3(1.5, 0.5, 2), 6);
  const Cube3i rounded = ToInt(real);
  EXPECT_EQ(rounded, Box({0, -1, 1}, {2, 1, 2}));
  EXPECT_EQ(rounded.tag, 6);
  EXPECT_EQ(RoundOutward(real), Cube3(Point3(0, -1, 1), Point3(2, 1, 2)));
  EXPECT_EQ(ToIntegral(Line1(Point1(0.2), Point1(0.7))), Line1(Point1(0), Point1(1)));
  EXPECT_EQ(ToFloat(Box({1, 2, 3}, {4, 5, 6}, 2)).tag, 2);
  // NaN converts to 0, and a value beyond the int range stops at its largest value.
  EXPECT_EQ(ToInt(Line1(Point1(NAN), Point1(1e20))), Cube1i(Point1i(0), Point1i(2147483647)));
}

TEST(Cube, PrintsCornersWithoutTheTag) {
  std::ostringstream a, b;
  a << Box({0, 0, 0}, {1, 1, 1}, 4);
  b << Cube3(Point3(0, 0, 0), Point3(1, 1, 1));
  EXPECT_EQ(a.str(), "((0, 0, 0) - (1, 1, 1))");
  EXPECT_EQ(b.str(), "((0.00, 0.00, 0.00) - (1.00, 1.00, 1.00))");
}

TEST(CubeDifference, SlabsComeInAxisOrderLowThenHigh) {
  // The x slabs take the full 3 x 3 cross-section, the y slabs only the remaining x range 1 to 2,
  // and the z slabs the single column left. That makes 9 + 9 + 3 + 3 + 1 + 1 = 26 cells without
  // overlap, tagged like the left box.
  ExpectBoxes(
      Boxes<Cube3i>(Box({0, 0, 0}, {3, 3, 3}, 4) - Box({1, 1, 1}, {2, 2, 2}, 9)),
      {Box({0, 0, 0}, {1, 3, 3}, 4), Box({2, 0, 0}, {3, 3, 3}, 4), Box({1, 0, 0}, {2, 1, 3}, 4),
       Box({1, 2, 0}, {2, 3, 3}, 4), Box({1, 1, 0}, {2, 2, 1}, 4), Box({1, 1, 2}, {2, 2, 3}, 4)});
  // Touching: the box itself; flat: nothing.
  ExpectBoxes(Boxes<Cube3i>(Box({0, 0, 0}, {3, 3, 3}, 4) - Box({3, 0, 0}, {4, 3, 3})),
              {Box({0, 0, 0}, {3, 3, 3}, 4)});
  // A flat box yields no piece even when the cut lies elsewhere.
  EXPECT_TRUE(Boxes<Cube3i>(Box({0, 0, 0}, {0, 3, 3}) - Box({5, 5, 5}, {6, 6, 6})).empty());
  // A flat cut: the two sides merge back into the whole box.
  ExpectBoxes(Boxes<Cube2i>(Rect({0, 0}, {4, 4}) - Rect({2, 1}, {2, 3})), {Rect({0, 0}, {4, 4})});
}

TEST(CubeDifference, MinusRegionClipAndBorder) {
  // The two cuts take the outer thirds on x, leaving the slab from 1 to 2.
  Region3i cuts;
  cuts.AddUnique(Box({0, 0, 0}, {1, 3, 3}));
  cuts.AddUnique(Box({2, 0, 0}, {3, 3, 3}));
  ExpectBoxes(Boxes<Cube3i>(Box({0, 0, 0}, {3, 3, 3}, 1) - cuts), {Box({1, 0, 0}, {2, 3, 3}, 1)});

  Region2i r;
  r.AddUnique(Rect({0, 0}, {2, 2}, 7));
  r.AddUnique(Rect({5, 5}, {6, 6}, 8));
  r.AddUnique(Rect({2, 0}, {4, 2}, 9));
  // The first box clips to (1, 1) - (2, 2), the second lies outside, and the third clips to (2, 1)
  // - (3, 2).
  const Region2i clipped = Rect({1, 1}, {3, 5}, 3) & r;
  // Both clips keep the left box's tag, so they merge into one.
  ExpectBoxes(Boxes<Cube2i>(clipped), {Rect({1, 1}, {3, 2}, 3)});

  const Region3i border = Box({0, 0, 0}, {3, 3, 3}).GetBorder();
  // 27 cells less the one in the centre.
  EXPECT_EQ(border.GetArea(), 26);
  EXPECT_FALSE(border.Contains(Point3i(1, 1, 1)));
  // A box two cells wide has no interior, so its border is the whole box in one piece.
  ExpectBoxes(Boxes<Cube3i>(Box({0, 0, 0}, {2, 2, 2}).GetBorder()), {Box({0, 0, 0}, {2, 2, 2})});
}

}  // namespace
}  // namespace veldrin::csg
