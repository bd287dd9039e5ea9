// The water-tight region follows the solid trackers of dirty tiles, and
// each update publishes what changed once.
#include "simulation/water_tight_region_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "dm/boxed_trace.h"
#include "dm/tracer.h"
#include "om/components/terrain.h"
#include "protocols/geometry_values.h"
#include "protocols/veldrin.pb.h"
#include "simulation/tests/grid_world.h"

namespace veldrin::simulation {
namespace {

using csg::Cube3i;
using csg::Point3i;
using csg::Region3;
using csg::Region3i;
using testing::Box;

// A plain voxel set, to compare regions whatever their boxes.
std::set<Point3i> Voxels(const Region3i& region) {
  // Max bounds are exclusive, so a box from 3 to 5 yields cells 3 and 4 on that axis. Regions
  // split into different boxes compare equal here as long as they cover the same cells.
  std::set<Point3i> cells;
  for (const Cube3i& box : region.GetContents())
    for (int x = box.min.x; x < box.max.x; ++x)
      for (int y = box.min.y; y < box.max.y; ++y)
        for (int z = box.min.z; z < box.max.z; ++z) cells.insert(Point3i(x, y, z));
  return cells;
}
std::set<Point3i> Voxels(const Region3& region) { return Voxels(csg::ToInt(region)); }

// Binds a builder to the water-tight region and delta of a terrain on the root entity. A trace on
// that delta appends every published value to published_, so a test can check both how often an
// update published and what. Fill marks tiles dirty through the grid, and nothing reaches the
// terrain until the test calls Update.
class WaterTightRegionBuilderTest : public testing::GridWorldTest {
 protected:
  WaterTightRegionBuilderTest() {
    store_.AddTracer(std::make_shared<dm::TracerSync>("sync"), 0);
    terrain_ = root_->AddComponent<om::Terrain>();
    builder_.SetTerrain(terrain_->GetWaterTightRegion(), &terrain_->GetWaterTightRegionDelta());
    // The trace is kept in a member so that it lives as long as the test does. Its callback
    // captures this.
    trace_ = terrain_->GetWaterTightRegionDelta().TraceChanges("test", 0);
    trace_->OnChanged([this](const Region3& value) { published_.push_back(value); });
  }

  // A tile that was never stored and one stored empty both come back as an empty set, so this
  // helper cannot tell them apart.
  std::set<Point3i> Tile(const Point3i& index) {
    const auto tile = terrain_->GetWaterTightRegion()->FindTile(index);
    return tile ? Voxels(*tile) : std::set<Point3i>();
  }
  // Holds the last published value, which stays in place when a later update changes nothing.
  std::set<Point3i> Delta() { return Voxels(terrain_->GetWaterTightRegionDelta().Get()); }

  std::shared_ptr<om::Terrain> terrain_;
  // The builder subscribes to the grid's dirty signal in its constructor. grid_ comes from the
  // base class, so it is built before the builder and destroyed after it.
  WaterTightRegionBuilder builder_{grid_};
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<Region3, 5>>> trace_;
  std::vector<Region3> published_;
};

TEST_F(WaterTightRegionBuilderTest, ABlockAddedInOneTileIsTheWholeDelta) {
  Fill(phys::COLLISION, Box(3, 3, 3, 5, 5, 5));
  builder_.Update();
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(Voxels(published_[0]), Voxels(Region3i(Box(3, 3, 3, 5, 5, 5))));
  EXPECT_EQ(Tile(Point3i(0, 0, 0)), Voxels(Region3i(Box(3, 3, 3, 5, 5, 5))));
  EXPECT_TRUE(builder_.GetDirtyTiles().empty());
}

TEST_F(WaterTightRegionBuilderTest, ShapesAreClippedToEachTileTheyCross) {
  // Tiles are 16 voxels wide, so x from 10 to 20 crosses the boundary at 16: six columns fall in
  // tile 0 and four in tile 1.
  Fill(phys::TERRAIN, Box(10, 0, 0, 20, 2, 4));
  builder_.Update();
  EXPECT_EQ(Tile(Point3i(0, 0, 0)), Voxels(Region3i(Box(10, 0, 0, 16, 2, 4))));
  EXPECT_EQ(Tile(Point3i(1, 0, 0)), Voxels(Region3i(Box(16, 0, 0, 20, 2, 4))));
  EXPECT_EQ(Delta(), Voxels(Region3i(Box(10, 0, 0, 20, 2, 4))));
}

TEST_F(WaterTightRegionBuilderTest, ChangesPublishTheSymmetricDifference) {
  testing::BoxTracker& block = Fill(phys::COLLISION, Box(0, 0, 0, 4, 4, 4));
  builder_.Update();
  // Moved by two in x: two slabs changed, the overlap did not.
  block.SetShape(Region3i(Box(2, 0, 0, 6, 4, 4)));
  builder_.Update();
  // Before the move x ran from 0 to 4, after it from 2 to 6. Columns 0 and 1 were lost, 4 and 5
  // gained, and the shared 2 and 3 must be absent.
  Region3i expected(Box(0, 0, 0, 2, 4, 4));
  expected.Add(Box(4, 0, 0, 6, 4, 4));
  ASSERT_EQ(published_.size(), 2u);
  EXPECT_EQ(Voxels(published_[1]), Voxels(expected));
  EXPECT_EQ(Tile(Point3i(0, 0, 0)), Voxels(Region3i(Box(2, 0, 0, 6, 4, 4))));

  // Gone: the delta is what was there.
  trackers_.clear();
  // Nothing signals the tile by hand here, so removing the tracker has to mark it dirty by itself.
  builder_.Update();
  ASSERT_EQ(published_.size(), 3u);
  EXPECT_EQ(Voxels(published_[2]), Voxels(Region3i(Box(2, 0, 0, 6, 4, 4))));
  EXPECT_TRUE(Tile(Point3i(0, 0, 0)).empty());
}

TEST_F(WaterTightRegionBuilderTest, ADirtyTileThatDidNotChangePublishesNothing) {
  Fill(phys::COLLISION, Box(1, 1, 1, 2, 2, 2));
  builder_.Update();
  for (int i = 0; i < 3; ++i) grid_.GetTiles().SignalTileDirty(Point3i(0, 0, 0));
  EXPECT_EQ(builder_.GetDirtyTiles().size(), 1u);  // taken once
  builder_.Update();
  builder_.Update();  // nothing dirty
  // The one entry is from the first update. The second recomputed the tile and found the same
  // voxels, and the third had no tile to visit.
  EXPECT_EQ(published_.size(), 1u);
}

TEST_F(WaterTightRegionBuilderTest, OnlySolidShapesAndTerrainAreWaterTight) {
  const phys::TrackerType others[] = {
      phys::LADDER,         phys::PLATFORM,          phys::MOB,
      phys::MOVEMENT_GUARD, phys::MOVEMENT_MODIFIER, phys::NON_COLLISION};
  // These boxes end at x 8 and the solid one starts at 9, so a wrongly accepted type would show up
  // as extra voxels.
  for (const phys::TrackerType type : others) Fill(type, Box(0, 0, 0, 8, 8, 8));
  Fill(phys::COLLISION, Box(9, 0, 0, 10, 1, 1));
  grid_.GetTiles().SignalTileDirty(Point3i(0, 0, 0));  // not every type marks it
  builder_.Update();
  EXPECT_EQ(Tile(Point3i(0, 0, 0)), Voxels(Region3i(Box(9, 0, 0, 10, 1, 1))));
  EXPECT_EQ(Delta(), Voxels(Region3i(Box(9, 0, 0, 10, 1, 1))));
}

TEST_F(WaterTightRegionBuilderTest, ManyChangesInOneUpdateArePublishedTogether) {
  // 20 tiles of 16 separate voxels: far more than one batch of 256 cubes.
  Region3i all;
  for (int t = 0; t < 20; ++t)
    for (int i = 0; i < 16; ++i) {
      // y alternates between 0 and 2 as x advances, so no two voxels share a face and they cannot
      // merge into larger boxes. With t = 1 and i = 3 the cell is (19, 2, 0). The total is 320
      // cubes.
      const Cube3i cell = Box(t * 16 + i, 2 * (i % 2), 0, t * 16 + i + 1, 2 * (i % 2) + 1, 1);
      Fill(phys::COLLISION, cell);
      all.Add(cell);
    }
  builder_.Update();
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(Voxels(published_[0]), Voxels(all));
}

TEST_F(WaterTightRegionBuilderTest, DirtyTilesWaitForAnUpdateAcrossARebinding) {
  Fill(phys::COLLISION, Box(1, 1, 1, 3, 3, 3));
  const auto other = NewEntity()->AddComponent<om::Terrain>();
  // The block was added while the first terrain was bound, but its tile is only an index in the
  // dirty set, so the next update writes it to whichever terrain is bound then.
  builder_.SetTerrain(other->GetWaterTightRegion(), &other->GetWaterTightRegionDelta());
  EXPECT_EQ(builder_.GetDirtyTiles().size(), 1u);
  builder_.Update();
  EXPECT_TRUE(Tile(Point3i(0, 0, 0)).empty());  // the first terrain is left alone
  const auto tile = other->GetWaterTightRegion()->FindTile(Point3i(0, 0, 0));
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(Voxels(*tile), Voxels(Region3i(Box(1, 1, 1, 3, 3, 3))));
  EXPECT_EQ(Voxels(other->GetWaterTightRegionDelta().Get()), Voxels(*tile));
}

TEST_F(WaterTightRegionBuilderTest, DrawingATileShowsItsRegionInMagenta) {
  Fill(phys::COLLISION, Box(1, 1, 1, 3, 3, 3));
  builder_.Update();
  protocol::shapelist shapes;
  builder_.DrawTile(Point3i(0, 0, 0), &shapes);
  builder_.DrawTile(Point3i(7, 7, 7), &shapes);  // nothing there: an empty entry
  ASSERT_EQ(shapes.region_size(), 2);
  Region3 drawn;
  protocol::LoadValue(shapes.region(0), drawn);
  EXPECT_EQ(Voxels(drawn), Voxels(Region3i(Box(1, 1, 1, 3, 3, 3))));
  const protocol::color& color = shapes.region(0).color();
  EXPECT_EQ(color.r(), 255u);
  EXPECT_EQ(color.g(), 0u);
  EXPECT_EQ(color.b(), 192u);
  EXPECT_EQ(color.a(), 64u);
  // The entry is added even for an empty tile, so the number of entries matches the number of
  // calls.
  EXPECT_EQ(shapes.region(1).cubes_size(), 0);
}

}  // namespace
}  // namespace veldrin::simulation
