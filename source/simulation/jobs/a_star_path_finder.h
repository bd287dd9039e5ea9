#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/guard.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "simulation/jobs/path.h"
#include "simulation/jobs/path_finder.h"
#include "simulation/jobs/path_node.h"
#include "simulation/jobs/path_node_table.h"

namespace veldrin::phys {
class NavGrid;
class Subspace;
class TimeCategorySampler;
}  // namespace veldrin::phys

namespace veldrin::simulation {

class PathFinderDst;
class PathFinderDstGroup;
class PathFinderSrc;

// A* over the navigation grid's walkable rectangles, from one mover to the
// cheapest of its destinations. The job list runs it a few expansions per
// turn; it can also be searched synchronously or driven by an owner that
// is its scheduler. Callbacks run inside the call that triggers them and
// may call back into the finder, destroy included while a shared pointer
// is held elsewhere. Server thread only.
class AStarPathFinder : public PathFinder {
 public:
  using Ptr = std::shared_ptr<AStarPathFinder>;
  using SolvedCallback = std::function<bool(const PathPtr& path)>;
  using ExhaustedCallback = std::function<void()>;
  using EntityRemovedCallback = std::function<void(int32_t entityId)>;
  using CounterReport = std::function<void(const char* name, double value, const char* kind)>;

  static Ptr Create(TaskScheduler& scheduler, const std::string& name,
                    const std::weak_ptr<om::Entity>& entity);
  ~AStarPathFinder() override;

  // The tasklet's slots.
  std::string GetProgress() const override;
  // At most 8 expansions with `smallStep`, else 32.
  void Work(int now, bool smallStep) override;
  void EncodeDebugShapes(protocol::shapelist* shapes) override;
  void ToJson(json::MapSerializer& out) override;
  float EstimateCostToSolution() override;
  bool HasNodeAt(const csg::Point3i& point) override;
  void GetDebugInfo(json::Node& info) override;

  Ptr SetSource(const csg::Point3& location);
  // -1 when refused.
  int64_t AddDestination(const std::weak_ptr<om::Entity>& entity);
  // Also raises std::invalid_argument for boxes that are not finite, or
  // too many cells to walk.
  int64_t AddDestination(const csg::Region3& region);
  Ptr RemoveDestination(uint64_t id);
  Ptr RemoveDestinationForEntity(int32_t entityId);
  Ptr Reset();
  Ptr SetMaxSteps(uint32_t steps);
  Ptr SetSolvedCb(const SolvedCallback& cb);
  Ptr SetSearchExhaustedCb(const ExhaustedCallback& cb);
  Ptr SetDestinationEntityRemovedCb(const EntityRemovedCallback& cb);
  PathPtr GetSolution() const { return solution_; }
  Ptr SetDebugColor(const csg::Color4& color);
  Ptr Start();
  Ptr Stop();
  Ptr RequestRestart(const char* reason);
  // Searches in place until the best open node has travelled `distance`
  // or the finder goes idle; the solution or null.
  PathPtr SearchUntilTravelled(float distance);

  std::weak_ptr<om::Entity> GetEntity() const { return entity_; }
  const csg::Point3& GetSourceLocation() const;
  bool IsSolved() const { return !restartSearch_ && solution_; }
  bool IsSearchExhausted() const { return !restartSearch_ && (open_.empty() || exhausted_); }
  float GetTravelDistance();
  float GetEta();
  bool IsIdle(const char** reason = nullptr);
  size_t GetOpenCount() const { return open_.size(); }
  size_t GetClosedCount() const { return closedCount_; }
  size_t GetDestinationGroupCount() const { return groups_.size(); }

  // A destination asks the search to watch the tiles its region covers.
  void WatchRegionTiles(const csg::Region3& region);

  static void ReportCounters(const CounterReport& report);

 private:
  AStarPathFinder(TaskScheduler& scheduler, const std::string& name,
                  const std::weak_ptr<om::Entity>& entity);
  Ptr Self();
  phys::NavGrid& GetGrid() const;
  phys::TimeCategorySampler* GetSampler() const;

  void WorkBody(int budget);
  void RestartSearch();
  void ClearNodes();
  void PrepareOpenSet(bool rebuildHeuristics);
  void RefreshHeapKeys();
  PathNode* PopClosestOpenNode();
  // An edge from the current node's subspace.
  void AddEdge(const std::shared_ptr<phys::Subspace>& to, float factor, phys::NavGrid& grid,
               const std::shared_ptr<om::Entity>& mover);
  float EstimateCostToDestination(const PathNode& node, PathFinderDst** closest, float factor);
  // The same for a node whose subspace has the world bounds `box`.
  float EstimateCostToDestination(const csg::Cube3i& box, const csg::Point3i& point,
                                  PathFinderDst** closest, float factor);
  float EstimateCostToPoint(const csg::Point3i& point, float factor);
  float GetNavPreference(const csg::Point3i& point) const;
  // The same, remembered for the tiles it read until the work pass ends.
  float GetPassNavPreference(const csg::Point3i& point);
  float GetTilesNavPreference(const csg::Point3i& lo, const csg::Point3i& hi) const;
  // The same from the tiles this work pass has read.
  float GetPassTilesNavPreference(const csg::Point3i& lo, const csg::Point3i& hi);
  void RebuildHeuristics();
  void SetSearchExhausted();
  bool SolveSearch(std::vector<csg::Point3>& points, PathFinderDst& dst);
  void OnPathFinderDstChanged(PathFinderDst& dst, const char* reason);
  void OnTileDirty(const csg::Point3i& tile);
  void RemoveFromGroup(size_t groupIndex, uint64_t id);
  void LogDestinationList() const;
  bool CheckIdle();
  void Subscribe();

  struct TileHash {
    size_t operator()(const csg::Point3i& p) const;
  };

  std::weak_ptr<om::Entity> entity_;
  std::unique_ptr<PathFinderSrc> src_;
  std::vector<std::shared_ptr<PathFinderDstGroup>> groups_;
  SolvedCallback solvedCb_;
  ExhaustedCallback exhaustedCb_;
  EntityRemovedCallback entityRemovedCb_;
  csg::Color4 debugColor_{255, 192, 0, 128};

  // A heap entry keeps its node's f as it stood when the heap was last
  // ordered, so that ordering reads no node; a change of any f marks the
  // heap dirty, and the changed keys are read again before it is ordered
  // anew.
  struct OpenEntry {
    float f;
    PathNode* node;
  };

  PathNodePool pool_;
  std::vector<OpenEntry> open_;
  // Open nodes whose f fell since the heap was ordered, or all of them.
  std::vector<PathNode*> changedKeys_;
  bool allKeysChanged_ = false;
  // Every node of the search, open or closed, by its subspace.
  PathNodeTable nodes_;
  size_t closedCount_ = 0;
  csg::Cube3i closedBounds_ = csg::Cube3i::zero;
  PathNode* currentNode_ = nullptr;
  // The world bounds of the current node's subspace.
  csg::Cube3i currentBounds_ = csg::Cube3i::zero;
  float currentNavPreference_ = 0.0f;
  // The tile windows of this work pass's nav preferences, by the low bits
  // of their first tile; the last tile is always one further in x and z.
  // Tiles change only through callbacks, and a pass ends after any
  // callback it runs: an entry holds only in the pass whose number it has.
  struct PreferenceMemo {
    csg::Point3i lo;
    float value;
    uint32_t pass;
  };
  std::array<PreferenceMemo, 64> preferenceMemo_{};
  // The tile-wide preferences behind them, by the low bits of the tile
  // index; `exists` is false for a tile the grid does not have.
  struct TilePreferenceMemo {
    csg::Point3i index;
    float value;
    uint32_t pass;
    bool exists;
  };
  std::array<TilePreferenceMemo, 128> tilePreferenceMemo_{};
  // The work pass's number; 0 is never one, so no entry holds before it
  // is filled.
  uint32_t pass_ = 0;
  uint32_t steps_ = 0;
  int32_t maxSteps_ = 2147483647;
  float maxCost_ = 128.0f;
  bool enabled_ = false;
  bool restartSearch_ = true;
  bool exhausted_ = false;
  bool heapDirty_ = false;
  bool rebuildHeuristics_ = false;
  bool worldChanged_ = false;
  PathPtr solution_;
  int64_t solutionDstId_ = -1;
  int64_t deliveringDstId_ = -1;
  bool readded_ = false;
  const char* idleReason_ = nullptr;
  absl::flat_hash_set<csg::Point3i, TileHash> watchedTiles_;
  core::Guard dirtyTileGuard_;
  bool watching_ = false;
  bool useTopologyService_ = true;
  bool sanityCheckPath_ = false;
};

// "[pf name]".
std::ostream& operator<<(std::ostream& out, const AStarPathFinder& pathFinder);

}  // namespace veldrin::simulation
