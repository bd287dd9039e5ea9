// Adjacency, chunks, refacing, projections and height maps.
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "csg/adjacency.h"
#include "csg/chunks.h"
#include "csg/height_map.h"
#include "csg/reface.h"

namespace veldrin::csg {
namespace {

using I3 = Point<int, 3>;
using Box = Cube<int, 3>;
using P2 = Point<double, 2>;
using I2 = Point<int, 2>;
using Rect = Cube<int, 2>;

// Passing one point and a tag gives the box of that single cell, so the region spans (0, 0, 0) to
// (1, 1, 1).
Region<int, 3> UnitAtOrigin(int tag) { return Region<int, 3>(Box(I3(0, 0, 0), tag)); }

TEST(Adjacency, SidesOfAUnitBox) {
  const Region<int, 3> all = GetAdjacent(UnitAtOrigin(4), ALL);
  ASSERT_EQ(all.GetContents().size(), 1u);
  // Growth is in x and z only, so y stays 0 to 1. The nine cells, the middle one included, come
  // back as one box.
  EXPECT_EQ(all.GetContents()[0], Box(I3(-1, 0, -1), I3(2, 1, 2)));

  const Region<int, 3> edges = GetAdjacent(UnitAtOrigin(4), ALL_EDGES);
  EXPECT_EQ(edges.GetArea(), 4);
  for (const I3& cell : {I3(0, 0, -1), I3(-1, 0, 0), I3(0, 0, 1), I3(1, 0, 0)})
    EXPECT_TRUE(edges.Contains(cell)) << cell;
  EXPECT_FALSE(edges.Contains(I3(0, 0, 0)));
  EXPECT_FALSE(edges.Contains(I3(1, 0, 1)));

  // Flags combine by OR: four diagonal cells plus the FRONT cell at z = -1 make an area of 5.
  const Region<int, 3> corners = GetAdjacent(UnitAtOrigin(4), ALL_CORNERS | FRONT);
  EXPECT_EQ(corners.GetArea(), 5);
  EXPECT_TRUE(corners.Contains(I3(-1, 0, -1)));
  EXPECT_TRUE(corners.Contains(I3(1, 0, 1)));
  EXPECT_TRUE(corners.Contains(I3(0, 0, -1)));

  EXPECT_TRUE(GetAdjacent(UnitAtOrigin(4), NONE).IsEmpty());
  const Region<int, 3> center = GetAdjacent(UnitAtOrigin(4), CENTER);
  ASSERT_EQ(center.GetContents().size(), 1u);
  // The result carries tag 0, not the tag 4 of the source region.
  EXPECT_EQ(center.GetContents()[0].tag, 0);
  EXPECT_EQ(ALL, 1021);
  EXPECT_EQ(ALL_EDGES, 29);
}

TEST(Chunks, FixedWidths) {
  // Indices round towards negative infinity: -1 falls in chunk -1, where plain integer division
  // would give 0.
  EXPECT_EQ(GetChunkIndex<16>(I3(-1, 0, 17)), I3(-1, 0, 1));
  I3 index, offset;
  GetChunkIndexAndOffset<16>(I3(-1, 31, 32), index, offset);
  EXPECT_EQ(index, I3(-1, 1, 2));
  // An offset is the coordinate less index times size, so it stays in 0 to 15 even below zero: -1
  // - (-16) = 15.
  EXPECT_EQ(offset, I3(15, 15, 0));
  const Box indices = GetChunkIndex<16>(Box(I3(-16, 0, 0), I3(1, 16, 17), 9));
  // The upper bound is exclusive, so it is one past the chunk of the last cell: x max 1 and y max
  // 16 both give 1, while z max 17 has last cell 16, in chunk 1, and gives 2.
  EXPECT_EQ(indices, Box(I3(-1, 0, 0), I3(1, 1, 2)));
  EXPECT_EQ(indices.tag, 9);
  EXPECT_EQ(GetChunkIndex<128>(I3(127, 128, -129)), I3(0, 1, -2));
}

TEST(Chunks, RunTimeSizes) {
  EXPECT_EQ(GetChunkIndex(-1, 10), -1);
  EXPECT_EQ(GetChunkIndex(I3(-10, 9, 10), 10), I3(-1, 0, 1));
  EXPECT_EQ(GetChunkIndex(I3(5, 5, 5), I3(2, 3, 5)), I3(2, 1, 1));
  EXPECT_EQ(GetChunkIndex(Box(I3(-1, 0, 0), I3(11, 10, 1), 0), 10), Box(I3(-1, 0, 0), I3(2, 1, 1)));
  EXPECT_EQ(RoundDownToMultiple(-3, 8), -8);
  EXPECT_EQ(RoundDownToMultiple(17, 8), 16);
  I3 index, offset;
  GetChunkIndexAndOffset(I3(-1, 7, 24), 12, index, offset);
  EXPECT_EQ(index, I3(-1, 0, 2));
  EXPECT_EQ(offset, I3(11, 7, 0));
}

TEST(Chunks, PartitionOfABox) {
  using Call = std::tuple<I3, Box>;
  std::vector<Call> local, world;
  const Box box(I3(0, 0, 0), I3(20, 1, 1), 3);
  // The fixed-width form hands out each part relative to its chunk's corner, so cells 16 to 20
  // arrive as 0 to 4 in chunk 1. The run-time form below keeps them at 16 to 20.
  EXPECT_FALSE(PartitionCubeIntoChunks<16>(box, [&](const I3& q, const Box& part) {
    local.emplace_back(q, part);
    return false;
  }));
  EXPECT_EQ(local, (std::vector<Call>{{I3(0, 0, 0), Box(I3(0, 0, 0), I3(16, 1, 1))},
                                      {I3(1, 0, 0), Box(I3(0, 0, 0), I3(4, 1, 1))}}));
  // Box equality ignores the tag, which is why it is compared on its own.
  EXPECT_EQ(std::get<1>(local[1]).tag, 3);
  EXPECT_FALSE(PartitionCubeIntoChunks(box, 16, [&](const I3& q, const Box& part) {
    world.emplace_back(q, part);
    return false;
  }));
  EXPECT_EQ(world, (std::vector<Call>{{I3(0, 0, 0), Box(I3(0, 0, 0), I3(16, 1, 1))},
                                      {I3(1, 0, 0), Box(I3(16, 0, 0), I3(20, 1, 1))}}));
  int calls = 0;
  // A callback that returns true ends the walk and becomes its result. Here ++calls yields 1 on
  // the first chunk, so the second is not visited.
  EXPECT_TRUE(PartitionCubeIntoChunks<16>(box, [&](const I3&, const Box&) { return ++calls; }));
  EXPECT_EQ(calls, 1);
}

TEST(Chunks, PartitionOfARegion) {
  EXPECT_FALSE(
      PartitionRegionIntoChunks(Region<int, 3>(), 16, [](const I3&, const Region<int, 3>&) {
        ADD_FAILURE();
        return true;
      }));
  // With chunks of 4, the first box crosses x = 0 and splits between chunks -1 and 0. The cell at
  // y = 5 lies in y chunk 1, which makes three chunks and an area of 4 + 1.
  Region<int, 3> region(Box(I3(-2, 0, 0), I3(2, 1, 1), 1));
  region.AddUnique(Box(I3(0, 5, 0), I3(1, 6, 1), 2));
  int area = 0, chunks = 0;
  EXPECT_FALSE(PartitionRegionIntoChunks(region, 4, [&](const I3& q, const Region<int, 3>& part) {
    ++chunks;
    area += part.GetArea();
    for (const Box& c : part.GetContents()) EXPECT_EQ(GetChunkIndex(c.min, 4), q);
    return false;
  }));
  EXPECT_EQ(chunks, 3);
  EXPECT_EQ(area, 5);
}

// Whole cells turn, not corner points: the cell at z = -1 lands on the cell at z = 1, spanning 1
// to 2. The normal (0, 0, -1) leaves a box where it is.
TEST(Reface, TurnsAboutTheOriginCell) {
  struct Case {
    Box box;
    I3 normal;
    Box expected;
  };
  const Case cases[] = {
      {Box(I3(2, 0, 0), I3(3, 1, 1)), I3(1, 0, 0), Box(I3(0, 0, 2), I3(1, 1, 3))},
      {Box(I3(0, 0, -1), I3(1, 1, 0)), I3(0, 0, 1), Box(I3(0, 0, 1), I3(1, 1, 2))},
      {Box(I3(2, 0, 0), I3(3, 1, 1)), I3(-1, 0, 0), Box(I3(0, 0, -2), I3(1, 1, -1))},
      {Box(I3(2, 0, 0), I3(3, 1, 1)), I3(0, 0, -1), Box(I3(2, 0, 0), I3(3, 1, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.normal);
    const Region<int, 3> turned = Reface(Region<int, 3>(Box(c.box.min, c.box.max, 6)), c.normal);
    ASSERT_EQ(turned.GetContents().size(), 1u);
    EXPECT_EQ(turned.GetContents()[0], c.expected);
    EXPECT_EQ(turned.GetContents()[0].tag, 6);
  }
  try {
    Reface(UnitAtOrigin(0), I3(0, 1, 0));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "vector is not a valid normal refacing region: (0, 1, 0)");
  }
}

TEST(Reface, Projections) {
  const Box box(I3(1, 2, 3), I3(4, 5, 6), 7);
  EXPECT_EQ(ProjectOntoXY(box), Rect(I2(1, 2), I2(4, 5), 0));
  EXPECT_EQ(ProjectOntoXZ(box), Rect(I2(1, 3), I2(4, 6), 0));
  EXPECT_EQ(ProjectOntoYZ(box).min, I2(3, 2));
  EXPECT_EQ(ProjectOntoYZ(box).tag, 0);
  // This projection puts z first and y second, unlike the other two, which keep x first.
  EXPECT_EQ(ProjectOntoYZ(I3(1, 2, 3)), I2(3, 2));
}

// Feeds a row-by-row height grid through the conversion and returns bounds with tags, so a
// comparison also covers the tag, which holds the height as an integer.
std::vector<std::tuple<P2, P2, int>> Rectangles(int size, int scale, std::vector<double> heights) {
  HeightMap<double> map;
  map.size = size;
  map.scale = scale;
  map.heights = std::move(heights);
  Region<double, 2> region;
  ConvertHeightMapToRegion2(map, region);
  std::vector<std::tuple<P2, P2, int>> boxes;
  for (const Cube<double, 2>& c : region.GetContents()) boxes.emplace_back(c.min, c.max, c.tag);
  return boxes;
}

TEST(HeightMaps, RectanglesWideFirstThenTall) {
  using R = std::vector<std::tuple<P2, P2, int>>;
  EXPECT_EQ(Rectangles(2, 4, {1, 1, 1, 1}), (R{{P2(0, 0), P2(8, 8), 1}}));
  // The first cell can't widen past the 2 beside it, so it grows down to y = 8 instead. The last
  // cell is then left as a box of its own.
  EXPECT_EQ(Rectangles(2, 4, {1, 2, 1, 1}),
            (R{{P2(0, 0), P2(4, 8), 1}, {P2(4, 0), P2(8, 4), 2}, {P2(4, 4), P2(8, 8), 1}}));
  // Heights are cut towards zero before they are compared, so 1.9 and 1.2 join as 1, and -1.9 and
  // -1.2 join as -1 instead of -2.
  EXPECT_EQ(Rectangles(2, 1, {1.9, -1.9, 1.2, -1.2}),
            (R{{P2(0, 0), P2(1, 2), 1}, {P2(1, 0), P2(2, 2), -1}}));
  EXPECT_TRUE(Rectangles(0, 1, {}).empty());
  // Fewer heights than the size claims: the whole rows there are.
  EXPECT_EQ(Rectangles(2, 1, {3, 3, 3}), (R{{P2(0, 0), P2(2, 1), 3}}));
}

}  // namespace
}  // namespace veldrin::csg
