/*
 * Checks that a grid with a movable origin maps the caller's coordinates to cells, reports misses
 * in those same coordinates and refuses sizes it cannot hold. Failures are compared by their exact
 * text through FailureOf.
 */
#include "csg/array_2d.h"

#include <climits>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace veldrin::csg {
namespace {

std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(Array2D, CellsAreAddressedFromTheOrigin) {
  // Three columns and two rows from (10, -3) cover x 10 to 12 and y -3 to -2, so x = 13 below is
  // the first column outside and yields the fallback 99.
  Array2D<int> grid(3, 2, Point<int, 2>(10, -3), 7);
  EXPECT_EQ(grid.Get(10, -3), 7);
  grid.Set(12, -2, 5);
  EXPECT_EQ(grid.Get(12, -2), 5);
  EXPECT_EQ(grid.Get(12, -3), 7);
  EXPECT_EQ(grid.Get(13, -2, 99), 99);
  EXPECT_EQ(grid.Get(12, -2, 99), 5);
}

TEST(Array2D, OutsideTheGridNamesTheCallersCoordinates) {
  Array2D<int> grid(2, 2, Point<int, 2>(11, -3));
  EXPECT_EQ(FailureOf([&] { grid.Get(10, -3); }), "get 10, -3 is out of bounds");
  EXPECT_EQ(FailureOf([&] { grid.Set(11, -1, 4); }), "set 11, -1 is out of bounds");
  // Far coordinates do not wrap back into the grid.
  EXPECT_EQ(FailureOf([&] { grid.Get(INT_MIN, INT_MAX); }),
            "get -2147483648, 2147483647 is out of bounds");
  // The refused Set must not have written anywhere: each cell still holds the initial 0.
  for (int x = 11; x < 13; ++x)
    for (int y = -3; y < -1; ++y) EXPECT_EQ(grid.Get(x, y), 0);
}

TEST(Array2D, EmptyGridsHaveNoCells) {
  Array2D<int> grid(0, 0);
  // Without a fallback the read throws; with one it returns the fallback.
  EXPECT_NE(FailureOf([&] { grid.Get(0, 0); }), "");
  EXPECT_EQ(grid.Get(0, 0, 3), 3);
}

TEST(Array2D, RefusesNegativeAndHugeSizes) {
  EXPECT_EQ(FailureOf([] { Array2D<int>(-1, 2); }), "Array2D size out of range: -1, 2");
  // 65536 * 65536 wraps to 0 in 32 bits.
  EXPECT_EQ(FailureOf([] { Array2D<int>(65536, 65536); }),
            "Array2D size out of range: 65536, 65536");
  EXPECT_EQ(CheckedCellCount("HeightMap", 1024, 1024), 1024u * 1024u);
}

}  // namespace
}  // namespace veldrin::csg
