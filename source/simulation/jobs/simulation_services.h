#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace veldrin::core {
class CachingAllocator;
}
namespace veldrin::dm {
class Store;
}
namespace veldrin::om {
class Entity;
}
namespace veldrin::phys {
class NavGrid;
}

namespace veldrin::simulation {

class SpatialCache;
class TimeTracker;
class TopologyService;

// What jobs ask of the server that runs them. The simulation implements it
// and installs itself when it starts; tests install their own.
class SimulationServices {
 public:
  virtual ~SimulationServices() = default;

  // While set, the jobs that look at it work only when stepped by hand.
  virtual bool IsSingleStepPathfinding() const = 0;

  // The world's navigation grid, the one the topology service colours;
  // null while there is no world.
  virtual phys::NavGrid* GetNavGrid() = 0;
  // Counts milliseconds of running play; null while there is no world.
  virtual TimeTracker* GetTimeTracker() = 0;
  // A colouring completed: the item path finders look at their items again.
  virtual void NotifyTopologyChanged() = 0;

  // The world's store, its root entity and its topology service; null while
  // there is no world.
  virtual dm::Store* GetStore() const = 0;
  virtual std::shared_ptr<om::Entity> GetRootEntity() const = 0;
  virtual TopologyService* GetTopologyService() const = 0;
  // What the path finders' tables allocate from; null for the heap.
  virtual core::CachingAllocator* GetCachingAllocator() = 0;
  // Null when no spatial cache has the key.
  virtual std::shared_ptr<SpatialCache> FindSpatialCache(const std::string& key) const = 0;
  // Sets the priority of the entity's job scheduler; an entity without one
  // (and a server without schedulers) changes nothing.
  virtual void SetEntityJobSchedulerPriority(int32_t /*entityId*/, float /*priority*/) {}
};

// Not owned; null until installed (and again after SetSimulationServices(nullptr)).
void SetSimulationServices(SimulationServices* services);
SimulationServices* GetSimulationServices();

}  // namespace veldrin::simulation
