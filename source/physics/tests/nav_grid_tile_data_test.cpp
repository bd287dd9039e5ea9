// Tile data built from hand-placed trackers in one tile.
#include "physics/nav_grid_tile_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/tests/failed_checks.h"
#include "physics/nav_grid_tile.h"
#include "physics/tests/test_world.h"

namespace veldrin::phys {
namespace {

using testing::Box;
using testing::TestWorld;

// Each test gets its own world, and both helpers reach the tile at the origin, so world and
// tile-local voxel coordinates are the same number in the fixture's tests. Trackers may be added
// before or after the first Data() call, since reads bring stale sets up to date themselves.
class TileDataTest : public ::testing::Test {
 protected:
  NavGridTile& Tile() { return world_.grid.GetTiles().GetGridTile(csg::Point3i(0, 0, 0)); }
  // The tile data is created on demand, so EnsureTileData() has to come before the pointer is
  // dereferenced.
  NavGridTileData& Data() {
    Tile().EnsureTileData();
    return *Tile().GetTileData();
  }

  TestWorld world_;
};

// The index is y * 256 + x * 16 + z, so (15, 15, 15) gives 3840 + 240 + 15 = 4095, the last of the
// tile's 4096 bits.
TEST_F(TileDataTest, VoxelIndicesRunZThenXThenY) {
  EXPECT_EQ(GetTileBitIndex(csg::Point3i(15, 15, 15)), 4095);
  EXPECT_EQ(GetTileBitIndex(csg::Point3i(0, 1, 0)), 256);
  EXPECT_EQ(GetTileBitIndex(csg::Point3i(1, 0, 0)), 16);
}

TEST_F(TileDataTest, SetsFollowTheTrackerTypesThatFeedThem) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  world_.Add(COLLISION, Box(3, 1, 3, 4, 2, 4));
  world_.Add(LADDER, Box(5, 1, 5, 6, 4, 6));
  world_.Add(PLATFORM, Box(8, 2, 8, 10, 3, 10));
  world_.Add(MOB, Box(12, 1, 12, 13, 4, 13));
  world_.Add(NON_COLLISION, Box(14, 1, 14, 15, 2, 15));
  world_.Add(MOVEMENT_GUARD, Box(0, 5, 0, 2, 6, 2));

  struct Case {
    csg::Point3i p;
    bool solid, terrain, support;
  };
  // Each row probes one tracker's box. The last row is one voxel past the collision box on x,
  // which shows that a box's upper corner is exclusive.
  const Case cases[] = {
      {{7, 0, 7}, true, true, false},      // terrain is solid too
      {{3, 1, 3}, true, false, false},     // a solid shape is not terrain
      {{5, 2, 5}, false, false, true},     // ladder
      {{9, 2, 9}, false, false, true},     // platform
      {{12, 2, 12}, false, false, false},  // mobs fill no voxel
      {{14, 1, 14}, false, false, false},  // nor do destinations
      {{1, 5, 1}, false, false, false},    // nor do guards
      {{4, 1, 3}, false, false, false},
  };
  NavGridTileData& data = Data();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p);
    EXPECT_EQ(data.IsSolid(c.p), c.solid);
    EXPECT_EQ(data.IsTerrain(c.p), c.terrain);
    EXPECT_EQ(data.IsSupport(c.p), c.support);
  }
}

TEST_F(TileDataTest, ReadsRecomputeOnlyWhatAChangeMadeStale) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  NavGridTileData& data = Data();
  const csg::Point3i p(1, 0, 1);
  EXPECT_TRUE(data.IsSolid(p));
  // The version rises when a read has to recompute a set, so comparing it before and after a read
  // tells whether that read did any work.
  const int32_t afterFirstRead = data.GetVersion();
  EXPECT_TRUE(data.IsSolid(p));
  EXPECT_EQ(data.GetVersion(), afterFirstRead);  // nothing recomputed

  // A mob change recomputes nothing.
  data.IsTerrain(p);
  data.IsSupport(p);
  data.RefreshForMesh();
  // The baseline is taken only after every set has been read and the mesh inputs refreshed.
  // Otherwise a set still pending from creation would raise the version later and look like an
  // effect of the mob change.
  const int32_t settled = data.GetVersion();
  data.MarkDirty(MOB);
  EXPECT_FALSE(data.NeedsSolidOrSupportRefresh());
  data.IsSolid(p);
  data.IsTerrain(p);
  data.IsSupport(p);
  EXPECT_EQ(data.GetVersion(), settled);

  // A platform makes only the support set stale, terrain both solid and
  // terrain.
  data.MarkDirty(PLATFORM);
  EXPECT_TRUE(data.NeedsSolidOrSupportRefresh());
  // These two reads must leave the version alone although the platform change is still pending.
  // Only the support read below picks it up.
  data.IsSolid(p);
  data.IsTerrain(p);
  EXPECT_EQ(data.GetVersion(), settled);
  data.IsSupport(p);
  EXPECT_GT(data.GetVersion(), settled);

  const int32_t beforeTerrain = data.GetVersion();
  data.MarkDirty(TERRAIN);
  // One terrain change leaves two sets stale, and each is recomputed by its own read, so the
  // version has to rise twice.
  data.IsSolid(p);
  const int32_t afterSolid = data.GetVersion();
  EXPECT_GT(afterSolid, beforeTerrain);
  data.IsTerrain(p);
  EXPECT_GT(data.GetVersion(), afterSolid);
}

// Every voxel's bit in its column word against the sets it comes from,
// over random voxels, and again after a change made the words stale.
TEST_F(TileDataTest, ColumnWordsHoldEveryVoxelOfTheSetsTheyAreMadeFrom) {
  // A fixed seed gives the same voxels on every run, so a failure can be repeated.
  std::mt19937 random(17);
  const auto addVoxels = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int x = static_cast<int>(random() % 16), y = static_cast<int>(random() % 16),
                z = static_cast<int>(random() % 16);
      // A third of the boxes are solid and two thirds are support. Boxes may land on the same
      // voxel or on one of another type, so the sets overlap.
      const TrackerType type = i % 3 == 0 ? LADDER : i % 3 == 1 ? PLATFORM : COLLISION;
      world_.Add(type, Box(x, y, z, x + 1, y + 1, z + 1));
    }
  };
  addVoxels(900);
  NavGridTileData& data = Data();
  EXPECT_EQ(data.GetCleanColumns(), nullptr);  // made on request only
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    data.PrepareForQueries();
    ASSERT_NE(data.GetCleanColumns(), nullptr);
    const NavGridTileData::Columns& columns = *data.GetCleanColumns();
    int solid = 0, floor = 0;
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z) {
          const csg::Point3i p(x, y, z);
          // There is one word per (x, z) column. Its low 16 bits hold the solid voxels by y, its
          // high 16 bits those that are solid or support. Voxel (2, 3, 5) is in word 2 * 16 + 5 =
          // 37, at bits 3 and 19.
          const uint32_t column = columns[static_cast<size_t>(x * 16 + z)];
          ASSERT_EQ((column >> y) & 1u, data.IsSolid(p)) << p;
          ASSERT_EQ((column >> (16 + y)) & 1u, data.IsSolid(p) || data.IsSupport(p)) << p;
          solid += data.IsSolid(p);
          floor += data.IsSupport(p);
        }
    // The first round places 300 solid boxes and 600 support boxes. The limit of 200 leaves room
    // for duplicates while ruling out a comparison of nearly empty sets.
    EXPECT_GT(solid, 200);
    EXPECT_GT(floor, 200);
    for (const TrackerType type : {COLLISION, LADDER, PLATFORM, TERRAIN}) {
      data.MarkDirty(type);
      EXPECT_EQ(data.GetCleanColumns(), nullptr) << type;
      // These reads refresh the sets alone. The words must stay unavailable until
      // PrepareForQueries() rebuilds them, or a caller would get columns from before the change.
      data.IsSolid(csg::Point3i());
      data.IsSupport(csg::Point3i());
      EXPECT_EQ(data.GetCleanColumns(), nullptr) << type;  // refreshed sets, old words
      // Rebuilding here gives the next type clean words to start from, so its own MarkDirty() is
      // what makes them unavailable.
      data.PrepareForQueries();
    }
    // New voxels arrive after the words were rebuilt, so the second round fails if
    // PrepareForQueries() hands back the old ones.
    addVoxels(300);
  }
}

TEST_F(TileDataTest, OnlyPendingMeshInputsMakeTheMeshDirty) {
  int dirtyMeshes = 0;
  core::Guard guard =
      world_.grid.GetTiles().OnMeshDirty([&](const std::pair<csg::Point3i, bool>& entry) {
        EXPECT_EQ(entry.first, csg::Point3i(0, 0, 0));
        EXPECT_FALSE(entry.second);
        ++dirtyMeshes;
      });
  NavGridTileData& data = Data();
  EXPECT_TRUE(data.IsMeshDirty());
  data.MarkDirty(MOB);  // every input still pending
  // The listener was attached before the data existed, so this total covers creation and the mob
  // change together: one notice for both.
  EXPECT_EQ(dirtyMeshes, 1);

  // Rebuilding clears the pending inputs. From here a mob or a destination leaves the mesh clean
  // and silent, while a movement modifier makes it dirty and sends the second notice.
  data.RebuildMesh();
  EXPECT_FALSE(data.IsMeshDirty());
  data.MarkDirty(MOB);
  data.MarkDirty(NON_COLLISION);
  EXPECT_FALSE(data.IsMeshDirty());
  EXPECT_EQ(dirtyMeshes, 1);
  data.MarkDirty(MOVEMENT_MODIFIER);
  EXPECT_TRUE(data.IsMeshDirty());
  EXPECT_EQ(dirtyMeshes, 2);
}

TEST_F(TileDataTest, ModifiersCombineMultiplicativelyAndClamp) {
  const csg::Cube3i left = Box(0, 0, 0, 8, 1, 16);
  world_.Add(MOVEMENT_MODIFIER, left).SetFactors(0.5f, 0.0f);
  world_.Add(MOVEMENT_MODIFIER, Box(0, 0, 0, 4, 1, 16)).SetFactors(-0.2f, 0.0f);
  world_.Add(MOVEMENT_MODIFIER, Box(8, 0, 0, 16, 1, 16)).SetFactors(1.0f, 0.0f);
  world_.Add(MOVEMENT_MODIFIER, Box(8, 0, 0, 16, 1, 16)).SetFactors(1.0f, 0.0f);
  // The shapes were set before their factors: the data starts stale.
  NavGridTileData& data = Data();
  // Both modifiers cover this voxel: (1 + 0.5) * (1 - 0.2) - 1 = 0.2. Adding the factors would
  // give 0.3.
  EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(csg::Point3i(1, 0, 1)), 0.2f);
  EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(csg::Point3i(5, 0, 1)), 0.5f);
  // Two bonuses of 1.0 combine to 2 * 2 - 1 = 3.0, which is cut to the upper limit of 127 percent.
  EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(csg::Point3i(9, 0, 1)), 1.27f);  // not 3.0
  EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(csg::Point3i(1, 1, 1)), 0.0f);
  // No preference was given: that array stays absent.
  EXPECT_FLOAT_EQ(data.GetNavPreference(csg::Point3i(1, 0, 1)), 0.0f);
  dm::MemoryProfile profile;
  data.ComputeMemoryUsage(profile);
  // The extra 4096 bytes are one byte for each of the 16 * 16 * 16 voxels, for the speed values
  // alone. A preference array would add to this sum.
  EXPECT_EQ(profile["NavGridTileData"][&data], sizeof(NavGridTileData) + 4096);
}

TEST_F(TileDataTest, PreferencesStopShortOfMinusOneAndKeepTheFirstLargest) {
  world_.Add(MOVEMENT_MODIFIER, Box(0, 0, 0, 16, 1, 16)).SetFactors(0.0f, -1.0f);
  world_.Add(MOVEMENT_MODIFIER, Box(0, 5, 0, 16, 6, 16)).SetFactors(0.0f, 1.0f);
  NavGridTileData& data = Data();
  EXPECT_FLOAT_EQ(data.GetNavPreference(csg::Point3i(3, 0, 3)), -0.99f);
  // The reported maximum is the factor as given, not the -0.99 held for the voxel. Size is
  // compared without sign, so the later 1.0 only ties with -1.0 and does not replace it.
  EXPECT_FLOAT_EQ(data.GetMaxNavPreference(), -1.0f);
  EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(csg::Point3i(3, 0, 3)), 0.0f);
}

TEST_F(TileDataTest, FactorsThatAreNoNumberOrHugeStayWithinThePercentRange) {
  // The two shapes share no voxel, so each odd factor is read back without the other mixed in.
  world_.Add(MOVEMENT_MODIFIER, Box(0, 0, 0, 1, 1, 1)).SetFactors(NAN, NAN);
  world_.Add(MOVEMENT_MODIFIER, Box(1, 0, 0, 2, 1, 1)).SetFactors(1e30f, -1e30f);
  NavGridTileData& data = Data();
  EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(csg::Point3i(0, 0, 0)), 0.0f);
  EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(csg::Point3i(1, 0, 0)), 1.27f);
  EXPECT_FLOAT_EQ(data.GetNavPreference(csg::Point3i(1, 0, 0)), -0.99f);
  // Comparisons with NaN are false, so a NaN once kept as the maximum could never be replaced by a
  // later factor.
  EXPECT_FALSE(std::isnan(data.GetMaxNavPreference()));
}

TEST_F(TileDataTest, GuardsAskTheirTrackersOnlyInsideGuardedVoxels) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  const auto mover = world_.NewEntity();
  NavGridTileData& data = Data();
  EXPECT_TRUE(data.IsGuardPassable(mover, csg::Point3i(2, 1, 2)));

  // The guard is added when the data already exists and has answered a query, so the next query
  // has to notice the change.
  testing::ShapeTracker& guard = world_.Add(MOVEMENT_GUARD, Box(4, 1, 4, 6, 2, 6));
  guard.Refuse(mover->GetObjectId());
  EXPECT_TRUE(data.IsGuardPassable(mover, csg::Point3i(2, 1, 2)));
  // The voxel outside the guard was answered from the tile data alone, without a call to the
  // tracker.
  EXPECT_EQ(guard.GetGuardQuestions(), 0);
  EXPECT_FALSE(data.IsGuardPassable(mover, csg::Point3i(5, 1, 5)));
  EXPECT_TRUE(data.IsGuardPassable(world_.NewEntity(), csg::Point3i(5, 1, 5)));
  // Inside the guarded voxel the answer depends on the entity, so both the refused mover and the
  // other entity cost one question.
  EXPECT_EQ(guard.GetGuardQuestions(), 2);
}

// The last tile of the int range ends at its top instead of wrapping, and
// what lies there is built into its data; the first tile is whole.
TEST(TileDataAtTheIntLimitsTest, TheEdgeTilesHoldWhatLiesInThem) {
  // With 16 voxels to a tile, kTop * 16 is 2147483632 and kBottom * 16 is exactly INT_MIN.
  constexpr int kTop = 134217727, kBottom = -134217728;  // the last and first tile indices
  struct Case {
    int axis, index;
    csg::Cube3i bounds;
    // The top tile's exclusive upper bound is INT_MAX instead of INT_MAX + 1, which an int cannot
    // hold. That leaves 15 voxels, 0 to 14, where the bottom tile has all 16.
    int farLocal;  // the farthest voxel the tile holds on the axis
  };
  const Case cases[] = {
      {0, kTop, Box(2147483632, 0, 0, INT_MAX, 16, 16), 14},
      {1, kTop, Box(0, 2147483632, 0, 16, INT_MAX, 16), 14},
      {2, kTop, Box(0, 0, 2147483632, 16, 16, INT_MAX), 14},
      {0, kBottom, Box(INT_MIN, 0, 0, INT_MIN + 16, 16, 16), 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "axis " << c.axis << " index " << c.index);
    TestWorld world;
    world.Add(TERRAIN, c.bounds);
    world.Add(MOVEMENT_MODIFIER, c.bounds).SetFactors(0.5f, 0.0f);
    csg::Point3i index(0, 0, 0);
    index.At(c.axis) = c.index;
    NavGridTile& tile = world.grid.GetTiles().GetGridTile(index);
    EXPECT_EQ(tile.GetWorldBounds(), c.bounds);
    tile.EnsureTileData();
    NavGridTileData& data = *tile.GetTileData();
    for (const int local : {0, c.farLocal}) {
      csg::Point3i p(3, 3, 3);
      p.At(c.axis) = local;
      SCOPED_TRACE(::testing::Message() << p);
      EXPECT_TRUE(data.IsSolid(p));
      EXPECT_TRUE(data.IsTerrain(p));
      EXPECT_FLOAT_EQ(data.GetMovementSpeedBonus(p), 0.5f);
      // The grid query takes world coordinates. Even the farthest voxel gives 2147483632 + 14,
      // which still fits an int.
      EXPECT_TRUE(world.grid.GetQueries().IsBlocked(c.bounds.min + p));
    }
  }
}

// Random shapes reaching past the tile on every side, handed clipped or
// whole, in a plain tile and in tiles at the ends of the int range: every
// voxel of every set, and the speed and guard data, against the shapes.
TEST(TileDataFromShapesTest, EveryVoxelComesFromTheShapesThatCoverIt) {
  constexpr int kTop = 134217727, kBottom = -134217728;
  const csg::Point3i tiles[] = {
      {1, -1, 2}, {kTop, 0, 0}, {0, kTop, 0}, {0, 0, kBottom}, {kBottom, kBottom, kBottom}};
  std::mt19937 random(71);
  for (const csg::Point3i& index : tiles) {
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "tile " << index << (whole ? " whole" : " clipped"));
      TestWorld world;
      NavGridTile& tile = world.grid.GetTiles().GetGridTile(index);
      const csg::Cube3i bounds = tile.GetWorldBounds();
      // Local corners from -4 to 20, kept within the int range.
      const auto at = [&](int axis, int local) {
        // The sum is made in 64 bits and then clamped, because a corner below the bottom tile or
        // above the top one would overflow an int.
        const int64_t v = int64_t{bounds.min.At(axis)} + local;
        return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
      };
      const auto shape = [&](int boxes) {
        csg::Region3i region;
        for (int i = 0; i < boxes; ++i) {
          csg::Point3i lo, hi;
          for (int axis = 0; axis < 3; ++axis) {
            // The low corner lies from -4 to 19. Every fourth box is up to 12 voxels wide on an
            // axis, the others up to 3. At the ends of the int range clamping can bring both
            // corners together, leaving a box without volume.
            const int a = static_cast<int>(random() % 24) - 4;
            const int extent = 1 + static_cast<int>(random() % (i % 4 == 0 ? 12 : 3));
            lo.At(axis) = at(axis, a);
            hi.At(axis) = at(axis, a + extent);
          }
          region.Add(csg::Cube3i(lo, hi, 0));
        }
        return region;
      };
      // The checks below refer to these trackers by position. The mob at 6 appears in no expected
      // value, so any effect it had on the data would show as a mismatch.
      const TrackerType types[] = {COLLISION,      TERRAIN,           LADDER, PLATFORM,
                                   MOVEMENT_GUARD, MOVEMENT_MODIFIER, MOB,    MOVEMENT_MODIFIER};
      std::vector<testing::ShapeTracker*> placed;
      for (const TrackerType type : types) {
        testing::ShapeTracker& tracker = world.Add(type, shape(12));
        tracker.HandWholeShape(whole);
        placed.push_back(&tracker);
      }
      const auto mover = world.NewEntity();
      placed[4]->Refuse(mover->GetObjectId());
      placed[5]->SetFactors(0.5f, 0.0f);
      placed[7]->SetFactors(-0.2f, 0.0f);
      // Expected values come straight from the placed shapes, independent of how the tile data was
      // built or whether shapes were handed over clipped.
      const auto covers = [&](size_t i, const csg::Point3i& p) {
        return placed[i]->GetShape().Contains(p);
      };

      tile.EnsureTileData();
      NavGridTileData& data = *tile.GetTileData();
      int covered = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z) {
            const csg::Point3i local(x, y, z);
            // Local 15 in a top tile maps to INT_MAX. Shapes end there exclusively, so the
            // expected value is false for every set.
            const csg::Point3i p(at(0, x), at(1, y), at(2, z));
            SCOPED_TRACE(::testing::Message() << local);
            // A voxel past the top of the int range lies in no shape.
            const bool solid = covers(0, p) || covers(1, p);
            covered += solid;
            ASSERT_EQ(data.IsSolid(local), solid);
            ASSERT_EQ(data.IsTerrain(local), covers(1, p));
            ASSERT_EQ(data.IsSupport(local), covers(2, p) || covers(3, p));
            ASSERT_EQ(data.IsGuardPassable(mover, local), !covers(4, p));
            // Where both modifiers overlap, 1.5 * 0.8 - 1 = 0.2. Elsewhere the single factor
            // applies unchanged.
            const float bonus =
                covers(5, p) ? (covers(7, p) ? 0.2f : 0.5f) : (covers(7, p) ? -0.2f : 0.0f);
            ASSERT_FLOAT_EQ(data.GetMovementSpeedBonus(local), bonus);
          }
      // Without a solid voxel in the tile, the solid and terrain comparisons would pass on empty
      // sets.
      EXPECT_GT(covered, 0);
    }
  }
}

TEST_F(TileDataTest, PointsOutsideTheTileFailTheCheckAndAreRefused) {
  NavGridTileData& data = Data();
  veldrin::testing::FailedChecks checks;
  // y = 16 gives index 4096, the first past the end, and z = -1 below gives -1, so both ends of
  // the range are tried. Each read has to report a failed check and also throw.
  EXPECT_THROW(data.IsSolid(csg::Point3i(0, 16, 0)), std::out_of_range);
  EXPECT_THROW(data.IsSupport(csg::Point3i(0, 0, -1)), std::out_of_range);
  // This has to stop the test on failure, since the next check reads the first text.
  ASSERT_EQ(checks.texts.size(), 2u);
  EXPECT_NE(
      checks.texts[0].find("bitIndex >= 0 && bitIndex < TILE_SIZE * TILE_SIZE * TILE_SIZE(physics/"
                           "nav_grid_tile_data:"),
      std::string::npos)
      << checks.texts[0];
}

TEST_F(TileDataTest, LiveTileDataIsCounted) {
  // The count is shared by all tile data, so the test compares against the value taken before its
  // own data exists.
  const int32_t before = NavGridTileData::GetTotalCount();
  Data();
  EXPECT_EQ(NavGridTileData::GetTotalCount(), before + 1);
  Tile().DropTileData();
  EXPECT_EQ(NavGridTileData::GetTotalCount(), before);
}

}  // namespace
}  // namespace veldrin::phys
