#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_map.h>

#include "core/guard.h"
#include "csg/point.h"
#include "csg/region.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {
class NavGrid;
class Subspace;
}  // namespace veldrin::phys

namespace veldrin::simulation {

class TopologyService;

// One breadth-first flood of the subspace graph, painting one colour a
// bounded number of visits per turn. Owned by the service's task table;
// subspaces name it only by id. A mutation task (started from a subspace
// that already had a colour) also belongs to families of its pass.
class ColoringTask {
 public:
  using SubspacePtr = std::shared_ptr<phys::Subspace>;
  enum Result : int32_t { MORE_TO_DO = 0, DONE = 1, MERGED = 2, FOUND_MERGED = 3 };
  static constexpr int kVisitsPerTurn = 256;

  // Plain tasks pass -1 for both family values.
  ColoringTask(TopologyService& service, phys::NavGrid& grid, const SubspacePtr& start, int32_t id,
               int32_t color, int32_t familyId, int32_t familyColor);

  void Claim(const SubspacePtr& subspace);
  // One turn; single-stepped, it ends after the first visit.
  int32_t Work(bool singleStep);
  bool HasFamily(int32_t familyId) const { return _familyIds.count(familyId) != 0; }

  int32_t GetId() const { return _id; }
  int32_t GetColor() const { return _color; }
  int32_t GetFamilyColor() const { return _familyColor; }
  int32_t GetWorkCount() const { return _workCount; }
  const csg::Point3i& GetOriginBlock() const { return _originBlock; }
  const absl::btree_set<int32_t>& GetFamilyIds() const { return _familyIds; }

 private:
  // Merges and conversions rewrite a task's colour, families and queue.
  friend class TopologyService;

  int32_t _familyColor;
  int32_t _color;
  int32_t _id;
  int32_t _workCount = 1;  // subspaces claimed; 0 once merged into another
  csg::Point3i _originBlock;
  phys::NavGrid& _grid;
  TopologyService& _service;
  std::deque<SubspacePtr> _queue;       // claimed, not yet expanded
  absl::btree_set<int32_t> _familyIds;  // ordered, so merges log in a fixed order
  std::vector<SubspacePtr> _gathered;   // scratch of Work, kept for its capacity
};

// Which walkable places are connected: the subspaces of the world's grid
// painted so that connected ones share a colour. Colouring runs in budgeted
// tasks on the job list; changed blocks are recoloured a second of running
// play after they change; queries never wait and answer true where a
// colour is still missing. What it needs of the server comes through the
// SimulationServices installed when it is made. Server thread only.
class TopologyService : public Tasklet {
 public:
  using EntityPtr = std::shared_ptr<om::Entity>;
  using SubspacePtr = std::shared_ptr<phys::Subspace>;
  using CounterReport = std::function<void(const char* name, double value, const char* kind)>;
  using Group = std::vector<csg::Point3i>;

  // Named "topology_service" on `jobs`; started at once when allowed.
  explicit TopologyService(TaskScheduler& jobs);
  ~TopologyService() override;

  std::string GetProgress() const override;
  // `now` is not used; this Work keeps no tick bookkeeping.
  void Work(int now, bool singleStep) override;

  // Start reads "simulation.use_topology_service". Stop drops every task
  // and queued block, and takes every colour off the grid, so that colours
  // handed out again after a restart never meet stale ones.
  void Start();
  void Stop();
  bool IsEnabled() const { return _enabled; }
  void ReportPerformanceCounters(const CounterReport& report) const;

  // Tasks and families.
  std::shared_ptr<ColoringTask> StartColoringTask(const SubspacePtr& start, int32_t color);
  std::shared_ptr<ColoringTask> StartMutationTask(const SubspacePtr& start, int32_t color,
                                                  int32_t familyId);
  bool IsTaskActive(int32_t taskId) const;
  // The id must be in the table.
  std::shared_ptr<ColoringTask> GetColoringTask(int32_t taskId) const;
  void MergeTasks(ColoringTask& loser, int32_t winnerId);
  // -1 keeps the task's colour.
  void ConvertToColoringTask(ColoringTask& task, int32_t color);
  void DecrementFamily(int32_t familyId, int32_t color);
  void EraseFamily(int32_t familyId, int32_t color);
  bool IsFamilySingular(int32_t familyId, int32_t color) const;
  void ReleaseMutationBlock(const ColoringTask& task);
  // By ascending id, the order in which they step.
  const std::map<int32_t, std::shared_ptr<ColoringTask>>& GetColoringTasks() const {
    return _coloringTasks;
  }

  // Recolouring of changed blocks.
  void AddBlockForMutation(const csg::Point3i& block);
  void ProcessMutationBlocks();
  void RecolorBlocks(const Group& group, int32_t threshold);
  void FloodColor(const SubspacePtr& start, int32_t color);
  void AddColorCount(int32_t color, int32_t count);

  // Connectivity. A place without a subspace is connected to nothing; an
  // entity without a Mob has no place.
  bool AreConnected(const csg::Point3i& a, const csg::Point3i& b);
  bool AreConnected(const csg::Point3i& a, const csg::Region3i& r);
  bool AreConnected(const EntityPtr& mover, const EntityPtr& target);
  bool AreConnected(const EntityPtr& e, const csg::Point3i& p);
  bool AreConnected(const EntityPtr& e, const csg::Region3i& r);
  // -1 where there is no subspace; starts nothing, asked even when stopped.
  int32_t GetEntityColor(const EntityPtr& e);
  bool IsEntityReachableInColor(int32_t color, const EntityPtr& mover, const EntityPtr& target);
  bool IsBlockMutating(const csg::Point3i& block) const;

 private:
  struct FamilyHash {
    size_t operator()(const std::pair<int32_t, int32_t>& key) const;
  };
  struct BlockHash {
    size_t operator()(const csg::Point3i& block) const;
  };

  phys::NavGrid* GetGrid() const;
  void OnMeshDirty(const std::pair<csg::Point3i, bool>& notice);
  void OnTimer();
  // Paints an uncoloured subspace outside mutating blocks with a new task.
  void KickOff(const SubspacePtr& subspace);
  SubspacePtr FindSubspace(const csg::Point3i& point) const;
  csg::Cube3i GetSubspaceBounds() const;
  // For the point-and-region question, one row of tiles of the region at a
  // time.
  bool FindFirstAnswer(const csg::Point3i& a, const csg::Cube3i& slab, SubspacePtr& sa,
                       SubspacePtr& sp);
  bool GetLocation(const EntityPtr& entity, csg::Point3i& location) const;
  csg::Region3i GetStandableRegionAdjacent(const EntityPtr& mover, const EntityPtr& target) const;
  void UncolorGrid();
  bool IsRecoloring(const csg::Point3i& block) const;

  bool _enabled = false;
  int32_t _nextColor = 0;     // the last colour handed out
  int32_t _nextFamilyId = 0;  // the last family id handed out
  int32_t _nextTaskId = 1;    // the next task id
  absl::flat_hash_map<csg::Point3i, int32_t, BlockHash> _mutatingBlocks;
  // Sorted: groups form, and recolour, in an order the content decides.
  std::set<csg::Point3i> _dirtyBlocks;
  absl::flat_hash_map<std::pair<int32_t, int32_t>, int32_t, FamilyHash> _familyCounts;
  std::map<int32_t, std::shared_ptr<ColoringTask>> _coloringTasks;
  core::Guard _timerGuard;
  absl::flat_hash_map<int32_t, int32_t> _colorCounts;
  core::Guard _navGridGuard;
  const Group* _recoloring = nullptr;  // the group RecolorBlocks is flooding
};

}  // namespace veldrin::simulation
