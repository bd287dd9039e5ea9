/*
 * Creates navigation tiles on demand, finds them again by index and walks them for the trackers
 * and entities near a cube or region. A lookup tries a flat table first, then a 64-entry cache,
 * then the hash map that owns the tiles; table, cache and creation-order list hold plain pointers
 * to what the map owns. Growing the world bounds may lay the table out again, and the query part's
 * table is then laid out with the same slot numbers. The visits build on one another: the cube
 * walk feeds the region walk, which feeds the tracker walk, and the entity visits filter by
 * tracker type and drop repeats.
 */
#include "physics/nav_grid_tiles.h"

#include <algorithm>
#include <climits>

#include <absl/container/flat_hash_set.h>
#include <boost/container/small_vector.hpp>

#include "core/log.h"
#include "csg/util.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_queries.h"

namespace veldrin::phys {

namespace {

// The world coordinate of a tile index's corner. The index past a cube
// that reaches the top of the int range has its corner just beyond it, so
// that corner is taken as the range's top.
int TileCorner(int index) {
  // Index 134217728 would give 2147483648, one past INT_MAX, so 2147483647 comes back. TileRangeOf
  // rounds that up to 134217728 again, so the index survives the round trip.
  return static_cast<int>(std::min<int64_t>(int64_t{index} * 16, INT_MAX));
}

// The entities a visit has passed: a short list searched from its newest
// entry, and past 512 a hash set, so that large visits stay linear.
class VisitedEntities {
 public:
  // True when the id had not been passed yet; it is recorded.
  bool Insert(int32_t id) {
    // A filled set doubles as the sign that the list has been given up; from then on the list
    // stays empty and is not searched.
    if (!many_.empty()) return many_.insert(id).second;
    if (std::find(few_.rbegin(), few_.rend(), id) != few_.rend()) return false;
    if (few_.size() < kFew) {
      few_.push_back(id);
      return true;
    }
    // Reached by the 513th distinct id: the 512 listed ones move over first, or they would count
    // as new when met again.
    many_.insert(few_.begin(), few_.end());
    few_.clear();
    return many_.insert(id).second;
  }

 private:
  static constexpr size_t kFew = 512;
  boost::container::small_vector<int32_t, kFew> few_;
  absl::flat_hash_set<int32_t> many_;
};

// The test is made per tracker, not per entity: an entity with a movement guard and a tracker of
// another type is still visited through the latter.
bool IsEntityVisitType(TrackerType type) {
  return type != MOVEMENT_GUARD && type != MOVEMENT_MODIFIER;
}

}  // namespace

NavGridTiles::NavGridTiles(NavGrid& grid, NavGridQueries& queries)
    : grid_(grid), queries_(queries) {
  SetTileBounds(TileRangeOf(bounds_));
}

// Clear calls into the query part, so that object must outlive this one.
NavGridTiles::~NavGridTiles() { Clear(); }

// Plain pointers go before their owner: cache, table and order are emptied first and the map last.
// With the table range empty by then, a tile that reports a data change while it is destroyed is
// ignored by OnTileDataChanged.
void NavGridTiles::Clear() {
  tileCache_.fill(CachedTile());
  tileTable_.clear();
  queries_.DropTable();
  tableRange_ = csg::Cube3i::zero;
  tileOrder_.clear();
  tiles_.clear();
}

// Rounds the low corner down and the high corner up to whole tiles. For x from -1 to 17, -1 >> 4
// is -1 and (17 + 15) >> 4 is 2, giving tiles -1, 0 and 1; a high end of exactly 16 gives 31 >> 4
// = 1, so tile 1 stays out. The sum is made in 64 bits because adding 15 near INT_MAX would
// overflow.
csg::Cube3i NavGridTiles::TileRangeOf(const csg::Cube3i& c) {
  const auto up = [](int v) { return static_cast<int>((static_cast<int64_t>(v) + 15) >> 4); };
  return csg::Cube3i(TileIndexOf(c.min), csg::Point3i(up(c.max.x), up(c.max.y), up(c.max.z)), 0);
}

void NavGridTiles::Cover(const csg::Cube3i& range) {
  for (int i = 0; i < 3; ++i) {
    const int low = TileCorner(range.min.At(i)), high = TileCorner(range.max.At(i));
    // Both corners enter the minimum and the maximum together with the old bound, so the bounds
    // can grow but not shrink. Tile indices 0 to 2 contribute the corners 0 and 32.
    bounds_.min.At(i) = std::min({bounds_.min.At(i), low, high});
    bounds_.max.At(i) = std::max({bounds_.max.At(i), low, high});
  }
  SetTileBounds(TileRangeOf(bounds_));
}

void NavGridTiles::LayOutTileTable() {
  // Half the bounds' size again on every side, so that a world loaded tile
  // by tile lays the table out a few times, not once per tile.
  const csg::Cube3i bounds = GetTileIndexBounds();
  csg::Cube3i range = bounds;
  int64_t volume = 1;
  for (int i = 0; i < 3; ++i) {
    const int64_t extent = std::max(0, bounds.max.At(i) - bounds.min.At(i));
    // Tile bounds 0 to 10 get a slack of 6 and a table from -6 to 16, 22 wide. The added 1 gives
    // even an empty extent some room.
    const int64_t slack = extent / 2 + 1;
    range.min.At(i) = static_cast<int>(std::max<int64_t>(INT_MIN, bounds.min.At(i) - slack));
    range.max.At(i) = static_cast<int>(std::min<int64_t>(INT_MAX, bounds.max.At(i) + slack));
    // Capped first, so that the product cannot overflow.
    volume *= std::min<int64_t>(int64_t{range.max.At(i)} - range.min.At(i), kMaxTableTiles + 1);
    // Each factor and the running volume are held to 1048577 before they are multiplied, so a
    // product stays near 2^40 and fits 64 bits.
    volume = std::min(volume, kMaxTableTiles + 1);
  }
  if (volume > kMaxTableTiles) {
    tableRange_ = csg::Cube3i::zero;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<TableEntry>().swap(tileTable_);
    queries_.DropTable();
    return;
  }
  tableRange_ = range;
  tileTable_.assign(static_cast<size_t>(volume), TableEntry());
  queries_.LayOutTable(static_cast<size_t>(volume));
  // Slots start out null, so tiles made earlier are entered again from the map. Tiles outside the
  // range stay reachable through the map alone.
  for (const auto& [index, tile] : tiles_)
    if (tableRange_.Contains(index)) FillTableSlot(TableSlot(index), *tile);
}

// Writes both tables at the same slot number; writing just one would let the query part answer
// from other data than this class.
void NavGridTiles::FillTableSlot(size_t slot, NavGridTile& tile) {
  NavGridTileData* data = tile.GetTileData();
  tileTable_[slot] = {&tile, data};
  queries_.FillSlot(slot, data);
}

void NavGridTiles::SetTileBounds(const csg::Cube3i& tileBounds) {
  // The bounds hold whole tiles: the same tile bounds, the same bounds.
  if (tileBounds == tileBounds_) return;
  // Set before the layout, which reads the tile bounds to size the table.
  tileBounds_ = tileBounds;
  queries_.SetWorldBounds(bounds_);
  // Two opposite corners are enough to prove that a box lies inside another. The maximum is
  // exclusive, so the last tile inside is one less on each axis.
  if (!tableRange_.Contains(tileBounds_.min) ||
      !tableRange_.Contains(tileBounds_.max - csg::Point3i(1, 1, 1)))
    LayOutTileTable();
  queries_.SetTileBounds(tileBounds_, tableRange_, TableSlot(tileBounds_.min));
}

// The table keeps its own copy of the data pointer, and FindTableTileData returns it without
// asking the tile. A tile that changes its data without this call would leave an outdated pointer
// there.
void NavGridTiles::OnTileDataChanged(NavGridTile& tile) {
  if (tableRange_.Contains(tile.GetIndex())) FillTableSlot(TableSlot(tile.GetIndex()), tile);
}

NavGridTile* NavGridTiles::FindGridTileInMap(const csg::Point3i& index) {
  // Two low bits per axis pick the slot: index (5, 2, 7) gives 1 | 3 << 2 | 2 << 4 = 45. Tiles
  // four apart on an axis share a slot, so the full index is compared before the entry is used.
  CachedTile& cached = tileCache_[TileCacheSlot(index)];
  if (cached.tile && cached.index == index) return cached.tile;
  const auto found = tiles_.find(index);
  // A miss is not cached, so a tile made later is found at once.
  if (found == tiles_.end()) return nullptr;
  cached = {index, found->second.get()};
  return cached.tile;
}

NavGridTile& NavGridTiles::GetGridTileOutsideTable(const csg::Point3i& index) {
  const bool inTable = InCube(tableRange_, index);
  CachedTile& cached = tileCache_[TileCacheSlot(index)];
  if (cached.tile && cached.index == index) return *cached.tile;
  auto found = tiles_.find(index);
  if (found == tiles_.end()) {
    LOG(physics.navgrid, 5) << "constructing new grid tile at " << index;
    found = tiles_.emplace(index, std::make_unique<NavGridTile>(grid_, index)).first;
    // The map may rehash and move its unique_ptrs, but the tile itself stays where it is, so this
    // pointer and those in the table and cache hold.
    tileOrder_.push_back(found->second.get());
    // Only the tile is entered here; the slot's data pointer is set through OnTileDataChanged.
    if (inTable) tileTable_[TableSlot(index)].tile = found->second.get();
    // The sweep starts over, as it does when the table rehashes.
    evictCursor_ = tileOrder_.size();
  }
  cached = {index, found->second.get()};
  return *cached.tile;
}

core::Guard NavGridTiles::OnTileDirty(std::function<void(const csg::Point3i&)> callback) {
  return dirtyTilesSlot_.Register(std::move(callback));
}

core::Guard NavGridTiles::OnMeshDirty(
    std::function<void(const std::pair<csg::Point3i, bool>&)> callback) {
  return dirtyMeshesSlot_.Register(std::move(callback));
}

core::Guard NavGridTiles::OnEntityTilesChanged(std::function<void(const int32_t&)> callback) {
  return entityTilesChangedSlot_.Register(std::move(callback));
}

void NavGridTiles::SignalTileDirty(const csg::Point3i& index) { dirtyTilesSlot_.Fire(index); }

void NavGridTiles::SignalMeshDirty(const csg::Point3i& index, bool hasColoredSubspaces) {
  dirtyMeshesSlot_.Fire(std::make_pair(index, hasColoredSubspaces));
}

bool NavGridTiles::ForEachTileInCube(const csg::Cube3& cube, const TileCallback& callback) {
  csg::Cube3i c = csg::ToInt(cube);
  for (int i = 0; i < 3; ++i) {
    c.min.At(i) = std::max(c.min.At(i), bounds_.min.At(i));
    // The high end never falls below the low end. With bounds 0 to 64, a cube from 1000 to 1010
    // becomes 1000 to 1000, which still yields tile 62, but FindGridTile refuses it as outside the
    // tile bounds.
    c.max.At(i) = std::max(std::min(c.max.At(i), bounds_.max.At(i)), c.min.At(i));
  }
  const csg::Cube3i range = TileRangeOf(c);
  for (int y = range.min.y; y < range.max.y; ++y)
    for (int x = range.min.x; x < range.max.x; ++x)
      for (int z = range.min.z; z < range.max.z; ++z) {
        const csg::Point3i index(x, y, z);
        // Looked up afresh for each index, with no iterator held across the callback, and tiles
        // that were never made are skipped.
        NavGridTile* tile = FindGridTile(index);
        if (tile && callback(index, *tile)) return true;
      }
  return false;
}

bool NavGridTiles::ForEachTileInRegion(const csg::Region3& region, const TileCallback& callback) {
  boost::container::small_vector<csg::Point3i, 8> visited;
  for (const csg::Cube3& cube : region.GetContents()) {
    const bool stopped = ForEachTileInCube(cube, [&](const csg::Point3i& index, NavGridTile& tile) {
      // Cubes of one region can share a tile. Returning false for a repeat means "go on", not
      // "stop".
      if (std::find(visited.rbegin(), visited.rend(), index) != visited.rend()) return false;
      visited.push_back(index);
      return callback(index, tile);
    });
    if (stopped) return true;
  }
  return false;
}

bool NavGridTiles::ForEachTrackerInRegion(const csg::Region3& region,
                                          const TrackerCallback& callback) {
  boost::container::small_vector<CollisionTracker*, 16> visited;
  return ForEachTileInRegion(region, [&](const csg::Point3i&, NavGridTile& tile) {
    return tile.ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
      if (std::find(visited.rbegin(), visited.rend(), &tracker) != visited.rend()) return false;
      // Recorded before the intersection test, so a tracker listed in several tiles is tested once
      // whatever the result.
      visited.push_back(&tracker);
      return tracker.Intersects(region) && callback(tracker);
    });
  });
}

bool NavGridTiles::GetEntitiesInTile(const csg::Point3i& index, const EntityCallback& callback) {
  NavGridTile* tile = FindGridTile(index);
  if (!tile) return false;
  VisitedEntities visited;
  return tile->ForEachTracker([&](CollisionTracker& tracker,
                                  const std::shared_ptr<om::Entity>& entity) {
    if (!IsEntityVisitType(tracker.GetType())) {
      LOG(physics.navgrid, 5) << "tracker does not track " << entity << " bounds.  returning false";
      return false;
    }
    if (!visited.Insert(tracker.GetEntityId())) {
      LOG(physics.navgrid, 5) << "already visited " << entity << " in iteration.  ignoring";
      return false;
    }
    LOG(physics.navgrid, 5) << "visiting " << entity;
    return callback(entity);
  });
}

bool NavGridTiles::GetEntitiesInCube(const csg::Cube3& cube, const EntityCallback& callback) {
  VisitedEntities visited;
  return ForEachTileInCube(cube, [&](const csg::Point3i&, NavGridTile& tile) {
    return tile.ForEachTracker(
        [&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>& entity) {
          // The intersection is tested before the id is recorded: if one tracker of an entity
          // misses the cube, another one that hits it can still bring the entity in.
          if (!IsEntityVisitType(tracker.GetType()) || !tracker.Intersects(cube)) return false;
          return visited.Insert(tracker.GetEntityId()) && callback(entity);
        });
  });
}

bool NavGridTiles::GetEntitiesInCube(const csg::Region3& region, const EntityCallback& callback) {
  VisitedEntities visited;
  return ForEachTrackerInRegion(region, [&](CollisionTracker& tracker) {
    if (!IsEntityVisitType(tracker.GetType())) return false;
    const std::shared_ptr<om::Entity> entity = tracker.GetEntity();
    // An entity that is already gone is passed over without being recorded.
    if (!entity) return false;
    return visited.Insert(tracker.GetEntityId()) && callback(entity);
  });
}

bool NavGridTiles::GetPhysicsEntitiesInCube(const csg::Cube3& cube,
                                            const EntityCallback& callback) {
  VisitedEntities visited;
  return ForEachTileInCube(cube, [&](const csg::Point3i&, NavGridTile& tile) {
    for (const auto& [id, weak] : tile.GetPhysicsEntities()) {
      const std::shared_ptr<om::Entity> entity = weak.lock();
      // Tiles are coarser than the cube, so an entity listed in a touched tile may still lie
      // outside it.
      if (!entity || !grid_.IsEntityInCube(entity, cube)) continue;
      if (visited.Insert(id) && callback(entity)) return true;
    }
    return false;
  });
}

// The cursor carries over between calls, so the work is spread out. With 100 tiles, the cursor at
// 90 and a budget of 30, tiles 90 to 99 and 0 to 19 are looked at and the cursor ends at 20. A
// tile that expires exactly at `now` keeps its data, and the tile object stays in any case.
void NavGridTiles::DropExpiredTileData(int64_t now, size_t budget) {
  for (size_t i = 0; i < budget; ++i) {
    if (evictCursor_ >= tileOrder_.size()) evictCursor_ = 0;
    NavGridTile& tile = *tileOrder_[evictCursor_];
    if (tile.GetExpireTime() < now) {
      LOG(physics.navgrid, 5) << "evicting tile " << tile.GetIndex() << ".";
      tile.DropTileData();
    }
    ++evictCursor_;
  }
}

uint64_t NavGridTiles::GetTableBytes() const {
  // Fixed estimates of the tables' overheads: an entry's key, value and
  // control byte, and one pointer per tile for the sweep's order.
  uint64_t bytes =
      tiles_.capacity() * (sizeof(csg::Point3i) + sizeof(std::unique_ptr<NavGridTile>) + 1);
  bytes +=
      tileOrder_.capacity() * sizeof(NavGridTile*) + tileTable_.capacity() * sizeof(TableEntry);
  return bytes;
}

}  // namespace veldrin::phys
