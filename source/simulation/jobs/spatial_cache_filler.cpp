/*
 * Fills a spatial cache from two lists, each read through its own index: the ids tracked at
 * construction, and the changes that the world's events and Reconsider append later. Work drains
 * both under one budget, the starting ids first, and marks the cache filled once those are
 * through. Queueing a change makes the task active again; Work puts it to sleep when both lists
 * have been emptied.
 */
#include "simulation/jobs/spatial_cache_filler.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "core/log.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "om/local_to_world.h"
#include "physics/oct_tree.h"
#include "physics/time_category.h"
#include "simulation/fast_timeline.h"
#include "simulation/spatial_cache.h"

namespace veldrin::simulation {
namespace {

std::atomic<int32_t> nextFillerId{1};

// The world bounds of the entity's shape, rounded outward; none for an
// entity with neither a region shape nor a mob, which the cache then skips.
std::optional<csg::Cube3i> GetFootprint(const std::shared_ptr<om::Entity>& entity) {
  if (const auto shape = entity->GetComponent<om::RegionCollisionShape>()) {
    if (const dm::SharedRegion3Box& region = shape->GetRegion())
      return csg::ToInt(om::LocalToWorld(region->Get(), entity).GetBounds());
  }
  // Also reached when the shape component exists but holds no region.
  if (const auto mob = entity->GetComponent<om::Mob>())
    return csg::ToInt(om::LocalToWorld(mob->GetMobCollisionRegion(), entity).GetBounds());
  return std::nullopt;
}

}  // namespace

#define SCF_LOG(level) LOG(simulation.spatial_cache_filler, level) << "[scf " << _id << "] "

SpatialCacheFiller::SpatialCacheFiller(TaskScheduler& scheduler,
                                       std::shared_ptr<SpatialCache> cache, FilterFn filter,
                                       const std::string& name, dm::Store& store,
                                       phys::OctTree& octTree)
    : Tasklet(scheduler, "spatial_cache_filler"),
      _id(nextFillerId++),
      _filterFn(std::move(filter)),
      _name(name),
      _cache(std::move(cache)),
      _store(store),
      _octTree(octTree) {
  phys::TimeCategoryScope timed(octTree.GetNavGrid().GetTimeCategorySampler(), FastTimeline::kIpf);
  SCF_LOG(5) << "new cache filler task: " << _name;
  const phys::OctTree::EntityMap& tracked = octTree.GetTrackedEntities();
  SCF_LOG(5) << "processing " << tracked.size() << " entities to start.";
  _starting.reserve(tracked.size());
  for (const auto& [id, traces] : tracked) _starting.push_back(id);
  // By id: the table's own order differs from run to run.
  std::sort(_starting.begin(), _starting.end());
  SCF_LOG(5) << "done.";
  // Active even with no entities to start from, because the first Work is what marks an empty
  // cache as filled.
  SetStatus(ACTIVE);
  SetPriority(5);
  // The callbacks capture `this`. The guards are the last members declared, so they are destroyed
  // before the lists that the callbacks append to.
  _entityAdded = octTree.OnEntityAdded([this](const int& id) { Queue(id, kAdded); });
  _entityRemoved = octTree.OnEntityRemoved([this](const int& id) { Queue(id, kRemoved); });
  _entityTilesChanged = octTree.GetNavGrid().GetTiles().OnEntityTilesChanged(
      [this](const int32_t& id) { Queue(id, kTilesChanged); });
}

// Events are kept in arrival order and repeats are not merged. They hold ids, not entities, so an
// entity may be gone by the time its change is processed.
void SpatialCacheFiller::Queue(int32_t id, int32_t kind) {
  _changes.push_back({id, kind});
  SetStatus(ACTIVE);
  SetPriority(5);
}

// The filter is not asked here but when Work reaches the entry, so its answer reflects the
// entity's state at that time.
void SpatialCacheFiller::Reconsider(int32_t id) {
  SCF_LOG(7) << "reconsidering " << id;
  Queue(id, kReconsider);
}

void SpatialCacheFiller::ToJson(json::MapSerializer&) {}

// A fixed base plus 4 bytes per id and 8 per change, counted by capacity because cleared lists can
// keep their storage. Capacities of 100 and 10 give 360 + 400 + 80 = 840.
uint64_t SpatialCacheFiller::EstimateMemory() const {
  return 360 + 4 * _starting.capacity() + 8 * _changes.capacity();
}

void SpatialCacheFiller::ProcessChange(const Change& change) {
  // Handled before the fetch: a removal needs just the id, and an entity already gone from the
  // store would stop at the null check below.
  if (change.kind == kRemoved) {
    _cache->RemoveEntity(change.id);
    return;
  }
  const auto entity = _store.FetchObject<om::Entity>(change.id);
  if (!entity) return;
  const std::optional<csg::Cube3i> footprint = GetFootprint(entity);
  switch (change.kind) {
    case kAdded:
      if (_filterFn(entity) && footprint) _cache->AddEntity(change.id, *footprint);
      break;
    case kReconsider: {
      const bool passes = _filterFn(entity);
      // Without a footprint there is nothing to index the entity by, so it leaves the cache
      // whatever the filter said.
      if (footprint)
        _cache->SetEntityInCache(change.id, *footprint, passes);
      else
        _cache->RemoveEntity(change.id);
      break;
    }
    case kTilesChanged:
      // Only re-indexed: a move is no reason to ask the filter again.
      if (!_cache->ContainsEntity(change.id)) break;
      // Taken out and put back so that it is indexed under its new bounds; an entity that has lost
      // its footprint stays out.
      _cache->RemoveEntity(change.id);
      if (footprint) _cache->AddEntity(change.id, *footprint);
      break;
    default:
      break;
  }
}

void SpatialCacheFiller::Work(int, bool) {
  phys::TimeCategoryScope timed(_octTree.GetNavGrid().GetTimeCategorySampler(), FastTimeline::kIpf);
  // Shared by both loops, so changes wait until the starting ids are used up. With 300 of those,
  // two steps take 128 each, and the third takes the last 44 and has 84 left for changes.
  int budget = kStepBudget;
  if (_firstWork) {
    _firstWork = false;
    // Nothing to work through: the queries must not wait for a fill that
    // never comes.
    if (_starting.empty()) _cache->MarkFilled();
  }
  if (_startingIndex < _starting.size()) {
    SCF_LOG(5) << "working on " << _starting.size() - _startingIndex << " starting entities";
    for (; _startingIndex < _starting.size() && budget > 0; --budget) {
      // The index moves on before the checks, so a missing or rejected entity is used up too, and
      // it costs budget like the others.
      const int32_t id = _starting[_startingIndex++];
      const auto entity = _store.FetchObject<om::Entity>(id);
      if (!entity || !_filterFn(entity)) continue;
      if (const std::optional<csg::Cube3i> footprint = GetFootprint(entity))
        _cache->AddEntity(id, *footprint);
    }
    // Reached at the end of the list in one step only, since the list is emptied below and this
    // block is then not entered again.
    if (_startingIndex == _starting.size()) _cache->MarkFilled();
  }
  if (_changesIndex < _changes.size()) {
    SCF_LOG(5) << "working on " << _changes.size() - _changesIndex << " changed entities";
    // By index: the cache's queries may queue more changes meanwhile.
    for (; _changesIndex < _changes.size() && budget > 0; --budget) {
      // A copy, because processing may append to the list and move its storage.
      const Change change = _changes[_changesIndex++];
      ProcessChange(change);
    }
  }
  if (_startingIndex == _starting.size()) {
    // The swap frees the storage, as this list is never refilled; the change list is merely
    // cleared so that it can be reused.
    std::vector<int32_t>().swap(_starting);
    _startingIndex = 0;
  }
  if (_changesIndex == _changes.size()) {
    _changes.clear();
    _changesIndex = 0;
  }
  // Changes queued during this step but not yet processed keep the list non-empty, so the task
  // stays active for them.
  if (_starting.empty() && _changes.empty()) {
    SCF_LOG(5) << "everything is done, sleeping.";
    SetStatus(IDLE);
  }
}

#undef SCF_LOG

}  // namespace veldrin::simulation
