#pragma once

#include <memory>
#include <set>

#include "core/guard.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "om/tiled_region.h"

namespace veldrin::phys {
class NavGrid;
}

namespace veldrin::protocol {
class shapelist;
}

namespace veldrin::simulation {

// Keeps the terrain's water-tight region, the space filled by terrain and
// solid collision shapes, tile by tile, and publishes what changed in it.
// Tiles the grid reports dirty wait for the next Update, which recomputes
// each of them once. Server thread only; the grid outlives the builder.
class WaterTightRegionBuilder {
 public:
  explicit WaterTightRegionBuilder(phys::NavGrid& grid);
  WaterTightRegionBuilder(const WaterTightRegionBuilder&) = delete;
  WaterTightRegionBuilder& operator=(const WaterTightRegionBuilder&) = delete;

  // The root terrain's water-tight region and its delta; rebinding keeps
  // the tiles already reported dirty.
  void SetTerrain(std::shared_ptr<om::Region3Tiled> region, dm::Boxed<csg::Region3, 5>* delta);
  // Once per running step, with a terrain bound. The delta is set once, to
  // every voxel that changed in this update, when any did: buffered traces
  // would deliver only the last of several settings.
  void Update();
  // The tile's region in translucent magenta; an empty tile is made.
  void DrawTile(const csg::Point3i& tile, protocol::shapelist* shapes);

  const std::set<csg::Point3i>& GetDirtyTiles() const { return dirtyTiles_; }

 private:
  csg::Region3i ComputeSolidRegion(const csg::Point3i& tile);

  phys::NavGrid& grid_;
  core::Guard subscription_;
  std::set<csg::Point3i> dirtyTiles_;  // sorted, so batches follow content
  std::shared_ptr<om::Region3Tiled> waterTightRegion_;
  dm::Boxed<csg::Region3, 5>* delta_ = nullptr;
};

}  // namespace veldrin::simulation
