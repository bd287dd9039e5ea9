#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <boost/container/small_vector.hpp>

#include "core/guard.h"
#include "core/log.h"
#include "core/slot.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/region_boxes.h"
#include "physics/adjacent_region_source.h"
#include "physics/entity_query_shape.h"
#include "physics/nav_grid_debug_view.h"
#include "physics/nav_grid_sensors.h"
#include "physics/nav_grid_tile.h"
#include "physics/nav_grid_trackers.h"
#include "physics/subspace.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class CollisionTracker;
struct EntityDataNote;
class TimeCategorySampler;

// The navigation grid of one side: 16-cubed tiles made on first need, the
// trackers filed into them, and the voxel queries over them. Used on its
// side's thread only.
class NavGrid {
 public:
  enum ClippingMode : int32_t { CLIP_SOLID = 0, CLIP_TERRAIN = 1, CLIP_STANDABLE = 2 };

  using TileCallback = std::function<bool(const csg::Point3i& index, NavGridTile& tile)>;
  using TrackerCallback = std::function<bool(CollisionTracker& tracker)>;
  using EntityCallback = std::function<bool(const std::shared_ptr<om::Entity>& entity)>;
  using SubspaceCallback = std::function<void(const std::shared_ptr<Subspace>& neighbor)>;
  // A copy of a few neighbours, kept off the heap.
  using SubspaceList = boost::container::small_vector<std::shared_ptr<Subspace>, 16>;

  NavGrid(int traceCategory, int sensorTraceCategory);
  ~NavGrid();
  NavGrid(const NavGrid&) = delete;
  NavGrid& operator=(const NavGrid&) = delete;

  // Tiles. FindGridTile never creates and answers only inside the tile
  // index bounds; GetGridTile serves any index.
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
  // The tile a world voxel lies in.
  static csg::Point3i TileIndexOf(const csg::Point3i& p) {
    return csg::Point3i(p.x >> 4, p.y >> 4, p.z >> 4);
  }
  int GetTraceCategory() const { return traceCategory_; }
  int GetSensorTraceCategory() const { return sensorTraceCategory_; }

  // Entity navigation flags from the entity's JSON, decided once per uri.
  bool IsEntityDataEnabled() const { return entityDataEnabled_; }
  // A note, when given, answers for its uri first and learns the cache's
  // answers for the entity's uri.
  bool IsVisibleToSensors(const std::shared_ptr<om::Entity>& entity,
                          EntityDataNote* note = nullptr);
  bool HasPhysics(const std::shared_ptr<om::Entity>& entity, EntityDataNote* note = nullptr);
  bool IsSearchable(const std::shared_ptr<om::Entity>& entity, EntityDataNote* note = nullptr);
  void SetEntityDataEnabled(bool enabled) { entityDataEnabled_ = enabled; }
  void SetRootEntity(const std::shared_ptr<om::Entity>& root) { rootEntity_ = root; }

  // The parts: its collision trackers, the sensor trackers waiting for
  // their update, and what it draws for the debug view.
  NavGridTrackers& GetTrackers() { return trackers_; }
  NavGridSensors& GetSensors() { return sensors_; }
  NavGridDebugView& GetDebugView() { return debugView_; }

  // A tile made or dropped its data, or its data's solid or support set
  // turned dirty or clean.
  void OnTileDataChanged(NavGridTile& tile);

  // Filing: trackers report their bounds here.
  void OnTrackerBoundsChanged(const csg::Cube3& lastBounds, const csg::Cube3& bounds,
                              CollisionTracker& tracker);
  void OnTrackerDestroyed(CollisionTracker& tracker, const csg::Cube3& lastBounds);

  // The simulation's, so sensor work is booked under "update sensors".
  TimeCategorySampler* GetTimeCategorySampler() const { return timeCategorySampler_; }
  void SetTimeCategorySampler(TimeCategorySampler* sampler) { timeCategorySampler_ = sampler; }

  // Upkeep. Game time in 32400 units per game hour; the tick interval in
  // milliseconds is taken as 1 to 1000.
  void EvictTileData(int64_t now, int tickInterval);
  int64_t GetTileDataExpiryTime() const { return tileDataExpiryTime_; }
  // Read by the tiles on every renewal.
  const int64_t& GetTileDataExpiryTimeRef() const { return tileDataExpiryTime_; }
  int64_t GetTileDataExpireInterval() const { return tileDataExpireTime_; }
  core::Guard OnTileDirty(std::function<void(const csg::Point3i&)> callback);
  core::Guard OnMeshDirty(std::function<void(const std::pair<csg::Point3i, bool>&)> callback);
  core::Guard OnEntityTilesChanged(std::function<void(const int32_t&)> callback);
  // Expires before the slots go: a holder that may outlive the grid tests
  // it before releasing its guard.
  std::weak_ptr<const void> GetSlotToken() const { return slotToken_; }
  void SignalTileDirty(const csg::Point3i& index);
  void SignalMeshDirty(const csg::Point3i& index, bool hasColoredSubspaces);
  bool IsSubspacePathfinderEnabled() const { return enableSubspacePathfinder_; }

  // "NavGrid": the grid and its tables; then every tile adds its own.
  void ComputeMemoryUsage(dm::MemoryProfile& profile) const;

  // Voxel queries. Nothing outside the bounds or in a missing tile is
  // blocked, supported or standable. The point forms are inline and small,
  // so that a caller's loop overlaps the memory reads of many queries;
  // whatever their short path cannot answer goes the long way.
  bool IsBlocked(const csg::Point3i& point) {
    const QuerySets* sets = ReadySets(TileIndexOf(point));
    if (sets && (sets->clean & kSolidClean) && !LogsQueries())
      return TestVoxel(sets->data->GetSolidWords(), point);
    return IsBlockedThroughTile(point);
  }
  bool IsBlocked(const csg::Cube3i& cube);
  bool IsBlocked(const csg::Region3i& region);
  bool IsSupport(const csg::Point3i& point) {
    if (!InBounds(point)) return false;
    const QuerySets* sets = ReadySets(TileIndexOf(point));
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
    const QuerySets* sets = ReadySets(TileIndexOf(point));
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
    const QuerySets* sets = ReadySets(TileIndexOf(point));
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

  // Visits: true from a callback stops them, and they return true.
  bool ForEachTileInCube(const csg::Cube3& cube, const TileCallback& callback);
  bool ForEachTileInRegion(const csg::Region3& region, const TileCallback& callback);
  bool ForEachTrackerInRegion(const csg::Region3& region, const TrackerCallback& callback);
  bool IsEntityInCube(const std::shared_ptr<om::Entity>& entity, const csg::Cube3& cube);
  // Each entity once, movement guards and modifiers left out.
  bool GetEntitiesInTile(const csg::Point3i& index, const EntityCallback& callback);
  bool GetEntitiesInCube(const csg::Cube3& cube, const EntityCallback& callback);
  bool GetEntitiesInCube(const csg::Region3& region, const EntityCallback& callback);
  // From the tiles' physics tables, kept only while entity data is on.
  bool GetPhysicsEntitiesInCube(const csg::Cube3& cube, const EntityCallback& callback);

  // 1 without a tile.
  float GetMovementSpeedModifier(const csg::Point3i& point) {
    const QuerySets* sets = ReadySets(TileIndexOf(point));
    if (sets && (sets->clean & kSpeedClean)) return 1.0f + ReadSpeedBonus(*sets, point);
    return GetMovementSpeedModifierThroughTile(point);
  }
  float GetNavPreferenceFactor(const csg::Point3i& point);
  std::shared_ptr<Subspace> FindSubspace(const csg::Point3i& point);
  // Tries the offsets 0, -1, 1, -2 in y, then the cube of them; `found`
  // gets the point that answered.
  std::shared_ptr<Subspace> FindSubspaceNear(const csg::Point3i& point, csg::Point3i* found);

  // The subspace graph across tiles. The edge callback gets (subspace,
  // context, neighbour, cost), cost a fresh copy it may change: the
  // navigation factor at the subspace the edge leaves. The neighbours are
  // handed out from the meshes themselves, so neither callback may rebuild
  // a mesh or drop tile data; a neighbour it keeps it copies.
  template <typename Context, typename EdgeCallback>
  void ForEachSubspaceEdge(const std::shared_ptr<Subspace>& subspace, Context& context,
                           EdgeCallback&& callback);
  void ForEachSubspaceNeighbor(const std::shared_ptr<Subspace>& subspace,
                               const SubspaceCallback& callback);

 private:
  struct TileIndexHash {
    size_t operator()(const csg::Point3i& p) const {
      return absl::Hash<size_t>{}(csg::Point3i::Hash{}(p));
    }
  };

  bool BlocksMover(const std::shared_ptr<om::Entity>& mover, bool moverIsTitan,
                   CollisionTracker& tracker);
  bool GetEntityDataFlag(const std::shared_ptr<om::Entity>& entity, const char* key,
                         uint32_t yesBit, uint32_t noBit, bool defaultValue, EntityDataNote* note);
  // The neighbouring tiles one walk has brought up to date, by their
  // offset; only for a walk whose callback changes no tile's mesh or
  // solid voxels, so that bringing a tile up to date again changes nothing.
  struct WalkedTiles {
    // Bit k of `known`: tiles[k] holds the tile at offset k.
    std::array<NavGridTile*, 27> tiles;
    uint32_t known = 0;
  };
  template <typename F>
  void VisitSubspaceNeighbors(const Subspace& subspace, F&& visit, bool walkOnce = false);
  template <typename F>
  void VisitNeighborTile(const Subspace& subspace, int dx, int dz, int dy, int level, F&& visit,
                         WalkedTiles* walked);

  std::weak_ptr<om::Entity> rootEntity_;
  int traceCategory_;
  int sensorTraceCategory_;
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
  std::array<CachedTile, kTileCacheSize> tileCache_;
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
  static bool InCube(const csg::Cube3i& c, const csg::Point3i& p) {
    return c.min.x <= p.x && p.x < c.max.x && c.min.y <= p.y && p.y < c.max.y && c.min.z <= p.z &&
           p.z < c.max.z;
  }
  // A voxel query's data in one read: the tile's data that is there,
  // renewed, or null. The renewal only writes to the tile, so the query
  // does not wait for the tile to load.
  NavGridTileData* FindTableTileData(const csg::Point3i& index) {
    if (!InCube(tileBounds_, index) || !InCube(tableRange_, index)) return nullptr;
    const TableEntry& entry = tileTable_[TableSlot(index)];
    if (entry.data) entry.tile->RenewTileData(tileDataExpiryTime_);
    return entry.data;
  }
  void FillTableSlot(size_t slot, NavGridTile& tile);
  void SetTileBounds(const csg::Cube3i& tileBounds);
  // The point queries past their fast case, which these do again: a set
  // refreshed, a tile made, the answer logged.
  bool IsBlockedThroughTile(const csg::Point3i& point);
  bool IsGuardPassableThroughTile(const std::shared_ptr<om::Entity>& entity,
                                  const csg::Point3i& point);
  bool IsSupportThroughTile(const csg::Point3i& point);
  float GetMovementSpeedModifierThroughTile(const csg::Point3i& point);
  void StartRenewalRound();
  struct TableEntry {
    NavGridTile* tile = nullptr;
    NavGridTileData* data = nullptr;  // the tile's, while it has some
  };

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

  std::vector<TableEntry> tileTable_;
  std::vector<QuerySets> querySets_;
  // Rises whenever the data deadline is set; never 0.
  uint32_t renewalRound_ = 1;
  csg::Cube3i tableRange_ = csg::Cube3i::zero;
  // `bounds_` and `tileBounds_` as the point queries test them, and the
  // table slot of the tile bounds' minimum with the table's strides; the
  // query box is empty while there is no table.
  UnsignedBox boundsBox_;
  UnsignedBox queryBox_;
  size_t queryBase_ = 0;
  size_t queryStrideX_ = 0;
  size_t queryStrideY_ = 0;
  absl::flat_hash_map<csg::Point3i, std::unique_ptr<NavGridTile>, TileIndexHash> tiles_;
  // Creation order, for the eviction sweep; the cursor at size() is the end.
  std::vector<NavGridTile*> tileOrder_;
  size_t evictCursor_ = 0;
  int64_t tileDataExpireTime_ = 0;
  int64_t now_ = 0;
  int64_t tileDataExpiryTime_ = 0;  // now_ + tileDataExpireTime_
  csg::Cube3i bounds_;
  csg::Cube3i tileBounds_;  // the tile indices `bounds_` touches
  core::Slot<csg::Point3i> dirtyTilesSlot_{"dirty tiles"};
  core::Slot<std::pair<csg::Point3i, bool>> dirtyMeshesSlot_{"dirty meshes"};
  bool enableSubspacePathfinder_ = true;
  bool entityDataEnabled_ = false;
  absl::flat_hash_map<std::string, uint32_t> entityDataCache_;
  core::Slot<int32_t> entityTilesChangedSlot_{"entity_tiles_changed"};
  std::shared_ptr<const AdjacentRegionSource> adjacentRegionSource_;
  QueryKindCache queryKinds_;
  NavGridTrackers trackers_{*this};
  NavGridSensors sensors_{*this};
  NavGridDebugView debugView_{*this};
  TimeCategorySampler* timeCategorySampler_ = nullptr;
  // After the slots, so it dies before them.
  std::shared_ptr<const void> slotToken_ = std::make_shared<int>(0);
};

template <typename Context, typename EdgeCallback>
void NavGrid::ForEachSubspaceEdge(const std::shared_ptr<Subspace>& subspace, Context& context,
                                  EdgeCallback&& callback) {
  const float cost = GetNavPreferenceFactor(subspace->GetCenter());
  // Walked in place: the callback changes no mesh.
  for (const std::shared_ptr<Subspace>& neighbor : subspace->GetNeighbors()) {
    float edgeCost = cost;
    callback(subspace, context, neighbor, edgeCost);
  }
  VisitSubspaceNeighbors(
      *subspace,
      [&](const std::shared_ptr<Subspace>& neighbor) {
        float edgeCost = cost;
        callback(subspace, context, neighbor, edgeCost);
      },
      true);
}

template <typename F>
void NavGrid::VisitSubspaceNeighbors(const Subspace& s, F&& visit, bool walkOnce) {
  if (!s.IsOnTileBoundary()) return;
  WalkedTiles once;
  WalkedTiles* const walked = walkOnce ? &once : nullptr;
  const csg::Cube2i& rect = s.GetRect();
  if (s.TouchesTileSide()) {
    for (int i = -1; i <= 1; ++i) {
      int level = s.GetY() + i;
      int dy = 0;
      if (level >= 16) {
        dy = 1;
        level = 0;
      } else if (level < 0) {
        dy = -1;
        level = 15;
      }
      if (rect.min.x == 0) VisitNeighborTile(s, -1, 0, dy, level, visit, walked);
      if (rect.max.x == 16) VisitNeighborTile(s, 1, 0, dy, level, visit, walked);
      if (rect.min.y == 0) VisitNeighborTile(s, 0, -1, dy, level, visit, walked);
      if (rect.max.y == 16) VisitNeighborTile(s, 0, 1, dy, level, visit, walked);
    }
  }
  if (s.GetY() == 15) VisitNeighborTile(s, 0, 0, 1, 0, visit, walked);
  if (s.GetY() == 0) VisitNeighborTile(s, 0, 0, -1, 15, visit, walked);
}

template <typename F>
void NavGrid::VisitNeighborTile(const Subspace& subspace, int dx, int dz, int dy, int level,
                                F&& visit, WalkedTiles* walked) {
  const int k = (dx + 1) * 9 + (dz + 1) * 3 + dy + 1;
  NavGridTile* const known = walked && (walked->known >> k & 1) ? walked->tiles[k] : nullptr;
  NavGridTile& tile =
      known ? *known : GetGridTile(subspace.GetTileIndex() + csg::Point3i(dx, dy, dz));
  if (walked) {
    walked->tiles[k] = &tile;
    walked->known |= 1u << k;
  }
  const csg::Point2i offset(16 * dx, 16 * dz);
  // Walked in place: the callback changes no mesh.
  const NavGridMeshTile::Level& subspaces =
      known ? tile.GetTileData()->GetLevel(level) : tile.GetSubspaces(level, false);
  const auto consider = [&](const std::shared_ptr<Subspace>& q) {
    if (q->IsOnTileBoundary() && subspace.IsAdjacent(*q, offset)) visit(q);
  };
  if (dx == 0 && dz == 0) {
    for (const std::shared_ptr<Subspace>& q : subspaces) consider(q);
  } else {
    // Only a subspace on the side that faces this tile can touch it.
    const int side = dx < 0 ? 1 : dx > 0 ? 0 : dz < 0 ? 3 : 2;
    for (uint16_t i : tile.GetSubspacesOnSide(level, side)) consider(subspaces[i]);
  }
}

}  // namespace veldrin::phys
