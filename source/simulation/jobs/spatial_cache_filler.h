#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/guard.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::dm {
class Store;
}
namespace veldrin::om {
class Entity;
}
namespace veldrin::phys {
class OctTree;
}

namespace veldrin::simulation {

class SpatialCache;

// Keeps one spatial cache holding exactly the entities that pass its
// filter: first every entity the physics world tracks when it is made,
// then the world's changes and explicit reconsiderations, a bounded number
// per step. Sleeps while there is nothing to do. Owned by its cache; the
// store and the physics world outlive it. Server thread only.
class SpatialCacheFiller : public Tasklet {
 public:
  using FilterFn = std::function<bool(const std::shared_ptr<om::Entity>&)>;

  // Entities per step, starting and changed ones together.
  static constexpr int kStepBudget = 128;

  enum ChangeKind : int32_t { kAdded = 1, kTilesChanged = 2, kRemoved = 3, kReconsider = 4 };
  struct Change {
    int32_t id;
    int32_t kind;
  };

  SpatialCacheFiller(TaskScheduler& scheduler, std::shared_ptr<SpatialCache> cache, FilterFn filter,
                     const std::string& name, dm::Store& store, phys::OctTree& octTree);

  std::string GetProgress() const override { return ""; }
  void Work(int now, bool flag) override;
  void ToJson(json::MapSerializer& out) override;

  // The filter's answer for the entity may have changed.
  void Reconsider(int32_t id);
  uint64_t EstimateMemory() const;

  int32_t GetFillerId() const { return _id; }

 private:
  void Queue(int32_t id, int32_t kind);
  void ProcessChange(const Change& change);

  int32_t _id;
  FilterFn _filterFn;
  std::string _name;
  std::shared_ptr<SpatialCache> _cache;
  dm::Store& _store;
  phys::OctTree& _octTree;
  std::vector<int32_t> _starting;
  size_t _startingIndex = 0;
  std::vector<Change> _changes;
  size_t _changesIndex = 0;
  // Set until the first Work: a world with nothing in it fills at once.
  bool _firstWork = true;
  core::Guard _entityAdded;
  core::Guard _entityRemoved;
  core::Guard _entityTilesChanged;
};

}  // namespace veldrin::simulation
