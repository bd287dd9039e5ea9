/*
 * Gives each subspace of the nav grid a colour so that asking whether two places are connected
 * becomes a comparison of two numbers. An uncoloured place starts a ColoringTask, which spreads
 * its colour from neighbour to neighbour over several turns of Work and merges with other tasks it
 * meets. When a mesh changes, its block is queued, and a timer later fills the queued blocks with
 * fresh colours and starts tasks from the subspaces around them. Families record how many tasks
 * set out from one old colour, so an area that proves to be in one piece gets that colour back.
 * Until a colour is known, queries answer yes.
 */
#include "simulation/jobs/topology.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include <absl/hash/hash.h>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "csg/iterators.h"
#include "csg/util.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"
#include "physics/nav_grid_tile_data.h"
#include "physics/nav_grid_tiles.h"
#include "physics/subspace.h"
#include "physics/time_category.h"
#include "simulation/fast_timeline.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::simulation {
namespace {

// Also stands for no task and no family: colours, task ids and family ids are handed out from 1
// up, so -1 matches none of them.
constexpr int32_t kNoColor = -1;
constexpr uint32_t kRecolorDelayMs = 1000;

// (border of the group's block, offset to the neighbour across it).
struct Face {
  int32_t border;
  csg::Point3i offset;
};
const Face kFaces[] = {
    {phys::POS_X, csg::Point3i(1, 0, 0)}, {phys::NEG_X, csg::Point3i(-1, 0, 0)},
    {phys::POS_Y, csg::Point3i(0, 1, 0)}, {phys::NEG_Y, csg::Point3i(0, -1, 0)},
    {phys::POS_Z, csg::Point3i(0, 0, 1)}, {phys::NEG_Z, csg::Point3i(0, 0, -1)},
};

}  // namespace

// ---- colouring tasks ----

ColoringTask::ColoringTask(TopologyService& service, phys::NavGrid& grid, const SubspacePtr& start,
                           int32_t id, int32_t color, int32_t familyId, int32_t familyColor)
    : _familyColor(familyColor),
      _color(color),
      _id(id),
      _originBlock(start->GetTileIndex()),
      _grid(grid),
      _service(service) {
  LOG(simulation.topology, 5) << "Coloring task " << _id << " created at "
                              << start->GetWorldBounds() << ".  Color: " << _color
                              << ". Family color: " << _familyColor << ". Family id: " << familyId;
  // The start is painted at once, so another task that meets it sees whose it is. This also
  // overwrites its old colour, which a mutation task must have read before.
  start->SetColor(_color);
  start->SetColoringTask(_id);
  _queue.push_back(start);
  if (familyId != kNoColor) _familyIds.insert(familyId);
}

// _workCount doubles as the sign of life: zero means the task has been merged away, and such a
// task must not take new ground.
void ColoringTask::Claim(const SubspacePtr& subspace) {
  ASSERT(_workCount > 0);
  subspace->SetColor(_color);
  subspace->SetColoringTask(_id);
  _queue.push_back(subspace);
  ++_workCount;
}

int32_t ColoringTask::Work(bool singleStep) {
  LOG(simulation.topology, 5) << "Coloring task " << _id
                              << " working.  Family color: " << _familyColor;
  // The budget is checked after a whole subspace has been expanded, so one turn can go over it by
  // the remaining neighbours of that subspace.
  const int budget = singleStep ? 1 : kVisitsPerTurn;
  int visits = 0;
  for (;;) {
    if (_queue.empty()) {
      // Another task merged this one since its last turn: MergeTasks emptied the queue and set the
      // count to zero.
      if (_workCount < 1) {
        LOG(simulation.topology, 5) << "Merged!";
        return FOUND_MERGED;
      }
      LOG(simulation.topology, 5) << "Done.  Did " << _workCount << " work.";
      return DONE;
    }
    const SubspacePtr front = _queue.front();
    _queue.pop_front();
    // Neighbours are collected before they are handled, so claims and merges do not happen in the
    // middle of the grid's walk.
    _gathered.clear();
    if (front->IsOnTileBoundary()) {
      _grid.ForEachSubspaceNeighbor(front, [this](const SubspacePtr& n) {
        if (n->GetColor() != _color) _gathered.push_back(n);
      });
    }
    for (const SubspacePtr& n : front->GetNeighbors())
      if (n->GetColor() != _color) _gathered.push_back(n);

    for (const SubspacePtr& n : _gathered) {
      ++visits;
      const int32_t h = n->GetColor();
      const int32_t t = n->GetColoringTask();
      // The colour is read again here because a neighbour can be listed twice, or be claimed after
      // the list was made.
      if (h == _color) continue;
      // A subspace can carry this task's id but another colour when ConvertToColoringTask has
      // changed _color midway; claiming it again repaints it and walks back over the ground
      // already covered.
      if (h == kNoColor || t == _id) {
        Claim(n);
        continue;
      }
      // The owner has finished or was merged, or the colour came from FloodColor, which leaves no
      // task id. The ground is free to take.
      if (!_service.IsTaskActive(t)) {
        LOG(simulation.topology, 5) << "Task " << _id << " encountered a new color: " << h;
        Claim(n);
        continue;
      }
      const std::shared_ptr<ColoringTask> other = _service.GetColoringTask(t);
      LOG(simulation.topology, 5) << "Task " << _id << " encountered coloring task for " << h
                                  << " with task id " << other->_id;
      // The task with more work wins, and on a tie the other one does, so the larger painted area
      // tends to keep its colour.
      if (other->_workCount >= _workCount) {
        LOG(simulation.topology, 5) << "They win: " << _workCount << " < " << other->_workCount;
        _service.MergeTasks(*this, t);
        // Puts the meeting point into the winner's queue, from where it spreads into the loser's
        // ground. That ground counts as free, since the loser is no longer active.
        other->Claim(n);
        return MERGED;
      }
      LOG(simulation.topology, 5) << "We win: " << _workCount << " > " << other->_workCount;
      // This may also change _color, if the merge leaves this task singular, so the claim must
      // come after it to paint the right colour.
      _service.MergeTasks(*other, _id);
      Claim(n);
    }
    if (visits >= budget) return MORE_TO_DO;
  }
}

// ---- the service ----

size_t TopologyService::FamilyHash::operator()(const std::pair<int32_t, int32_t>& key) const {
  return absl::Hash<std::pair<int32_t, int32_t>>{}(key);
}

size_t TopologyService::BlockHash::operator()(const csg::Point3i& block) const {
  // The point's own hash goes through absl::Hash, which spreads its bits further.
  return absl::Hash<size_t>{}(csg::Point3i::Hash{}(block));
}

TopologyService::TopologyService(TaskScheduler& jobs) : Tasklet(jobs, "topology_service") {
  // Stop serves as the initialiser here: it sets the counters and wipes colours left on the grid,
  // which would otherwise collide with the numbers handed out from now on.
  Stop();
  Start();
}

TopologyService::~TopologyService() {
  // Both guards stand for callbacks that capture this, so they are released before the rest is
  // taken down.
  _navGridGuard.Clear();
  _timerGuard.Clear();
  _coloringTasks.clear();
}

std::string TopologyService::GetProgress() const { return std::string(); }

phys::NavGrid* TopologyService::GetGrid() const {
  SimulationServices* simulation = GetSimulation();
  return simulation ? simulation->GetNavGrid() : nullptr;
}

void TopologyService::Start() {
  // When switched off, _enabled stays false and the connection queries answer true without looking
  // at the grid.
  if (!core::Config::GetInstance().Get<bool>("simulation.use_topology_service", true)) return;
  _enabled = true;
  if (phys::NavGrid* grid = GetGrid()) {
    _navGridGuard = grid->GetTiles().OnMeshDirty(
        [this](const std::pair<csg::Point3i, bool>& notice) { OnMeshDirty(notice); });
  }
}

void TopologyService::Stop() {
  _mutatingBlocks.clear();
  _dirtyBlocks.clear();
  _familyCounts.clear();
  _coloringTasks.clear();
  _timerGuard.Clear();
  _colorCounts.clear();
  _navGridGuard.Clear();
  _enabled = false;
  _nextColor = 0;
  _nextFamilyId = 0;
  _nextTaskId = 1;
  // The counters have just restarted, so an old colour 3 left behind would look connected to a new
  // colour 3.
  UncolorGrid();
}

void TopologyService::UncolorGrid() {
  phys::NavGrid* grid = GetGrid();
  if (!grid) return;
  // Tiles without data have no subspaces: dropping the data drops the mesh.
  grid->GetTiles().ForEachExistingTile([](phys::NavGridTile& tile) {
    const phys::NavGridTileData* data = tile.GetTileData();
    if (!data) return;
    for (int y = 0; y < 16; ++y) {
      for (const SubspacePtr& subspace : data->GetLevel(y)) {
        subspace->SetColor(kNoColor);
        subspace->SetColoringTask(kNoColor);
      }
    }
  });
}

void TopologyService::Work(int, bool singleStep) {
  phys::NavGrid* grid = GetGrid();
  const phys::TimeCategoryScope timed(grid ? grid->GetTimeCategorySampler() : nullptr,
                                      FastTimeline::kTopology);
  // With no task left the service goes idle; starting a task or the recolour timer makes it active
  // again.
  if (_coloringTasks.empty()) {
    SetStatus(IDLE);
    return;
  }
  SimulationServices* simulation = GetSimulation();
  // In single-step mode ordinary turns do nothing, and only a turn with the flag set moves one
  // task on.
  if (simulation && simulation->IsSingleStepPathfinding() && !singleStep) return;

  std::vector<std::shared_ptr<ColoringTask>> finished;
  bool completed = false;
  // Tasks are not erased inside this loop, since that would disturb the map being walked. A merged
  // task also has to stay findable until the loop ends.
  for (const auto& [id, task] : _coloringTasks) {
    const int32_t result = task->Work(singleStep);
    if (result != ColoringTask::MORE_TO_DO) finished.push_back(task);
    if (result == ColoringTask::DONE) completed = true;
    if (singleStep) break;
  }
  for (const std::shared_ptr<ColoringTask>& task : finished) {
    // A task turned into a plain colouring task has already released its block and lost its family
    // colour, so it is not released twice.
    if (task->_familyColor != kNoColor) ReleaseMutationBlock(*task);
    _coloringTasks.erase(task->_id);
  }
  // One notice covers the whole turn and goes out after the finished tasks are gone. Tasks that
  // ended by merging do not cause one, since the winner is still at work.
  if (completed && simulation) simulation->NotifyTopologyChanged();
}

void TopologyService::ReportPerformanceCounters(const CounterReport& report) const {
  report("topology:coloring_tasks", static_cast<double>(_coloringTasks.size()), "counter");
  // Counts blocks, not tasks: two mutation tasks that started in one block add one here.
  report("topology:mutation_tasks", static_cast<double>(_mutatingBlocks.size()), "counter");
  report("topology:active_families", static_cast<double>(_familyCounts.size()), "counter");
  report("topology:map_colors", static_cast<double>(_colorCounts.size()), "counter");
}

// Needs a grid, as it is dereferenced unchecked; the callers got their subspace from that grid.
std::shared_ptr<ColoringTask> TopologyService::StartColoringTask(const SubspacePtr& start,
                                                                 int32_t color) {
  const int32_t id = _nextTaskId++;
  auto task =
      std::make_shared<ColoringTask>(*this, *GetGrid(), start, id, color, kNoColor, kNoColor);
  _coloringTasks.emplace(id, task);
  SetStatus(ACTIVE);
  SetPriority(1.0f);
  return task;
}

std::shared_ptr<ColoringTask> TopologyService::StartMutationTask(const SubspacePtr& start,
                                                                 int32_t color, int32_t familyId) {
  ++_mutatingBlocks[start->GetTileIndex()];
  // Must be read before the task is built, because the constructor paints the start with the new
  // colour.
  const int32_t oldColor = start->GetColor();
  // Counts the tasks of this family that set out from the same old colour, which is the number of
  // pieces that colour may have been split into.
  ++_familyCounts[std::make_pair(familyId, oldColor)];
  const int32_t id = _nextTaskId++;
  auto task =
      std::make_shared<ColoringTask>(*this, *GetGrid(), start, id, color, familyId, oldColor);
  _coloringTasks.emplace(id, task);
  SetStatus(ACTIVE);
  SetPriority(1.0f);
  return task;
}

// A merged task stays in the map until the end of the service's turn, so being found is not
// enough.
bool TopologyService::IsTaskActive(int32_t taskId) const {
  const auto found = _coloringTasks.find(taskId);
  return found != _coloringTasks.end() && found->second->_workCount > 0;
}

std::shared_ptr<ColoringTask> TopologyService::GetColoringTask(int32_t taskId) const {
  const auto found = _coloringTasks.find(taskId);
  ASSERT(found != _coloringTasks.end());
  return found == _coloringTasks.end() ? nullptr : found->second;
}

// Folds the loser into the winner and leaves it empty, for Work to drop later. If family 1 started
// three tasks from colour 5, its count is 3; the first merge makes it 2 and the second 1. The old
// area is then known to be in one piece, and the last winner goes back to colour 5.
void TopologyService::MergeTasks(ColoringTask& loser, int32_t winnerId) {
  const std::shared_ptr<ColoringTask> winner = GetColoringTask(winnerId);
  if (loser._familyColor == kNoColor || winner->_familyColor == kNoColor ||
      loser._familyColor != winner->_familyColor) {
    LOG(simulation.topology, 5) << "Merging unlike families into one task";
    // Two different old areas have met, or one has met ground without an old colour, so neither
    // old colour may be restored. Erasing the entries keeps other tasks of these families from
    // becoming singular later.
    for (const int32_t f : loser._familyIds) EraseFamily(f, loser._familyColor);
    loser._familyIds.clear();
    if (winner->_familyColor != kNoColor) ConvertToColoringTask(*winner, kNoColor);
  }
  bool shrank = false;
  for (const int32_t f : loser._familyIds) {
    // Only a family that both tasks carry loses a piece. One carried by the loser alone moves to
    // the winner with its count unchanged.
    if (!winner->HasFamily(f)) continue;
    DecrementFamily(f, winner->_familyColor);
    shrank = true;
  }
  winner->_familyIds.insert(loser._familyIds.begin(), loser._familyIds.end());
  loser._queue.clear();
  loser._workCount = 0;
  if (!shrank) return;
  // The winner may carry several families by now, and each must be down to one piece before the
  // old colour is right for the whole area.
  for (const int32_t f : winner->_familyIds)
    if (!IsFamilySingular(f, winner->_familyColor)) return;
  LOG(simulation.topology, 5) << "Task " << winner->_id << " is now singular.";
  ConvertToColoringTask(*winner, winner->_familyColor);
}

// Ends a task's part in the family bookkeeping. With kNoColor it keeps its own new colour;
// otherwise it takes the given one, and going back to the old colour means that ground still
// painted with it needs no visit.
void TopologyService::ConvertToColoringTask(ColoringTask& task, int32_t color) {
  LOG(simulation.topology, 5) << "Converting " << task._id << " into coloring task with color "
                              << (color == kNoColor ? task._color : color);
  ReleaseMutationBlock(task);
  // The entries are keyed by family and old colour, so they must go before _familyColor is cleared
  // below.
  for (const int32_t f : task._familyIds) EraseFamily(f, task._familyColor);
  task._familyIds.clear();
  task._familyColor = kNoColor;
  if (color != kNoColor) task._color = color;
}

void TopologyService::DecrementFamily(int32_t familyId, int32_t color) {
  LOG(simulation.topology, 5) << "Decrementing family count for (" << familyId << ", " << color
                              << ")";
  if (familyId == kNoColor || color == kNoColor) return;
  const auto found = _familyCounts.find(std::make_pair(familyId, color));
  // A missing entry stays missing: creating one here would bring back a family that was erased on
  // purpose.
  if (found != _familyCounts.end()) --found->second;
}

void TopologyService::EraseFamily(int32_t familyId, int32_t color) {
  LOG(simulation.topology, 5) << "Erasing family for (" << familyId << ", " << color << ")";
  if (familyId == kNoColor || color == kNoColor) return;
  _familyCounts.erase(std::make_pair(familyId, color));
}

bool TopologyService::IsFamilySingular(int32_t familyId, int32_t color) const {
  if (familyId == kNoColor || color == kNoColor) return false;
  const auto found = _familyCounts.find(std::make_pair(familyId, color));
  return found != _familyCounts.end() && found->second == 1;
}

void TopologyService::ReleaseMutationBlock(const ColoringTask& task) {
  const auto found = _mutatingBlocks.find(task._originBlock);
  if (found == _mutatingBlocks.end()) return;
  // The entry is removed with its last task, since IsBlockMutating takes the mere presence of a
  // block as a sign of work in progress.
  if (found->second == 1)
    _mutatingBlocks.erase(found);
  else
    --found->second;
}

// ---- recolouring ----

void TopologyService::OnMeshDirty(const std::pair<csg::Point3i, bool>& notice) {
  // A block of the group being recoloured rebuilds its mesh as it is read;
  // its new subspaces are flooded right after.
  if (notice.second && !IsRecoloring(notice.first)) AddBlockForMutation(notice.first);
}

// _recoloring is set only while RecolorBlocks fills its group, so at other times a changed mesh is
// queued.
bool TopologyService::IsRecoloring(const csg::Point3i& block) const {
  return _recoloring &&
         std::find(_recoloring->begin(), _recoloring->end(), block) != _recoloring->end();
}

void TopologyService::AddBlockForMutation(const csg::Point3i& block) {
  LOG(simulation.topology, 5) << block << " added for mutation processing.";
  _dirtyBlocks.insert(block);
  // The first dirty block starts the delay and later ones join it without extending it, so a burst
  // of changes within 1000 ms is handled in one go.
  if (!_timerGuard.Empty()) return;
  SimulationServices* simulation = GetSimulation();
  TimeTracker* timers = simulation ? simulation->GetTimeTracker() : nullptr;
  ASSERT(timers);
  if (!timers) return;
  _timerGuard = timers->SetTimer(kRecolorDelayMs, [this] { OnTimer(); });
  SetStatus(ACTIVE);
  SetPriority(1.0f);
}

void TopologyService::OnTimer() {
  // Emptied first, so that a block that becomes dirty from here on can start a new timer.
  _timerGuard.Clear();
  ProcessMutationBlocks();
}

void TopologyService::ProcessMutationBlocks() {
  // Colours given out from here on are greater than this value, which tells subspaces painted in
  // this pass from older ones.
  const int32_t threshold = ++_nextColor;
  Group group;
  while (!_dirtyBlocks.empty()) {
    group.assign(1, *_dirtyBlocks.begin());
    _dirtyBlocks.erase(_dirtyBlocks.begin());
    // Each member of a pass takes at most one face neighbour, the first
    // in the queue's order; found first, erased after.
    for (bool moved = true; moved;) {
      moved = false;
      // Fixed for the pass, so blocks added now search for neighbours in the next one. With blocks
      // 0, 1 and 2 in a row and 0 first, pass one adds 1, pass two adds 2, and pass three finds
      // nothing and ends the group.
      const size_t members = group.size();
      for (size_t i = 0; i < members; ++i) {
        auto first = _dirtyBlocks.end();
        for (const Face& face : kFaces) {
          const auto found = _dirtyBlocks.find(group[i] + face.offset);
          if (found != _dirtyBlocks.end() && (first == _dirtyBlocks.end() || *found < *first))
            first = found;
        }
        if (first == _dirtyBlocks.end()) continue;
        group.push_back(*first);
        _dirtyBlocks.erase(first);
        moved = true;
      }
    }
    RecolorBlocks(group, threshold);
  }
}

// Works in two halves: first every subspace in the group gets a provisional colour, then tasks
// start from the older subspaces just outside and spread in. A pocket that no outside task reaches
// keeps its provisional colour.
void TopologyService::RecolorBlocks(const Group& group, int32_t threshold) {
  phys::NavGrid* grid = GetGrid();
  if (!grid) return;
  const int32_t familyId = ++_nextFamilyId;
  // Set while the tiles are read, so rebuilding their meshes does not queue these blocks again and
  // FloodColor knows which borders it may cross.
  _recoloring = &group;
  for (const csg::Point3i& block : group) {
    LOG(simulation.topology, 5) << "Recoloring spaces on block " << block;
    phys::NavGridTile& tile = grid->GetTiles().GetGridTile(block);
    for (int y = 0; y < 16; ++y) {
      // Copied: the floods change no mesh, but the tile may rebuild for
      // another level's sake.
      const auto level = tile.GetSubspaces(y, false);
      for (const SubspacePtr& subspace : level) {
        // An earlier flood, perhaps from another block of the group, has already reached this one.
        if (subspace->GetColor() != kNoColor) continue;
        FloodColor(subspace, ++_nextColor);
      }
    }
  }
  _recoloring = nullptr;
  for (const csg::Point3i& block : group) {
    for (const Face& face : kFaces) {
      phys::NavGridTile* neighbor = grid->GetTiles().FindGridTile(block + face.offset);
      if (!neighbor) continue;
      // The table names the group's side of the face, while the neighbour touches it with the
      // opposite side.
      neighbor->ForEachBorderSubspace(phys::OPPOSITE - face.border, [&](const SubspacePtr& s) {
        // Skips what this pass has painted, including neighbours that belong to the group. If the
        // threshold is 8 and the floods used 9 and 10, a border subspace of colour 3 starts a task
        // with colour 11, and meeting it again does nothing.
        if (s->GetColor() >= threshold) return;
        const int32_t color = ++_nextColor;
        if (s->GetColor() == kNoColor)
          StartColoringTask(s, color);
        else
          StartMutationTask(s, color, familyId);
      });
    }
  }
  for (const auto& [id, task] : _coloringTasks) {
    // Just one task set out from this old colour, so the area outside shows no sign of a split.
    // The task takes the old colour back at once and only has the changed blocks left to paint.
    if (!task->HasFamily(familyId) || !IsFamilySingular(familyId, task->_familyColor)) continue;
    LOG(simulation.topology, 5) << "Task " << id << " is singular.";
    ConvertToColoringTask(*task, task->_familyColor);
  }
}

void TopologyService::FloodColor(const SubspacePtr& start, int32_t color) {
  std::vector<SubspacePtr> stack{start};
  int32_t count = 0;
  while (!stack.empty()) {
    const SubspacePtr s = std::move(stack.back());
    stack.pop_back();
    // A subspace can be pushed by several neighbours before it is painted, so it is checked again
    // when popped and counted once.
    if (s->GetColor() != kNoColor) continue;
    s->SetColor(color);
    // With no task id, tasks arriving from outside treat this ground as free and paint over it.
    s->SetColoringTask(kNoColor);
    const auto follow = [&](const SubspacePtr& n) {
      if (n->GetColor() == kNoColor) stack.push_back(n);
    };
    // Across the sides between blocks of the group being recoloured too: a
    // place spanning two of them is reached by no task from outside.
    if (s->IsOnTileBoundary() && _recoloring) {
      GetGrid()->ForEachSubspaceNeighbor(s, [&](const SubspacePtr& n) {
        if (IsRecoloring(n->GetTileIndex())) follow(n);
      });
    }
    for (const SubspacePtr& n : s->GetNeighbors()) follow(n);
    ++count;
  }
  AddColorCount(color, count);
}

void TopologyService::AddColorCount(int32_t color, int32_t count) { _colorCounts[color] += count; }

// ---- queries ----

TopologyService::SubspacePtr TopologyService::FindSubspace(const csg::Point3i& point) const {
  phys::NavGrid* grid = GetGrid();
  return grid ? grid->FindSubspace(point) : nullptr;
}

// Leaves location untouched when it returns false, so callers must check the result before using
// it.
bool TopologyService::GetLocation(const EntityPtr& entity, csg::Point3i& location) const {
  if (!entity) return false;
  const std::shared_ptr<om::Mob> mob = entity->GetComponent<om::Mob>();
  if (!mob) return false;
  std::weak_ptr<om::Entity> root;
  location = csg::ToClosestInt(mob->GetWorldGridLocation(root));
  return true;
}

csg::Region3i TopologyService::GetStandableRegionAdjacent(const EntityPtr& mover,
                                                          const EntityPtr& target) const {
  phys::NavGrid* grid = GetGrid();
  // An empty region gives the callers nothing to walk, so they answer false.
  if (!grid) return csg::Region3i();
  return csg::ToInt(grid->GetQueries().GetStandableRegionAdjacentToEntity(mover, target));
}

bool TopologyService::IsBlockMutating(const csg::Point3i& block) const {
  // Covers blocks still waiting for the timer as well as those where mutation tasks began.
  return _dirtyBlocks.count(block) != 0 || _mutatingBlocks.count(block) != 0;
}

void TopologyService::KickOff(const SubspacePtr& subspace) {
  // A subspace in a mutating block is left to the recolouring, which would paint over a task
  // started now.
  if (subspace->GetColor() != kNoColor || IsBlockMutating(subspace->GetTileIndex())) return;
  StartColoringTask(subspace, ++_nextColor);
}

bool TopologyService::AreConnected(const csg::Point3i& a, const csg::Point3i& b) {
  if (!_enabled) return true;
  const SubspacePtr sa = FindSubspace(a);
  const SubspacePtr sb = FindSubspace(b);
  if (!sa || !sb) return false;
  if (sa->GetColor() != kNoColor && sb->GetColor() != kNoColor)
    return sa->GetColor() == sb->GetColor();
  KickOff(sa);
  // If both points lie in one subspace, the first call has already coloured it and this one does
  // nothing.
  KickOff(sb);
  return true;
}

// Subspaces lie only where the world has cells to stand on or on: its
// bounds and one tile around them. A cell beyond answers nothing, so a
// region is walked only there.
csg::Cube3i TopologyService::GetSubspaceBounds() const {
  phys::NavGrid* grid = GetGrid();
  if (!grid) return csg::Cube3i();
  const csg::Cube3i world = grid->GetTiles().GetWorldBounds();
  const auto grown = [](int v, int by) {
    // The sum is taken in 64 bits and clamped, so bounds near the limits of int do not wrap
    // around. A world from 0 to 32 becomes -16 to 48.
    return static_cast<int>(std::clamp<int64_t>(int64_t(v) + by, INT32_MIN, INT32_MAX));
  };
  csg::Cube3i bounds = world;
  for (int i = 0; i < 3; ++i) {
    bounds.min.At(i) = grown(world.min.At(i), -16);
    bounds.max.At(i) = grown(world.max.At(i), 16);
  }
  return bounds;
}

// Of the subspaces in `slab`, a part of one row of tiles, whose colour
// answers for `a`, the one the cell walk (y, then x, then z) meets first,
// and `a`'s subspace as it was looked up then.
bool TopologyService::FindFirstAnswer(const csg::Point3i& a, const csg::Cube3i& slab,
                                      SubspacePtr& sa, SubspacePtr& sp) {
  phys::NavGridTiles& grid = GetGrid()->GetTiles();
  const csg::Cube3i tiles = phys::NavGridTiles::TileRangeOf(slab);
  std::vector<SubspacePtr> meeting;
  csg::Point3i firstCell;
  sp.reset();
  for (int tx = tiles.min.x; tx < tiles.max.x; ++tx) {
    for (int tz = tiles.min.z; tz < tiles.max.z; ++tz) {
      const csg::Point3i index(tx, tiles.min.y, tz);
      // A tile never made holds nothing, so it has standable cells only on
      // the tile below; asking it would make it, and its data.
      if (!grid.FindGridTile(index) && !grid.FindGridTile(index - csg::Point3i(0, 1, 0))) continue;
      // One mesh update for all levels; copied, as the look-up of `a`
      // below may rebuild it.
      phys::NavGridTile& tile = grid.GetGridTile(index);
      tile.GetSubspaces(0, false);
      meeting.clear();
      // The slab lies within one row of tiles, so the low four bits give the level inside the
      // tile, for negative heights too: -1 becomes 15.
      for (int y = slab.min.y; y < slab.max.y; ++y)
        for (const SubspacePtr& s : tile.GetTileData()->GetLevel(y & 15))
          if (s->GetWorldBounds().Intersects(slab)) meeting.push_back(s);
      if (meeting.empty()) continue;
      const SubspacePtr at = FindSubspace(a);
      if (!at) continue;
      for (const SubspacePtr& s : meeting) {
        // Only two known and different colours rule a subspace out; a missing colour on either
        // side counts as an answer.
        if (at->GetColor() != kNoColor && s->GetColor() != kNoColor &&
            at->GetColor() != s->GetColor())
          continue;
        // The lowest corner of the overlap is the first cell of this subspace that a walk of the
        // slab would meet.
        const csg::Point3i cell = (s->GetWorldBounds() & slab).min;
        // Keeps the earliest cell, comparing y, then x, then z: a cell at y 4, x 2 replaces one at
        // y 4, x 9, whatever their z.
        if (sp &&
            std::tie(firstCell.y, firstCell.x, firstCell.z) <= std::tie(cell.y, cell.x, cell.z))
          continue;
        sa = at;
        sp = s;
        firstCell = cell;
      }
    }
  }
  return sp != nullptr;
}

// The answer is the one a walk of the region's cells would give, cell by
// cell in the point iterator's order (y, then x, then z): the first cell
// whose subspace answers decides, and its subspace is the one a missing
// colour starts from. So the walk goes a row of tiles at a time through
// the subspaces there, not through the cells.
bool TopologyService::AreConnected(const csg::Point3i& a, const csg::Region3i& r) {
  if (!_enabled) return true;
  if (!GetGrid() || !FindSubspace(a)) return false;
  const csg::Cube3i bounds = GetSubspaceBounds();
  for (const csg::Cube3i& box : r.GetContents()) {
    if (!box.Intersects(bounds)) continue;
    const csg::Cube3i part = box & bounds;
    for (int64_t bottom = part.min.y; bottom < part.max.y;) {
      // Cuts the box at tile borders: y from 10 to 40 gives 10 to 16, 16 to 32 and 32 to 40. The
      // 64-bit type keeps the added 16 from overflowing near the top of the int range.
      const int64_t top = std::min<int64_t>((bottom & ~int64_t{15}) + 16, part.max.y);
      csg::Cube3i slab = part;
      slab.min.y = static_cast<int>(bottom);
      slab.max.y = static_cast<int>(top);
      // Advanced before the search, so the continue below moves on to the next slab.
      bottom = top;
      SubspacePtr sa, sp;
      if (!FindFirstAnswer(a, slab, sa, sp)) continue;
      // Both are passed on because KickOff ignores a subspace that already has a colour.
      if (sa->GetColor() == kNoColor || sp->GetColor() == kNoColor) {
        KickOff(sa);
        KickOff(sp);
      }
      return true;
    }
  }
  return false;
}

bool TopologyService::AreConnected(const EntityPtr& mover, const EntityPtr& target) {
  if (!_enabled) return true;
  csg::Point3i location;
  if (!GetLocation(mover, location)) return false;
  const csg::Region3i region = GetStandableRegionAdjacent(mover, target);
  // One reachable cell is enough. Cells whose colour is missing also end the walk, since the point
  // query answers true for them.
  for (csg::Region3PointIterator it(region), end; it != end; ++it)
    if (AreConnected(location, *it)) return true;
  return false;
}

bool TopologyService::AreConnected(const EntityPtr& e, const csg::Point3i& p) {
  if (!_enabled) return true;
  csg::Point3i location;
  return GetLocation(e, location) && AreConnected(location, p);
}

bool TopologyService::AreConnected(const EntityPtr& e, const csg::Region3i& r) {
  if (!_enabled) return true;
  csg::Point3i location;
  return GetLocation(e, location) && AreConnected(location, r);
}

// The result is kNoColor both when the entity has no place on the grid and when its place is not
// coloured yet.
int32_t TopologyService::GetEntityColor(const EntityPtr& e) {
  csg::Point3i location;
  if (!GetLocation(e, location)) return kNoColor;
  const SubspacePtr subspace = FindSubspace(location);
  return subspace ? subspace->GetColor() : kNoColor;
}

bool TopologyService::IsEntityReachableInColor(int32_t color, const EntityPtr& mover,
                                               const EntityPtr& target) {
  if (!_enabled) return true;
  const csg::Region3i region = GetStandableRegionAdjacent(mover, target);
  for (csg::Region3PointIterator it(region), end; it != end; ++it) {
    const SubspacePtr subspace = FindSubspace(*it);
    // An uncoloured cell counts as reachable, as in the other queries, but no task is started for
    // it here.
    if (subspace && (subspace->GetColor() == kNoColor || subspace->GetColor() == color))
      return true;
  }
  return false;
}

}  // namespace veldrin::simulation
