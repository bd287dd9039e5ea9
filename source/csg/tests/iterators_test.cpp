/*
 * Runs the cell iterators over boxes and regions with whole and real bounds, and compares the
 * points they yield with written-out lists, order included. A default-constructed iterator serves
 * as the end of a walk. Region iterators go box by box in stored order and pass over boxes without
 * cells. The last test makes asserts fire on purpose and compares their recorded texts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/tests/failed_checks.h"
#include "csg/iterators.h"

namespace veldrin::csg {
namespace {

using I2 = Point<int, 2>;
using I3 = Point<int, 3>;
using P2 = Point<double, 2>;
using P3 = Point<double, 3>;

template <typename It, typename T>
auto Collect(const T& source) {
  // Decay strips reference and const from what the iterator yields, so the vector holds points of
  // its own.
  std::vector<std::decay_t<decltype(*std::declval<It>())>> points;
  for (It it(source), end; it != end; ++it) points.push_back(*it);
  return points;
}

TEST(PointIterators, BoxesInVisitingOrder) {
  // In a 3-D box z runs fastest, while in a rectangle x does.
  EXPECT_EQ(Collect<Cube3PointIterator>(Cube<int, 3>(I3(0, 0, 0), I3(2, 1, 2), 0)),
            (std::vector<I3>{I3(0, 0, 0), I3(0, 0, 1), I3(1, 0, 0), I3(1, 0, 1)}));
  EXPECT_EQ(Collect<Rect2PointIterator>(Cube<int, 2>(I2(0, 0), I2(2, 2), 0)),
            (std::vector<I2>{I2(0, 0), I2(1, 0), I2(0, 1), I2(1, 1)}));
  EXPECT_TRUE(Collect<Rect2PointIterator>(Cube<int, 2>(I2(0, 0), I2(0, 3), 0)).empty());
  EXPECT_TRUE(Collect<Cube3PointIterator>(Cube<int, 3>(I3(0, 0, 0), I3(2, -1, 2), 0)).empty());
  // Real bounds widen to whole cells: x from 0.5 to 1.5 touches cells 0 and 1.
  EXPECT_EQ(Collect<Cube3fPointIterator>(Cube<double, 3>(P3(0.5, 0, 0), P3(1.5, 1, 1), 0)),
            (std::vector<I3>{I3(0, 0, 0), I3(1, 0, 0)}));
}

TEST(PointIterators, RealRectanglesWalkAnAxisWithoutExtentOnce) {
  // The same bounds as whole numbers yield nothing; here the flat x axis counts as one cell,
  // unless y is flat too.
  EXPECT_EQ(Collect<Rect2fPointIterator>(Cube<double, 2>(P2(0, 0), P2(0, 3), 0)),
            (std::vector<I2>{I2(0, 0), I2(0, 1), I2(0, 2)}));
  EXPECT_EQ(Collect<Rect2fPointIterator>(Cube<double, 2>(P2(0, 1), P2(2, 1), 0)),
            (std::vector<I2>{I2(0, 1), I2(1, 1)}));
  EXPECT_TRUE(Collect<Rect2fPointIterator>(Cube<double, 2>(P2(1, 1), P2(1, 1), 0)).empty());
}

TEST(PointIterators, CopiedRealBoxIteratorsKeepTheirOwnBox) {
  Cube3fPointIterator copy;
  {
    const Cube<double, 3> box(P3(0, 0, 0), P3(1, 1, 2), 0);
    Cube3fPointIterator it(box);
    ++it;
    // The copy outlives both the box and the iterator it came from, so it must not point into
    // either.
    copy = it;
  }
  EXPECT_EQ(*copy, I3(0, 0, 1));
  ++copy;
  EXPECT_FALSE(copy != Cube3fPointIterator());
}

TEST(PointIterators, RegionsBoxByBox) {
  Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), I3(1, 1, 2), 0));
  region.AddUnique(Cube<int, 3>(I3(5, 5, 5), I3(6, 6, 6), 0));
  EXPECT_EQ(Collect<Region3PointIterator>(region),
            (std::vector<I3>{I3(0, 0, 0), I3(0, 0, 1), I3(5, 5, 5)}));
  EXPECT_TRUE(Collect<Region3PointIterator>(Region<int, 3>()).empty());
  Region2PointIterator begin{Region<int, 2>(Cube<int, 2>(I2(0, 0), I2(1, 1), 0))};
  EXPECT_FALSE(begin.IsFinished());
}

TEST(PointIterators, RealRegionsYieldSharedCellsOnce) {
  Region<double, 2> region;
  region.AddUnique(Region<double, 2>(Cube<double, 2>(P2(0, 0), P2(1.5, 1), 0)));
  region.AddUnique(Region<double, 2>(Cube<double, 2>(P2(1.5, 0), P2(3, 2), 0)));
  // Both boxes touch cell (1, 0), since they meet at x = 1.5; it is yielded with the first box and
  // skipped in the second.
  EXPECT_EQ(Collect<Region2fPointIterator>(region),
            (std::vector<I2>{I2(0, 0), I2(1, 0), I2(2, 0), I2(1, 1), I2(2, 1)}));
}

TEST(PointIterators, BoxesWithoutCellsArePassedOverAlsoAtTheStart) {
  // A box of negative area is kept by AddUnique, as it is in regions read
  // from outside; it holds no cell.
  Region<int, 3> region;
  region.AddUnique(Cube<int, 3>(I3(0, 0, 0), I3(-1, 1, 1), 0));
  region.AddUnique(Cube<int, 3>(I3(5, 5, 5), I3(6, 6, 6), 0));
  region.AddUnique(Cube<int, 3>(I3(9, 0, 0), I3(8, 1, 1), 0));
  // If the boxes of negative area had been dropped on adding, the walk below would prove nothing
  // about passing them over.
  ASSERT_EQ(region.GetContents().size(), 3u);
  EXPECT_EQ(Collect<Region3PointIterator>(region), (std::vector<I3>{I3(5, 5, 5)}));
  Region<double, 3> real;
  real.AddUnique(Cube<double, 3>(P3(0, 0, 0), P3(-1, 1, 1), 0));
  real.AddUnique(Cube<double, 3>(P3(5, 5, 5), P3(6, 6, 6), 0));
  EXPECT_EQ(Collect<Region3fPointIterator>(real), (std::vector<I3>{I3(5, 5, 5)}));
}

TEST(PointIterators, FinishedIteratorsAssertAndStayFinished) {
  veldrin::testing::FailedChecks failed;
  Cube3PointIterator end;
  *end;
  ++end;
  Region3fPointIterator regionEnd;
  // One increment fires two checks: the finished flag, and the box index, as 0 is not below the
  // size of an empty region.
  ++regionEnd;
  EXPECT_FALSE(end != Cube3PointIterator());
  // The texts carry the position of each assert, so moving those asserts within the iterator
  // source changes the strings expected here.
  EXPECT_EQ(
      failed.texts,
      (std::vector<std::string>{
          "Assertion Failed: !_finished(source/csg/iterators:25)",
          "Assertion Failed: !_finished(source/csg/iterators:32)",
          "Assertion Failed: !_finished(source/csg/iterators:264)",
          "Assertion Failed: _cube < _region.GetContents().size()(source/csg/iterators:265)"}));
}

}  // namespace
}  // namespace veldrin::csg
