/*
 * Searches a quadtree in widening rings around a centre and reports ids through the two callbacks
 * given to Expand. Changes reported by the On... methods are collected in lists, which the next
 * Expand hands over after its ring. Nothing is searched until Enable ends the initial waiting
 * state. Once the tree has no more to offer the query counts as exhausted, and a later change
 * wakes it and notifies the finder, if that still exists.
 */
#include "simulation/jobs/spatial_cache_query.h"

#include <atomic>
#include <functional>
#include <utility>

#include "core/log.h"
#include "csg/cone2d.h"
#include "lib/json/map_serializer.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/time_category.h"
#include "simulation/fast_timeline.h"
#include "simulation/jobs/item_path_finder.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::simulation {
namespace {

std::atomic<int32_t> nextQueryId{1};

// Null when no services are installed or there is no world; Expand passes that null on to its
// timing scope.
phys::TimeCategorySampler* Sampler() {
  SimulationServices* simulation = GetSimulationServices();
  phys::NavGrid* grid = simulation ? simulation->GetNavGrid() : nullptr;
  return grid ? grid->GetTimeCategorySampler() : nullptr;
}

}  // namespace

#define SPQ_LOG(level) LOG(simulation.spatial_cache_query, level) << "[spq " << _id << "] "

SpatialCacheQuery::SpatialCacheQuery(std::weak_ptr<ItemPathFinder> owner,
                                     std::shared_ptr<QuadTree> quadTree,
                                     const std::string& cacheKey, const csg::Point3i& center)
    : _id(nextQueryId++),
      _cacheKey(cacheKey),
      _center(center),
      _quadTree(std::move(quadTree)),
      _owner(std::move(owner)) {
  SPQ_LOG(5) << "new query";
  Reset();
}

// The next ring is (0, 20) again. The waiting state, the collected changes and the delivered set
// are left alone.
void SpatialCacheQuery::Reset() {
  SPQ_LOG(5) << "query reset";
  _minRadius = _maxRadius = 0;
  _exhausted = false;
}

void SpatialCacheQuery::Enable() {
  SPQ_LOG(5) << "query enabled";
  _waiting = false;
  if (const auto owner = _owner.lock()) owner->OnQueryReady();
}

// While rings remain, the next Expand hands the change over anyway, so the finder is notified just
// when the query had run out. Clearing the flag also makes that Expand search one more ring first.
void SpatialCacheQuery::Wake() {
  if (!_exhausted) return;
  _exhausted = false;
  if (const auto owner = _owner.lock()) owner->OnQueryChanged();
}

// Height is ignored: the footprint becomes a rectangle in x and z. After two rings the radius is
// 40, so an entity 30 away is queued here, while one 50 away is left for the ring (40, 60).
void SpatialCacheQuery::OnEntityAdded(int32_t id, const csg::Cube3i& footprint) {
  const csg::Cube<int, 2> rect(csg::Point2i(footprint.min.x, footprint.min.z),
                               csg::Point2i(footprint.max.x, footprint.max.z), 0);
  // Beyond the rings searched: a later ring meets it.
  if (!csg::CircleIntersectsRect(csg::Point2i(_center.x, _center.z), _maxRadius, rect)) return;
  _added.push_back(id);
  Wake();
}

// An undelivered entity needs no second report: it is either queued already or still to be met by
// a ring.
void SpatialCacheQuery::OnEntityChanged(int32_t id) {
  if (!_delivered.contains(id)) return;
  _added.push_back(id);
  Wake();
}

// Not checked against the delivered set, so the removed callback must cope with ids it was never
// given.
void SpatialCacheQuery::OnEntityRemoved(int32_t id) {
  _removed.push_back(id);
  Wake();
}

void SpatialCacheQuery::Expand(const IdsCallback& added, const IdsCallback& removed) {
  // Thrown up front, before any state changes, rather than only when a list happens to have
  // something to report.
  if (!added || !removed) throw std::bad_function_call();
  phys::TimeCategoryScope timed(Sampler(), FastTimeline::kIpf);
  if (_waiting) return;
  // The callbacks may drop the query's last other holder.
  const std::shared_ptr<SpatialCacheQuery> self = shared_from_this();
  if (!_exhausted) {
    // Each ring starts where the last one ended: (0, 20), then (20, 40), then (40, 60).
    _minRadius = _maxRadius;
    _maxRadius += kRingWidth;
    SPQ_LOG(9) << "issuing query with radii (" << _minRadius << ", " << _maxRadius << ")";
    const bool more = _quadTree->Query(_results, _center, _minRadius, _maxRadius, true);
    if (!_results.empty()) {
      SPQ_LOG(9) << "adding " << _results.size() << " results";
      // The callback gets a local list, so anything it triggers on this query cannot alter the
      // list being read.
      Ids results;
      results.swap(_results);
      added(results);
      // The set records what went out but filters nothing, which is why a Reset can deliver the
      // same ids again.
      _delivered.insert(results.begin(), results.end());
      results.clear();
      // Keeps the storage for the next ring.
      if (_results.empty()) _results.swap(results);
    }
    _exhausted = !more;
  }
  // Runs for an exhausted query too, and picks up changes that the ring's own callback has just
  // caused.
  if (!_added.empty()) {
    SPQ_LOG(9) << "adding oob" << _added.size() << " results";
    Ids ids;
    ids.swap(_added);
    added(ids);
    _delivered.insert(ids.begin(), ids.end());
    ids.clear();
    if (_added.empty()) _added.swap(ids);
  }
  // Removals follow additions, so an entity added and then removed between two steps ends up
  // removed.
  if (!_removed.empty()) {
    SPQ_LOG(9) << "removing oob" << _removed.size() << " results";
    Ids ids;
    ids.swap(_removed);
    removed(ids);
    for (int32_t id : ids) _delivered.erase(id);
    ids.clear();
    if (_removed.empty()) _removed.swap(ids);
  }
}

// The callback is asked only about a path whose destination still exists and is in this query's
// tree at this moment; otherwise the solution is refused.
bool SpatialCacheQuery::AcceptsSolution(const PathPtr& path) {
  if (!_solvedCb || !path) return false;
  const std::shared_ptr<om::Entity> destination = path->GetDestination().lock();
  if (!destination || !_quadTree->Contains(destination->GetObjectId())) return false;
  const SolvedCallback solved = _solvedCb;  // the callback may replace itself
  return solved(path);
}

void SpatialCacheQuery::NotifySearchExhausted() {
  if (!_searchExhaustedCb) return;
  // Called through a copy, so a callback that sets a new one does not destroy itself while
  // running.
  const ExhaustedCallback exhausted = _searchExhaustedCb;
  exhausted();
}

// Returns the query for chaining; it must already be owned by a shared_ptr, or shared_from_this
// throws.
std::shared_ptr<SpatialCacheQuery> SpatialCacheQuery::SetSolvedCb(SolvedCallback cb) {
  _solvedCb = std::move(cb);
  return shared_from_this();
}

std::shared_ptr<SpatialCacheQuery> SpatialCacheQuery::SetSearchExhaustedCb(ExhaustedCallback cb) {
  _searchExhaustedCb = std::move(cb);
  return shared_from_this();
}

void SpatialCacheQuery::Destroy() {
  if (const auto owner = _owner.lock()) owner->RemoveQuery(_id);
}

void SpatialCacheQuery::ToJson(json::MapSerializer& out) const {
  out.Add(std::to_string(_id), [this](json::MapSerializer& query) {
    query.Add("cacheSize", int64_t(_quadTree->GetItemCount()));
    query.Add("minRadius", _minRadius);
    query.Add("maxRadius", _maxRadius);
    query.Add("exhausted", _exhausted ? 1 : 0);
    query.Add("waiting", _waiting ? 1 : 0);
  });
}

// Capacities adding up to 50, 30 delivered ids and 63 buckets give 440 + 200 + 600 + 1008 = 2248.
uint64_t SpatialCacheQuery::EstimateMemory() const {
  return 440 + 4 * (_added.capacity() + _removed.capacity() + _results.capacity()) +
         20 * _delivered.size() + 16 * _delivered.bucket_count();
}

#undef SPQ_LOG

}  // namespace veldrin::simulation
