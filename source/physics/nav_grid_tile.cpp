/*
 * Tracks which collision trackers touch one 16×16×16 tile of the grid and gives access to the
 * voxel data and walking mesh derived from them. Trackers are listed by entity id as plain
 * pointers, and adding or removing one notifies listeners and marks the tile's data dirty. The
 * voxel readers work in tile-local coordinates and call EnsureTileData first, because the data can
 * be dropped at any time between calls. The mesh also depends on the tiles directly above and
 * below, so a refresh compares their change counters with the last ones seen and may create their
 * data for a while. Whoever refreshes the mesh decides whether that borrowed data is dropped
 * again.
 */
#include "physics/nav_grid_tile.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/log.h"
#include "om/entity.h"
#include "physics/assert_sites.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"

namespace veldrin::phys {

std::atomic<int32_t> NavGridTile::sTotalCount_{0};
// The tile count that must be exceeded before the next log entry; the constructor moves it up in
// steps of 100.
std::atomic<int32_t> NavGridTile::sReportThreshold_{100};

namespace {

// Typed as a plain void pointer so that the log prints an address.
const void* Address(const CollisionTracker& tracker) { return &tracker; }

const csg::Point3i kUp(0, 1, 0);

// Whether a rectangle lies on a side of its tile, by border number.
bool OnSide(const Subspace& subspace, int32_t border) {
  // The rectangle is flat: its x is the tile's x, but its y is the tile's z. A rectangle reaching
  // max.y == 16 therefore touches POS_Z, not the top of the tile.
  const csg::Cube2i& rect = subspace.GetRect();
  switch (border) {
    case POS_X:
      return rect.max.x == 16;
    case POS_Z:
      return rect.max.y == 16;
    case NEG_Z:
      return rect.min.y == 0;
    case NEG_X:
      return rect.min.x == 0;
    default:
      return false;
  }
}

}  // namespace

// Logs about once per hundred tiles, even when several threads create them. Tile 101 exceeds the
// threshold of 100, moves it to 200 and logs; tile 102 then stays silent. When the exchange fails,
// `threshold` is reloaded with the current value and the loop tests again, so a thread that lost
// to another one usually leaves without logging.
NavGridTile::NavGridTile(NavGrid& grid, const csg::Point3i& index)
    : grid_(grid), gridExpiryTime_(grid.GetTileDataExpiryTimeRef()), index_(index) {
  const int32_t count = ++sTotalCount_;
  int32_t threshold = sReportThreshold_.load();
  while (count > threshold) {
    if (sReportThreshold_.compare_exchange_weak(threshold, threshold + 100)) {
      LOG(physics.navgrid, 9) << "[" << index_ << "]"
                              << " sTotalNavGridTileCount: " << count
                              << " size per tile:" << sizeof(NavGridTile);
      break;
    }
  }
}

NavGridTile::~NavGridTile() = default;

csg::Cube3i NavGridTile::GetWorldBounds() const {
  // The top tile's far side lies one past the int range: it ends there.
  const auto far = [](int index) {
    // The sum and product are done in 64 bits so they cannot overflow before the clamp. Index 2
    // gives 48; index 134217727 gives 2147483648, which is cut to 2147483647.
    return static_cast<int>(std::min<int64_t>((int64_t{index} + 1) * TILE_SIZE, INT_MAX));
  };
  return csg::Cube3i(index_ * TILE_SIZE, csg::Point3i(far(index_.x), far(index_.y), far(index_.z)),
                     0);
}

void NavGridTile::Notify(int32_t entityId, int32_t kind, CollisionTracker* tracker) {
  tileChanges_.Fire(ChangeNotification{entityId, kind, tracker});
}

// Adding a tracker that is already listed makes no second entry: it is reported as
// TRACKER_UPDATED, and the tile is marked dirty all the same. A tracker whose entity is gone is
// ignored.
void NavGridTile::AddCollisionTracker(CollisionTracker& tracker) {
  LOG(physics.navgrid, 5) << "[" << index_ << "]"
                          << "AddCollisionTracker " << Address(tracker);
  if (iteratingThroughTrackerCount_ != 0) {
    // Changing the lists under a running visit would corrupt it: refused.
    core::FailAssertion("_iteratingThroughTrackerCount == 0", kTileNotIterating);
    return;
  }
  if (!tracker.HasEntity()) return;
  const int32_t id = tracker.GetEntityId();
  // The scan stops either at this tracker or just past the entity's run of entries, so `entry`
  // serves both as the search result and as the insertion point that keeps equal ids together.
  auto entry = FirstOf(id);
  for (; entry != trackers_.end() && entry->entityId == id; ++entry)
    if (entry->tracker == &tracker) break;
  int32_t kind = TRACKER_UPDATED;
  if (entry == trackers_.end() || entry->entityId != id) {
    // After the entity's others.
    trackers_.insert(entry, Listed{id, &tracker});
    kind = TRACKER_ADDED;
  }
  Notify(id, kind, &tracker);
  if (grid_.IsEntityDataEnabled()) AddToEntitySets(tracker);
  MarkDirty(tracker.GetType());
}

// Puts the entity into each set whose predicate it meets, once however many trackers it has here.
// A listener hears of it only on that first entry, and an entity already in a set is not tested
// again.
void NavGridTile::AddToEntitySets(CollisionTracker& tracker) {
  const int32_t id = tracker.GetEntityId();
  // Taken only when a set needs it; the caller found it alive.
  std::shared_ptr<om::Entity> entity;
  EntityDataNote& note = tracker.GetEntityDataNote();
  using Predicate = bool (NavGrid::*)(const std::shared_ptr<om::Entity>&, EntityDataNote*);
  // Membership is checked before the predicate, so repeated updates of a known entity neither lock
  // it nor ask the grid.
  const auto addTo = [&](EntityMap& set, Predicate holds, int32_t added) {
    if (set.count(id)) return;
    if (!entity) entity = tracker.GetEntity();
    if (!(grid_.*holds)(entity, &note)) return;
    set.emplace(id, entity);
    Notify(id, added, &tracker);
  };
  addTo(visibleToSensors_, &NavGrid::IsVisibleToSensors, SENSOR_VISIBLE_ADDED);
  addTo(hasPhysics_, &NavGrid::HasPhysics, PHYSICS_ADDED);
  addTo(searchable_, &NavGrid::IsSearchable, SEARCHABLE_ADDED);
}

void NavGridTile::RemoveCollisionTracker(CollisionTracker& tracker) {
  LOG(physics.navgrid, 5) << "[" << index_ << "]"
                          << "RemoveCollisionTracker " << Address(tracker);
  if (iteratingThroughTrackerCount_ != 0) {
    core::FailAssertion("_iteratingThroughTrackerCount == 0", kTileNotIterating);
    return;
  }
  const int32_t id = tracker.GetEntityId();
  auto entry = FirstOf(id);
  for (; entry != trackers_.end() && entry->entityId == id; ++entry)
    if (entry->tracker == &tracker) break;
  if (entry == trackers_.end() || entry->entityId != id) return;
  // erase returns the entry that followed, so looking at it and the one before is enough. With ids
  // 3, 7, 7, 9, removing the first 7 leaves a 7 at `entry`, and removing the second leaves one
  // just before it; either way the entity stays in the sets.
  entry = trackers_.erase(entry);
  // Entries are keyed by their tracker's entity id, so the entity's other
  // trackers sit right beside this one.
  const bool entityLeft = (entry == trackers_.end() || entry->entityId != id) &&
                          (entry == trackers_.begin() || (entry - 1)->entityId != id);

  if (grid_.IsEntityDataEnabled() && entityLeft) {
    // Only sets that held the entity send a notice, and it carries a null tracker, so listeners
    // must go by the entity id.
    const auto removeFrom = [&](EntityMap& set, int32_t removed) {
      const auto found = set.find(id);
      if (found == set.end()) return;
      set.erase(found);
      Notify(id, removed, nullptr);
    };
    removeFrom(visibleToSensors_, SENSOR_VISIBLE_REMOVED);
    removeFrom(hasPhysics_, PHYSICS_REMOVED);
    removeFrom(searchable_, SEARCHABLE_REMOVED);
  }
  MarkDirty(tracker.GetType());
  // Sent last, when the list, the sets and the dirty marks already reflect the removal.
  Notify(id, TRACKER_REMOVED, nullptr);
}

// Returns true as soon as a callback does, which ends the visit, and false when the list runs out.
// Callbacks must not add or remove trackers on this tile, since both are refused while a visit
// runs.
bool NavGridTile::ForEachTracker(const TrackerCallback& callback) {
  // A count rather than a flag, because a callback may visit the same tile again: when the inner
  // visit ends the count falls from 2 to 1 and the lists stay locked. The destructor lowers it on
  // every way out, early returns included.
  struct Depth {
    int32_t& count;
    explicit Depth(int32_t& c) : count(c) { ++count; }
    ~Depth() { --count; }
  } depth(iteratingThroughTrackerCount_);
  for (const Listed& listed : trackers_) {
    CollisionTracker* tracker = listed.tracker;
    LOG(physics.navgrid, 9) << "[" << index_ << "]"
                            << "iterating over " << Address(*tracker)
                            << " in ForEachTrackerInRange (" << iteratingThroughTrackerCount_
                            << ")";
    // The shared pointer keeps the entity alive for the length of its callback; trackers whose
    // entity has gone are passed over.
    const std::shared_ptr<om::Entity> entity = tracker->GetEntity();
    if (!entity) continue;
    LOG(physics.navgrid, 7) << "[" << index_ << "]"
                            << "calling ForEachTracker callback on " << entity;
    if (callback(*tracker, entity)) return true;
  }
  return false;
}

core::Guard NavGridTile::OnTileChanged(std::function<void(const ChangeNotification&)> callback) {
  return tileChanges_.Register(std::move(callback));
}

void NavGridTile::MarkDirty(TrackerType type) {
  // The range test depends on the order of the TrackerType values: types from COLLISION to
  // PLATFORM also count as voxel changes, the others only mark the tile's data.
  if (type >= COLLISION && type <= PLATFORM) MarkVoxelsDirty(type);
  if (tileData_) tileData_->MarkDirty(type);
}

void NavGridTile::MarkVoxelsDirty(TrackerType type) {
  LOG(physics.navgrid, 7) << "[" << index_ << "]"
                          << "marking grid tile " << index_
                          << " as dirty (tracker type:" << static_cast<int32_t>(type) << ")";
  grid_.GetTiles().SignalTileDirty(index_);
  // Neighbours compare this counter with the value they saw at their last mesh refresh, so a
  // change here reaches their meshes without their data being touched now.
  ++solidChanges_;
  // Where one stands reads the solid and support voxels of the tile below
  // and the room the tile above leaves, so both meshes change with this
  // tile, whether or not it holds data itself; places they gain beside a
  // coloured tile need colours too.
  const bool colored = tileData_ && tileData_->HasColoredSubspaces();
  for (const csg::Point3i& offset : {kUp, -kUp}) {
    NavGridTile* neighbor = grid_.GetTiles().FindGridTile(index_ + offset);
    if (!neighbor) continue;
    const NavGridTileData* data = neighbor->GetTileData();
    if (colored || (data && data->HasColoredSubspaces()))
      grid_.GetTiles().SignalMeshDirty(neighbor->index_, true);
  }
}

void NavGridTile::CreateTileData() {
  tileData_ = std::make_unique<NavGridTileData>(*this);
  // The point queries keep a plain pointer to the tile's data in their table, so it must be told
  // whenever the data is made or dropped.
  grid_.GetTiles().OnTileDataChanged(*this);
}

void NavGridTile::DropTileData() {
  // The mesh goes with the data; whoever coloured it must colour it again.
  const bool colored = tileData_ && tileData_->HasColoredSubspaces();
  tileData_.reset();
  grid_.GetTiles().OnTileDataChanged(*this);
  if (colored) grid_.GetTiles().SignalMeshDirty(index_, true);
}

bool NavGridTile::IsTerrain(const csg::Point3i& local) {
  if (!csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(16, 16, 16)).Contains(local))
    core::FailAssertion("csg::Cube3::one.Scaled(TILE_SIZE).Contains(pt)", kTileTerrainPoint);
  EnsureTileData();
  return tileData_->IsTerrain(local);
}

bool NavGridTile::IsSolid(const csg::Cube3i& local) {
  const csg::Cube3i tile(csg::Point3i(0, 0, 0), csg::Point3i(16, 16, 16));
  if (!tile.Contains(local.min))
    core::FailAssertion("csg::Cube3::one.Scaled(TILE_SIZE).Contains(cube.min)", kTileCubeMin);
  // The maximum is exclusive and may equal 16, hence the box of 17: a cube over the whole tile has
  // max (16, 16, 16), which the tile's own box would not contain.
  if (!csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(17, 17, 17)).Contains(local.max))
    core::FailAssertion("csg::Cube3::one.Scaled(TILE_SIZE+1).Contains(cube.max)", kTileCubeMax);
  // Whatever the checks said, only the tile's own voxels are read.
  const csg::Cube3i cube = local & tile;
  EnsureTileData();
  // Stops at the first solid voxel; an empty cube yields false. With z innermost, the visit
  // follows the bit order x * 16 + y * 256 + z within each row.
  for (int y = cube.min.y; y < cube.max.y; ++y)
    for (int x = cube.min.x; x < cube.max.x; ++x)
      for (int z = cube.min.z; z < cube.max.z; ++z)
        if (tileData_->IsSolid(csg::Point3i(x, y, z))) return true;
  return false;
}

void NavGridTile::GetSolidAndSupport(const TileBits*& solid, const TileBits*& support) {
  EnsureTileData();
  tileData_->GetSolidAndSupport(solid, support);
}

float NavGridTile::GetMovementSpeedBonus(const csg::Point3i& local) {
  EnsureTileData();
  return tileData_->GetMovementSpeedBonus(local);
}

float NavGridTile::GetNavPreference(const csg::Point3i& local) {
  EnsureTileData();
  return tileData_->GetNavPreference(local);
}

float NavGridTile::GetMaxNavPreference() {
  EnsureTileData();
  return tileData_->GetMaxNavPreference();
}

bool NavGridTile::IsGuardPassable(const std::shared_ptr<om::Entity>& entity,
                                  const csg::Point3i& local) {
  EnsureTileData();
  return tileData_->IsGuardPassable(entity, local);
}

// Brings the mesh up to date if this tile or a vertical neighbour changed, and reports which
// neighbours had no data before. Does nothing without tile data, leaving both flags false.
void NavGridTile::RefreshMesh(bool& aboveBorrowed, bool& belowBorrowed) {
  aboveBorrowed = belowBorrowed = false;
  if (!tileData_) return;
  NavGridTile& above = grid_.GetTiles().GetGridTile(index_ + kUp);
  NavGridTile& below = grid_.GetTiles().GetGridTile(index_ - kUp);
  // Must be read before the EnsureTileData calls below, after which both neighbours have data and
  // the borrowed ones could no longer be told apart.
  aboveBorrowed = !above.HasTileData();
  belowBorrowed = !below.HasTileData();
  above.EnsureTileData();
  below.EnsureTileData();
  const auto changed = [](NavGridTile& tile, int32_t seen) { return tile.solidChanges_ != seen; };
  const bool aboveChanged = changed(above, aboveVersion_);
  const bool belowChanged = changed(below, belowVersion_);
  // The flags are already set here, so the caller can still drop borrowed data when no rebuild was
  // needed.
  if (!tileData_->IsMeshDirty() && !aboveChanged && !belowChanged) return;
  if (tileData_->IsMeshDirty()) tileData_->RefreshForMesh();
  if (aboveChanged) {
    above.tileData_->RefreshForMesh();
    above.EnsureTileData();
    // Remembers the version this mesh is built from. If the tile above stands at 4 and 3 was seen
    // last, the mesh is rebuilt once and the next call finds them equal.
    aboveVersion_ = above.solidChanges_;
  }
  if (belowChanged) {
    below.tileData_->RefreshForMesh();
    below.EnsureTileData();
    belowVersion_ = below.solidChanges_;
  }
  // Comes last, once the voxels of all three tiles it depends on have been refreshed.
  tileData_->RebuildMesh();
}

// Drops only data that RefreshMesh created; a neighbour that had its own before keeps it, along
// with any colours on its mesh.
void NavGridTile::DropBorrowed(bool aboveBorrowed, bool belowBorrowed) {
  if (aboveBorrowed) grid_.GetTiles().GetGridTile(index_ + kUp).DropTileData();
  if (belowBorrowed) grid_.GetTiles().GetGridTile(index_ - kUp).DropTileData();
}

void NavGridTile::UpdateMesh(bool drop) {
  bool aboveBorrowed = false, belowBorrowed = false;
  RefreshMesh(aboveBorrowed, belowBorrowed);
  if (drop) DropBorrowed(aboveBorrowed, belowBorrowed);
}

// Returns a reference, so a caller that may reach this tile again while using the level should
// copy it first, as ForEachBorderSubspace does.
const NavGridMeshTile::Level& NavGridTile::GetSubspaces(int y, bool drop) {
  EnsureTileData();
  UpdateMesh(drop);
  return tileData_->GetLevel(y);
}

void NavGridTile::ForEachBorderSubspace(int32_t border, const SubspaceCallback& callback) {
  if (!(border <= OPPOSITE)) {
    core::FailAssertion("borderNum <= BorderName::OPPOSITE", kTileBorderNumber);
    return;
  }
  // One update for the whole visit: updating per level would drop and
  // re-create the borrowed neighbours, and so rebuild the mesh (and lose
  // the colours on subspaces already handed out) up to 16 times.
  EnsureTileData();
  bool aboveBorrowed = false, belowBorrowed = false;
  RefreshMesh(aboveBorrowed, belowBorrowed);
  // Each level is copied before its callbacks run: they may reach this
  // tile again.
  if (border == POS_Y || border == NEG_Y) {
    // The top and bottom borders are each a single level, 15 or 0, so all its subspaces qualify;
    // the four sides need every level searched.
    const NavGridMeshTile::Level level = tileData_->GetLevel(border == POS_Y ? 15 : 0);
    for (const std::shared_ptr<Subspace>& subspace : level) callback(subspace);
  } else {
    // The data is tested again before each level because a callback may have dropped it, which
    // ends the visit.
    for (int y = 0; y < 16 && tileData_; ++y) {
      const NavGridMeshTile::Level level = tileData_->GetLevel(y);
      for (const std::shared_ptr<Subspace>& subspace : level)
        if (OnSide(*subspace, border)) callback(subspace);
    }
  }
  // Held back until all callbacks have run, so the borrowed neighbours last for the whole visit.
  DropBorrowed(aboveBorrowed, belowBorrowed);
}

void NavGridTile::DrawSubspaces(protocol::shapelist& shapes, int mode) {
  EnsureTileData();
  UpdateMesh(true);
  tileData_->GetMesh().DrawSubspaces(shapes, mode);
}

void NavGridTile::ComputeMemoryUsage(dm::MemoryProfile& profile) const {
  uint64_t bytes = trackers_.size() * sizeof(Listed);
  // A b-tree node entry: key, value and a share of the node links.
  constexpr uint64_t kLink = 2 * sizeof(void*);
  // An estimate: with 8-byte pointers and a two-pointer shared_ptr, an entry comes to 4 + 16 + 16
  // = 36 bytes.
  const uint64_t entityEntry = sizeof(int32_t) + sizeof(std::shared_ptr<om::Entity>) + kLink;
  bytes += (visibleToSensors_.size() + hasPhysics_.size() + searchable_.size()) * entityEntry;
  profile["NavGridTile"][this] = bytes;
  if (tileData_) tileData_->ComputeMemoryUsage(profile);
}

}  // namespace veldrin::phys
