/*
 * Searches the navigation grid's subspaces with A*, in passes of limited size, for the cheapest
 * way from the source to one of several destinations. WorkBody pops the open node with the lowest
 * f, hands a path to SolveSearch when that node touches the closest destination, and otherwise
 * expands its edges through AddEdge. Changes to source or destinations mostly leave flags behind:
 * RequestRestart drops the nodes at once, but RestartSearch builds the new start later, and
 * RemoveFromGroup only asks for new estimates. PrepareOpenSet settles these flags and must run
 * before the heap's front is trusted. Script callbacks may alter any of this state, so it is
 * tested again after them.
 */
#include "simulation/jobs/a_star_path_finder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <new>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "csg/chunks.h"
#include "csg/json.h"
#include "csg/util.h"
#include "lib/json/map_serializer.h"
#include "lib/json/node.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"
#include "physics/subspace.h"
#include "physics/time_category.h"
#include "protocols/geometry_values.h"
#include "protocols/veldrin.pb.h"
#include "simulation/jobs/heap_order.h"
#include "simulation/jobs/path_extraction.h"
#include "simulation/jobs/path_finder_dst.h"
#include "simulation/jobs/path_finder_dst_group.h"
#include "simulation/jobs/path_finder_entity_dst.h"
#include "simulation/jobs/path_finder_src.h"
#include "simulation/jobs/simulation_services.h"

#define AS_LOG(lvl) \
  LOG(simulation.pathfinder.astar, lvl) << "[astar tid:" << GetId() << " " << GetName() << "] "

namespace veldrin::simulation {
namespace {

// Stands for "no destination to estimate". Callers compare it by equality, so it is returned as it
// is, without the preference scaling.
constexpr float kNoEstimate = FLT_MAX;
constexpr int kAstarTimeCategory = 10;
// The tile data holds its per-cell preferences at -0.99 and above; the
// tile-wide one is a shape's own number, held here the same way, so that
// no estimate is scaled by a factor of 0 or less.
constexpr float kLowestPreference = -0.99f;

// Every living A* finder, for the counters only.
std::set<AStarPathFinder*> registry;

// Lower f first, as a min-heap through the standard max-heap calls. A
// type rather than a function pointer, so that the heap calls inline it.
struct LaterInHeap {
  template <typename Entry>
  bool operator()(const Entry& a, const Entry& b) const {
    return a.f > b.f;
  }
};

float ScaleByPreference(float h, float factor) {
  if (factor == 1.0f) return h;
  const float s2 = factor * factor;
  const float s4 = s2 * s2;
  const float s8 = s4 * s4;
  return factor > 1.0f ? h / s8 : h * s8;
}

// The tiles whose nav preference reaches a point; tile indices are the
// coordinates shifted down by 4, rounding towards minus infinity.
csg::Point3i PreferenceWindowLow(const csg::Point3i& p) {
  // With the high corner this spans two tiles in x and two in z, on one level in y. For x = 3 the
  // tiles are -5 >> 4 = -1 and 11 >> 4 = 0; for x = 8 they are 0 and 1. The high corner is thus
  // fixed by the low one, which is why a memo keyed by the low corner is enough.
  return csg::Point3i((p.x - 8) >> 4, p.y >> 4, (p.z - 8) >> 4);
}
csg::Point3i PreferenceWindowHigh(const csg::Point3i& p) {
  return csg::Point3i((p.x + 8) >> 4, p.y >> 4, (p.z + 8) >> 4);
}

// Cube::Grow by both corners of `o`, here where the call would cost as
// much as the growing.
void GrowByCorners(csg::Cube3i& box, const csg::Cube3i& o) {
  for (const csg::Point3i* p : {&o.min, &o.max}) {
    for (int i = 0; i < 3; ++i) {
      if (p->At(i) < box.min.At(i)) box.min.At(i) = p->At(i);
      if (box.max.At(i) < p->At(i)) box.max.At(i) = p->At(i);
    }
  }
}

// A region destination walks every cell of its boxes for standable ground,
// and while tiles are watched every tile of its bounds.
constexpr double kMaxDestinationCells = 1 << 24;
constexpr double kMaxDestinationTiles = 1 << 20;

// Works in double so that neither a side nor the product can overflow an int; an inverted side
// counts as 0 and makes the whole box 0.
double CellCount(const csg::Cube3i& box) {
  double cells = 1;
  for (int i = 0; i < 3; ++i) cells *= std::max(static_cast<double>(box.max[i]) - box.min[i], 0.0);
  return cells;
}

// Refuses, before any walk, a region that no walk would finish.
void CheckWalkable(const csg::Region3& region) {
  // Finiteness is tested before ToInt, because an infinite or NaN bound has no integer form to
  // count with.
  double cells = 0;
  for (const csg::Cube3& box : region.GetContents()) {
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(box.min[i]) || !std::isfinite(box.max[i]))
        throw std::invalid_argument("add_destination of a region whose bounds are not finite");
    }
    cells += CellCount(csg::ToInt(box));
  }
  // A tile is 16 cells a side, hence 4096 cells. The tile limit catches what the cell limit
  // misses: two one-cell boxes 100000 apart in both x and z hold 2 cells, yet their bounds cover
  // about 2.4 million tiles.
  const double tiles = CellCount(csg::ToInt(region.GetBounds())) / 4096;
  if (cells > kMaxDestinationCells || tiles > kMaxDestinationTiles) {
    throw std::invalid_argument("add_destination of a region too large to walk (more than " +
                                std::to_string(int64_t(kMaxDestinationCells)) +
                                " cells, or bounds of more than " +
                                std::to_string(int64_t(kMaxDestinationTiles)) + " tiles)");
  }
}

struct PrintedBox {
  csg::Cube3 box;
};

std::ostream& operator<<(std::ostream& out, const PrintedBox& b) {
  return out << "(" << b.box.min << " - " << b.box.max << ")";
}

}  // namespace

size_t AStarPathFinder::TileHash::operator()(const csg::Point3i& p) const {
  // The casts to unsigned make negative coordinates and large products wrap in a defined way
  // instead of overflowing a signed int.
  return static_cast<uint32_t>(p.x) * 73856093u ^ static_cast<uint32_t>(p.y) * 19349669u ^
         static_cast<uint32_t>(p.z) * 83492791u;
}

AStarPathFinder::Ptr AStarPathFinder::Create(TaskScheduler& scheduler, const std::string& name,
                                             const std::weak_ptr<om::Entity>& entity) {
  Ptr finder(new AStarPathFinder(scheduler, name, entity));
  // The registry holds raw pointers, which the destructor takes out again so that ReportCounters
  // never reaches a dead finder.
  registry.insert(finder.get());
  return finder;
}

AStarPathFinder::AStarPathFinder(TaskScheduler& scheduler, const std::string& name,
                                 const std::weak_ptr<om::Entity>& entity)
    : PathFinder(scheduler, name), entity_(entity) {
  AS_LOG(5) << "creating pathfinder";
  const core::Config& config = core::Config::GetInstance();
  // Read once per finder, so a changed setting reaches only finders made afterwards. With the
  // topology service on, a restart does not subscribe to dirty tiles.
  useTopologyService_ = config.Get<bool>("simulation.use_topology_service", true);
  sanityCheckPath_ = config.Get<bool>("simulation.sanity_check_path", false);
  src_ = std::make_unique<PathFinderSrc>(entity, name, [](const char*) {});
}

AStarPathFinder::~AStarPathFinder() {
  AS_LOG(5) << "destroying pathfinder";
  registry.erase(this);
  // The tile callback captures `this`, so its registration ends before the nodes and groups are
  // torn down.
  dirtyTileGuard_.Clear();
  ClearNodes();
  groups_.clear();
}

AStarPathFinder::Ptr AStarPathFinder::Self() {
  // Needs a shared_ptr owner, so it cannot be called from the constructor or the destructor.
  return std::static_pointer_cast<AStarPathFinder>(shared_from_this());
}

phys::NavGrid& AStarPathFinder::GetGrid() const {
  SimulationServices* services = GetSimulation();
  phys::NavGrid* grid = services ? services->GetNavGrid() : nullptr;
  // Within Work this throw is caught and ends the search; from calls such as HasNodeAt it reaches
  // the caller.
  if (!grid) throw std::logic_error("path finder without a world");
  return *grid;
}

const csg::Point3& AStarPathFinder::GetSourceLocation() const { return src_->GetSourceLocation(); }

// --- search ---------------------------------------------------------------

float AStarPathFinder::GetNavPreference(const csg::Point3i& point) const {
  // Reads the tiles afresh. RestartSearch uses this form because it can run outside WorkBody, from
  // Start or GetEta for instance, when pass_ has not moved on and the memos may still hold an
  // earlier pass's values.
  return GetTilesNavPreference(PreferenceWindowLow(point), PreferenceWindowHigh(point));
}

float AStarPathFinder::GetPassNavPreference(const csg::Point3i& point) {
  const csg::Point3i lo = PreferenceWindowLow(point);
  // A direct-mapped table of 64 slots, picked by the low three bits of x and z: lo (9, 0, 2) goes
  // to 1 | 2 << 3 = 17. Tiles 8 apart share a slot and simply overwrite each other, so the full
  // `lo` is compared as well as the pass.
  PreferenceMemo& memo = preferenceMemo_[static_cast<size_t>((lo.x & 7) | (lo.z & 7) << 3)];
  if (memo.pass == pass_ && memo.lo == lo) return memo.value;
  const float value = GetPassTilesNavPreference(lo, PreferenceWindowHigh(point));
  memo.lo = lo;
  memo.value = value;
  memo.pass = pass_;
  return value;
}

float AStarPathFinder::GetPassTilesNavPreference(const csg::Point3i& lo, const csg::Point3i& hi) {
  phys::NavGrid* grid = nullptr;
  float best = 0.0f;
  for (int x = lo.x; x <= hi.x; ++x) {
    for (int z = lo.z; z <= hi.z; ++z) {
      const csg::Point3i index(x, lo.y, z);
      TilePreferenceMemo& memo =
          tilePreferenceMemo_[static_cast<size_t>((x & 7) | (z & 7) << 3 | (lo.y & 1) << 6)];
      if (memo.pass != pass_ || memo.index != index) {
        // The grid is looked up only on the first memo miss, so a window answered wholly from the
        // memos never asks for it.
        if (!grid) grid = &GetGrid();
        phys::NavGridTile* tile = grid->GetTiles().FindGridTile(index);
        // Field by field: a whole-struct copy reads back the narrow stores
        // just made, which stalls.
        memo.index = index;
        memo.value = tile ? tile->GetMaxNavPreference() : 0.0f;
        memo.exists = tile != nullptr;
        memo.pass = pass_;
      }
      // The absence of a tile is remembered too, so a missing tile is looked up once while its
      // slot stands.
      if (!memo.exists) continue;
      // The strongest preference wins, with its sign: of 0.3 and -0.5 the result is -0.5. On equal
      // strength the first one visited stays.
      if (std::fabs(memo.value) > std::fabs(best)) best = memo.value;
    }
  }
  return std::max(best, kLowestPreference);
}

// The uncached twin of GetPassTilesNavPreference. The two must keep the same rule, since the start
// node's preference comes from here and the other nodes' from the memos.
float AStarPathFinder::GetTilesNavPreference(const csg::Point3i& lo, const csg::Point3i& hi) const {
  phys::NavGrid& grid = GetGrid();
  float best = 0.0f;
  for (int x = lo.x; x <= hi.x; ++x) {
    for (int z = lo.z; z <= hi.z; ++z) {
      phys::NavGridTile* tile = grid.GetTiles().FindGridTile(csg::Point3i(x, lo.y, z));
      if (!tile) continue;
      const float v = tile->GetMaxNavPreference();
      if (std::fabs(v) > std::fabs(best)) best = v;
    }
  }
  return std::max(best, kLowestPreference);
}

float AStarPathFinder::EstimateCostToDestination(const PathNode& node, PathFinderDst** closest,
                                                 float factor) {
  return EstimateCostToDestination(node.subspace->GetWorldBounds(), node.point, closest, factor);
}

float AStarPathFinder::EstimateCostToDestination(const csg::Cube3i& box, const csg::Point3i& point,
                                                 PathFinderDst** closest, float factor) {
  // Estimates are only allowed once a pending restart has been carried out, which is why
  // RestartSearch clears its flag before it estimates the start node.
  ASSERT(!restartSearch_);
  float best = kNoEstimate;
  bool found = false;
  for (size_t i = 0; i < groups_.size();) {
    PathFinderDstGroup* const group = groups_[i].get();
    if (!group->HasValidDestination()) {
      AS_LOG(9) << "    Removing expired entity group for destination " << group->GetId();
      // The next group slides into slot `i`, so the index stays where it is.
      groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
    PathFinderDst* dst = nullptr;
    const float h = group->EstimateCostToDestination(box, point, &dst);
    ASSERT(h >= 0);
    // `closest` is written only when a group improves on the best so far, so the caller has to set
    // it to null beforehand.
    if (h < best) {
      best = h;
      found = true;
      if (closest) *closest = dst;
    }
    // Nothing can beat an estimate of 0, so the remaining groups are skipped, expired ones among
    // them.
    if (h == 0.0f) break;
  }
  if (!found) return kNoEstimate;
  // The groups' values are compared as they come and the root is taken once, of the winner.
  return ScaleByPreference(std::sqrt(best), factor);
}

// The form for one entry point, run for each edge that passes AddEdge's tests. It drops expired
// groups like the form above, but reports no closest destination.
float AStarPathFinder::EstimateCostToPoint(const csg::Point3i& point, float factor) {
  ASSERT(!restartSearch_);
  float best = kNoEstimate;
  bool found = false;
  for (size_t i = 0; i < groups_.size();) {
    // Not held: estimates run no callback, so the list stays as it is.
    PathFinderDstGroup* const group = groups_[i].get();
    if (!group->HasValidDestination()) {
      groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
    const float h = group->EstimateCostToDestination(point);
    if (h < best) {
      best = h;
      found = true;
    }
    if (h == 0.0f) break;
  }
  if (!found) return kNoEstimate;
  return ScaleByPreference(std::sqrt(best), factor);
}

void AStarPathFinder::AddEdge(const std::shared_ptr<phys::Subspace>& to, float factor,
                              phys::NavGrid& grid, const std::shared_ptr<om::Entity>& mover) {
  // There is at most one node per subspace, keyed by the subspace's number. A closed node is not
  // opened again, even if this edge would reach it more cheaply.
  PathNode* const known = nodes_.Find(to->GetNumber());
  if (known && known->closed) {
    AS_LOG(9) << "       Ignoring edge in closed set from " << currentNode_->point;
    return;
  }
  if (!grid.GetQueries().IsGuardPassable(mover, to->GetCenter())) return;
  const csg::Point3i entry =
      GetEntryPoint(currentBounds_, to->GetWorldBounds(), currentNode_->point);
  const double dx = entry.x - currentNode_->point.x;
  const double dy = entry.y - currentNode_->point.y;
  const double dz = entry.z - currentNode_->point.z;
  // The grid's factor is positive: its preferences stay at -0.99 and above.
  const float cost = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz)) / factor;
  // The edge's length is divided by its factor: a step of 3 in x and 4 in z at factor 2 costs 5 /
  // 2 = 2.5, so from a node with g = 10 the new g is 12.5.
  const float g = cost + currentNode_->g;
  // The scaling uses the preference of the node being expanded, which WorkBody stores just before
  // it walks the edges.
  const float h = EstimateCostToPoint(entry, currentNavPreference_ + 1.0f);

  if (!known) {
    const float f = g + h;
    AS_LOG(8) << "          Adding " << entry << " to open set (f:" << f << " g:" << g << ").";
    PathNode* node = pool_.Allocate();
    if (!node) {
      AS_LOG(0) << "out of memory allocating new pathfinder node";
      throw std::bad_alloc();
    }
    node->prev = currentNode_;
    node->f = f;
    node->g = g;
    node->point = entry;
    node->navPreference = GetPassNavPreference(entry);
    node->subspace = to;
    // Filled in place: a built entry copied in would read back the
    // narrow store of f just made.
    OpenEntry& entry = open_.emplace_back();
    entry.f = f;
    entry.node = node;
    nodes_.Insert(to->GetNumber(), node);
    // push_heap requires a valid heap. While the heap is dirty the entry just waits at the end,
    // and PrepareOpenSet orders everything before the next pop.
    if (!heapDirty_) std::push_heap(open_.begin(), open_.end(), LaterInHeap());
    return;
  }
  PathNode* n = known;
  // Strictly cheaper, so a tie keeps the parent found first.
  if (g < n->g) {
    const float oldG = n->g;
    n->point = entry;
    n->navPreference = GetPassNavPreference(entry);
    n->prev = currentNode_;
    // Swaps the g part and keeps the estimate made when the node was added: f = 30 with g = 18 and
    // a new g of 15 gives f = 27.
    n->f = n->f - n->g + g;
    n->g = g;
    // The heap entry holds its own copy of f, which is stale from here on. The node is noted so
    // that RefreshHeapKeys can bring the copy up to date; being noted twice does no harm.
    heapDirty_ = true;
    changedKeys_.push_back(n);
    AS_LOG(9) << "          Updated " << to->GetCenter() << " in open set (f:" << n->f << " g:" << g
              << "old_g: " << oldG << ")";
  } else {
    AS_LOG(9) << "          Ignoring update to " << to->GetCenter() << " to open set (g:" << g
              << " old_g:" << n->g << ")";
  }
}

// Expects a non-empty open set already put in order by PrepareOpenSet. Besides popping, it closes
// the node and sets currentNode_ and currentBounds_, which AddEdge reads for each edge.
PathNode* AStarPathFinder::PopClosestOpenNode() {
  if (log::categories.simulation.pathfinder.astar.level >= 10) {
    for (const OpenEntry& entry : open_)
      AS_LOG(9) << " open node " << entry.node->point << " f:" << entry.node->f
                << " g:" << entry.node->g;
  }
  PopHeap(open_, LaterInHeap());
  PathNode* node = open_.back().node;
  open_.pop_back();
  AS_LOG(9) << " PopClosestOpenNode returning " << node->point << ". " << open_.size()
            << " points remain in open set";
  currentBounds_ = node->subspace->GetWorldBounds();
  // The first closed node replaces the bounds. Growing the zero cube instead would pull the world
  // origin into them and cause needless restarts in OnPathFinderDstChanged.
  if (closedCount_ == 0) {
    closedBounds_ = currentBounds_;
  } else {
    GrowByCorners(closedBounds_, currentBounds_);
  }
  node->closed = true;
  ++closedCount_;
  ASSERT(node);
  currentNode_ = node;
  return node;
}

// Only open nodes are estimated again, because a closed node's f no longer decides anything. The
// costs already travelled stay valid, so g is kept.
void AStarPathFinder::RebuildHeuristics() {
  AS_LOG(5) << "rebuilding heuristics.";
  for (const OpenEntry& entry : open_) {
    PathNode* node = entry.node;
    node->f = EstimateCostToDestination(*node, nullptr, node->navPreference + 1.0f) + node->g;
  }
  heapDirty_ = true;
  allKeysChanged_ = true;
  rebuildHeuristics_ = false;
}

void AStarPathFinder::RefreshHeapKeys() {
  // A few changed nodes are found by a scan of the entries, which reads no
  // node; many are cheaper read all at once.
  constexpr size_t kFewChanges = 4;
  if (allKeysChanged_ || changedKeys_.size() > kFewChanges) {
    for (OpenEntry& entry : open_) entry.f = entry.node->f;
  } else {
    // Each changed node has at most one entry; a node that is no longer open has none and is
    // passed over.
    for (PathNode* node : changedKeys_) {
      const auto found = std::find_if(open_.begin(), open_.end(),
                                      [node](const OpenEntry& e) { return e.node == node; });
      if (found != open_.end()) found->f = node->f;
    }
  }
  changedKeys_.clear();
  allKeysChanged_ = false;
}

// The order matters: a restart discards the nodes and must precede any estimate, and new estimates
// dirty the heap, so the heap is remade last. With `rebuildHeuristics` false a wanted rebuild
// stays pending for a later call.
void AStarPathFinder::PrepareOpenSet(bool rebuildHeuristics) {
  if (restartSearch_) RestartSearch();
  if (rebuildHeuristics && rebuildHeuristics_) RebuildHeuristics();
  if (heapDirty_) {
    RefreshHeapKeys();
    RemakeHeap(open_, LaterInHeap());
    heapDirty_ = false;
  }
}

void AStarPathFinder::ClearNodes() {
  AS_LOG(9) << "clearing nodes";
  open_.clear();
  changedKeys_.clear();
  allKeysChanged_ = false;
  nodes_.Clear();
  closedCount_ = 0;
  closedBounds_ = csg::Cube3i::zero;
  // A null current node also tells WorkBody, after a callback, that its node is gone.
  currentNode_ = nullptr;
  // The pool goes last, since the open set, the changed keys, the node table and currentNode_ all
  // point into it.
  pool_.Clear();
}

void AStarPathFinder::Subscribe() {
  phys::NavGrid* grid = GetSimulation() ? GetSimulation()->GetNavGrid() : nullptr;
  if (!grid) return;
  dirtyTileGuard_ =
      grid->GetTiles().OnTileDirty([this](const csg::Point3i& tile) { OnTileDirty(tile); });
  watching_ = true;
}

// Carries out what RequestRestart asked for. It runs at the start of a pass or from
// PrepareOpenSet, so several requests in between cost a single restart.
void AStarPathFinder::RestartSearch() {
  AS_LOG(5) << "restarting search after " << steps_ << " steps";
  ASSERT(restartSearch_);
  ASSERT(!solution_);
  ClearNodes();
  steps_ = 0;
  heapDirty_ = true;
  restartSearch_ = false;
  worldChanged_ = false;
  watchedTiles_.clear();
  if (!useTopologyService_) Subscribe();
  maxCost_ = 128.0f;
  std::vector<PathNode*> initial;
  src_->InitializeOpenSet(initial, pool_, GetGrid());
  ASSERT(initial.size() <= 1);
  // Without a start node the open set stays empty, and the next idle test treats the search as
  // exhausted if there are destinations to look for.
  if (initial.size() != 1) return;
  PathNode* start = initial.front();
  start->navPreference = GetNavPreference(start->point);
  start->g = 0.0f;
  start->f = EstimateCostToDestination(*start, nullptr, start->navPreference + 1.0f);
  open_.push_back({start->f, start});
  nodes_.Insert(start->subspace->GetNumber(), start);
  // The limit on g + h grows with the first estimate but not below 1024: a start f of 30 gives 600
  // and so 1024, one of 100 gives 2000. A start estimate of 0 keeps 128.
  if (start->f > 0.0f) maxCost_ = std::max(20.0f * start->f, 1024.0f);
}

// Drops the nodes and any solution now and leaves the new start to RestartSearch. It does nothing
// on a disabled finder or when a restart is already pending.
AStarPathFinder::Ptr AStarPathFinder::RequestRestart(const char* reason) {
  if (!enabled_ || restartSearch_) return Self();
  if (exhausted_) {
    AS_LOG(5) << "requesting restart of exhausted search: " << reason;
  } else {
    AS_LOG(5) << "requesting search restart: " << reason;
  }
  restartSearch_ = true;
  exhausted_ = false;
  solution_.reset();
  solutionDstId_ = -1;
  ClearNodes();
  worldChanged_ = false;
  watchedTiles_.clear();
  if (!useTopologyService_) {
    // Tile notices stop until RestartSearch subscribes again with an empty set of watched tiles.
    dirtyTileGuard_.Clear();
    watching_ = false;
  }
  SetStatus(ACTIVE);
  return Self();
}

void AStarPathFinder::SetSearchExhausted() {
  AS_LOG(9) << "trying to mark search as exhausted!";
  // A world that changed during the search makes its failure unreliable, so the search runs again
  // and the callback is not told.
  if (worldChanged_) {
    AS_LOG(5) << "restarting search after exhaustion: world changed during search";
    RequestRestart("world changed during search");
    return;
  }
  // The flag makes the callback run once per search, although the idle test comes here each time
  // it finds the search exhausted.
  if (exhausted_) return;
  ClearNodes();
  // Set before the callback, so that a restart requested inside it can clear the flag again and
  // have that stand.
  exhausted_ = true;
  if (exhaustedCb_) {
    AS_LOG(5) << "calling lua search exhausted callback";
    // A copy: the callback may replace itself.
    const ExhaustedCallback cb = exhaustedCb_;
    cb();
    AS_LOG(5) << "finished calling lua search exhausted callback";
  }
}

// More than a query: on an empty open set it marks the search exhausted, which may run the
// script's callback or request a restart. A finder without groups is idle before that point, since
// all_of is true for an empty list, so its callback is not told.
bool AStarPathFinder::IsIdle(const char** reason) {
  const char* why = nullptr;
  bool idle = true;
  if (!enabled_) {
    why = "yes. not enabled";
  } else if (entity_.expired()) {
    why = "yes. no source entity.";
  } else if (std::all_of(groups_.begin(), groups_.end(),
                         [](const auto& g) { return g->AllDestinationsEmpty(); })) {
    why = "yes. all destinations idle.";
  } else if (restartSearch_) {
    why = "no. restart pending";
    idle = false;
  } else if (solution_) {
    // Before the exhaustion test: the last open node may be the one that
    // solved, and a solved search is not exhausted.
    why = "yes. already solved!";
  } else {
    if (open_.empty() || exhausted_) SetSearchExhausted();
    // Tested again because SetSearchExhausted, or the callback it ran, may have asked for a
    // restart, and then there is work left.
    if (!restartSearch_ && (open_.empty() || exhausted_)) {
      why = "yes. search exhausted.";
    } else if (restartSearch_) {
      why = "no. restart pending";
      idle = false;
    } else {
      why = "no. still work to do!";
      idle = false;
    }
  }
  idleReason_ = why;
  if (reason) *reason = why;
  return idle;
}

bool AStarPathFinder::CheckIdle() {
  const char* reason = nullptr;
  const bool idle = IsIdle(&reason);
  AS_LOG(9) << "is idle?  " << reason;
  return idle;
}

// Offers a found path to the solved callback. True means solution_ is set and the pass can end;
// false means the path was refused or overtaken by a restart, and the caller must look at
// restartSearch_ before it touches a node. A refused destination is removed unless the callback
// added it again.
bool AStarPathFinder::SolveSearch(std::vector<csg::Point3>& points, PathFinderDst& found) {
  // Held across the callback, which may remove the destination or reset
  // the finder.
  std::shared_ptr<PathFinderDst> dst;
  for (const auto& group : groups_)
    if ((dst = group->FindDestination(found.GetId()))) break;
  if (!dst) return false;
  const uint64_t dstId = dst->GetId();
  // An empty path means the source is already there; its location stands in, so that the point of
  // interest and the path have a last point.
  if (points.empty()) points.push_back(src_->GetSourceLocation());
  csg::Point3 poi;
  bool accepted = false;
  if (!dst->GetPointOfInterest(points.back(), poi)) {
    AS_LOG(1) << "failed to get point of interest";
  } else {
    const std::shared_ptr<om::Entity> target = dst->GetEntity();
    AS_LOG(5) << "found solution to destination " << target << " (length:" << points.size()
              << "last point:" << points.back() << " steps:" << steps_ << ")";
    const PathPtr path = std::make_shared<Path>(points, entity_, target, poi);
    AS_LOG(7) << "calling lua solved callback";
    // While this id is set, AddDestination for the same entity sets readded_ instead of treating
    // the call as a plain duplicate.
    deliveringDstId_ = static_cast<int64_t>(dstId);
    readded_ = false;
    accepted = true;
    if (solvedCb_) {
      const SolvedCallback cb = solvedCb_;
      accepted = cb(path);
    }
    deliveringDstId_ = -1;
    AS_LOG(7) << "finished calling lua solved callback";
    // A restart asked for inside the callback wins over its answer: the
    // path was found on a search that no longer stands.
    if (accepted && !restartSearch_) {
      AS_LOG(7) << "solution accepted by callback!";
      solution_ = path;
      solutionDstId_ = static_cast<int64_t>(dstId);
      return true;
    }
    // Accepted, but a restart is pending: the destination stays for the new search to find.
    if (accepted) return false;
  }
  if (readded_) {
    AS_LOG(7) << "keeping destination and continuing search.";
    readded_ = false;
  } else {
    AS_LOG(7) << "removing destination and continuing search.";
    // This may run the entity-removed callback, so the search can change again before control
    // returns to WorkBody.
    RemoveDestination(dstId);
  }
  return solution_ != nullptr;
}

void AStarPathFinder::WorkBody(int budget) {
  AS_LOG(9) << "working";
  ASSERT(enabled_);
  int expansions = 0;
  // A new pass number outdates every memo without touching it. When the counter wraps to 0 the
  // stamps are wiped and counting resumes at 1, so that an old stamp cannot match a reused number.
  if (++pass_ == 0) {
    for (PreferenceMemo& memo : preferenceMemo_) memo.pass = 0;
    for (TilePreferenceMemo& memo : tilePreferenceMemo_) memo.pass = 0;
    pass_ = 1;
  }
  for (;;) {
    ++steps_;
    // Done before the idle test, which would otherwise report the pending restart as work and
    // leave the open set empty.
    if (restartSearch_) RestartSearch();
    if (CheckIdle()) {
      SetStatus(IDLE);
      return;
    }
    // The idle test itself may have requested a restart; the status stays active and the next pass
    // carries it out.
    if (restartSearch_) return;
    if (open_.empty()) {
      AS_LOG(1) << "open set is empty!  returning";
      SetSearchExhausted();
      return;
    }
    // steps_ counts rounds since the last restart, over all passes. The limit is stored signed and
    // cast back here, so a stored -1 reads as 4294967295 and in practice sets no limit.
    if (steps_ > static_cast<uint32_t>(maxSteps_)) {
      AS_LOG(1) << "exceeded max_steps(" << maxSteps_ << ")!  returning";
      SetSearchExhausted();
      return;
    }
    PrepareOpenSet(true);
    PathNode* current = PopClosestOpenNode();
    if (watching_) watchedTiles_.insert(csg::GetChunkIndex<16>(current->point));
    PathFinderDst* closest = nullptr;
    // Estimated from the node's whole box, not just its point, so that a destination anywhere
    // along the box counts as near.
    const float h = EstimateCostToDestination(currentBounds_, current->point, &closest,
                                              current->navPreference + 1.0f);
    SetPriority(h);
    if (closest) {
      const csg::Cube3 box = csg::ToFloat(currentBounds_);
      AS_LOG(8) << "considering closest:" << PrintedBox{closest->GetWorldSpaceAdjacentBounds()}
                << " to node " << PrintedBox{box};
      // The bounds are compared first, and the exact region is cut only when they meet: a region
      // of several boxes can have bounds that touch the node while none of its boxes does.
      if (closest->GetWorldSpaceAdjacentBounds().Intersects(box)) {
        const csg::Region3 reached = closest->GetWorldSpaceAdjacentRegion() & box;
        if (!reached.IsEmpty()) {
          PathNode finalStep;
          // The final step takes the current node's place in the chain, so the path runs from the
          // predecessor straight to the reached point rather than by way of the node's entry
          // point. The start node has no predecessor and is kept.
          finalStep.prev = current->prev ? current->prev : current;
          finalStep.point =
              csg::ToClosestInt(reached.GetClosestPoint(csg::ToFloat(current->point)));
          finalStep.subspace = current->subspace;
          std::vector<csg::Point3> points = ExtractPath(finalStep, sanityCheckPath_);
          if (SolveSearch(points, *closest)) return;
          // The callback may have dropped every node: only a standing
          // search takes its node back.
          if (restartSearch_) {
            AS_LOG(3) << "restarting search after failed attempt to dispatch solution!";
            RestartSearch();
            return;
          }
          // The node's edges have not been walked yet, so it goes back to the open set and the
          // search for the other destinations can still pass through it. It is appended unordered,
          // hence the dirty heap.
          open_.push_back({current->f, current});
          current->closed = false;
          --closedCount_;
          heapDirty_ = true;
          currentNode_ = nullptr;
          return;
        }
      }
    }
    if (!currentNode_) return;
    const float cost = h + current->g;
    // No cheaper node is left to try, since this one had the lowest f, so the whole search ends
    // instead of just this branch.
    if (cost > maxCost_) {
      AS_LOG(3) << "max cost to destination " << maxCost_ << " exceeded (" << cost
                << "). marking search as exhausted after " << steps_ << " steps";
      SetSearchExhausted();
      return;
    }
    currentNavPreference_ = current->navPreference;
    int unused = 0;
    phys::NavGrid& grid = GetGrid();
    const std::shared_ptr<om::Entity> mover = entity_.lock();
    // The tile's own neighbours, which the edges read first, are fetched
    // while the walk starts.
    for (const std::shared_ptr<phys::Subspace>& neighbor : current->subspace->GetNeighbors())
      __builtin_prefetch(neighbor.get());
    grid.ForEachSubspaceEdge(
        current->subspace, unused,
        [&](const std::shared_ptr<phys::Subspace>&, int&, const std::shared_ptr<phys::Subspace>& to,
            float& factor) { AddEdge(to, factor, grid, mover); });
    // Nodes and heap stay as they are, so the next pass goes on from here.
    if (++expansions >= budget) return;
  }
}

void AStarPathFinder::Work(int now, bool smallStep) {
  // The callbacks may let go of the last other owner.
  const std::shared_ptr<Tasklet> keep = KeepAlive();
  Tasklet::Work(now, smallStep);
  const phys::TimeCategoryScope timed(GetSampler(), kAstarTimeCategory);
  try {
    // The budget is a number of expanded nodes. Whatever the pass throws, a missing world, a
    // failed node allocation or an error out of a callback, ends in the handler below.
    WorkBody(smallStep ? 8 : 32);
  } catch (const std::exception& e) {
    AS_LOG(1) << "search failed: " << e.what();
    // Ended as the next pass would end it: with no nodes the search is
    // exhausted and its callback told, unless nothing is left to look for.
    ClearNodes();
    if (CheckIdle()) SetStatus(IDLE);
  }
}

// Runs the search in place, without the scheduler, until the best open node has travelled
// `distance` or the finder stops being active. Null means no solution yet. Unlike Work, it lets
// exceptions through to the caller.
PathPtr AStarPathFinder::SearchUntilTravelled(float distance) {
  const std::shared_ptr<Tasklet> keep = KeepAlive();
  while (GetStatus() == ACTIVE && enabled_) {
    PrepareOpenSet(false);
    // An empty open set counts as 0 travelled, so for a positive distance the loop goes on and
    // WorkBody decides whether the search is over.
    const float d = open_.empty() ? 0.0f : open_.front().node->g;
    if (distance <= d) break;
    WorkBody(32);
  }
  return solution_;
}

// The lowest f, that is the travelled cost plus the estimate of the rest. Asking has effects: it
// may carry out a pending restart, and the idle test may run the exhausted callback.
float AStarPathFinder::EstimateCostToSolution() {
  if (!enabled_) return kNoEstimate;
  PrepareOpenSet(true);
  if (IsIdle() || open_.empty()) return kNoEstimate;
  PrepareOpenSet(true);
  return open_.empty() ? kNoEstimate : open_.front().node->f;
}

float AStarPathFinder::GetEta() {
  if (!enabled_) return kNoEstimate;
  PrepareOpenSet(true);
  if (IsIdle() || open_.empty()) return kNoEstimate;
  PrepareOpenSet(true);
  // Only the part still ahead: a top node with f = 30 and g = 18 gives 12.
  return open_.empty() ? kNoEstimate : open_.front().node->f - open_.front().node->g;
}

float AStarPathFinder::GetTravelDistance() {
  // A requested restart has already emptied the open set, so the answer is 0 until something else
  // carries the restart out.
  if (open_.empty()) return 0.0f;
  PrepareOpenSet(false);
  return open_.empty() ? 0.0f : open_.front().node->g;
}

bool AStarPathFinder::HasNodeAt(const csg::Point3i& point) {
  const std::shared_ptr<phys::Subspace> subspace = GetGrid().FindSubspace(point);
  if (!subspace) return false;
  const PathNode* node = nodes_.Find(subspace->GetNumber());
  // Counts open nodes only; a subspace already closed gives false.
  return node && !node->closed;
}

// --- world changes ----------------------------------------------------------

void AStarPathFinder::WatchRegionTiles(const csg::Region3& region) {
  if (!watching_ || region.IsEmpty()) return;
  const csg::Cube3i bounds = csg::ToInt(region.GetBounds());
  // The low side rounds down and the high side up, with the high tile excluded: bounds in x from 5
  // to 33 give 0 and 48 >> 4 = 3, so tiles 0, 1 and 2 are watched.
  const csg::Point3i lo(bounds.min.x >> 4, bounds.min.y >> 4, bounds.min.z >> 4);
  const csg::Point3i hi((bounds.max.x + 15) >> 4, (bounds.max.y + 15) >> 4,
                        (bounds.max.z + 15) >> 4);
  for (int x = lo.x; x < hi.x; ++x)
    for (int y = lo.y; y < hi.y; ++y)
      for (int z = lo.z; z < hi.z; ++z) watchedTiles_.insert(csg::Point3i(x, y, z));
}

void AStarPathFinder::OnTileDirty(const csg::Point3i& tile) {
  // One change to a watched tile is enough, so watching ends with the first. A search under way
  // carries on and is only repeated if it finds nothing; one already exhausted restarts at once.
  if (!watchedTiles_.count(tile)) return;
  worldChanged_ = true;
  watching_ = false;
  // Dropping the guard from inside its own notice is left to the slot.
  dirtyTileGuard_.Clear();
  if (exhausted_) RequestRestart("world changed after exhausted search");
}

// Decides whether a new or moved destination can join the search as it stands. It cannot if the
// search is exhausted, or if the destination touches the closed area, because closed nodes are not
// tested for arrival again. The closed bounds are one box around all closed nodes, so they may
// restart a search needlessly but do not miss a case.
void AStarPathFinder::OnPathFinderDstChanged(PathFinderDst& dst, const char*) {
  const phys::TimeCategoryScope timed(GetSampler(), kAstarTimeCategory);
  AS_LOG(5) << "path finder dst changed.  (worldRegion:"
            << PrintedBox{dst.GetWorldSpaceAdjacentBounds()}
            << " closedBounds:" << PrintedBox{csg::ToFloat(closedBounds_)} << ")";
  if (enabled_) {
    SetPriority(0.0f);
    SetStatus(ACTIVE);
  }
  if (restartSearch_) return;
  if (exhausted_) {
    RequestRestart("added destination to exhausted search");
  } else if (closedCount_ != 0 &&
             dst.GetWorldSpaceAdjacentRegion().Intersects(csg::ToFloat(closedBounds_))) {
    RequestRestart("dst inside closed bounding box changed");
  }
}

// Gives null without a world, where GetGrid throws, because destinations may be added or removed
// when there is no grid.
phys::TimeCategorySampler* AStarPathFinder::GetSampler() const {
  SimulationServices* services = GetSimulation();
  phys::NavGrid* grid = services ? services->GetNavGrid() : nullptr;
  return grid ? grid->GetTimeCategorySampler() : nullptr;
}

// --- control ------------------------------------------------------------------

AStarPathFinder::Ptr AStarPathFinder::SetSource(const csg::Point3& location) {
  src_->SetSourceOverride(location);
  return RequestRestart("source location changed");
}

int64_t AStarPathFinder::AddDestination(const std::weak_ptr<om::Entity>& entity) {
  const phys::TimeCategoryScope timed(GetSampler(), kAstarTimeCategory);
  const std::shared_ptr<om::Entity> target = entity.lock();
  if (!target) {
    AS_LOG(3) << "cannot add destination to pathfinder.  invalid entity.";
    return -1;
  }
  if (!om::IsInWorld(target)) {
    AS_LOG(3) << "cannot add " << target << " to pathfinder.  not in the world.";
    return -1;
  }
  if (entity_.expired()) {
    AS_LOG(3) << "cannot add destination to pathfinder.  invalid entity.";
    return -1;
  }
  // The groups are scanned to the end even after one would accept the entity, because a later
  // group may already hold it. If several accept, the last one is used.
  const int32_t entityId = target->GetObjectId();
  std::shared_ptr<PathFinderDstGroup> accepting;
  for (const auto& group : groups_) {
    if (group->ContainsEntity(entityId)) {
      const int64_t id = group->GetDestinationIdForEntity(entityId);
      // The solved callback is adding back the destination it is being told about; the note keeps
      // SolveSearch from removing it when the path is refused.
      if (id == deliveringDstId_) {
        AS_LOG(3) << target
                  << " add destination called on with solution while delivering the solution "
                     "callback!  remembering that for later...";
        readded_ = true;
      } else {
        AS_LOG(3) << target << " destination is already in pathfinder.  ignoring add request.";
      }
      return id;
    }
    if (group->AcceptsEntity(target)) accepting = group;
  }
  AS_LOG(5) << "adding destination " << target << ".";
  if (!accepting) {
    accepting = std::make_shared<PathFinderDstGroup>(
        *this, entity_,
        [this](PathFinderDst& dst, const char* reason) { OnPathFinderDstChanged(dst, reason); });
    groups_.push_back(accepting);
  }
  PathFinderDst* dst = accepting->AddDestination(entity);
  OnPathFinderDstChanged(*dst, "added destination");
  LogDestinationList();
  return static_cast<int64_t>(dst->GetId());
}

int64_t AStarPathFinder::AddDestination(const csg::Region3& region) {
  const phys::TimeCategoryScope timed(GetSampler(), kAstarTimeCategory);
  // Also refuses NaN boxes, whose area is NaN.
  if (!(region.GetArea() > 0.0)) {
    AS_LOG(3) << "cannot add destination to pathfinder.  empty region.";
    return -1;
  }
  // Throws for a region that is too large or not finite, before any group is made or changed,
  // whereas an empty one only yields -1.
  CheckWalkable(region);
  AS_LOG(5) << "adding destination for region " << DescribeRegion(region);
  std::shared_ptr<PathFinderDstGroup> accepting;
  for (const auto& group : groups_) {
    if (group->AcceptsRegion(region)) {
      accepting = group;
      break;
    }
  }
  if (!accepting) {
    accepting = std::make_shared<PathFinderDstGroup>(
        *this, entity_,
        [this](PathFinderDst& dst, const char* reason) { OnPathFinderDstChanged(dst, reason); });
    groups_.push_back(accepting);
  }
  PathFinderDst* dst = accepting->AddDestination(region);
  OnPathFinderDstChanged(*dst, "added destination");
  LogDestinationList();
  return static_cast<int64_t>(dst->GetId());
}

AStarPathFinder::Ptr AStarPathFinder::RemoveDestination(uint64_t id) {
  const phys::TimeCategoryScope timed(GetSampler(), kAstarTimeCategory);
  // Keeps the finder alive through the callback, which may drop its last other owner.
  const Ptr self = Self();
  for (size_t i = 0; i < groups_.size(); ++i) {
    if (!groups_[i]->HasDestination(id)) continue;
    const int32_t entityId = groups_[i]->GetEntityIdForDestination(id);
    // The callback comes before the removal, while the destination is still in its group, and is
    // skipped for ids of 0 or less.
    if (entityId > 0 && entityRemovedCb_) {
      const EntityRemovedCallback cb = entityRemovedCb_;
      cb(entityId);
    }
    // The callback may have changed the groups.
    for (size_t j = 0; j < groups_.size(); ++j) {
      if (groups_[j]->HasDestination(id)) {
        RemoveFromGroup(j, id);
        break;
      }
    }
    return self;
  }
  AS_LOG(5) << "could not find destination with pathfinder dst id of " << id << ".  ignoring";
  return self;
}

// Removes without telling the entity-removed callback, unlike RemoveDestination; an entity that is
// no destination is ignored.
AStarPathFinder::Ptr AStarPathFinder::RemoveDestinationForEntity(int32_t entityId) {
  for (size_t i = 0; i < groups_.size(); ++i) {
    const int64_t id = groups_[i]->GetDestinationIdForEntity(entityId);
    if (id < 0) continue;
    RemoveFromGroup(i, static_cast<uint64_t>(id));
    break;
  }
  return Self();
}

void AStarPathFinder::RemoveFromGroup(size_t groupIndex, uint64_t id) {
  AS_LOG(5) << "removing destination " << id << ".";
  // Kept until the end: the destination's traces call into the group.
  const std::shared_ptr<PathFinderDstGroup> group = groups_[groupIndex];
  group->RemoveDestination(id);
  if (group->IsEmpty()) {
    // The last group fills the gap, so the order of the groups is not kept.
    groups_[groupIndex] = groups_.back();
    groups_.pop_back();
  }
  // Without a solution the nodes stay good and only their estimates may have aimed at the removed
  // destination, so a rebuild is enough. A solution falls only with its own destination; removing
  // another leaves it in place.
  if (!solution_) {
    AS_LOG(5) << "recomputing open heuristics on destination removal";
    rebuildHeuristics_ = true;
  } else if (static_cast<int64_t>(id) == solutionDstId_) {
    RequestRestart("entity destination removed");
  }
  LogDestinationList();
}

void AStarPathFinder::LogDestinationList() const {
  if (log::categories.simulation.pathfinder.astar.level < 9) return;
  AS_LOG(9) << "destination list:";
  for (const auto& group : groups_)
    AS_LOG(9) << "  destination id:" << group->GetId() << " - " << group->GetDestinationCount();
  AS_LOG(9) << "end destination list";
}

// Clears the source override, the search and the destinations. The callbacks, the step limit and
// the enabled flag are kept.
AStarPathFinder::Ptr AStarPathFinder::Reset() {
  src_->ClearSourceOverride();
  RequestRestart("reset requested");
  groups_.clear();
  return Self();
}

AStarPathFinder::Ptr AStarPathFinder::SetMaxSteps(uint32_t steps) {
  maxSteps_ = static_cast<int32_t>(steps);
  return Self();
}

AStarPathFinder::Ptr AStarPathFinder::SetSolvedCb(const SolvedCallback& cb) {
  solvedCb_ = cb;
  return Self();
}

AStarPathFinder::Ptr AStarPathFinder::SetSearchExhaustedCb(const ExhaustedCallback& cb) {
  exhaustedCb_ = cb;
  return Self();
}

AStarPathFinder::Ptr AStarPathFinder::SetDestinationEntityRemovedCb(
    const EntityRemovedCallback& cb) {
  entityRemovedCb_ = cb;
  return Self();
}

AStarPathFinder::Ptr AStarPathFinder::SetDebugColor(const csg::Color4& color) {
  debugColor_ = color;
  return Self();
}

AStarPathFinder::Ptr AStarPathFinder::Start() {
  const Ptr self = Self();
  AS_LOG(5) << "start requested";
  enabled_ = true;
  // Needs enabled_ set first, or it would answer kNoEstimate. It can run the exhausted callback
  // before Start returns, which is why `self` is held. Without an estimate the old priority stays,
  // and the next pass finds out whether there is work.
  const float e = EstimateCostToSolution();
  if (e != kNoEstimate) SetPriority(e);
  SetStatus(ACTIVE);
  return self;
}

AStarPathFinder::Ptr AStarPathFinder::Stop() {
  const Ptr self = Self();
  AS_LOG(5) << "stop requested";
  // Has to come before enabled_ is cleared, as a disabled finder ignores restart requests. The
  // restart stays pending, so the next Start begins a fresh search.
  RequestRestart("pathfinder stopped");
  enabled_ = false;
  SetStatus(IDLE);
  return self;
}

// --- diagnostics ----------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const AStarPathFinder& pathFinder) {
  return out << "[pf " << pathFinder.GetName() << "]";
}

std::string AStarPathFinder::GetProgress() const {
  // GetEta's answer, as the JSON has it: it performs a pending restart and
  // the idle test first, so the text never shows a stale heap's top.
  const float eta = const_cast<AStarPathFinder*>(this)->GetEta();
  std::ostringstream etaText;
  // The classic locale keeps digit grouping and decimal commas of a global locale out of the text.
  etaText.imbue(std::locale::classic());
  if (eta == kNoEstimate) {
    etaText << "infinite";
  } else {
    etaText << std::fixed << std::setprecision(1) << std::setw(5) << eta;
  }
  std::ostringstream entity;
  entity.imbue(std::locale::classic());
  if (const auto e = entity_.lock()) entity << e;
  std::ostringstream source;
  source.imbue(std::locale::classic());
  source << src_->GetSourceLocation();

  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "jid:" << std::setw(4) << GetId() << " priority:" << GetPriority() << " steps:" << steps_
      << " astar entity:" << std::left << std::setw(30) << entity.str() << " eta:" << etaText.str()
      << " src:" << std::setw(20) << source.str() << " #dst:" << std::setw(2) << groups_.size()
      << " open:" << std::setw(4) << open_.size() << " closed:" << std::setw(4) << closedCount_
      << " idle:\"" << std::setw(16) << (idleReason_ ? idleReason_ : "not checked") << "\" )";
  return out.str();
}

void AStarPathFinder::ToJson(json::MapSerializer& out) {
  Tasklet::ToJson(out);
  out.Add("type", "astar");
  // Written before GetEta below, so it gives the reason from the last idle test, not from the one
  // GetEta makes.
  out.Add("idle", idleReason_ ? idleReason_ : "not checked");
  const float eta = GetEta();
  // Readers of the JSON see -1 for "no estimate" rather than the largest float.
  out.Add("eta", eta == kNoEstimate ? -1.0f : eta);
  out.Add("travel_distance", GetTravelDistance());
  out.Add("dst_group_count", static_cast<int>(groups_.size()));
}

void AStarPathFinder::GetDebugInfo(json::Node& info) {
  info.Set("id", GetId());
  // Asked before the counts are read, since it may carry out a restart and so change both.
  info.Set("eta", EstimateCostToSolution());
  info.Set("source", src_->GetSourceLocation());
  info.Set("open_count", static_cast<int>(open_.size()));
  info.Set("closed_count", static_cast<int>(closedCount_));
  if (const auto e = entity_.lock()) {
    std::ostringstream text;
    text << e;
    info.Set("entity", text.str());
  }
  json::Node destinations(json::JSON_ARRAY);
  for (const auto& group : groups_) {
    if (!group->HasValidDestination()) continue;
    json::Node entry;
    entry.Set("location", group->GetCenter());
    destinations.Add(entry);
  }
  info.Set("destinations", destinations);
}

void AStarPathFinder::EncodeDebugShapes(protocol::shapelist* shapes) {
  const auto addQuad = [shapes](const PathNode& node, const csg::Color4& color) {
    // Each node is drawn as the floor of its box, with the corners in order around the edge.
    const csg::Cube3i b = node.subspace->GetWorldBounds();
    const double y = b.min.y;
    protocol::quad* quad = shapes->add_quad();
    protocol::SaveValue(csg::Point3(b.min.x, y, b.min.z), quad->mutable_p0());
    protocol::SaveValue(csg::Point3(b.min.x, y, b.max.z), quad->mutable_p1());
    protocol::SaveValue(csg::Point3(b.max.x, y, b.max.z), quad->mutable_p2());
    protocol::SaveValue(csg::Point3(b.max.x, y, b.min.z), quad->mutable_p3());
    protocol::SaveValue(color, quad->mutable_color());
  };
  for (const OpenEntry& entry : open_) addQuad(*entry.node, csg::Color4(0, 255, 0, 255));
  // Closed nodes have no list of their own, so the whole pool is walked and the open ones, drawn
  // above, are skipped.
  pool_.ForEach([&](const PathNode& node) {
    if (node.closed) addQuad(node, csg::Color4(64, 64, 64, 128));
  });
}

void AStarPathFinder::ReportCounters(const CounterReport& report) {
  double total = 0, active = 0, running = 0, open = 0, closed = 0;
  for (AStarPathFinder* finder : registry) {
    ++total;
    // Node counts cover disabled finders too, and are taken before IsIdle, which may clear the
    // nodes of a search it finds exhausted.
    open += static_cast<double>(finder->open_.size());
    closed += static_cast<double>(finder->closedCount_);
    if (!finder->enabled_) continue;
    ++active;
    if (!finder->IsIdle()) ++running;
  }
  report("pathfinders:a_star:total_count", total, "counter");
  report("pathfinders:a_star:active_count", active, "counter");
  report("pathfinders:a_star:running_count", running, "counter");
  report("pathfinders:a_star:open_node_count", open, "counter");
  report("pathfinders:a_star:closed_node_count", closed, "counter");
}

}  // namespace veldrin::simulation
