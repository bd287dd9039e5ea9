#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "core/guard.h"
#include "core/slot.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "physics/nav_grid_tile.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class CollisionTracker;
class NavGrid;
class NavGridQueries;
class NavGridTile;
class NavGridTileData;

// The grid's tiles, their only owner: made on first need and kept while
// the grid stands, found through a table around the tile bounds, a small
// cache and a map; the visits over them, and the slots that tell of their
// changes. Keeps the query part's table in step with its own.
class NavGridTiles {
 public:
  using TileCallback = std::function<bool(const csg::Point3i& index, NavGridTile& tile)>;
  using TrackerCallback = std::function<bool(CollisionTracker& tracker)>;
  using EntityCallback = std::function<bool(const std::shared_ptr<om::Entity>& entity)>;

  NavGridTiles(NavGrid& grid, NavGridQueries& queries);
  ~NavGridTiles();
  NavGridTiles(const NavGridTiles&) = delete;
  NavGridTiles& operator=(const NavGridTiles&) = delete;

  // FindGridTile never creates and answers only inside the tile index
  // bounds; GetGridTile serves any index.
  NavGridTile* FindGridTile(const csg::Point3i& index) {
    if (!tileBounds_.Contains(index)) return nullptr;
    if (tableRange_.Contains(index)) return tileTable_[TableSlot(index)].tile;
    return FindGridTileInMap(index);
  }
  NavGridTile& GetGridTile(const csg::Point3i& index) {
    if (InCube(tableRange_, index))
      if (NavGridTile* tile = tileTable_[TableSlot(index)].tile) return *tile;
    return GetGridTileOutsideTable(index);
  }
  csg::Cube3i GetWorldBounds() const { return bounds_; }
  // Every tile made so far, in creation order; `visit` makes no tiles.
  template <typename F>
  void ForEachExistingTile(F&& visit) const {
    for (NavGridTile* tile : tileOrder_) visit(*tile);
  }
  csg::Cube3i GetTileIndexBounds() const { return tileBounds_; }
  // The world bounds grow to hold the tiles of `range`, a tile index box.
  void Cover(const csg::Cube3i& range);

  // The tile a world voxel lies in, and the voxel's place in it.
  static csg::Point3i TileIndexOf(const csg::Point3i& p) {
    return csg::Point3i(p.x >> 4, p.y >> 4, p.z >> 4);
  }
  static csg::Point3i TileOffsetOf(const csg::Point3i& p) {
    return csg::Point3i(p.x & 15, p.y & 15, p.z & 15);
  }
  // The tile indices an integer world cube touches, half-open.
  static csg::Cube3i TileRangeOf(const csg::Cube3i& c);
  static bool InCube(const csg::Cube3i& c, const csg::Point3i& p) {
    return c.min.x <= p.x && p.x < c.max.x && c.min.y <= p.y && p.y < c.max.y && c.min.z <= p.z &&
           p.z < c.max.z;
  }
  // y outermost, then x, then z.
  template <typename F>
  static void ForEachIndex(const csg::Cube3i& c, F&& visit) {
    for (int y = c.min.y; y < c.max.y; ++y)
      for (int x = c.min.x; x < c.max.x; ++x)
        for (int z = c.min.z; z < c.max.z; ++z) visit(csg::Point3i(x, y, z));
  }

  // A tile made or dropped its data, or its data's solid or support set
  // turned dirty or clean.
  void OnTileDataChanged(NavGridTile& tile);
  // A table tile's data, renewed to `expiry`, or null.
  NavGridTileData* FindTableTileData(const csg::Point3i& index, int64_t expiry) {
    if (!InCube(tileBounds_, index) || !InCube(tableRange_, index)) return nullptr;
    const TableEntry& entry = tileTable_[TableSlot(index)];
    if (entry.data) entry.tile->RenewTileData(expiry);
    return entry.data;
  }
  // The tile and its data at a slot of the query part's table.
  NavGridTile* GetTableTile(size_t slot) const { return tileTable_[slot].tile; }
  NavGridTileData* GetTableTileData(size_t slot) const { return tileTable_[slot].data; }
  // The sweep over the tiles in creation order: up to `budget` of them,
  // each dropping its data when it expired before `now`.
  void DropExpiredTileData(int64_t now, size_t budget);
  size_t GetTileCount() const { return tileOrder_.size(); }

  core::Guard OnTileDirty(std::function<void(const csg::Point3i&)> callback);
  core::Guard OnMeshDirty(std::function<void(const std::pair<csg::Point3i, bool>&)> callback);
  core::Guard OnEntityTilesChanged(std::function<void(const int32_t&)> callback);
  // Expires before the slots go: a holder that may outlive the grid tests
  // it before releasing its guard.
  std::weak_ptr<const void> GetSlotToken() const { return slotToken_; }
  void SignalTileDirty(const csg::Point3i& index);
  void SignalMeshDirty(const csg::Point3i& index, bool hasColoredSubspaces);
  void SignalEntityTilesChanged(int32_t entityId) { entityTilesChangedSlot_.Fire(entityId); }

  // Visits: true from a callback stops them, and they return true.
  bool ForEachTileInCube(const csg::Cube3& cube, const TileCallback& callback);
  bool ForEachTileInRegion(const csg::Region3& region, const TileCallback& callback);
  bool ForEachTrackerInRegion(const csg::Region3& region, const TrackerCallback& callback);
  // Each entity once, movement guards and modifiers left out.
  bool GetEntitiesInTile(const csg::Point3i& index, const EntityCallback& callback);
  bool GetEntitiesInCube(const csg::Cube3& cube, const EntityCallback& callback);
  bool GetEntitiesInCube(const csg::Region3& region, const EntityCallback& callback);
  // From the tiles' physics tables, kept only while entity data is on.
  bool GetPhysicsEntitiesInCube(const csg::Cube3& cube, const EntityCallback& callback);

  // The bytes of the map, the sweep's order and the table.
  uint64_t GetTableBytes() const;
  // The grid's teardown: the table, then every tile.
  void Clear();

 private:
  struct TileIndexHash {
    size_t operator()(const csg::Point3i& p) const {
      return absl::Hash<size_t>{}(csg::Point3i::Hash{}(p));
    }
  };
  struct TableEntry {
    NavGridTile* tile = nullptr;
    NavGridTileData* data = nullptr;  // the tile's, while it has some
  };

  // Tiles found lately, by the low bits of their index: a search or a batch
  // of queries goes back and forth between a few tiles. Tiles are never
  // dropped while the grid stands, so an entry stays true.
  struct CachedTile {
    csg::Point3i index;
    NavGridTile* tile = nullptr;
  };
  static constexpr size_t kTileCacheSize = 64;
  static size_t TileCacheSlot(const csg::Point3i& index) {
    return static_cast<size_t>((index.x & 3) | (index.z & 3) << 2 | (index.y & 3) << 4);
  }
  // Every tile of `tableRange_`, a box of tile indices around the tile
  // bounds, by its place; laid out again when the bounds outgrow it. Left
  // empty (an empty range) when it would hold more tiles than it is worth,
  // and the cache and the map answer instead.
  static constexpr int64_t kMaxTableTiles = int64_t{1} << 20;
  void LayOutTileTable();
  size_t TableSlot(const csg::Point3i& index) const {
    const csg::Point3i d = index - tableRange_.min;
    const size_t sizeY = static_cast<size_t>(tableRange_.max.y - tableRange_.min.y);
    const size_t sizeZ = static_cast<size_t>(tableRange_.max.z - tableRange_.min.z);
    return (static_cast<size_t>(d.x) * sizeY + static_cast<size_t>(d.y)) * sizeZ +
           static_cast<size_t>(d.z);
  }
  NavGridTile* FindGridTileInMap(const csg::Point3i& index);
  // GetGridTile past a made tile of the table: the cache, the map, or a new tile.
  NavGridTile& GetGridTileOutsideTable(const csg::Point3i& index);
  void FillTableSlot(size_t slot, NavGridTile& tile);
  void SetTileBounds(const csg::Cube3i& tileBounds);

  NavGrid& grid_;
  NavGridQueries& queries_;
  std::array<CachedTile, kTileCacheSize> tileCache_;
  std::vector<TableEntry> tileTable_;
  csg::Cube3i tableRange_ = csg::Cube3i::zero;
  absl::flat_hash_map<csg::Point3i, std::unique_ptr<NavGridTile>, TileIndexHash> tiles_;
  // Creation order, for the eviction sweep; the cursor at size() is the end.
  std::vector<NavGridTile*> tileOrder_;
  size_t evictCursor_ = 0;
  csg::Cube3i bounds_;
  csg::Cube3i tileBounds_;  // the tile indices `bounds_` touches
  core::Slot<csg::Point3i> dirtyTilesSlot_{"dirty tiles"};
  core::Slot<std::pair<csg::Point3i, bool>> dirtyMeshesSlot_{"dirty meshes"};
  core::Slot<int32_t> entityTilesChangedSlot_{"entity_tiles_changed"};
  // After the slots, so it dies before them.
  std::shared_ptr<const void> slotToken_ = std::make_shared<int>(0);
};

}  // namespace veldrin::phys
