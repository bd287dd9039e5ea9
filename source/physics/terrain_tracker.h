#pragma once

#include <memory>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/region_boxes.h"
#include "physics/collision_tracker.h"

namespace veldrin::om {
class Terrain;
}

namespace veldrin::phys {

// Follows the terrain's tile map and asks the grid for one tile tracker per
// tile. It is never filed into a tile itself: the cells come from the tile
// trackers, so that an edit touches only the tiles it changes.
class TerrainTracker : public CollisionTracker {
 public:
  TerrainTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                 const std::shared_ptr<om::Terrain>& terrain);
  ~TerrainTracker() override;

  // Tiles already present are handed over in ascending key.
  void Initialize() override;
  csg::Region3i GetOverlappingRegion(const csg::Cube3i&) const override { return {}; }
  bool Intersects(const csg::Cube3&) const override { return false; }
  using CollisionTracker::Intersects;
  void ClipRegion(csg::Region3&) const override {}
  void MarkChanged() override {}

 private:
  std::weak_ptr<om::Terrain> terrain_;
  std::shared_ptr<dm::Trace> tilesTrace_;
};

// One terrain tile. The box holds world coordinates and is read on every
// question, never copied.
class TerrainTileTracker : public CollisionTracker {
 public:
  TerrainTileTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                     const dm::SharedRegion3iBox& tile);
  ~TerrainTileTracker() override;

  void Initialize() override;
  csg::Region3i GetOverlappingRegion(const csg::Cube3i& bounds) const override;
  // The tile's own region.
  void VisitCells(const csg::Cube3i& bounds, const CellVisitor& visit) const override;
  // The box rounded outward to whole voxels.
  bool Intersects(const csg::Cube3& box) const override;
  using CollisionTracker::Intersects;
  void ClipRegion(csg::Region3& region) const override;
  // Reports every change, also within unchanged bounds: that is how an
  // edit reaches the tile data.
  void MarkChanged() override;

 private:
  std::weak_ptr<dm::Region3iBox> tile_;
  std::shared_ptr<dm::Trace> tileTrace_;
  csg::Cube3 lastBounds_;
};

}  // namespace veldrin::phys
