#include <gtest/gtest.h>

#include "csg/cone2d.h"

namespace veldrin::csg {
namespace {

using P2 = Point<double, 2>;
using Cell = Point<int, 3>;
using Box = Cube<int, 3>;
using I2 = Point<int, 2>;
using R = Cube<int, 2>;

// Opens towards +z, 45 degrees to either side.
Cone2 Wedge() { return Cone2(P2(0, 0), P2(-1, 1), P2(1, 1), false); }

Box XZBox(int x0, int z0, int x1, int z1) { return Box(Cell(x0, 0, z0), Cell(x1, 1, z1)); }

TEST(Cone2, ClassifiesCells) {
  const Cone2 cone = Wedge();
  EXPECT_FALSE(cone.IsFull());
  EXPECT_FALSE(cone.IsEmpty());
  struct Case {
    Cell cell;
    int expected;
  };
  const Case cases[] = {
      {Cell(0, 0, 5), 4}, {Cell(-5, 7, 1), 1},  // y is ignored
      {Cell(5, 0, 1), 2}, {Cell(0, 0, 0), 1},   // the start lies on both edge lines
      {Cell(3, 0, 3), 2},                       // on the right edge line
      {Cell(2, 0, 3), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell.x);
    EXPECT_EQ(cone.Classify(c.cell), c.expected);
  }
}

TEST(Cone2, ClassifiesBoxesByTheirDiagonalEnds) {
  const Cone2 cone = Wedge();
  // Both tested cells lie on the right edge line, although the box also
  // covers cells inside the cone.
  EXPECT_EQ(cone.Classify(XZBox(-5, -5, 6, 6)), 2);
  EXPECT_EQ(cone.Classify(XZBox(-1, 3, 2, 6)), 4);
  EXPECT_EQ(cone.Classify(XZBox(-9, 0, -4, 3)), 1);
}

TEST(Cone2, FullAndEmptyCones) {
  // More than about 171.89 degrees apart.
  const Cone2 wide(P2(0, 0), P2(1, 0), P2(-1, 0.01), false);
  EXPECT_TRUE(wide.IsFull());
  EXPECT_EQ(wide.Classify(Cell(-100, 0, -100)), 4);
  EXPECT_EQ(wide.Classify(XZBox(-3, -3, 3, 3)), 4);
  EXPECT_TRUE(Cone2(P2(1, 1), P2(1, 1), P2(3, 4), false).IsFull());
  EXPECT_TRUE(Cone2().IsFull());
  const Cone2 empty(P2(0, 0), P2(-1, 1), P2(1, 1), true);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsFull());
}

TEST(Cone2, ApexInLineWithADoorwayGivesAFullCone) {
  // v and w straddle the tolerance: the left point is on the right edge
  // line but not the other way round.
  const Cone2 cone(P2(0, 3.0015), P2(5, 3), P2(9, 3), false);
  EXPECT_TRUE(cone.IsFull());
  EXPECT_EQ(cone.Classify(Cell(100, 0, -100)), 4);
  EXPECT_EQ(cone.GetLeft(), P2(5, 3));
}

TEST(Cone2, Intersect) {
  const Cone2 cone = Wedge();
  const Cone2 self = cone.Intersect(cone);
  EXPECT_EQ(self.GetLeft(), cone.GetLeft());
  EXPECT_EQ(self.GetRight(), cone.GetRight());
  EXPECT_FALSE(self.IsFull());

  // Narrower on the right: the right edge comes from the other cone.
  const Cone2 right = cone.Intersect(Cone2(P2(0, 0), P2(-2, 1), P2(1, 2), false));
  EXPECT_EQ(right.GetLeft(), P2(-1, 1));
  EXPECT_EQ(right.GetRight(), P2(1, 2));
  EXPECT_EQ(right.Classify(Cell(4, 0, 5)), 2);
  EXPECT_EQ(right.Classify(Cell(1, 0, 5)), 4);

  const Cone2 disjoint(P2(0, 0), P2(3, 1), P2(3, -1), false);
  EXPECT_TRUE(cone.Intersect(disjoint).IsEmpty());

  const Cone2 withFull = cone.Intersect(Cone2());
  EXPECT_FALSE(withFull.IsFull());
  EXPECT_EQ(withFull.GetRight(), P2(1, 1));

  const Cone2 empty(P2(0, 0), P2(-1, 1), P2(1, 1), true);
  const Cone2 fromEmpty = empty.Intersect(disjoint);
  EXPECT_EQ(fromEmpty.GetLeft(), disjoint.GetLeft());
  EXPECT_FALSE(fromEmpty.IsEmpty());
}

TEST(Cone2, ClosestBorderCell) {
  const Cone2 cone = Wedge();
  EXPECT_EQ(cone.ClosestBorderCell(XZBox(7, 2, 8, 3), 1), I2(7, 2));
  // Left edge x = -z: the box's cell (-4, 4) lies on it.
  EXPECT_EQ(cone.ClosestBorderCell(XZBox(-6, 2, -3, 5), 1), I2(-4, 4));
  // Right edge x = z: (3, 3) and (4, 4) both lie on it; the walk meets
  // (3, 3) first.
  EXPECT_EQ(cone.ClosestBorderCell(XZBox(3, 3, 5, 5), 2), I2(3, 3));
}

TEST(Cone2, CircleAndRectangle) {
  const I2 origin(0, 0);
  EXPECT_TRUE(CircleContainsRect(origin, 5, R(I2(0, 0), I2(3, 4))));
  EXPECT_FALSE(CircleContainsRect(origin, 5, R(I2(0, 0), I2(4, 4))));
  const R touching(I2(1, 0), I2(2, 1));
  EXPECT_FALSE(CircleIntersectsRect(origin, 1, touching));
  EXPECT_TRUE(CircleIntersectsRect(origin, 1.01f, touching));
  EXPECT_TRUE(CircleIntersectsRect(I2(5, 5), 1, R(I2(0, 0), I2(10, 10))));
  EXPECT_FALSE(CircleIntersectsRect(I2(14, 14), 5, R(I2(0, 0), I2(10, 10))));
  EXPECT_EQ(ClampToRange(5, 0, 1), 1);
  EXPECT_EQ(ClampToRange(-5, 0, 1), 0);
  EXPECT_EQ(ClampToRange(0.5f, 0, 1), 0.5f);
}

}  // namespace
}  // namespace veldrin::csg
