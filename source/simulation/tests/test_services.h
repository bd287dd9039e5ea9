#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/caching_allocator.h"
#include "physics/nav_grid.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::simulation::testing {

// The simulation as the jobs see it: a grid, a timer tracker and the
// single-step switch, installed for the fixture's life.
class TestServices : public SimulationServices {
 public:
  bool IsSingleStepPathfinding() const override { return singleStep; }
  phys::NavGrid* GetNavGrid() override { return grid; }
  TimeTracker* GetTimeTracker() override { return &timers; }
  void NotifyTopologyChanged() override { ++topologyChanges; }
  dm::Store* GetStore() const override { return store; }
  std::shared_ptr<om::Entity> GetRootEntity() const override { return root; }
  TopologyService* GetTopologyService() const override { return topology; }
  core::CachingAllocator* GetCachingAllocator() override { return &allocator; }
  // An unknown key gives null and adds no entry to the map.
  std::shared_ptr<SpatialCache> FindSpatialCache(const std::string& key) const override {
    const auto found = caches.find(key);
    return found == caches.end() ? nullptr : found->second;
  }
  // Appends each call, so repeats for one entity stay visible in call order.
  void SetEntityJobSchedulerPriority(int32_t entityId, float priority) override {
    schedulerPriorities.emplace_back(entityId, priority);
  }

  phys::NavGrid* grid = nullptr;
  TimeTracker timers;
  bool singleStep = false;
  int topologyChanges = 0;
  dm::Store* store = nullptr;
  std::shared_ptr<om::Entity> root;
  TopologyService* topology = nullptr;
  core::CachingAllocator allocator{"test"};
  std::map<std::string, std::shared_ptr<SpatialCache>> caches;
  std::vector<std::pair<int32_t, float>> schedulerPriorities;
};

}  // namespace veldrin::simulation::testing
