/*
 * Feeds terrain into the nav grid tile by tile. TerrainTracker turns additions and removals in the
 * tile map into requests to the grid, while a TerrainTileTracker listens to its own box and
 * reports its bounds after a change. Terrain and boxes are held weakly, so they are locked before
 * use and one that has gone counts as empty.
 */
#include "physics/terrain_tracker.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/log.h"
#include "dm/boxed_trace.h"
#include "dm/map_trace.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "physics/nav_grid.h"

namespace veldrin::phys {

TerrainTracker::TerrainTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                               const std::shared_ptr<om::Terrain>& terrain)
    : CollisionTracker(grid, TERRAIN, entity), terrain_(terrain) {}

TerrainTracker::~TerrainTracker() = default;

void TerrainTracker::Initialize() {
  // No base call: the terrain itself has no shape to move.
  const std::shared_ptr<om::Terrain> terrain = terrain_.lock();
  if (!terrain) return;
  NavGrid& grid = GetNavGrid();
  // Shared by the trace and the loop below, so a tile present at the start and one added later
  // take the same path.
  const auto added = [this, &grid](const csg::Point3i& key, const dm::SharedRegion3iBox& tile) {
    grid.GetTrackers().TrackTerrainTile(GetEntity(), key, tile);
  };
  auto trace = terrain->TraceTiles("nav grid terrain tracker", grid.GetTraceCategory());
  trace->OnAdded(added)->OnRemoved(
      [&grid](const csg::Point3i& key) { grid.GetTrackers().RemoveTerrainTile(key); });
  tilesTrace_ = trace;
  // The tiles there now, in key order rather than the hash map's, so the
  // tile trackers are made (and listed) the same way every run.
  std::vector<std::pair<csg::Point3i, dm::SharedRegion3iBox>> tiles(
      terrain->GetTileMap().GetContainer().begin(), terrain->GetTileMap().GetContainer().end());
  std::sort(tiles.begin(), tiles.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, tile] : tiles) added(key, tile);
}

TerrainTileTracker::TerrainTileTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                                       const dm::SharedRegion3iBox& tile)
    : CollisionTracker(grid, TERRAIN, entity), tile_(tile) {}

// The body runs before the members are destroyed, so lastBounds_ still holds the last reported
// bounds, even if the box has expired.
TerrainTileTracker::~TerrainTileTracker() { GetNavGrid().OnTrackerDestroyed(*this, lastBounds_); }

void TerrainTileTracker::Initialize() {
  CollisionTracker::Initialize();
  const dm::SharedRegion3iBox tile = tile_.lock();
  if (!tile) return;
  tileTrace_ = tile->TraceChanges("nav grid terrain tile tracker", GetNavGrid().GetTraceCategory())
                   ->OnModified([this] { MarkChanged(); })
                   ->PushObjectState();
}

csg::Region3i TerrainTileTracker::GetOverlappingRegion(const csg::Cube3i& bounds) const {
  const dm::SharedRegion3iBox tile = tile_.lock();
  if (!tile) return {};
  return **tile & bounds;
}

void TerrainTileTracker::VisitCells(const csg::Cube3i&, const CellVisitor& visit) const {
  const dm::SharedRegion3iBox tile = tile_.lock();
  // Hands over the whole region whatever the bounds, so a visitor must expect cells outside them.
  // The local handle keeps the box alive during the call.
  if (tile) visit(**tile);
}

bool TerrainTileTracker::Intersects(const csg::Cube3& box) const {
  const dm::SharedRegion3iBox tile = tile_.lock();
  if (!tile) return false;
  const csg::Region3i& region = **tile;
  // With terrain filling y 0 to 4, a box from y 3.2 to 3.4 becomes 3 to 4 and hits, while 4.5 to 5
  // becomes 4 to 5 and only touches.
  const csg::Cube3i cube = csg::ToInt(box);
  const bool collides = region.Intersects(cube);
  LOG(physics.navgrid, 8) << "terrain tile @ " << region.GetBounds().min << " intersected /w "
                          << "(" << box.min << " - " << box.max << ")"
                          << "(collide? " << (collides ? "true" : "false")
                          << "  intersection bounds:"
                          << "(" << region.Intersected(cube).GetBounds().min << " - "
                          << region.Intersected(cube).GetBounds().max << "))";
  return collides;
}

void TerrainTileTracker::ClipRegion(csg::Region3& region) const {
  const dm::SharedRegion3iBox tile = tile_.lock();
  // Cuts in place: a region from y 0 to 6 over terrain filling 0 to 4 keeps 4 to 6.
  if (tile) region.Subtract(csg::ToFloat(**tile));
}

void TerrainTileTracker::MarkChanged() {
  const dm::SharedRegion3iBox tile = tile_.lock();
  if (!tile) return;
  const csg::Cube3 bounds = csg::ToFloat((*tile)->GetBounds());
  // The grid needs both the old and the new bounds, so lastBounds_ is overwritten only after the
  // call.
  GetNavGrid().OnTrackerBoundsChanged(lastBounds_, bounds, *this);
  lastBounds_ = bounds;
}

}  // namespace veldrin::phys
