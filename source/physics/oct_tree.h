#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include "core/guard.h"
#include "core/slot.h"
#include "csg/point.h"
#include "physics/nav_grid.h"

namespace veldrin::dm {
class Trace;
}

namespace veldrin::om {
class Component;
class Entity;
class Sensor;
}  // namespace veldrin::om

namespace veldrin::phys {

class EntityQueryShape;
class SensorTracker;

// The spatial index of one side: it follows every entity below the root
// through container children, hands their components to its grid, keeps a
// sensor tracker per sensor (server only) and answers step questions for
// movers. All its work is driven by traces; an unchanged world costs
// nothing.
class OctTree {
 public:
  struct EntityTraces {
    std::weak_ptr<om::Entity> entity;
    std::shared_ptr<dm::Trace> componentsTrace;
    std::shared_ptr<dm::Trace> childrenTrace;
    std::shared_ptr<dm::Trace> sensorsTrace;
  };
  using EntityMap = absl::flat_hash_map<int32_t, EntityTraces>;
  using NeighborCallback = std::function<void(const csg::Point3i& point, float cost)>;
  // Name to bytes.
  using MemoryTotals = std::map<std::string, uint64_t>;

  OctTree(int traceCategory, int sensorTraceCategory);
  virtual ~OctTree();
  OctTree(const OctTree&) = delete;
  OctTree& operator=(const OctTree&) = delete;

  // For sensor lists added from now on; the grid keeps its entity tables
  // as well.
  void EnableSensorTracking(bool enable);
  // Another root than the one followed releases that one first: after a
  // start-over the new world's root has the old one's id.
  void SetRootEntity(const std::shared_ptr<om::Entity>& root);
  // Stops following the root and everything below it.
  void ReleaseRootEntity();
  NavGrid& GetNavGrid() { return navgrid_; }
  const EntityMap& GetTrackedEntities() const { return entities_; }
  core::Guard OnEntityAdded(std::function<void(const int&)> callback);
  core::Guard OnEntityRemoved(std::function<void(const int&)> callback);

  // One step between neighbouring voxels: at most one up, and two down only
  // for a horizontal step that need not be walked back.
  bool IsValidMove(const std::shared_ptr<om::Entity>& entity, bool reversible,
                   const csg::Point3i& from, const csg::Point3i& to);
  // The same with the entity's shape made by the caller.
  bool IsValidMove(EntityQueryShape& shape, bool reversible, const csg::Point3i& from,
                   const csg::Point3i& to);
  // Each cardinal direction at its highest standable level from +1 to -2,
  // diagonals at the same level, then up and down.
  void ForEachNeighbor(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& from,
                       const NeighborCallback& callback);
  // The distance divided by the navigation factor at `from`.
  float GetMovementCost(const csg::Point3i& from, const csg::Point3i& to);
  float GetMovementCostSquared(const csg::Point3i& from, const csg::Point3i& to);
  static float GetDistance(const csg::Point3i& from, const csg::Point3i& to);
  // Inline: every A* edge estimates with it.
  static float DistanceSquared(const csg::Point3i& from, const csg::Point3i& to) {
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    const double dz = static_cast<double>(to.z) - from.z;
    return static_cast<float>(dx * dx + dy * dy + dz * dz);
  }
  // Sets "OctTree"; the grid reports itself.
  void ComputeMemoryUsage(MemoryTotals& totals) const;

  // By (entity id, sensor object id); null when there is none.
  SensorTracker* FindSensorTracker(int32_t entityId, int32_t sensorId) const;
  size_t GetSensorTrackerCount() const { return sensorTrackers_.size(); }

 private:
  struct SensorTrackerEntry {
    std::shared_ptr<SensorTracker> tracker;
    std::shared_ptr<dm::Trace> sensorTrace;
    std::string name;
  };
  using SensorKey = std::pair<int32_t, int32_t>;

  void TrackEntity(const std::shared_ptr<om::Entity>& entity);
  void OnComponentAdded(int32_t entityId, const std::shared_ptr<om::Component>& component);
  void CreateSensorTracker(int32_t entityId, const std::weak_ptr<om::Entity>& entity,
                           const std::string& name, const std::shared_ptr<om::Sensor>& sensor);
  void RemoveSensor(int32_t entityId, const std::string& name);
  void RemoveSensors(int32_t entityId);
  // The entity and its followed subtree, each child before its parent.
  void RemoveEntity(int32_t entityId);
  void RemoveOneEntity(int32_t entityId);
  bool CanMoveDiagonally(EntityQueryShape& shape, const csg::Point3i& from, const csg::Point3i& to);

  EntityMap entities_;
  std::weak_ptr<om::Entity> root_;
  int32_t rootId_ = 0;
  // Ordered, so the sensors of one entity lie together.
  absl::btree_map<SensorKey, SensorTrackerEntry> sensorTrackers_;
  NavGrid navgrid_;
  bool enableSensorTracking_ = false;
  int traceCategory_;
  core::Slot<int> entityAddedSlot_{"octtree_entity_added"};
  core::Slot<int> entityRemovedSlot_{"octtree_entity_removed"};
};

}  // namespace veldrin::phys
