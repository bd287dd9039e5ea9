// The two tile orders of the breadth-first finder: shells around a centre,
// and the table of offsets by distance.
#include "simulation/jobs/bfs_tile_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

namespace veldrin::simulation {
namespace {

using csg::Cube3i;
using csg::Point3i;

// Checks the shell iterator and the distance-sorted offset table that give the finder its tile
// orders. This helper resets an iterator and drains it, so a test can compare a whole shell with
// its expected size and distance. The table tests walk every entry once, checking order, ties and
// coverage, and then compare two ways of building the table.
std::vector<Point3i> Shell(const Point3i& centre, const Cube3i& bounds, int radius) {
  BfsTileIterator tiles;
  tiles.Reset(centre, bounds, radius);
  std::vector<Point3i> out;
  for (Point3i tile; tiles.Next(tile);) out.push_back(tile);
  return out;
}

int Chebyshev(const Point3i& a, const Point3i& b) {
  return std::max({std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.z - b.z)});
}

TEST(BfsTileIterator, ShellsHoldTheTilesAtOneChebyshevDistanceWithinTheBounds) {
  // The upper corner is excluded: x and z run from -4 to 3 and y from 0 to 1.
  const Cube3i bounds(Point3i(-4, 0, -4), Point3i(4, 2, 4), 0);
  struct Case {
    const char* name;
    Point3i centre;
    int radius;
    size_t tiles;
  };
  // Radius r means distance r - 1. Radius 2 in two layers gives 3 x 3 x 2 less the centre, 17; at
  // the corner only 2 x 2 x 2 less the centre remains, 7. Radius 9 from x -4 would need x 4, which
  // is already outside.
  const Case cases[] = {
      {"radius 0 is empty", Point3i(0, 0, 0), 0, 0},
      {"radius 1 is the centre", Point3i(0, 0, 0), 1, 1},
      // y runs 0 and 1 only: of the 3 x 3 x 3 cube two layers remain.
      {"radius 2 clipped in y", Point3i(0, 0, 0), 2, 17},
      {"radius 3 clipped in y", Point3i(0, 1, 0), 3, 5 * 5 * 2 - 3 * 3 * 2},
      {"a corner clips two sides", Point3i(-4, 0, -4), 2, 7},
      {"beyond the bounds", Point3i(-4, 0, -4), 9, 0},
      {"a centre outside the bounds", Point3i(9, 0, 0), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Point3i> tiles = Shell(c.centre, bounds, c.radius);
    EXPECT_EQ(tiles.size(), c.tiles);
    const std::set<std::tuple<int, int, int>> distinct = [&] {
      std::set<std::tuple<int, int, int>> out;
      for (const Point3i& t : tiles) out.emplace(t.x, t.y, t.z);
      return out;
    }();
    // A set drops duplicates, so equal sizes show that no tile is handed out twice, for instance
    // where two faces of the shell meet.
    EXPECT_EQ(distinct.size(), tiles.size());
    for (const Point3i& tile : tiles) {
      EXPECT_TRUE(bounds.Contains(tile));
      EXPECT_EQ(Chebyshev(tile, c.centre), c.radius - 1);
    }
  }
}

TEST(BfsTileIterator, AResetStartsANewShell) {
  BfsTileIterator tiles;
  EXPECT_EQ(tiles.GetRadius(), 0);
  Point3i tile;
  // An iterator that was never reset is empty, not undefined.
  EXPECT_FALSE(tiles.Next(tile));
  const Cube3i bounds(Point3i(0, 0, 0), Point3i(8, 8, 8), 0);
  tiles.Reset(Point3i(3, 3, 3), bounds, 1);
  ASSERT_TRUE(tiles.Next(tile));
  EXPECT_EQ(tile, Point3i(3, 3, 3));
  EXPECT_FALSE(tiles.Next(tile));
  tiles.Reset(Point3i(3, 3, 3), bounds, 2);
  EXPECT_EQ(tiles.GetRadius(), 2);
  int count = 0;
  while (tiles.Next(tile)) ++count;
  // The full 3 x 3 x 3 cube less its centre; this shell spans 2 to 4 and is not clipped.
  EXPECT_EQ(count, 26);
}

TEST(BfsSearchOrder, EveryOffsetOnceByDistance) {
  const std::vector<BfsSearchOrderEntry>& order = GetBfsSearchOrder();
  ASSERT_EQ(order.size(), size_t(kBfsSearchOrderSize));
  // The same address both times: the table is shared, not rebuilt for each call.
  EXPECT_EQ(&order, &GetBfsSearchOrder());
  EXPECT_EQ(order[0].distance, 0.0f);
  EXPECT_EQ(std::tie(order[0].dx, order[0].dy, order[0].dz), std::make_tuple(0, 0, 0));
  // Entries 1 to 6 are the face neighbours, one tile or 16 units away. The 12 edge neighbours
  // follow at 7 to 18, and the corners begin at 19.
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(order[i].distance, 16.0f);
    EXPECT_EQ(std::abs(order[i].dx) + std::abs(order[i].dy) + std::abs(order[i].dz), 1);
  }
  for (int i = 7; i < 19; ++i) EXPECT_EQ(order[i].distance, std::sqrt(2.0f) * 16.0f);
  EXPECT_GT(order[19].distance, order[18].distance);
  const BfsSearchOrderEntry& last = order.back();
  // Offsets run from -64 to 63 on each axis, so only this one has three components of 64. Its
  // squared length is 3 x 4096 = 12288, and no other entry ties with it.
  EXPECT_EQ(std::tie(last.dx, last.dy, last.dz), std::make_tuple(-64, -64, -64));
  EXPECT_EQ(last.distance, std::sqrt(12288.0f) * 16.0f);
  EXPECT_LT(order[order.size() - 2].distance, last.distance);

  std::vector<bool> seen(kBfsSearchOrderSize, false);
  for (size_t i = 0; i < order.size(); ++i) {
    const BfsSearchOrderEntry& e = order[i];
    if (i > 0) {
      ASSERT_LE(order[i - 1].distance, e.distance);
      // Ties in a fixed order, so that runs agree.
      if (order[i - 1].distance == e.distance) {
        ASSERT_LT(std::tie(order[i - 1].dx, order[i - 1].dy, order[i - 1].dz),
                  std::tie(e.dx, e.dy, e.dz));
      }
    }
    // Maps each offset to its own slot in a 128 x 128 x 128 cube; (0, 0, 0) lands on 1056832. As
    // there are as many entries as slots, no repeat also means none is absent.
    const size_t index = size_t(e.dx + 64) * 16384 + size_t(e.dy + 64) * 128 + size_t(e.dz + 64);
    ASSERT_FALSE(seen[index]);
    seen[index] = true;
    if (e.dx == -64 && e.dy == 0 && e.dz == 0) {
      EXPECT_EQ(e.distance, 1024.0f);
    }
    if (e.dx == 63 && e.dy == 0 && e.dz == 0) {
      EXPECT_EQ(e.distance, 1008.0f);
    }
  }
}

// The counting sort must keep the comparison sort's order entry for entry,
// ties included, or saved searches would walk tiles differently.
TEST(BfsSearchOrder, CountingSortKeepsTheComparisonSortsOrder) {
  const std::vector<BfsSearchOrderEntry> counted = detail::BuildSearchOrder();
  const std::vector<BfsSearchOrderEntry> sorted = detail::BuildSearchOrderBySorting();
  ASSERT_EQ(counted.size(), sorted.size());
  for (size_t i = 0; i < counted.size(); ++i) {
    const BfsSearchOrderEntry& a = counted[i];
    const BfsSearchOrderEntry& b = sorted[i];
    // Distances are compared exactly, so both builders must arrive at the same float and not
    // merely a close one.
    ASSERT_EQ(std::tie(a.distance, a.dx, a.dy, a.dz), std::tie(b.distance, b.dx, b.dy, b.dz))
        << "entry " << i;
  }
}

}  // namespace
}  // namespace veldrin::simulation
