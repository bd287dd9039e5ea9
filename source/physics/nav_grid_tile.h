#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <absl/container/btree_map.h>
#include <boost/container/small_vector.hpp>

#include "core/guard.h"
#include "core/slot.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "dm/memory_profile.h"
#include "physics/nav_grid_tile_data.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::protocol {
class shapelist;
}

namespace veldrin::phys {

class CollisionTracker;
class NavGrid;
class SensorTileWatch;

// The side of a tile a border visit asks for; the neighbour in direction b
// is asked for OPPOSITE - b.
enum BorderName : int32_t {
  POS_X = 0,
  POS_Y = 1,
  POS_Z = 2,
  NEG_Z = 3,
  NEG_Y = 4,
  NEG_X = 5,
  OPPOSITE = 5,
};

// One 16-cubed cell of a grid: the trackers whose bounds overlap it, the
// entities behind them, and the voxel data built from them while it is used.
// Lists are ordered by entity id, so visits follow content, not addresses.
class NavGridTile {
 public:
  enum ChangeKind : int32_t {
    TRACKER_REMOVED = 1,
    TRACKER_ADDED = 2,
    TRACKER_UPDATED = 4,
    SENSOR_VISIBLE_ADDED = 8,
    SENSOR_VISIBLE_REMOVED = 16,
    PHYSICS_ADDED = 32,
    PHYSICS_REMOVED = 64,
    SEARCHABLE_ADDED = 128,
    SEARCHABLE_REMOVED = 256,
  };
  struct ChangeNotification {
    int32_t entityId;
    int32_t kind;
    CollisionTracker* tracker;  // none for the removals
  };
  // Returns true to stop the visit.
  using TrackerCallback =
      std::function<bool(CollisionTracker& tracker, const std::shared_ptr<om::Entity>& entity)>;
  // Not owned: an entity goes with its last owner, also one let go while
  // the grid tracks it, and its trackers' destruction takes it out of the
  // sets. A reader meets an expired entry only while that runs.
  using EntityMap = absl::btree_map<int32_t, std::weak_ptr<om::Entity>>;
  using SubspaceCallback = std::function<void(const std::shared_ptr<Subspace>& subspace)>;

  NavGridTile(NavGrid& grid, const csg::Point3i& index);
  ~NavGridTile();
  NavGridTile(const NavGridTile&) = delete;
  NavGridTile& operator=(const NavGridTile&) = delete;

  const csg::Point3i& GetIndex() const { return index_; }
  csg::Cube3i GetWorldBounds() const;
  NavGrid& GetNavGrid() const { return grid_; }
  bool HasTileData() const { return tileData_ != nullptr; }

  void AddCollisionTracker(CollisionTracker& tracker);
  void RemoveCollisionTracker(CollisionTracker& tracker);
  // Live entities only; true when a callback stopped the visit.
  bool ForEachTracker(const TrackerCallback& callback);

  const EntityMap& GetVisibleToSensorsEntities() const { return visibleToSensors_; }
  const EntityMap& GetPhysicsEntities() const { return hasPhysics_; }
  const EntityMap& GetSearchableEntities() const { return searchable_; }

  core::Guard OnTileChanged(std::function<void(const ChangeNotification&)> callback);
  // The one registration the sensors watching this tile share
  // (sensor_tracker.cpp); empty while none watches it.
  std::weak_ptr<SensorTileWatch>& GetSensorWatch() { return sensorWatch_; }

  // Renews the deadline and creates the data when it is missing.
  void EnsureTileData() {
    RenewTileData(gridExpiryTime_);
    if (!tileData_) CreateTileData();
  }
  // `expiry` is the grid's GetTileDataExpiryTime.
  void RenewTileData(int64_t expiry) { expireTime_ = expiry; }
  void DropTileData();
  // Null without data; no renewal.
  NavGridTileData* GetTileData() const { return tileData_.get(); }
  int64_t GetExpireTime() const { return expireTime_; }

  // Points and cubes are local to the tile.
  bool IsSolid(const csg::Point3i& local) {
    EnsureTileData();
    return tileData_->IsSolid(local);
  }
  bool IsSolidOrSupport(const csg::Point3i& local) {
    EnsureTileData();
    return tileData_->IsSolid(local) || tileData_->IsSupport(local);
  }
  bool IsTerrain(const csg::Point3i& local);
  // The cube lies in the tile; its maximum may be 16.
  bool IsSolid(const csg::Cube3i& local);
  void GetSolidAndSupport(const TileBits*& solid, const TileBits*& support);
  float GetMovementSpeedBonus(const csg::Point3i& local);
  float GetNavPreference(const csg::Point3i& local);
  float GetMaxNavPreference();
  bool IsGuardPassable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& local);

  // Subspaces. `drop` lets go of the data borrowed from the tiles above
  // and below for the rebuild.
  void UpdateMesh(bool drop);
  const NavGridMeshTile::Level& GetSubspaces(int y, bool drop);
  // Of the level GetSubspaces last handed out, without updating the mesh.
  NavGridMeshTile::SideList GetSubspacesOnSide(int y, int side) const {
    return tileData_->GetSide(y, side);
  }
  void ForEachBorderSubspace(int32_t border, const SubspaceCallback& callback);
  // The mesh brought up to date (borrowed data dropped), then drawn.
  void DrawSubspaces(protocol::shapelist& shapes, int mode);

  void ComputeMemoryUsage(dm::MemoryProfile& profile) const;

  // Tiles made so far, process-wide; destroyed ones are not subtracted.
  static int32_t GetTotalCount() { return sTotalCount_.load(); }

 private:
  // Listed trackers by ascending entity id, an entity's own in the order
  // they came. Kept in place: a tile holds few, and a mover re-adds itself
  // on every move.
  struct Listed {
    int32_t entityId;
    CollisionTracker* tracker;
  };
  using TrackerList = boost::container::small_vector<Listed, 3>;
  // The first entry of `entityId`, or where it would go.
  TrackerList::iterator FirstOf(int32_t entityId) {
    return std::lower_bound(trackers_.begin(), trackers_.end(), entityId,
                            [](const Listed& listed, int32_t id) { return listed.entityId < id; });
  }
  // The entity sets' part of AddCollisionTracker, apart, so that the list
  // work around it keeps few registers to save.
  [[gnu::noinline]] void AddToEntitySets(CollisionTracker& tracker);

  void CreateTileData();
  void MarkDirty(TrackerType type);
  // The part for the types that make voxels solid or supporting.
  [[gnu::noinline]] void MarkVoxelsDirty(TrackerType type);
  void Notify(int32_t entityId, int32_t kind, CollisionTracker* tracker);
  // Rebuilds when this tile's data or a vertical neighbour's changed; the
  // neighbours that had no data before are named in the flags.
  void RefreshMesh(bool& aboveBorrowed, bool& belowBorrowed);
  void DropBorrowed(bool aboveBorrowed, bool belowBorrowed);

  // What every voxel query touches comes first, on one cache line.
  NavGrid& grid_;
  const int64_t& gridExpiryTime_;  // the grid's GetTileDataExpiryTime
  std::unique_ptr<NavGridTileData> tileData_;
  int64_t expireTime_ = 0;
  csg::Point3i index_;
  int32_t iteratingThroughTrackerCount_ = 0;
  TrackerList trackers_;
  core::Slot<ChangeNotification> tileChanges_{"tile changes"};
  std::weak_ptr<SensorTileWatch> sensorWatch_;
  EntityMap visibleToSensors_;
  EntityMap hasPhysics_;
  EntityMap searchable_;
  // Changes of this tile's solid and support voxels, counted across drops
  // of its data: a neighbour's mesh rebuilds only when the count moved, not
  // when the data is merely made anew.
  int32_t solidChanges_ = 0;
  int32_t aboveVersion_ = -1;
  int32_t belowVersion_ = -1;

  static std::atomic<int32_t> sTotalCount_;
  static std::atomic<int32_t> sReportThreshold_;
};

}  // namespace veldrin::phys
