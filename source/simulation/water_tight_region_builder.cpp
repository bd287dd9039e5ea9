/*
 * Keeps a tiled region of solid voxels in step with the collision trackers of a navigation grid.
 * The grid's dirty signal only collects tile indices; Update later recomputes those tiles,
 * overwrites the stored ones and publishes all differences as a single delta. SetTerrain must
 * supply both region and delta before Update runs, and tiles collected earlier wait in the set.
 */
#include "simulation/water_tight_region_builder.h"

#include <utility>

#include "core/assert.h"
#include "csg/cube.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"
#include "protocols/geometry_values.h"

namespace veldrin::simulation {
namespace {

constexpr int kTileSize = 16;

// Max is exclusive, so neighbouring tiles share no voxel: tile 1 covers 16 to 31, tile -1 covers
// -16 to -1.
csg::Cube3i TileCube(const csg::Point3i& tile) {
  const csg::Point3i min = tile * kTileSize;
  return csg::Cube3i(min, min + csg::Point3i(kTileSize, kTileSize, kTileSize), 0);
}

}  // namespace

WaterTightRegionBuilder::WaterTightRegionBuilder(phys::NavGrid& grid) : grid_(grid) {
  subscription_ =
      grid_.GetTiles().OnTileDirty([this](const csg::Point3i& tile) { dirtyTiles_.insert(tile); });
}

void WaterTightRegionBuilder::SetTerrain(std::shared_ptr<om::Region3Tiled> region,
                                         dm::Boxed<csg::Region3, 5>* delta) {
  // The region is shared, but the delta is a raw pointer that must stay valid while it is bound.
  waterTightRegion_ = std::move(region);
  delta_ = delta;
}

csg::Region3i WaterTightRegionBuilder::ComputeSolidRegion(const csg::Point3i& tile) {
  csg::Region3i solid;
  // Outside the grid's tile bounds no tile holds a tracker.
  phys::NavGridTile* gridTile = grid_.GetTiles().FindGridTile(tile);
  if (!gridTile) return solid;
  const csg::Cube3i cube = TileCube(tile);
  gridTile->ForEachTracker([&](phys::CollisionTracker& tracker, const auto&) {
    const phys::TrackerType type = tracker.GetType();
    if (type == phys::COLLISION || type == phys::TERRAIN)
      solid.Add(tracker.GetOverlappingRegion(cube));
    return false;
  });
  return solid;
}

void WaterTightRegionBuilder::Update() {
  ASSERT(waterTightRegion_ && delta_);
  if (!waterTightRegion_ || !delta_) return;
  std::set<csg::Point3i> tiles;
  // Emptying the member first means a tile signalled during the loop waits for the next update
  // instead of altering the set being walked.
  tiles.swap(dirtyTiles_);
  csg::Region3i changed;
  for (const csg::Point3i& tile : tiles) {
    csg::Region3i solid = ComputeSolidRegion(tile);
    const std::shared_ptr<csg::Region3i> stored = waterTightRegion_->GetTile(tile);
    if (stored->IsEmpty()) {
      changed.Add(solid);
    } else if (solid.IsEmpty()) {
      changed.Add(*stored);
    } else {
      // Voxels gained, then voxels lost; both need the old tile, so it is overwritten only
      // afterwards.
      changed.Add(solid - *stored);
      changed.Add(*stored - solid);
    }
    *stored = std::move(solid);
  }
  if (!changed.IsEmpty()) delta_->Set(csg::ToFloat(changed));
}

void WaterTightRegionBuilder::DrawTile(const csg::Point3i& tile, protocol::shapelist* shapes) {
  if (!waterTightRegion_ || !shapes) return;
  protocol::region3f* entry = shapes->add_region();
  protocol::SaveValue(csg::ToFloat(*waterTightRegion_->GetTile(tile)), entry);
  protocol::color* color = entry->mutable_color();
  color->set_r(255);
  color->set_g(0);
  color->set_b(192);
  color->set_a(64);
}

}  // namespace veldrin::simulation
