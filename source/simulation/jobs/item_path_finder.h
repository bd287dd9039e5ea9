#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "csg/point.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/path.h"
#include "simulation/jobs/path_finder.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::simulation {

class SpatialCacheQuery;
class TopologyService;

// Finds a path to the nearest reachable item that its spatial cache
// queries deliver. The queries widen ring by ring as far as the finder's
// explored distance; each item they meet becomes a destination of the
// finder's own A* search, its slave, unless the topology says the mover
// cannot reach it. The slave runs only inside the finder's Work and only
// while its frontier lies within the explored distance. The finder is the
// slave's scheduler. Server thread only.
class ItemPathFinder : public TaskScheduler, public PathFinder {
 public:
  using Ptr = std::shared_ptr<ItemPathFinder>;
  using Ids = std::vector<int32_t>;

  static Ptr Create(TaskScheduler& scheduler, const std::shared_ptr<om::Entity>& entity,
                    const std::string& name);
  ~ItemPathFinder() override;

  // The slave's reports.
  void OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) override;
  void OnPriorityChanged(TaskSlot, float, float) override {}
  void AddTask(Tasklet*) override {}
  void RemoveTask(Tasklet*) override {}

  std::string GetProgress() const override { return ""; }
  // A failure inside is logged and ends the search.
  void Work(int now, bool smallStep) override;
  void EncodeDebugShapes(protocol::shapelist* shapes) override;
  void ToJson(json::MapSerializer& out) override;
  float EstimateCostToSolution() override;
  bool HasNodeAt(const csg::Point3i& point) override;
  void GetDebugInfo(json::Node& info) override;

  const csg::Point3& GetStartLocation() const { return _startLocation; }
  Ptr SetSource(const csg::Point3& location);
  // Null, with a log line, when no spatial cache has the name.
  std::shared_ptr<SpatialCacheQuery> AddQuery(const std::string& reason,
                                              const std::string& cacheName);
  int GetSearchCount() const { return int(_queries.size()); }
  Ptr Start();
  Ptr Stop();
  Ptr RemoveQuery(int32_t queryId);
  // Stops the finder and drops its queries; what the script's destroy does
  // before the finder leaves its scheduler.
  void Destroy();

  // From the queries and the simulation.
  void OnQueryReady();
  void OnQueryChanged();
  void OnTopologyChanged();
  void OnEntitiesAdded(const Ids& ids);
  void OnEntitiesRemoved(const Ids& ids);
  void OnDestinationChanged(int32_t id);

  std::weak_ptr<om::Entity> GetEntity() const { return _entity; }
  PathPtr GetSolution() const { return _pathfinder->GetSolution(); }
  const std::shared_ptr<AStarPathFinder>& GetSlave() const { return _pathfinder; }
  float GetExploredDistance() const { return _exploredDistance; }
  bool IsRunning() const { return _running; }
  // Deliveries counted per candidate.
  const std::map<int32_t, int32_t>& GetAccepted() const { return _accepted; }
  const std::map<int32_t, int32_t>& GetRejected() const { return _rejected; }
  const std::map<int32_t, std::shared_ptr<SpatialCacheQuery>>& GetQueries() const {
    return _queries;
  }
  bool IsIdle();

  uint64_t EstimateBytes() const;
  static uint64_t EstimateAllBytes();
  // The live finders, by tasklet id; a copy, so that waking them is safe.
  static std::vector<Ptr> GetLiveFinders();
  // At teardown: the finders left are told nothing more.
  static void ClearRegistry();

 private:
  ItemPathFinder(TaskScheduler& scheduler, const std::shared_ptr<om::Entity>& entity,
                 const std::string& name);
  Ptr Self();
  Ptr SelfIfOwned();
  void Wake();
  void WorkBody(int now, bool smallStep);
  void Exhaust();
  void ConsiderNewCandidate(int32_t id);
  void RemoveAcceptedDestination(int32_t id);
  void ProcessChangedDestinations();
  void ProcessTopologyChanges();
  // Moves the candidates whose connection changed between the tables.
  void Retest(const std::shared_ptr<om::Entity>& mover, int32_t family,
              const std::vector<int32_t>& accepted, const std::vector<int32_t>& rejected);
  bool IsConnected(const std::shared_ptr<om::Entity>& candidate);
  std::shared_ptr<om::Entity> FetchEntity(int32_t id) const;
  bool OnSolved(const PathPtr& path);
  void OnSearchExhausted();
  void OnDestinationRemoved(int32_t entityId);

  bool _topologyChanged = false;
  std::set<int32_t> _changedDestinations;
  // By id, so that candidates move between the tables in the same order
  // each run.
  std::map<int32_t, int32_t> _accepted;
  std::map<int32_t, int32_t> _rejected;
  // Traces of each candidate, of several kinds; held until replaced.
  std::map<int32_t, std::shared_ptr<void>> _destinationTraces;
  std::map<int32_t, std::shared_ptr<void>> _mobTraces;
  std::map<int32_t, std::shared_ptr<SpatialCacheQuery>> _queries;
  std::shared_ptr<AStarPathFinder> _pathfinder;
  csg::Point3 _startLocation;
  TopologyService* _topologyService = nullptr;
  float _exploredDistance = 0;
  bool _running = false;
  bool _inWork = false;
  bool _useTopologyService = true;
  std::weak_ptr<om::Entity> _entity;
};

// "[itemfinder name]".
std::ostream& operator<<(std::ostream& out, const ItemPathFinder& pathFinder);

}  // namespace veldrin::simulation
