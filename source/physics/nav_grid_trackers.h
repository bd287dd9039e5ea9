#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <boost/container/flat_map.hpp>

#include "csg/cube.h"
#include "csg/point.h"
#include "dm/memory_profile.h"
#include "dm/region_boxes.h"

namespace veldrin::dm {
class Trace;
}

namespace veldrin::om {
class Component;
class Entity;
class Mob;
class RegionCollisionShape;
}  // namespace veldrin::om

namespace veldrin::phys {

class CollisionTracker;
class NavGrid;
class TerrainTileTracker;

// The grid's collision trackers, their only owner: one per (entity,
// component) that needs one, and one per terrain tile; with the traces
// that replace them when a collision type changes and drop them when their
// component goes.
class NavGridTrackers {
 public:
  using TrackerCallback = std::function<bool(CollisionTracker& tracker)>;

  explicit NavGridTrackers(NavGrid& grid);
  ~NavGridTrackers();
  NavGridTrackers(const NavGridTrackers&) = delete;
  NavGridTrackers& operator=(const NavGridTrackers&) = delete;

  // A mob's and a region collision shape's tracker follows its collision
  // type: NONE, SOLID and PLATFORM shapes get a tracker of kind
  // NON_COLLISION, COLLISION and PLATFORM.
  void TrackComponent(const std::shared_ptr<om::Component>& component);
  // Stores and initialises the tracker (an empty one is ignored), replacing
  // the component's earlier tracker, and drops it when the component goes.
  void RegisterTracker(const std::shared_ptr<CollisionTracker>& tracker,
                       const std::shared_ptr<om::Component>& component);
  void UnregisterTracker(int32_t entityId, int32_t componentId);
  // The entity left the world: its trackers, in ascending component id,
  // then its terrain tile trackers, and every trace kept for its
  // components.
  void RemoveEntity(int32_t entityId);
  // The entity and everything below it through container children, each
  // child before its parent, so nothing of a removed subtree stays behind.
  void RemoveEntityTree(const std::shared_ptr<om::Entity>& entity);
  // A tracker for the tile under `key`, replacing the one there before.
  void TrackTerrainTile(const std::weak_ptr<om::Entity>& entity, const csg::Point3i& key,
                        const dm::SharedRegion3iBox& tile);
  void RemoveTerrainTile(const csg::Point3i& key);

  // In ascending component id. The callback must not add or drop trackers.
  bool ForEachTrackerOfEntity(int32_t entityId, const TrackerCallback& callback);
  // By the entity's id, without touching the entity.
  bool IsEntityInCube(int32_t entityId, const csg::Cube3& cube);

  // The grid's teardown: every trace, then every tracker.
  void Clear();

  // The tables' estimate, for the grid's own figure.
  uint64_t GetTableBytes() const;
  // Every tracker's entry, the terrain tiles' included, and the entities'
  // tracker maps under "collision_tracker_maps" for `grid`.
  void ComputeMemoryUsage(dm::MemoryProfile& profile, const NavGrid* grid) const;

 private:
  struct TileIndexHash {
    size_t operator()(const csg::Point3i& p) const {
      return absl::Hash<size_t>{}(csg::Point3i::Hash{}(p));
    }
  };
  // A trace kept for a component, with the component's entity, so that
  // the entity's removal can drop it.
  struct ComponentTrace {
    int32_t entityId;
    std::shared_ptr<dm::Trace> trace;
  };
  using EntityTrackers = boost::container::flat_map<int32_t, std::shared_ptr<CollisionTracker>>;
  using EntityTrackerMap = absl::flat_hash_map<int32_t, EntityTrackers>;
  using TerrainTileTrackers =
      absl::flat_hash_map<csg::Point3i, std::shared_ptr<TerrainTileTracker>, TileIndexHash>;

  // Empty for a mob of collision type NONE.
  std::shared_ptr<CollisionTracker> CreateMobTracker(const std::shared_ptr<om::Mob>& mob);
  // A change of the type replaces the mob's tracker.
  void TraceMobCollisionType(const std::shared_ptr<om::Mob>& mob);
  void OnMobCollisionTypeChanged(const std::weak_ptr<om::Mob>& mob);
  std::shared_ptr<CollisionTracker> CreateRegionCollisionShapeTracker(
      const std::shared_ptr<om::RegionCollisionShape>& shape);
  void TraceRegionCollisionType(const std::shared_ptr<om::RegionCollisionShape>& shape);
  void OnRegionCollisionTypeChanged(const std::weak_ptr<om::RegionCollisionShape>& shape);
  void RemoveTerrainTilesOf(int32_t entityId);

  NavGrid& grid_;
  // Entity ids to component ids; order inside an entity is content order.
  EntityTrackerMap collisionTrackers_;
  absl::flat_hash_map<int32_t, std::shared_ptr<dm::Trace>> collisionTrackerDtors_;
  absl::flat_hash_map<int32_t, ComponentTrace> mobCollisionTypeTraces_;
  absl::flat_hash_map<int32_t, ComponentTrace> regionCollisionTypeTraces_;
  TerrainTileTrackers terrainTileTrackers_;
  // The entities that own terrain tile trackers (the root), so that a
  // removal looks through them only for those.
  absl::flat_hash_set<int32_t> terrainTileEntities_;
};

}  // namespace veldrin::phys
