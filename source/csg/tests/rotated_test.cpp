/*
 * Pins down quarter turns about the y axis for points, boxes and regions, in real and integer
 * coordinates. Angles are first snapped to 0, 90, 180 or 270, and a 90 degree turn maps (x, y, z)
 * to (z, y, -x). Boxes take the same mapping on their corners and are then put back in min/max
 * order; regions apply it box by box, either into a new region or in place.
 */
#include "csg/rotated.h"

#include <climits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace veldrin::csg {
namespace {

using P2 = Point<double, 2>;
using P3 = Point<double, 3>;
using C2 = Cube<double, 2>;
using C3 = Cube<double, 3>;

TEST(QuarterTurn, SnapsToTheNearestQuarterWithHalvesUp) {
  // INT_MAX - 44 is the smallest input for which adding 45 in int would overflow, so rounding must
  // not rely on that sum. INT_MAX itself is 127 past a multiple of 360 and lands on 90.
  const struct {
    int degrees;
    int snapped;
  } cases[] = {{0, 0},      {44, 0},   {45, 90},      {90, 90},       {134, 90},         {135, 180},
               {315, 0},    {360, 0},  {405, 90},     {-45, 0},       {-46, 270},        {-90, 270},
               {-450, 270}, {-360, 0}, {INT_MAX, 90}, {INT_MIN, 270}, {INT_MAX - 44, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(QuarterTurnDegrees(c.degrees), c.snapped);
  }
}

TEST(Rotated, TurnsPointsAboutTheYAxis) {
  const P3 p(1, 2, 3);
  EXPECT_EQ(Rotated(p, 90), P3(3, 2, -1));
  EXPECT_EQ(Rotated(p, 180), P3(-1, 2, -3));
  EXPECT_EQ(Rotated(p, 270), P3(-3, 2, 1));
  EXPECT_EQ(Rotated(p, -90), P3(-3, 2, 1));
  EXPECT_EQ(Rotated(p, 44), p);
  // The plane stands for x-z.
  EXPECT_EQ(Rotated(P2(1, 3), 90), P2(3, -1));
}

TEST(Rotated, RebuildsBoxesFromTheirTurnedCornersAndKeepsTheTag) {
  const Cube<double, 3> box(P3(1, 0, 2), P3(3, 1, 5), 7);
  // The corners go to (2, 0, -1) and (5, 1, -3); z has swapped order, so min takes -3 and max
  // takes -1.
  const Cube<double, 3> turned = Rotated(box, 90);
  EXPECT_EQ(turned.min, P3(2, 0, -3));
  EXPECT_EQ(turned.max, P3(5, 1, -1));
  EXPECT_EQ(turned.tag, 7);
  // Four quarter turns give the box back.
  EXPECT_EQ(Rotated(Rotated(Rotated(turned, 90), 90), 90), box);
}

TEST(Rotated, RegionsTurnEveryBoxIntoANewRegion) {
  Region<double, 3> region;
  region.Add(Cube<double, 3>(P3(0, 0, 0), P3(2, 1, 1), 3));
  region.Add(Cube<double, 3>(P3(5, 0, 0), P3(6, 1, 1), 4));
  const Region<double, 3> turned = Rotated(region, 90);
  ASSERT_EQ(turned.GetContents().size(), 2u);
  // The expected boxes are given no tag yet must equal boxes tagged 3 and 4, so equality leaves
  // the tag out and it needs its own check.
  EXPECT_EQ(turned.GetContents()[0], C3(P3(0, 0, -2), P3(1, 1, 0)));
  EXPECT_EQ(turned.GetContents()[0].tag, 3);
  EXPECT_EQ(turned.GetContents()[1], C3(P3(0, 0, -6), P3(1, 1, -5)));
  EXPECT_EQ(region.GetContents()[0], C3(P3(0, 0, 0), P3(2, 1, 1)));
  EXPECT_TRUE(Rotated(region, 0) == region);
}

TEST(Rotate, TurnsInPlaceKeepingOrderAndChurn) {
  Region<double, 2> region;
  region.Add(C2(P2(0, 0), P2(2, 1), 1));
  region.Add(C2(P2(4, 0), P2(5, 1), 1));
  const int churn = region.GetChurn();
  Rotate(region, 90);
  ASSERT_EQ(region.GetContents().size(), 2u);
  EXPECT_EQ(region.GetContents()[0], C2(P2(0, -2), P2(1, 0)));
  EXPECT_EQ(region.GetContents()[1], C2(P2(0, -5), P2(1, -4)));
  EXPECT_EQ(region.GetChurn(), churn);
  // 360 snaps to 0, so the boxes stay as the first turn left them.
  Rotate(region, 360);
  EXPECT_EQ(region.GetContents()[0], C2(P2(0, -2), P2(1, 0)));
}

// Integer boxes are sets of cells: a turn must give the same cells as
// turning each cell on its own.
TEST(Rotated, IntegerBoxesKeepTheirCells) {
  using P3i = Point<int, 3>;
  using C3i = Cube<int, 3>;
  // The max corner is exclusive: turning the min corner alone would give (0, 0, 0), but the turned
  // cell spans z from -1 to 0 and so starts at -1.
  EXPECT_EQ(Rotated(C3i(P3i(0, 0, 0), P3i(1, 1, 1)), 90), C3i(P3i(0, 0, -1), P3i(1, 1, 0)));
  EXPECT_EQ(Rotated(P3i(1, 2, 3), 270), P3i(-3, 2, 1));

  Region<int, 3> region;
  region.Add(C3i(P3i(0, 0, 0), P3i(1, 1, 1), 1));
  region.Add(C3i(P3i(1, 0, 0), P3i(3, 1, 1), 2));
  const Region<int, 3> turned = Rotated(region, 180);
  EXPECT_EQ(turned.GetArea(), 3);
  EXPECT_EQ(turned.GetBounds(), C3i(P3i(-3, 0, -1), P3i(0, 1, 0)));
  for (int angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    const Region<int, 3> whole = Rotated(region, angle);
    for (const C3i& box : region.GetContents()) {
      for (int x = box.min.x; x < box.max.x; ++x) {
        const C3i cell = Rotated(C3i(P3i(x, 0, 0), P3i(x + 1, 1, 1)), angle);
        EXPECT_TRUE(whole.Contains(cell.min)) << x;
        EXPECT_EQ(cell.GetArea(), 1);
      }
    }
    // Together with the containment checks, equal area rules out extra cells.
    EXPECT_EQ(whole.GetArea(), region.GetArea());
  }
}

}  // namespace
}  // namespace veldrin::csg
