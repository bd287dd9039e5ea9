// Blocking, support and standability over hand-built voxel worlds.
#include <gtest/gtest.h>
#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include "core/tests/failed_checks.h"
#include "physics/nav_grid.h"
#include "physics/tests/test_world.h"

namespace veldrin::phys {
namespace {

using testing::Box;
using testing::TestWorld;

const csg::Point3i kOrigin(0, 0, 0);

// The rule written out voxel by voxel over world points.
bool StandableByRule(NavGrid& grid, const csg::Point3i& v) {
  const auto solid = [&](const csg::Point3i& p) {
    return grid.GetTiles()
        .GetGridTile(csg::Point3i(p.x >> 4, p.y >> 4, p.z >> 4))
        .IsSolid(csg::Point3i(p.x & 15, p.y & 15, p.z & 15));
  };
  const auto floor = [&](const csg::Point3i& p) {
    return grid.GetTiles()
        .GetGridTile(csg::Point3i(p.x >> 4, p.y >> 4, p.z >> 4))
        .IsSolidOrSupport(csg::Point3i(p.x & 15, p.y & 15, p.z & 15));
  };
  return floor(v - csg::Point3i(0, 1, 0)) && !solid(v) && !solid(v + csg::Point3i(0, 1, 0)) &&
         !solid(v + csg::Point3i(0, 2, 0));
}

TEST(StandableBitsTest, FillsAgreeWithTheRuleInARandomWorld) {
  TestWorld world;
  std::mt19937 random(7);
  const auto coordinate = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };
  // Scattered solid and support voxels in the tile and its neighbours above
  // and below, dense at the borders where the fill reads them.
  for (int i = 0; i < 600; ++i) {
    const int y = i % 3 == 0   ? coordinate(-3, 2)
                  : i % 3 == 1 ? coordinate(12, 18)
                               : coordinate(-16, 31);
    const csg::Point3i p(coordinate(0, 15), y, coordinate(0, 15));
    world.Add(i % 4 == 0 ? LADDER : i % 4 == 1 ? PLATFORM : COLLISION, csg::Cube3i(p));
  }

  TileBits whole;
  whole.SetAll();
  world.grid.GetQueries().ComputeStandableBits(kOrigin, kOrigin, csg::Point3i(16, 16, 16), whole);
  int standable = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) {
        const csg::Point3i v(x, y, z);
        SCOPED_TRACE(::testing::Message() << v);
        const bool expected = StandableByRule(world.grid, v);
        standable += expected;
        const size_t bit = static_cast<size_t>(GetTileBitIndex(v));
        EXPECT_EQ(whole.Test(bit), expected);
        TileBits single;
        world.grid.GetQueries().ComputeStandableBits(kOrigin, v, csg::Point3i(1, 1, 1), single);
        EXPECT_EQ(single.Test(bit), expected);
      }
  EXPECT_GT(standable, 50);  // the world is not trivially closed
}

TEST(StandableBitsTest, CasesOfTheRule) {
  TestWorld world;
  world.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  world.Add(COLLISION, Box(4, 3, 4, 5, 4, 5));
  world.Add(LADDER, Box(6, 1, 6, 7, 2, 7));
  world.Add(PLATFORM, Box(8, 4, 8, 9, 5, 9));
  world.Add(COLLISION, Box(10, 1, 10, 11, 2, 11));
  struct Case {
    csg::Point3i v;
    bool standable;
  };
  const Case cases[] = {
      {{2, 1, 2}, true},     // floor below, three free voxels
      {{4, 1, 4}, false},    // solid two above
      {{6, 2, 6}, true},     // above a ladder
      {{6, 1, 6}, true},     // support itself, on solid ground
      {{8, 5, 8}, true},     // above a platform
      {{10, 1, 10}, false},  // solid itself
      {{10, 2, 10}, true},   // on top of it
      {{2, 2, 2}, false},    // nothing below
      {{2, 0, 2}, false},    // in the floor, and an empty tile below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.v);
    TileBits bits;
    world.grid.GetQueries().ComputeStandableBits(kOrigin, c.v, csg::Point3i(1, 1, 1), bits);
    EXPECT_EQ(bits.Test(static_cast<size_t>(GetTileBitIndex(c.v))), c.standable);
  }
}

TEST(StandableBitsTest, NeighbourTilesAreReadOnlyWhereTheyCanMatter) {
  TestWorld world;
  world.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  const int32_t tiles = NavGridTile::GetTotalCount();
  TileBits bits;
  bits.SetAll();
  world.grid.GetQueries().ComputeStandableBits(kOrigin, kOrigin, csg::Point3i(16, 16, 16), bits);
  // A closed bottom and nothing near the top: neither neighbour is made.
  EXPECT_EQ(NavGridTile::GetTotalCount(), tiles);
  for (size_t word = 0; word < 4; ++word) EXPECT_EQ(bits.GetWord(word), 0u);

  // A floor at 13 in a tile open at the top reads the tile above, also
  // for a single voxel at 13, and decides rows 14 and 15 beside it.
  TestWorld upper;
  upper.Add(TERRAIN, Box(0, 13, 0, 16, 14, 16));
  const int32_t before = NavGridTile::GetTotalCount();
  TileBits row;
  row.SetAll();
  upper.grid.GetQueries().ComputeStandableBits(kOrigin, csg::Point3i(3, 13, 3),
                                               csg::Point3i(1, 1, 1), row);
  EXPECT_EQ(NavGridTile::GetTotalCount(), before + 1);
  EXPECT_FALSE(row.Test(static_cast<size_t>(GetTileBitIndex(csg::Point3i(3, 13, 3)))));
  EXPECT_TRUE(row.Test(static_cast<size_t>(GetTileBitIndex(csg::Point3i(3, 14, 3)))));
  EXPECT_FALSE(row.Test(static_cast<size_t>(GetTileBitIndex(csg::Point3i(3, 15, 3)))));
  // Outside the x and z of the box, rows 14 and 15 are left alone.
  EXPECT_TRUE(row.Test(static_cast<size_t>(GetTileBitIndex(csg::Point3i(4, 15, 3)))));
}

TEST(StandableBitsTest, BoxesOutsideTheTileFailTheirCheck) {
  TestWorld world;
  veldrin::testing::FailedChecks checks;
  TileBits bits;
  world.grid.GetQueries().ComputeStandableBits(kOrigin, kOrigin, csg::Point3i(0, 1, 1), bits);
  world.grid.GetQueries().ComputeStandableBits(kOrigin, csg::Point3i(1, 0, 0),
                                               csg::Point3i(16, 1, 1), bits);
  ASSERT_EQ(checks.texts.size(), 2u);
  for (const std::string& text : checks.texts)
    EXPECT_NE(text.find("queryExtents.x > 0 && queryExtents.x + queryOffset.x <= TILE_SIZE"),
              std::string::npos);
  EXPECT_TRUE(bits.None());
}

class QueriesTest : public ::testing::Test {
 protected:
  QueriesTest() {
    // Ground whose top solid voxel is at y = 3, and a wall standing on it.
    world_.Add(TERRAIN, Box(0, 0, 0, 16, 4, 16));
    world_.Add(COLLISION, Box(8, 4, 0, 9, 8, 16));
  }
  NavGrid& Grid() { return world_.grid; }

  TestWorld world_;
};

TEST_F(QueriesTest, PointQueries) {
  EXPECT_TRUE(Grid().GetQueries().IsBlocked(csg::Point3i(2, 3, 2)));
  EXPECT_FALSE(Grid().GetQueries().IsBlocked(csg::Point3i(2, 4, 2)));
  EXPECT_TRUE(Grid().GetQueries().IsSupported(csg::Point3i(2, 4, 2)));
  EXPECT_TRUE(Grid().GetQueries().IsStandable(csg::Point3i(2, 4, 2)));
  EXPECT_FALSE(Grid().GetQueries().IsStandable(csg::Point3i(2, 5, 2)));
  EXPECT_TRUE(Grid().GetQueries().IsTerrain(csg::Point3i(2, 0, 2)));
  EXPECT_FALSE(Grid().GetQueries().IsTerrain(csg::Point3i(8, 5, 2)));  // solid, not terrain
  // The bottom face of the bounds: the point below lies outside.
  EXPECT_FALSE(Grid().GetQueries().IsSupported(csg::Point3i(2, 0, 2)));
  // No tile there: nothing blocked, supported or standable.
  const csg::Point3i far(100, 4, 100);
  EXPECT_FALSE(Grid().GetQueries().IsBlocked(far));
  EXPECT_FALSE(Grid().GetQueries().IsSupported(far));
  EXPECT_FALSE(Grid().GetQueries().IsStandable(far));
  EXPECT_FALSE(Grid().GetQueries().IsOccupied(far));
}

TEST_F(QueriesTest, GuardsAndModifiersOccupyButDoNotBlock) {
  world_.Add(MOVEMENT_GUARD, Box(2, 4, 2, 3, 5, 3));
  world_.Add(MOVEMENT_MODIFIER, Box(4, 4, 4, 5, 5, 5));
  EXPECT_TRUE(Grid().GetQueries().IsOccupied(csg::Point3i(2, 4, 2)));
  EXPECT_TRUE(Grid().GetQueries().IsOccupied(csg::Point3i(4, 4, 4)));
  EXPECT_FALSE(Grid().GetQueries().IsOccupied(csg::Point3i(3, 4, 3)));
  EXPECT_FALSE(Grid().GetQueries().IsBlocked(csg::Point3i(2, 4, 2)));
  EXPECT_TRUE(Grid().GetQueries().IsStandable(csg::Point3i(4, 4, 4)));
}

TEST_F(QueriesTest, RegionQueries) {
  const auto region = [](std::initializer_list<csg::Cube3i> boxes) {
    csg::Region3i r;
    for (const csg::Cube3i& b : boxes) r.Add(b);
    return r;
  };
  EXPECT_TRUE(Grid().GetQueries().IsBlocked(region({Box(7, 5, 5, 10, 6, 6)})));
  EXPECT_FALSE(Grid().GetQueries().IsBlocked(region({Box(1, 4, 1, 8, 6, 3)})));
  EXPECT_TRUE(Grid().GetQueries().IsStandable(region({Box(1, 4, 1, 3, 7, 3)})));
  // The upper box rests on the wall, the bottom one hangs free.
  const csg::Region3i hanging = region({Box(2, 6, 2, 3, 7, 3), Box(8, 8, 2, 9, 9, 3)});
  EXPECT_FALSE(Grid().GetQueries().IsRegionSupported(hanging));
  EXPECT_TRUE(Grid().GetQueries().IsRegionSupported(
      region({Box(8, 8, 2, 9, 9, 3), Box(2, 20, 2, 3, 21, 3)})));
  EXPECT_FALSE(Grid().GetQueries().IsStandable(region({Box(7, 4, 4, 9, 5, 5)})));  // blocked
}

TEST_F(QueriesTest, ProjectionDropsColumnsOntoTheSurface) {
  const csg::Region3 unit(csg::ToFloat(Box(5, 10, 5, 6, 11, 6)));
  EXPECT_EQ(Grid().GetQueries().ProjectRegion(unit, NavGridQueries::CLIP_SOLID).GetBounds(),
            csg::ToFloat(Box(5, 4, 5, 6, 11, 6)));
  EXPECT_EQ(Grid().GetQueries().ProjectRegion(unit, NavGridQueries::CLIP_TERRAIN).GetBounds(),
            csg::ToFloat(Box(5, 4, 5, 6, 11, 6)));
  // The standable voxel is the hit: the column ends one above it.
  EXPECT_EQ(Grid().GetQueries().ProjectRegion(unit, NavGridQueries::CLIP_STANDABLE).GetBounds(),
            csg::ToFloat(Box(5, 5, 5, 6, 11, 6)));
  // Over the wall, only CLIP_SOLID stops on it.
  const csg::Region3 over(csg::ToFloat(Box(8, 12, 3, 9, 13, 4)));
  EXPECT_EQ(Grid().GetQueries().ProjectRegion(over, NavGridQueries::CLIP_SOLID).GetBounds(),
            csg::ToFloat(Box(8, 8, 3, 9, 13, 4)));
  EXPECT_EQ(Grid().GetQueries().ProjectRegion(over, NavGridQueries::CLIP_TERRAIN).GetBounds(),
            csg::ToFloat(Box(8, 4, 3, 9, 13, 4)));
}

// Columns beyond the world's x and z fall to its floor; they come as a few
// whole boxes, not one per column, so a box far wider than the world
// answers as fast as the world.
TEST_F(QueriesTest, ProjectionBeyondTheWorldFallsToItsFloorInWholeBoxes) {
  const csg::Cube3i world = Grid().GetTiles().GetWorldBounds();
  const int far = world.max.x + 1000;
  // 2^24 columns: seconds for a walk column by column, microseconds else.
  const int side = 1 << 12;
  const csg::Region3 beside(csg::ToFloat(Box(far, 10, far, far + side, 11, far + side)));
  const auto start = std::chrono::steady_clock::now();
  const csg::Region3 dropped =
      Grid().GetQueries().ProjectRegion(beside, NavGridQueries::CLIP_SOLID);
  ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_LE(dropped.GetContents().size(), 4u);
  EXPECT_EQ(dropped.GetBounds(),
            csg::ToFloat(Box(far, world.min.y, far, far + side, 11, far + side)));
  EXPECT_EQ(dropped.GetArea(), double(side) * side * (11 - world.min.y));

  const int huge = 1 << 30;
  const csg::Region3 wide(csg::ToFloat(Box(-huge, 10, -huge, huge, 11, huge)));
  const csg::Region3 all = Grid().GetQueries().ProjectRegion(wide, NavGridQueries::CLIP_SOLID);
  EXPECT_EQ(all.GetBounds(), csg::ToFloat(Box(-huge, world.min.y, -huge, huge, 11, huge)));
  // The world's own columns still stop where they did.
  for (const auto& [cell, in] :
       std::vector<std::pair<csg::Point3, bool>>{{csg::Point3(5, 4, 5), true},
                                                 {csg::Point3(5, 3, 5), false},
                                                 {csg::Point3(8, 8, 3), true},
                                                 {csg::Point3(8, 7, 3), false},
                                                 {csg::Point3(-huge, world.min.y, 0), true},
                                                 {csg::Point3(0, world.min.y, huge - 1), true}}) {
    EXPECT_EQ(all.Contains(cell), in) << cell;
  }
}

// Nothing to meet below the floor: such a column keeps its whole height,
// inside the world's columns and beyond them alike.
TEST_F(QueriesTest, AProjectionBelowTheFloorKeepsEveryCell) {
  const csg::Cube3i world = Grid().GetTiles().GetWorldBounds();
  const int below = world.min.y - 3;
  const int far = world.max.x + 1000;
  const struct {
    const char* name;
    csg::Cube3i box;
  } kCases[] = {
      {"inside", Box(5, below, 5, 7, below + 2, 6)},
      {"beyond", Box(far, below, far, far + 2, below + 2, far + 1)},
      {"across the floor, beyond", Box(far, below, far, far + 2, world.min.y + 1, far + 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto mode : {NavGridQueries::CLIP_SOLID, NavGridQueries::CLIP_TERRAIN,
                            NavGridQueries::CLIP_STANDABLE}) {
      SCOPED_TRACE(mode);
      const csg::Region3 projected =
          Grid().GetQueries().ProjectRegion(csg::Region3(csg::ToFloat(c.box)), mode);
      EXPECT_EQ(projected.GetBounds(), csg::ToFloat(c.box));
      EXPECT_EQ(projected.GetArea(), csg::Region3(csg::ToFloat(c.box)).GetArea());
    }
  }
}

TEST(ProjectionTest, AnEmptyGridDropsEveryColumnToZero) {
  TestWorld world;
  const csg::Region3 region(csg::ToFloat(Box(2, 3, 2, 4, 5, 3)));
  EXPECT_EQ(world.grid.GetQueries().ProjectRegion(region, NavGridQueries::CLIP_SOLID).GetBounds(),
            csg::ToFloat(Box(2, 0, 2, 4, 5, 3)));
}

TEST_F(QueriesTest, ClippingRemovesTheShapesOfTheMode) {
  const csg::Region3 region(csg::ToFloat(Box(6, 2, 0, 12, 6, 1)));
  const double full = region.GetArea();
  // Within the bounds whatever the mode; CLIP_STANDABLE removes no shape.
  EXPECT_EQ(Grid().GetQueries().ClipRegion(region, NavGridQueries::CLIP_STANDABLE).GetArea(), full);
  EXPECT_EQ(Grid().GetQueries().ClipRegion(region, NavGridQueries::CLIP_TERRAIN).GetArea(),
            full - 12);
  EXPECT_EQ(Grid().GetQueries().ClipRegion(region, NavGridQueries::CLIP_SOLID).GetArea(),
            full - 12 - 2);
  const csg::Region3 outside(csg::ToFloat(Box(6, 2, -5, 12, 6, 1)));
  EXPECT_EQ(Grid().GetQueries().ClipRegion(outside, NavGridQueries::CLIP_STANDABLE).GetArea(),
            full);
}

TEST_F(QueriesTest, NonStandablePointsAreRemoved) {
  csg::Region3 region(csg::ToFloat(Box(6, 3, 2, 10, 6, 3)));
  Grid().GetQueries().RemoveNonStandable(nullptr, region);
  // (6, 4), (7, 4) and (9, 4) stand on the ground; the ground, the wall and
  // the air above are gone.
  EXPECT_EQ(region.GetArea(), 3.0);
  EXPECT_TRUE(region.Contains(csg::Point3(6.5, 4.5, 2.5)));
  EXPECT_TRUE(region.Contains(csg::Point3(9.5, 4.5, 2.5)));
  csg::Region3 far(csg::ToFloat(Box(100, 0, 0, 101, 1, 1)));
  Grid().GetQueries().RemoveNonStandable(nullptr, far);
  EXPECT_TRUE(far.IsEmpty());
}

TEST_F(QueriesTest, StandablePointsAreSoughtUpOrDown) {
  EXPECT_EQ(Grid().GetQueries().GetStandablePoint(csg::Point3i(3, 12, 3)), csg::Point3i(3, 4, 3));
  EXPECT_EQ(Grid().GetQueries().GetStandablePoint(csg::Point3i(3, 1, 3)), csg::Point3i(3, 4, 3));
  EXPECT_EQ(Grid().GetQueries().GetStandablePoint(csg::Point3i(8, 5, 3)), csg::Point3i(8, 8, 3));
  // Clamped into the bounds first.
  EXPECT_EQ(Grid().GetQueries().GetStandablePoint(csg::Point3i(3, 40, 3)), csg::Point3i(3, 4, 3));
}

TEST(StandablePointTest, WithoutAnyStandablePointTheAnswerLiesJustOutside) {
  TestWorld world;
  world.Add(COLLISION, Box(0, 0, 0, 1, 16, 1));
  EXPECT_EQ(world.grid.GetQueries().GetStandablePoint(csg::Point3i(0, 3, 0)),
            csg::Point3i(0, 16, 0));
  EXPECT_EQ(world.grid.GetQueries().GetStandablePoint(csg::Point3i(2, 3, 2)),
            csg::Point3i(2, -1, 2));
}

}  // namespace
}  // namespace veldrin::phys
