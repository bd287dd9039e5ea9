#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <unordered_map>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/map.h"
#include "dm/region_boxes.h"

namespace veldrin::om {

// Tiles that are store objects: saved and replicated, each change announced.
using BoxedTileMap = dm::Map<csg::Point3i, dm::SharedRegion3iBox, csg::Point3i::Hash>;
// Tiles of plain regions, for derived regions nobody saves.
using LocalTileMap =
    std::unordered_map<csg::Point3i, std::shared_ptr<csg::Region3i>, csg::Point3i::Hash>;

// One large integer region kept as one region per tile of a fixed size, so
// that a change touches only the tiles it covers and the owner learns which
// tiles those were. Tile regions hold world coordinates.
//
// The tile map belongs to the owner and must outlive this object. The
// interface is real-valued, as scripts see it; tile indices and tile
// contents are integer. Used on the owner's thread only.
template <typename TileMap, typename TilePtr>
class TiledRegion {
 public:
  using ChangedCallback = std::function<void(const csg::Region3&)>;
  // Ordered by index, so that what walks it (scripts, optimisation) runs
  // in an order given by the content.
  using ChangedSet = std::set<csg::Point3i>;
  using TileVisitor = std::function<void(const csg::Point3i& index, const csg::Region3i& tile)>;
  using TileChange = std::function<void(csg::Region3i& tile)>;

  // Every edge of `tileSize` is positive.
  TiledRegion(const csg::Point3i& tileSize, TileMap* tiles);

  // Tiles whose regions are empty still count.
  bool IsEmpty() const;
  // Empties every tile but keeps the entries; the changed set stays.
  void Clear();

  void AddPoint(const csg::Point3& point, int tag = 0);
  void AddCube(const csg::Cube3& cube);
  void AddRegion(const csg::Region3& region);
  void SubtractPoint(const csg::Point3& point);
  void SubtractCube(const csg::Cube3& cube);
  void SubtractRegion(const csg::Region3& region);
  // Adds and subtracts throw core::Exception, before anything changes, for
  // a region over more tiles than one change may touch (a script's region
  // may span the whole integer range); this is that check alone.
  void CheckChangeSize(const csg::Region3& region) const;

  // The stored content inside the unit cube at a point, a cube or a region,
  // with the tiles' tags. A null tile entry under the query throws
  // core::Exception "null tile".
  csg::Region3 IntersectPoint(const csg::Point3& point) const;
  csg::Region3 IntersectCube(const csg::Cube3& cube) const;
  csg::Region3 IntersectRegion(const csg::Region3& region) const;
  bool Contains(const csg::Point3& point) const;
  bool IntersectsCube(const csg::Cube3& cube) const;
  bool IntersectsRegion(const csg::Region3& region) const;

  const csg::Point3i& GetTileSize() const { return tileSize_; }
  // Creates a missing tile (and replaces a null entry) empty.
  TilePtr GetTile(const csg::Point3i& index);
  // Null when there is no tile; never creates one.
  TilePtr FindTile(const csg::Point3i& index) const;
  void ClearTile(const csg::Point3i& index);
  int GetTileCount() const;
  int GetCubeCount() const;

  // Every index an add or a subtract touched since the last clear of it.
  const ChangedSet& GetChangedSet() const { return changed_; }
  void ClearChangedSet() { changed_.clear(); }
  // Merges the boxes of every changed tile (creating missing ones); the
  // changed set stays.
  void OptimizeChangedTiles(const char* reason);
  // Called after every change made through this object, with the region
  // the caller gave (clearing: the bounds of the tiles cleared), when that
  // holds space.
  void SetChangedCallback(ChangedCallback callback) { changedCallback_ = std::move(callback); }

  csg::Cube3 GetTileBounds(const csg::Point3i& index) const;
  // In ascending index order; entries holding null are skipped.
  void ForEachTile(const TileVisitor& visit) const;
  // Through the box's change, one announcement per call, for store tiles.
  void ModifyTile(const csg::Point3i& index, const TileChange& change);
  TileMap* GetTileMap() const { return tiles_; }
  // The owner's map is going away; whoever still holds this region checks
  // HasTileMap before every use.
  void ReleaseTileMap() {
    tiles_ = nullptr;
    changedCallback_ = nullptr;
  }
  bool HasTileMap() const { return tiles_ != nullptr; }

 private:
  // Adds or subtracts, tile by tile in index order.
  void ChangeRegion(const csg::Region3& region, bool add);
  // Calls `visit` with the region of every tile under the query's bounds
  // until it returns true.
  bool VisitTilesUnder(const csg::Region3i& query,
                       const std::function<bool(const csg::Region3i&)>& visit) const;
  void NotifyChanged(const csg::Region3& region) const;

  csg::Point3i tileSize_;
  ChangedSet changed_;
  ChangedCallback changedCallback_;
  TileMap* tiles_;
};

// The tile count and " tiles".
template <typename TileMap, typename TilePtr>
std::ostream& operator<<(std::ostream& out, const TiledRegion<TileMap, TilePtr>& region);

using Region3BoxedTiled = TiledRegion<BoxedTileMap, dm::SharedRegion3iBox>;
using Region3Tiled = TiledRegion<LocalTileMap, std::shared_ptr<csg::Region3i>>;

extern template class TiledRegion<BoxedTileMap, dm::SharedRegion3iBox>;
extern template class TiledRegion<LocalTileMap, std::shared_ptr<csg::Region3i>>;
extern template std::ostream& operator<<(std::ostream&, const Region3BoxedTiled&);
extern template std::ostream& operator<<(std::ostream&, const Region3Tiled&);

}  // namespace veldrin::om
