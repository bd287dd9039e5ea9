#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/log.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "physics/adjacent_region_source.h"
#include "physics/entity_query_shape.h"
#include "physics/nav_grid_tile_data.h"
#include "physics/nav_grid_tiles.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class CollisionTracker;
class NavGrid;

// The grid's voxel queries: blocking, support, standability, the region
// forms and the movement costs. Nothing outside the bounds or in a missing
// tile is blocked, supported or standable. The point forms are inline and
// small, so that a caller's loop overlaps the memory reads of many
// queries: they read a table of their own beside the tile table, kept by
// the tile part; whatever their short path cannot answer goes the long way.
class NavGridQueries {
 public:
  enum ClippingMode : int32_t { CLIP_SOLID = 0, CLIP_TERRAIN = 1, CLIP_STANDABLE = 2 };

  using EntityCallback = std::function<bool(const std::shared_ptr<om::Entity>& entity)>;

  NavGridQueries(NavGrid& grid, NavGridTiles& tiles) : grid_(grid), tiles_(tiles) {}
  NavGridQueries(const NavGridQueries&) = delete;
  NavGridQueries& operator=(const NavGridQueries&) = delete;

  bool IsBlocked(const csg::Point3i& point) {
    const QuerySets* sets = ReadySets(NavGridTiles::TileIndexOf(point));
    if (sets && (sets->clean & kSolidClean) && !LogsQueries())
      return TestVoxel(sets->data->GetSolidWords(), point);
    return IsBlockedThroughTile(point);
  }
  bool IsBlocked(const csg::Cube3i& cube);
  bool IsBlocked(const csg::Region3i& region);
  bool IsSupport(const csg::Point3i& point) {
    if (!InBounds(point)) return false;
    const QuerySets* sets = ReadySets(NavGridTiles::TileIndexOf(point));
    if (sets && sets->columns) {
      const uint32_t column = (*sets->columns)[ColumnOf(point)];
      return (column >> (16 + (point.y & 15))) & 1u;
    }
    if (sets && (sets->clean & (kSolidClean | kSupportClean)) == (kSolidClean | kSupportClean))
      return TestVoxel(sets->data->GetSolidWords(), point) ||
             TestVoxel(sets->data->GetSupportWords(), point);
    return IsSupportThroughTile(point);
  }
  bool IsSupported(const csg::Point3i& point) { return IsSupport(point - csg::Point3i(0, 1, 0)); }
  bool IsTerrain(const csg::Point3i& point);
  bool IsOccupied(const csg::Point3i& point);
  // Another entity's tracker, of any kind, meets the entity's shape there.
  bool IsOccupied(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point);
  // The entities whose trackers block the entity's shape at `location`:
  // solid shapes and terrain; a titan passes small entities. An entity may
  // be passed once per blocking tracker.
  bool ForEachBlockingEntity(const std::shared_ptr<om::Entity>& entity,
                             const csg::Point3i& location, const EntityCallback& callback);
  bool IsStandable(const csg::Point3i& point);
  // Supported at `point` with `height` free voxels from it up: the same as
  // !IsBlocked(point) && IsSupported(point) and the voxels above free, in
  // that order, but read from the column words of the tiles while they are
  // clean, one word a tile. The point must lie in the bounds.
  bool IsColumnStandable(const csg::Point3i& point, int height);
  bool IsStandable(const csg::Region3i& region);
  // The nearest free, supported point above (from inside something) or
  // below; the first point outside the bounds when there is none.
  csg::Point3i GetStandablePoint(const csg::Point3i& point);

  // The entity forms: its shape at the point. Only solid entities test
  // trackers; the others read the voxel data.
  bool IsBlocked(const std::shared_ptr<om::Entity>& entity, const csg::Region3& region);
  bool IsBlocked(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point);
  bool IsSupported(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point);
  bool IsStandable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point,
                   const csg::Region3& region);
  bool IsStandable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point);
  // A humanoid mover's standability: its three voxels from the point up
  // free, the voxel below solid or support, and the guards passable; the
  // same answer as its voxel in ComputeStandableBits.
  bool IsHumanoidStandable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
    // Tiles outside the bounds never held a tracker, so reading them as
    // empty is what the standable bits see there too.
    if (!InBounds(point)) return false;
    // Inside a ready tile without guards: one word. The bounds hold whole
    // tiles, so the voxel below is inside them.
    const int y = point.y & 15;
    const QuerySets* sets = ReadySets(NavGridTiles::TileIndexOf(point));
    if (sets && sets->columns && (sets->clean & kGuardFree) && y >= 1 && y <= TILE_SIZE - 3 &&
        !LogsQueries()) {
      const uint32_t column = (*sets->columns)[ColumnOf(point)];
      return ((column >> (TILE_SIZE + y - 1)) & 1u) & (((column >> y) & 7u) == 0);
    }
    return IsHumanoidStandableThroughTiles(entity, point);
  }
  // A humanoid first tries the point and the two above it.
  csg::Point3i GetStandablePoint(const std::shared_ptr<om::Entity>& entity,
                                 const csg::Point3i& point);
  // The points the mover can stand on to reach the target; empty without a
  // source.
  csg::Region3 GetStandableRegionAdjacentToEntity(const std::shared_ptr<om::Entity>& mover,
                                                  const std::shared_ptr<om::Entity>& target);
  void SetAdjacentRegionSource(std::shared_ptr<const AdjacentRegionSource> source) {
    adjacentRegionSource_ = std::move(source);
  }

  // Standability of a box inside one tile into `bits` (index x * 16 +
  // y * 256 + z); reads the tiles below and above only where they matter.
  void ComputeStandableBits(const csg::Point3i& index, const csg::Point3i& queryOffset,
                            const csg::Point3i& queryExtents, TileBits& bits);
  bool IsGuardPassable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
    // A renewed tile whose data has no guard asks no tracker and changes
    // nothing, as the long way would.
    const QuerySets* sets = ReadySets(NavGridTiles::TileIndexOf(point));
    if (sets && (sets->clean & kGuardFree)) return true;
    return IsGuardPassableThroughTile(entity, point);
  }
  bool IsRegionSupported(const csg::Region3i& region);
  // A titan rests on terrain only, under any of its boxes; `point` is not
  // used.
  bool IsRegionSupported(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point,
                         const csg::Region3i& region);
  csg::Region3 ProjectRegion(const csg::Region3& region, ClippingMode mode);
  // The entity is not consulted.
  void RemoveNonStandable(const std::shared_ptr<om::Entity>& entity, csg::Region3& region);
  csg::Region3 ClipRegion(const csg::Region3& region, ClippingMode mode);

  // 1 without a tile.
  float GetMovementSpeedModifier(const csg::Point3i& point) {
    const QuerySets* sets = ReadySets(NavGridTiles::TileIndexOf(point));
    if (sets && (sets->clean & kSpeedClean)) return 1.0f + ReadSpeedBonus(*sets, point);
    return GetMovementSpeedModifierThroughTile(point);
  }
  float GetNavPreferenceFactor(const csg::Point3i& point);

  // Kept by the tile part: the table laid out anew (`volume` slots, or
  // none), a slot's tile data, the world bounds and the tile bounds with
  // the table slot of the tile bounds' minimum.
  void LayOutTable(size_t volume);
  void DropTable();
  void FillSlot(size_t slot, NavGridTileData* data);
  void SetWorldBounds(const csg::Cube3i& bounds) { boundsBox_.Set(bounds); }
  void SetTileBounds(const csg::Cube3i& tileBounds, const csg::Cube3i& tableRange, size_t base);
  // The data deadline was set: every slot renews its tile again once.
  void StartRenewalRound();
  uint64_t GetTableBytes() const;

 private:
  bool BlocksMover(const std::shared_ptr<om::Entity>& mover, bool moverIsTitan,
                   CollisionTracker& tracker);
  // The point queries past their fast case, which these do again: a set
  // refreshed, a tile made, the answer logged.
  bool IsBlockedThroughTile(const csg::Point3i& point);
  bool IsGuardPassableThroughTile(const std::shared_ptr<om::Entity>& entity,
                                  const csg::Point3i& point);
  bool IsSupportThroughTile(const csg::Point3i& point);
  float GetMovementSpeedModifierThroughTile(const csg::Point3i& point);

  // Point queries. Beside each table entry, what they may read straight,
  // kept by OnTileDataChanged: the tile's data, its column words while they
  // are clean, and which of its sets are clean. A slot renews its tile once
  // per renewal round (the deadline stays the same within one), so a query
  // whose slot was renewed in this round reads one small entry and writes
  // nothing.
  enum QueryFlags : uint32_t {
    kSolidClean = 1,
    kSupportClean = 2,
    kGuardFree = 4,
    kSpeedClean = 8
  };
  struct QuerySets {
    const NavGridTileData* data = nullptr;
    const NavGridTileData::Columns* columns = nullptr;
    uint32_t renewed = 0;  // the last renewal round this slot renewed in
    uint32_t clean = 0;    // QueryFlags
    // While kSpeedClean: the data's speed percentages, null when none.
    const int8_t* speed = nullptr;
  };
  // An integer box tested by one unsigned compare per axis.
  struct UnsignedBox {
    csg::Point3i min;
    uint32_t size[3] = {0, 0, 0};
    bool Contains(const csg::Point3i& p, uint32_t d[3]) const {
      d[0] = static_cast<uint32_t>(p.x) - static_cast<uint32_t>(min.x);
      d[1] = static_cast<uint32_t>(p.y) - static_cast<uint32_t>(min.y);
      d[2] = static_cast<uint32_t>(p.z) - static_cast<uint32_t>(min.z);
      return d[0] < size[0] && d[1] < size[1] && d[2] < size[2];
    }
    void Set(const csg::Cube3i& c) {
      min = c.min;
      for (int i = 0; i < 3; ++i)
        size[i] = c.max.At(i) > c.min.At(i)
                      ? static_cast<uint32_t>(c.max.At(i)) - static_cast<uint32_t>(c.min.At(i))
                      : 0;
    }
  };
  static size_t ColumnOf(const csg::Point3i& p) {
    return static_cast<size_t>((p.x & 15) * 16 + (p.z & 15));
  }
  static bool TestVoxel(const TileBits::Words& words, const csg::Point3i& p) {
    const size_t bit =
        static_cast<size_t>(GetTileBitIndex(csg::Point3i(p.x & 15, p.y & 15, p.z & 15)));
    return (words[bit / 64] >> (bit % 64)) & 1u;
  }
  // The bonus of a voxel from an entry whose speed percentages are clean.
  static float ReadSpeedBonus(const QuerySets& sets, const csg::Point3i& p) {
    if (!sets.speed) return 0.0f;
    const int bit = GetTileBitIndex(csg::Point3i(p.x & 15, p.y & 15, p.z & 15));
    return NavGridTileData::SpeedBonusOf(sets.speed[bit]);
  }
  static bool LogsQueries() {
    return !log::detail::Skips(log::categories.physics.navgrid.level, 7);
  }
  bool InBounds(const csg::Point3i& p) const {
    uint32_t d[3];
    return boundsBox_.Contains(p, d);
  }
  // The table slot of a tile index inside the tile bounds.
  bool QuerySlot(const csg::Point3i& index, size_t& slot) const {
    uint32_t d[3];
    if (!queryBox_.Contains(index, d)) return false;
    slot = queryBase_ + d[0] * queryStrideX_ + d[1] * queryStrideY_ + d[2];
    return true;
  }
  // The slot's entry when it was renewed in this round, else null.
  const QuerySets* ReadySets(const csg::Point3i& index) const {
    size_t slot;
    if (!QuerySlot(index, slot)) return nullptr;
    const QuerySets& sets = querySets_[slot];
    return sets.renewed == renewalRound_ ? &sets : nullptr;
  }
  // The entry of a tile index inside the tile bounds, its tile renewed
  // when it has data, or null.
  QuerySets* RenewSets(const csg::Point3i& index);
  // The column words of a renewed tile with clean sets, made when missing;
  // else null.
  const NavGridTileData::Columns* ReadyColumns(const csg::Point3i& index);
  // IsColumnStandable from the column words of the point's tile: -1 when
  // a neighbour it needs is not ready to be read straight.
  int ReadColumnStandable(const NavGridTileData::Columns& here, const csg::Point3i& point,
                          int height);
  bool IsHumanoidStandableThroughTiles(const std::shared_ptr<om::Entity>& entity,
                                       const csg::Point3i& point);
  bool IsStandableThroughShape(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point,
                               EntityQueryShape::Kind kind);

  NavGrid& grid_;
  NavGridTiles& tiles_;
  std::vector<QuerySets> querySets_;
  // Rises whenever the data deadline is set; never 0.
  uint32_t renewalRound_ = 1;
  // The world bounds and the tile bounds as the point queries test them,
  // and the table slot of the tile bounds' minimum with the table's
  // strides; the query box is empty while there is no table.
  UnsignedBox boundsBox_;
  UnsignedBox queryBox_;
  size_t queryBase_ = 0;
  size_t queryStrideX_ = 0;
  size_t queryStrideY_ = 0;
  std::shared_ptr<const AdjacentRegionSource> adjacentRegionSource_;
  QueryKindCache queryKinds_;
};

}  // namespace veldrin::phys
