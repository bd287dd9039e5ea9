#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "csg/point.h"
#include "dm/caching_std_allocator.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/bfs_tile_order.h"
#include "simulation/jobs/bfs_visited_entities.h"
#include "simulation/jobs/path.h"
#include "simulation/jobs/path_finder.h"

namespace veldrin::dm {
class Trace;
}
namespace veldrin::om {
class Entity;
}
namespace veldrin::phys {
class NavGrid;
class NavGridTile;
}  // namespace veldrin::phys

namespace veldrin::simulation {

class BfsPathFinder;
class FilterResultCache;

// One search of a breadth-first finder: a filter and what to do with a
// path to an entity that passes it. Holds its finder; the finder holds it
// weakly, so a search lives as long as its script keeps it.
class BfsSearchEntry : public std::enable_shared_from_this<BfsSearchEntry> {
 public:
  using SolvedCallback = std::function<bool(const PathPtr& path)>;
  using ExhaustedCallback = std::function<void()>;

  BfsSearchEntry(std::shared_ptr<BfsPathFinder> pathfinder, const std::string& description,
                 std::shared_ptr<FilterResultCache> filter);

  // A search id never equals a tasklet id: both come from one counter.
  int32_t GetId() const { return _id; }
  const std::string& GetDescription() const { return _description; }
  size_t GetAcceptedCount() const { return _accepted.size(); }
  const std::shared_ptr<BfsPathFinder>& GetPathFinder() const { return _pathfinder; }
  const std::shared_ptr<FilterResultCache>& GetFilterCache() const { return _filterCache; }

  bool ConsiderEntity(const std::shared_ptr<om::Entity>& entity);
  void ClearCachedResult(int32_t id);
  // False without a callback, and for a destination that is gone or no
  // longer passes.
  bool OnSolved(const PathPtr& path);
  void OnSearchExhausted();
  std::shared_ptr<BfsSearchEntry> SetSolvedCb(SolvedCallback cb);
  std::shared_ptr<BfsSearchEntry> SetSearchExhaustedCb(ExhaustedCallback cb);
  void Destroy();

 private:
  int32_t _id;
  ExhaustedCallback _searchExhaustedCb;
  SolvedCallback _solvedCb;
  std::shared_ptr<FilterResultCache> _filterCache;
  std::shared_ptr<BfsPathFinder> _pathfinder;
  std::string _description;
  absl::flat_hash_set<int32_t> _accepted;
};

// Finds the nearest entity that one of its searches accepts, without a
// list of candidates: it walks the navigation grid's tiles outward from
// the start and makes every accepted entity a destination of its own A*
// search, its slave. The slave runs only inside the finder's Work, and
// only while its frontier lies within the explored distance, so that the
// first path it finds leads to a nearest reachable entity. The finder is
// the slave's scheduler. Server thread only.
class BfsPathFinder : public TaskScheduler, public PathFinder {
 public:
  using Ptr = std::shared_ptr<BfsPathFinder>;
  using CounterReport = AStarPathFinder::CounterReport;

  // The tile walk ends this far past the range.
  static constexpr float kTileSize = 16.0f;

  static Ptr Create(TaskScheduler& scheduler, const std::shared_ptr<om::Entity>& entity,
                    const std::string& name, int32_t range);
  ~BfsPathFinder() override;

  // The slave's reports.
  void OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) override;
  void OnPriorityChanged(TaskSlot, float, float) override {}
  void AddTask(Tasklet*) override {}
  void RemoveTask(Tasklet*) override {}

  std::string GetProgress() const override;
  // A failure inside is logged and ends the search.
  void Work(int now, bool smallStep) override;
  void EncodeDebugShapes(protocol::shapelist* shapes) override;
  void ToJson(json::MapSerializer& out) override;
  float EstimateCostToSolution() override;
  bool HasNodeAt(const csg::Point3i& point) override;
  void GetDebugInfo(json::Node& info) override;

  const csg::Point3& GetStartLocation() const { return _startLocation; }
  const csg::Point3i& GetSourceTile() const { return _sourceTile; }
  Ptr SetSource(const csg::Point3& location);
  Ptr ReconsiderDestination(const std::weak_ptr<om::Entity>& entity);
  std::shared_ptr<BfsSearchEntry> AddSearch(const std::string& description,
                                            const std::shared_ptr<FilterResultCache>& filter);
  int GetSearchCount();
  Ptr Start();
  Ptr Stop();
  Ptr RemoveSearch(int32_t id);

  std::weak_ptr<om::Entity> GetEntity() const { return _entity; }
  const std::shared_ptr<AStarPathFinder>& GetSlave() const { return _pathfinder; }
  float GetExploredDistance() const { return _exploredDistance; }
  float GetMaxTravelDistance() const { return _maxTravelDistance; }
  bool IsRunning() const { return _running; }
  bool IsIdle();

  // ("bfs:numTilesAdded", tiles added since the last report) and
  // ("bfs:total_pathfinders", live finders).
  static void ReportCounters(const CounterReport& sink);
  static size_t GetLiveCount();
  // At teardown: the finders left are no longer counted.
  static void ClearRegistry();

 private:
  template <typename V>
  using IdMap = std::map<int32_t, V, std::less<int32_t>,
                         dm::CachingStdAllocator<std::pair<const int32_t, V>>>;

  BfsPathFinder(TaskScheduler& scheduler, const std::shared_ptr<om::Entity>& entity,
                const std::string& name, int32_t range);
  Ptr Self();
  float GetMaxExploredDistance() const { return _maxTravelDistance + kTileSize; }
  bool IsTileOrderUsedUp() const;
  csg::Cube3i GetTileBounds() const;

  void WorkBody(int now, bool smallStep);
  void Exhaust(const char* what);
  void ExpandSearch();
  void StepTileOrder();
  void StepSlowTileOrder();
  void StepFastTileOrder();
  void AddTileToSearch(const csg::Point3i& tile);
  void CopyAndWarmTileEntities(const phys::NavGridTile& tile);
  void ConsiderEntity(const std::shared_ptr<om::Entity>& entity);
  void AddDestination(const std::shared_ptr<om::Entity>& entity);
  void OnEntityAddedToRoot(int id, const std::weak_ptr<om::Entity>& child);
  bool OnSlaveSolved(const PathPtr& path);
  void OnSlaveSearchExhausted();

  phys::NavGrid& _navGrid;
  std::weak_ptr<om::Entity> _entity;
  std::shared_ptr<AStarPathFinder> _pathfinder;
  // By id, so that searches are asked and offered paths in the same order
  // each run.
  IdMap<std::weak_ptr<BfsSearchEntry>> _entries;
  // Walked only when a search is added, then in ascending id.
  BfsVisitedEntities _visited;
  // The entities handed to the slave as destinations and not taken back
  // since: only these can be destinations to remove.
  absl::flat_hash_set<int32_t> _destinationIds;
  float _exploredDistance = 0;
  float _maxTravelDistance;
  bool _running = false;
  bool _inWork = false;
  std::shared_ptr<dm::Trace> _rootTrace;
  csg::Point3i _sourceTile;
  csg::Point3 _startLocation;
  bool _useSlowTileIterator = false;
  BfsTileIterator _tileIterator;
  int32_t _searchOrderIndex = -1;
  // A tile's searchable entities while they are considered, kept for the
  // next tile; a nested walk takes its own.
  std::vector<std::weak_ptr<om::Entity>> _tileEntities;
  // The searches' caches and the tile's live entities while their memory
  // is fetched; empty otherwise.
  std::vector<FilterResultCache*> _tileCaches;
  std::vector<const om::Entity*> _tileLive;
};

// "[bfs name]".
std::ostream& operator<<(std::ostream& out, const BfsPathFinder& pathFinder);

}  // namespace veldrin::simulation
