/*
 * Searches for a path from one mover to one of many candidate entities, which spatial cache
 * queries deliver in widening rings. Delivered ids are counted as accepted or rejected, depending
 * on whether the topology service finds them connected, and accepted ones become destinations of
 * an inner A* search, the slave. WorkBody retests changed candidates, widens at most one query,
 * and then lets the slave search no farther than the explored distance. Events from outside just
 * leave a mark and wake the finder. OnSolved removes the queries that accept a path, and the
 * finder goes idle once none is left.
 */
#include "simulation/jobs/item_path_finder.h"

#include <algorithm>
#include <exception>
#include <ostream>
#include <set>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "csg/util.h"
#include "dm/store.h"
#include "lib/json/map_serializer.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "om/deep_region_guard.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/time_category.h"
#include "simulation/fast_timeline.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/jobs/topology.h"
#include "simulation/spatial_cache.h"

namespace veldrin::simulation {
namespace {

// Process-wide, server thread only; by tasklet id.
std::map<int, ItemPathFinder*>& Registry() {
  // The pointers are raw and keep no finder alive. Create adds an entry and the finder's
  // destructor erases it, so an entry must not outlive its finder.
  static std::map<int, ItemPathFinder*> registry;
  return registry;
}

}  // namespace

#define IPF_LOG(level) LOG(simulation.pathfinder.ipf, level) << "[ipf tid:" << GetId() << "] "

ItemPathFinder::Ptr ItemPathFinder::Create(TaskScheduler& scheduler,
                                           const std::shared_ptr<om::Entity>& entity,
                                           const std::string& name) {
  // Registered only after the constructor has finished, so a constructor that throws leaves no
  // entry behind.
  Ptr finder(new ItemPathFinder(scheduler, entity, name));
  Registry()[finder->GetId()] = finder.get();
  return finder;
}

ItemPathFinder::ItemPathFinder(TaskScheduler& scheduler, const std::shared_ptr<om::Entity>& entity,
                               const std::string& name)
    : PathFinder(scheduler, name), _entity(entity) {
  SimulationServices* simulation = GetSimulation();
  // May stay null when there is no simulation. IsConnected then accepts every candidate, and
  // Retest changes nothing.
  _topologyService = simulation ? simulation->GetTopologyService() : nullptr;
  IPF_LOG(5) << "creating itemfinder " << name;
  _useTopologyService =
      core::Config::GetInstance().Get<bool>("simulation.use_topology_service", true);
  // Until a source is given, the queries centre where the entity stands.
  if (const auto mob = entity ? entity->GetComponent<om::Mob>() : nullptr) {
    std::weak_ptr<om::Entity> root;
    _startLocation = mob->GetWorldLocation(root);
  }
  _pathfinder = AStarPathFinder::Create(*this, name, entity);
  // The callbacks capture a plain `this`, as a shared pointer here would form a cycle with the
  // slave that the finder owns. The destructor therefore has to let go of the slave.
  _pathfinder->SetSolvedCb([this](const PathPtr& path) { return OnSolved(path); });
  _pathfinder->SetSearchExhaustedCb([this] { OnSearchExhausted(); });
  _pathfinder->SetDestinationEntityRemovedCb(
      [this](int32_t entityId) { OnDestinationRemoved(entityId); });
}

ItemPathFinder::~ItemPathFinder() {
  // The queries go while the slave still exists, because RemoveQuery takes their destinations out
  // of it. Each call erases the entry it is given, so the loop ends.
  Registry().erase(GetId());
  while (!_queries.empty()) RemoveQuery(_queries.begin()->first);
  _destinationTraces.clear();
  _mobTraces.clear();
  // The slave leaves this scheduler while it still is one.
  _pathfinder.reset();
}

ItemPathFinder::Ptr ItemPathFinder::Self() {
  // Throws std::bad_weak_ptr when no shared pointer owns the finder, so code that the destructor
  // reaches has to use SelfIfOwned.
  return std::static_pointer_cast<ItemPathFinder>(shared_from_this());
}

ItemPathFinder::Ptr ItemPathFinder::SelfIfOwned() {
  // Null inside the destructor, which removes the queries too.
  return std::static_pointer_cast<ItemPathFinder>(weak_from_this().lock());
}

uint64_t ItemPathFinder::EstimateBytes() const {
  // The query table is a tree: a node per entry stands in for a bucket.
  return sizeof(ItemPathFinder) + 16 * _queries.size() +
         9 * (_accepted.size() + _rejected.size() + 4 * _queries.size());
}

uint64_t ItemPathFinder::EstimateAllBytes() {
  uint64_t bytes = 0;
  for (const auto& [id, finder] : Registry()) bytes += finder->EstimateBytes();
  return bytes;
}

std::vector<ItemPathFinder::Ptr> ItemPathFinder::GetLiveFinders() {
  std::vector<Ptr> finders;
  for (const auto& [id, finder] : Registry()) {
    // One being destroyed has no owner left.
    if (Ptr held = finder->SelfIfOwned()) finders.push_back(std::move(held));
  }
  return finders;
}

void ItemPathFinder::ClearRegistry() { Registry().clear(); }

// ---------------------------------------------------------------------------
// Control

ItemPathFinder::Ptr ItemPathFinder::SetSource(const csg::Point3& location) {
  _pathfinder->SetSource(location);
  // Used as the centre of queries added from now on; those already in the table are not moved. The
  // source therefore has to be set before AddQuery.
  _startLocation = location;
  return Self();
}

// Returns null when no cache has the given name, so callers must check the result. The reason is
// only logged.
std::shared_ptr<SpatialCacheQuery> ItemPathFinder::AddQuery(const std::string& reason,
                                                            const std::string& cacheName) {
  IPF_LOG(5) << "adding query (" << reason << ")";
  SimulationServices* simulation = GetSimulation();
  const std::shared_ptr<SpatialCache> cache =
      simulation ? simulation->FindSpatialCache(cacheName) : nullptr;
  if (!cache) {
    IPF_LOG(1) << "no spatial cache named \"" << cacheName << "\"";
    return nullptr;
  }
  const std::shared_ptr<SpatialCacheQuery> query =
      cache->CreateQuery(csg::ToInt(_startLocation), Self());
  _queries[query->GetId()] = query;
  return query;
}

ItemPathFinder::Ptr ItemPathFinder::RemoveQuery(int32_t queryId) {
  const auto found = _queries.find(queryId);
  if (found == _queries.end()) return SelfIfOwned();
  IPF_LOG(5) << "removing query (" << queryId << ")";
  // Holds the query past its removal from the table and the cache, since its delivered ids are
  // still read below.
  const std::shared_ptr<SpatialCacheQuery> query = found->second;
  _queries.erase(found);
  SimulationServices* simulation = GetSimulation();
  if (const auto cache = simulation ? simulation->FindSpatialCache(query->GetCacheKey()) : nullptr)
    cache->RemoveQuery(queryId);
  // By id: the order destinations leave the slave in.
  std::vector<int32_t> delivered(query->GetDelivered().begin(), query->GetDelivered().end());
  std::sort(delivered.begin(), delivered.end());
  for (int32_t id : delivered) {
    if (const auto accepted = _accepted.find(id); accepted != _accepted.end()) {
      // The count is the number of queries that have delivered the id. An id with count 2 drops to
      // 1 here and stays a destination for the other query; only at 0 does the slave lose it. Ids
      // found in neither map, such as those OnDestinationRemoved took out, are skipped.
      if (--accepted->second > 0) continue;
      _accepted.erase(accepted);
      _pathfinder->RemoveDestinationForEntity(id);
    } else if (const auto rejected = _rejected.find(id); rejected != _rejected.end()) {
      if (--rejected->second <= 0) _rejected.erase(rejected);
    }
  }
  return SelfIfOwned();
}

ItemPathFinder::Ptr ItemPathFinder::Start() {
  IPF_LOG(5) << "start requested";
  _pathfinder->Start();
  _running = true;
  SetStatus(ACTIVE);
  return Self();
}

ItemPathFinder::Ptr ItemPathFinder::Stop() {
  IPF_LOG(5) << "stop requested";
  // The counts stand for what the queries have delivered, so both are reset together. The status
  // is left alone: the next Work finds _running false through IsIdle and sets IDLE.
  // _exploredDistance also keeps its value.
  _pathfinder->Stop();
  _accepted.clear();
  _rejected.clear();
  _topologyChanged = false;
  _changedDestinations.clear();
  _destinationTraces.clear();
  _mobTraces.clear();
  for (const auto& [id, query] : _queries) query->Reset();
  _running = false;
  return Self();
}

void ItemPathFinder::Destroy() {
  const Ptr self = Self();
  // Stop has emptied both count maps, so the removals below have no destinations left to take out
  // of the slave. The local `self` keeps the finder alive until the last query is gone.
  Stop();
  while (!_queries.empty()) RemoveQuery(_queries.begin()->first);
}

// ---------------------------------------------------------------------------
// Waking

void ItemPathFinder::Wake() {
  // Makes no decision about whether there is work to do. The next WorkBody asks IsIdle and goes
  // back to IDLE if there is none.
  SetStatus(ACTIVE);
  SetPriority(5.0f);
}

void ItemPathFinder::OnQueryReady() {
  IPF_LOG(5) << "new query ready; waking.";
  Wake();
}

void ItemPathFinder::OnQueryChanged() {
  IPF_LOG(5) << "query changed; waking.";
  Wake();
}

void ItemPathFinder::OnTopologyChanged() {
  // Leaves a mark for ProcessTopologyChanges, so several changes between two calls of Work cost
  // one retest.
  _topologyChanged = true;
  IPF_LOG(5) << "topology changed; waking.";
  Wake();
}

void ItemPathFinder::OnDestinationChanged(int32_t id) {
  _changedDestinations.insert(id);
  Wake();
}

void ItemPathFinder::OnStatusChanged(TaskSlot, int, int newStatus) {
  // Wakes the finder when its slave becomes active from outside. During WorkBody the change is
  // ignored, because that method sets the finder's priority itself afterwards.
  if (_inWork || newStatus != ACTIVE) return;
  SetPriority(0.0f);
  SetStatus(ACTIVE);
}

// ---------------------------------------------------------------------------
// Candidates

std::shared_ptr<om::Entity> ItemPathFinder::FetchEntity(int32_t id) const {
  SimulationServices* simulation = GetSimulation();
  dm::Store* store = simulation ? simulation->GetStore() : nullptr;
  return store ? store->FetchObject<om::Entity>(id) : nullptr;
}

bool ItemPathFinder::IsConnected(const std::shared_ptr<om::Entity>& candidate) {
  // Without the service a candidate counts as connected. A wrong yes costs search time, while a
  // wrong no would hide a reachable item.
  if (!_useTopologyService || !_topologyService) return true;
  const std::shared_ptr<om::Entity> mover = _pathfinder->GetEntity().lock();
  // Without a mover there is nothing to test against; the slave sorts it
  // out.
  if (!mover) return true;
  return _topologyService->AreConnected(mover, candidate);
}

// Reached only for ids in neither map, so the count starts at 1. An id that no longer leads to an
// entity is left uncounted, and a later removal of it finds nothing to do.
void ItemPathFinder::ConsiderNewCandidate(int32_t id) {
  const std::shared_ptr<om::Entity> candidate = FetchEntity(id);
  if (!candidate) return;
  if (IsConnected(candidate)) {
    _accepted[id] = 1;
    _pathfinder->AddDestination(candidate);
  } else {
    _rejected[id] = 1;
  }
  if (!_useTopologyService) return;
  if (const auto mob = candidate->GetComponent<om::Mob>()) {
    // Rejected candidates are traced as well as accepted ones: if one moves to a place the mover
    // can reach, Retest can still turn it into a destination.
    _mobTraces[id] =
        mob->TraceTransform("ipf dst", 1)->OnChanged([this, id](const csg::Transform&) {
          OnDestinationChanged(id);
        });
  }
  if (const auto destination = candidate->GetComponent<om::Destination>()) {
    _destinationTraces[id] =
        destination->TraceAdjacent("ipf dst", 4)->OnChanged(std::function<void()>([this, id] {
          OnDestinationChanged(id);
        }));
  }
}

void ItemPathFinder::OnEntitiesAdded(const Ids& ids) {
  for (int32_t id : ids) {
    // An id sits in at most one of the two maps. A further query that delivers it raises the count
    // there and leaves the verdict as it is.
    if (const auto rejected = _rejected.find(id); rejected != _rejected.end())
      ++rejected->second;
    else if (const auto accepted = _accepted.find(id); accepted != _accepted.end())
      ++accepted->second;
    else
      ConsiderNewCandidate(id);
  }
}

void ItemPathFinder::OnEntitiesRemoved(const Ids& ids) {
  for (int32_t id : ids) {
    if (const auto accepted = _accepted.find(id); accepted != _accepted.end()) {
      if (--accepted->second <= 0) RemoveAcceptedDestination(id);
    } else if (const auto rejected = _rejected.find(id); rejected != _rejected.end()) {
      if (--rejected->second <= 0) _rejected.erase(rejected);
    }
  }
}

void ItemPathFinder::RemoveAcceptedDestination(int32_t id) {
  _pathfinder->RemoveDestinationForEntity(id);
  // Erased by id and not through an iterator, so it does not matter if the slave's removal has
  // already led to OnDestinationRemoved and taken the entry out.
  _accepted.erase(id);
  _destinationTraces.erase(id);
  _mobTraces.erase(id);
}

// First collects the ids whose verdict has changed and then moves them between the maps, looking
// each one up again. `family` is the mover's color, read once by the caller for the whole batch.
// Ids whose entity cannot be fetched keep their place.
void ItemPathFinder::Retest(const std::shared_ptr<om::Entity>& mover, int32_t family,
                            const std::vector<int32_t>& accepted,
                            const std::vector<int32_t>& rejected) {
  std::vector<int32_t> disconnect, connect;
  for (int32_t id : accepted) {
    const auto entity = FetchEntity(id);
    if (!entity || !_topologyService ||
        _topologyService->IsEntityReachableInColor(family, mover, entity))
      continue;
    IPF_LOG(9) << "accepted item " << id << " is now disconnected.";
    disconnect.push_back(id);
  }
  for (int32_t id : rejected) {
    const auto entity = FetchEntity(id);
    if (!entity || !_topologyService ||
        !_topologyService->IsEntityReachableInColor(family, mover, entity))
      continue;
    IPF_LOG(9) << "rejected item " << id << " is now connected.";
    connect.push_back(id);
  }
  for (int32_t id : disconnect) {
    const auto found = _accepted.find(id);
    if (found == _accepted.end()) continue;
    // The count moves along with the id. An id delivered by two queries still needs two removals
    // after it has changed sides; starting again at 1 would drop it too early.
    const int32_t count = found->second;
    _accepted.erase(found);
    _pathfinder->RemoveDestinationForEntity(id);
    _rejected[id] = count;
  }
  for (int32_t id : connect) {
    const auto found = _rejected.find(id);
    if (found == _rejected.end()) continue;
    const int32_t count = found->second;
    _rejected.erase(found);
    if (const auto entity = FetchEntity(id)) _pathfinder->AddDestination(entity);
    _accepted[id] = count;
  }
}

void ItemPathFinder::ProcessChangedDestinations() {
  const std::shared_ptr<om::Entity> mover = _pathfinder->GetEntity().lock();
  if (!mover) {
    _changedDestinations.clear();
    return;
  }
  const int32_t family = _topologyService ? _topologyService->GetEntityColor(mover) : -1;
  std::vector<int32_t> accepted, rejected;
  for (int32_t id : _changedDestinations) {
    if (_accepted.count(id))
      accepted.push_back(id);
    else if (_rejected.count(id))
      rejected.push_back(id);
  }
  // Cleared before the retest, so a change reported while it runs is kept for the next pass. Ids
  // that were in neither map are dropped here.
  _changedDestinations.clear();
  Retest(mover, family, accepted, rejected);
}

void ItemPathFinder::ProcessTopologyChanges() {
  if (!_topologyChanged) return;
  _topologyChanged = false;
  IPF_LOG(5) << "processing topology changes.";
  const std::shared_ptr<om::Entity> mover = _pathfinder->GetEntity().lock();
  if (!mover || !_topologyService) return;
  const int32_t family = _topologyService->GetEntityColor(mover);
  // A mover without a color gives nothing to compare with, so the candidates keep their verdicts
  // and the mark stays cleared.
  if (family == -1) return;
  std::vector<int32_t> accepted, rejected;
  for (const auto& [id, count] : _accepted) accepted.push_back(id);
  for (const auto& [id, count] : _rejected) rejected.push_back(id);
  Retest(mover, family, accepted, rejected);
}

// ---------------------------------------------------------------------------
// The slave's callbacks

bool ItemPathFinder::OnSolved(const PathPtr& path) {
  const Ptr self = Self();
  // Iterates over a copy because RemoveQuery erases from the table. One path can satisfy several
  // queries, and the result is true once the table is empty.
  const auto queries = _queries;
  for (const auto& [id, query] : queries)
    if (query->AcceptsSolution(path)) RemoveQuery(id);
  return _queries.empty();
}

void ItemPathFinder::OnSearchExhausted() {
  const Ptr self = Self();
  const auto queries = _queries;
  // Goes over a copy of the table as in OnSolved, so a handler that adds or removes queries does
  // not disturb the loop.
  for (const auto& [id, query] : queries) query->NotifySearchExhausted();
}

void ItemPathFinder::OnDestinationRemoved(int32_t entityId) {
  const auto found = _accepted.find(entityId);
  if (found == _accepted.end()) return;
  IPF_LOG(9) << "pathfinder triggered removal of " << entityId;
  // The slave has dropped the destination by itself, so only the count goes and the slave is not
  // called back.
  _accepted.erase(found);
}

// ---------------------------------------------------------------------------
// Work

bool ItemPathFinder::IsIdle() {
  // The order of the tests matters. The first three end the work even when changes are pending,
  // while pending changes come before the slave's status because a retest can give an idle slave a
  // new destination. An active slave also keeps the finder working while queries are still
  // waiting.
  if (!_running) {
    IPF_LOG(5) << "not running.  returning IDLE.";
    return true;
  }
  if (_pathfinder->IsSolved()) {
    IPF_LOG(5) << "solved!  returning IDLE.";
    return true;
  }
  if (_queries.empty()) {
    IPF_LOG(5) << "item finder has no queries.  returning IDLE.";
    return true;
  }
  if (_topologyChanged) {
    IPF_LOG(5) << "item finder has topology to reconsider.  returning NOT IDLE.";
    return false;
  }
  if (!_changedDestinations.empty()) {
    IPF_LOG(5) << "item finder has changed destinations to reconsider. returning NOT IDLE.";
    return false;
  }
  if (_pathfinder->GetStatus() == ACTIVE) {
    IPF_LOG(5) << "pathfinder still has work to do.  returning NOT IDLE.";
    return false;
  }
  const bool allWaiting = std::all_of(_queries.begin(), _queries.end(),
                                      [](const auto& entry) { return entry.second->IsWaiting(); });
  // A finder that goes idle here depends on OnQueryReady to wake it.
  if (allWaiting) {
    IPF_LOG(5) << "item finder is still waiting for spatial caches.  returning IDLE.";
    return true;
  }
  const bool someLeft = std::any_of(_queries.begin(), _queries.end(),
                                    [](const auto& entry) { return !entry.second->IsExhausted(); });
  if (someLeft) {
    IPF_LOG(5) << "returning not IDLE";
    return false;
  }
  IPF_LOG(5) << "item finder has exhausted the world.  returning IDLE.";
  return true;
}

void ItemPathFinder::Work(int now, bool smallStep) {
  SimulationServices* simulation = GetSimulation();
  phys::NavGrid* grid = simulation ? simulation->GetNavGrid() : nullptr;
  phys::TimeCategoryScope timed(grid ? grid->GetTimeCategorySampler() : nullptr,
                                FastTimeline::kIpf);
  // Callbacks run during the search and may release the last outside reference, so the finder
  // holds itself until the end of this call.
  const std::shared_ptr<Tasklet> alive = KeepAlive();
  try {
    WorkBody(now, smallStep);
  } catch (const std::exception& error) {
    // WorkBody clears this flag on its last line, which an exception skips. Left set, it would
    // make OnStatusChanged ignore the slave from then on.
    _inWork = false;
    IPF_LOG(1) << "search failed: " << error.what();
    Exhaust();
  }
  IPF_LOG(7) << "exiting work function";
}

void ItemPathFinder::Exhaust() {
  // Ends the search as if the world were used up; the scripts hear of it.
  _running = false;
  // With _running false, IsIdle stays true until Start is called again. A callback that throws is
  // logged and does not escape from Work.
  SetStatus(IDLE);
  try {
    OnSearchExhausted();
  } catch (const std::exception& error) {
    IPF_LOG(1) << "search exhausted callback failed: " << error.what();
  }
}

void ItemPathFinder::WorkBody(int now, bool smallStep) {
  Tasklet::Work(now, smallStep);
  if (IsIdle()) {
    SetStatus(IDLE);
    return;
  }
  // Set only after the idle check, so the early return above cannot leave it on.
  _inWork = true;
  ProcessChangedDestinations();
  ProcessTopologyChanges();

  bool widened = false;
  for (const auto& [id, query] : _queries) {
    // Only a query whose radius lies below the explored distance is widened: at explored distance
    // 9 a radius of 8 qualifies, while a radius of 9 has to wait.
    if (query->IsWaiting() || query->IsExhausted() || !(query->GetMaxRadius() < _exploredDistance))
      continue;
    IPF_LOG(9) << "increasing radius for query " << id << " to "
               << query->GetMaxRadius() + SpatialCacheQuery::kRingWidth;
    // Held: the handlers may remove the query.
    const std::shared_ptr<SpatialCacheQuery> widening = query;
    widening->Expand([this](const Ids& ids) { OnEntitiesAdded(ids); },
                     [this](const Ids& ids) { OnEntitiesRemoved(ids); });
    _exploredDistance = std::max(_exploredDistance, widening->GetMaxRadius());
    widened = true;
    // One ring per call keeps the step short. The break is also needed because the handlers may
    // have changed _queries, which can make the loop's iterator invalid.
    break;
  }

  const float travel = _pathfinder->GetTravelDistance();
  // Past the explored distance the slave could settle on a far item while a nearer one has not
  // been delivered yet, so it waits for the queries to catch up.
  if (_pathfinder->GetStatus() == IDLE || travel > _exploredDistance) {
    if (_pathfinder->GetStatus() == IDLE)
      IPF_LOG(7) << "pathfinder is idle.  not working.";
    else
      IPF_LOG(7) << "current travel distance " << travel << " exceeds explored distance "
                 << _exploredDistance << ".  not working pathfinder.";
    SetPriority(_exploredDistance);
    // Lets the next call get further. With explored distance 8 and a query of radius 8 nothing is
    // widened, as 8 < 8 is false; the distance becomes 9 and the next call widens that query.
    if (!widened) _exploredDistance += 1.0f;
  } else {
    IPF_LOG(7) << "working pathfinder...";
    SimulationServices* simulation = GetSimulation();
    // In single-step mode the slave advances only in calls made with smallStep; otherwise it runs
    // in each call that gets here.
    if (!(simulation && simulation->IsSingleStepPathfinding()) || smallStep) {
      const std::shared_ptr<AStarPathFinder> slave = _pathfinder;
      slave->Work(now, smallStep);
      // The finder takes over the slave's priority, so its own scheduler ranks it by the state of
      // the inner search.
      SetPriority(slave->GetPriority());
    }
  }
  _inWork = false;
}

// ---------------------------------------------------------------------------
// Diagnostics

float ItemPathFinder::EstimateCostToSolution() {
  // A solved search costs nothing more. With an idle slave the explored distance serves as the
  // estimate, and with a running one the slave's priority does.
  if (_pathfinder->IsSolved()) {
    IPF_LOG(3) << "solution found.  estimated cost of solution is 0";
    return 0;
  }
  if (_pathfinder->GetStatus() == IDLE) {
    IPF_LOG(3) << "item finder still expanding.  explored distance is " << _exploredDistance;
    return _exploredDistance;
  }
  const float cost = _pathfinder->GetPriority();
  IPF_LOG(3) << "pathfinder is running.  estimated cost of solution is " << cost;
  return cost;
}

void ItemPathFinder::ToJson(json::MapSerializer& out) {
  Tasklet::ToJson(out);
  out.Add("type", "ipf");
  out.Add("explored_distance", _exploredDistance);
  out.Add("travel_distance", _pathfinder->GetTravelDistance());
  out.Add("metrics", [this](json::MapSerializer& metrics) { _pathfinder->ToJson(metrics); });
  out.Add("queries", [this](json::MapSerializer& queries) {
    for (const auto& [id, query] : _queries) query->ToJson(queries);
  });
}

void ItemPathFinder::EncodeDebugShapes(protocol::shapelist* shapes) {
  _pathfinder->EncodeDebugShapes(shapes);
}

bool ItemPathFinder::HasNodeAt(const csg::Point3i& point) { return _pathfinder->HasNodeAt(point); }

void ItemPathFinder::GetDebugInfo(json::Node& info) { _pathfinder->GetDebugInfo(info); }

#undef IPF_LOG

std::ostream& operator<<(std::ostream& out, const ItemPathFinder& pathFinder) {
  return out << "[itemfinder " << pathFinder.GetName() << "]";
}

}  // namespace veldrin::simulation
