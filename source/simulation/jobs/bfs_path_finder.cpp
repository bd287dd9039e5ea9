/*
 * Finds paths from one mover to entities accepted by a set of searches, reading the nav grid
 * outward from the source tile and handing accepted entities to an A* finder it owns and
 * schedules, the slave. Start resets the tile walk; each Work call then may add a few tiles
 * through ExpandSearch and lets the slave run while its travel distance stays within the explored
 * distance. Entities arrive from walked tiles, from the root container's trace or from
 * ReconsiderDestination, and pass through ConsiderEntity, which asks the searches' filters.
 * Solutions and exhaustion come back through the slave's callbacks and are dealt out to the
 * searches, which are held weakly.
 */
#include "simulation/jobs/bfs_path_finder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <iomanip>
#include <locale>
#include <set>
#include <sstream>
#include <vector>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "csg/util.h"
#include "dm/map_trace.h"
#include "lib/json/map_serializer.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"
#include "simulation/jobs/filter_result_cache.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::simulation {
namespace {

// Process-wide, server thread only.
std::set<BfsPathFinder*>& Registry() {
  // Holds raw pointers without owning them: Create inserts a finder and the destructor erases it.
  static std::set<BfsPathFinder*> registry;
  return registry;
}
// Tiles walked by all finders since the last ReportCounters, which sets it back to zero.
int32_t tilesAdded = 0;
// -1 until the first finder is constructed, then 1 for walking searchable entities or 0 for all of
// them. The setting is thus read once per process.
int32_t searchableSwitch = -1;
bool announcedFastIterator = false;

// Falls back to a default-constructed allocator when there is no simulation or it has no caching
// allocator, so containers can be built either way.
template <typename A>
A SimulationAllocator() {
  SimulationServices* simulation = GetSimulationServices();
  core::CachingAllocator* allocator = simulation ? simulation->GetCachingAllocator() : nullptr;
  return allocator ? A(*allocator) : A();
}

// The comparator is passed explicitly because a map's constructor takes the allocator after it.
template <typename M>
M MakeIdMap() {
  return M(std::less<int32_t>(), SimulationAllocator<typename M::allocator_type>());
}

// Throws instead of returning null because the finder keeps the result as a reference, which
// cannot be empty.
phys::NavGrid& WorldNavGrid() {
  SimulationServices* simulation = GetSimulationServices();
  phys::NavGrid* grid = simulation ? simulation->GetNavGrid() : nullptr;
  if (!grid) throw std::logic_error("bfs pathfinder made without a world");
  return *grid;
}

// Gives an empty string for an entity that is gone, which GetProgress then pads to its usual
// column width.
std::string Printed(const std::shared_ptr<om::Entity>& entity) {
  std::ostringstream out;
  if (entity) out << entity;
  return out.str();
}

// Rounded to the nearest point, then divided rounding toward zero.
csg::Point3i SourceTileOf(const csg::Point3& location) { return csg::ToClosestInt(location) / 16; }

}  // namespace

#define BFS_LOG(level) \
  LOG(simulation.pathfinder.bfs, level) << "[bfs tid:" << GetId() << " " << GetName() << "] "

// ---------------------------------------------------------------------------
// Searches

BfsSearchEntry::BfsSearchEntry(std::shared_ptr<BfsPathFinder> pathfinder,
                               const std::string& description,
                               std::shared_ptr<FilterResultCache> filter)
    : _id(NextTaskletId()),
      _filterCache(std::move(filter)),
      _pathfinder(std::move(pathfinder)),
      _description(description) {}

// The accepted ids follow the latest answer: a rejection takes out an id accepted earlier. Without
// a filter nothing is accepted.
bool BfsSearchEntry::ConsiderEntity(const std::shared_ptr<om::Entity>& entity) {
  const bool answer = _filterCache && _filterCache->ConsiderEntity(entity);
  if (answer)
    _accepted.insert(entity->GetObjectId());
  else if (entity)
    _accepted.erase(entity->GetObjectId());
  return answer;
}

// ReconsiderDestination calls this before the entity is considered again, so that the filter is
// not answered from its old result.
void BfsSearchEntry::ClearCachedResult(int32_t id) {
  if (_filterCache) _filterCache->ClearCacheEntry(id);
}

// The slave's destinations are pooled from all searches, so the path may lead to an entity that
// another search wanted. The filter is therefore asked again here. True means that this search
// took the path, and OnSlaveSolved then removes it.
bool BfsSearchEntry::OnSolved(const PathPtr& path) {
  if (!_solvedCb || !path) return false;
  const std::shared_ptr<om::Entity> destination = path->GetDestination().lock();
  if (!destination || !_filterCache || !_filterCache->ConsiderEntity(destination)) return false;
  return _solvedCb(path);
}

void BfsSearchEntry::OnSearchExhausted() {
  if (_searchExhaustedCb) _searchExhaustedCb();
}

std::shared_ptr<BfsSearchEntry> BfsSearchEntry::SetSolvedCb(SolvedCallback cb) {
  _solvedCb = std::move(cb);
  return shared_from_this();
}

std::shared_ptr<BfsSearchEntry> BfsSearchEntry::SetSearchExhaustedCb(ExhaustedCallback cb) {
  _searchExhaustedCb = std::move(cb);
  return shared_from_this();
}

// The finder's entry is weak, so dropping it ends the search's part in the finder even while a
// caller still holds the search object.
void BfsSearchEntry::Destroy() {
  // The finder may be the search's last holder but for this call.
  const std::shared_ptr<BfsPathFinder> pathfinder = _pathfinder;
  pathfinder->RemoveSearch(_id);
}

// ---------------------------------------------------------------------------
// The finder

BfsPathFinder::Ptr BfsPathFinder::Create(TaskScheduler& scheduler,
                                         const std::shared_ptr<om::Entity>& entity,
                                         const std::string& name, int32_t range) {
  Ptr finder(new BfsPathFinder(scheduler, entity, name, range));
  // Registered after the constructor has returned, so a constructor that throws, as it does
  // without a world, leaves no dangling pointer behind.
  Registry().insert(finder.get());
  return finder;
}

BfsPathFinder::BfsPathFinder(TaskScheduler& scheduler, const std::shared_ptr<om::Entity>& entity,
                             const std::string& name, int32_t range)
    : PathFinder(scheduler, name),
      _navGrid(WorldNavGrid()),
      _entity(entity),
      _entries(MakeIdMap<IdMap<std::weak_ptr<BfsSearchEntry>>>()),
      _visited(SimulationAllocator<dm::CachingStdAllocator<char>>()),
      _maxTravelDistance(float(range)) {
  BFS_LOG(5) << "creating bfs pathfinder";
  // The finder passes itself as the scheduler, so the slave gets its turns from WorkBody and its
  // status changes arrive in OnStatusChanged.
  _pathfinder = AStarPathFinder::Create(*this, name + " (bfs)", entity);
  // The callbacks capture a plain pointer. A shared one would let the finder own itself through
  // the slave and never be destroyed.
  _pathfinder->SetSolvedCb([this](const PathPtr& path) { return OnSlaveSolved(path); });
  _pathfinder->SetSearchExhaustedCb([this] { OnSlaveSearchExhausted(); });
  _useSlowTileIterator = core::Config::GetInstance().Get<bool>("use_slow_bfs_tile_iteartor", false);
  if (!_useSlowTileIterator && !announcedFastIterator) {
    announcedFastIterator = true;
    LOG(simulation.pathfinder.bfs, 0) << "using fast tile iterator!";
  }
  if (searchableSwitch == -1) {
    const bool searchable =
        core::Config::GetInstance().Get<bool>("bfs_over_searchable_entities", true);
    searchableSwitch = searchable ? 1 : 0;
    if (!searchable) BFS_LOG(0) << "bfs is searching over ALL entities, not just searchable ones";
  }
  // Until a source is given, the search starts where the entity stands.
  if (const auto mob = entity ? entity->GetComponent<om::Mob>() : nullptr) {
    std::weak_ptr<om::Entity> root;
    _startLocation = mob->GetWorldLocation(root);
  }
  _sourceTile = SourceTileOf(_startLocation);
}

BfsPathFinder::~BfsPathFinder() {
  BFS_LOG(5) << "destroying bfs pathfinder";
  // Leaves the registry first, so counters no longer include a finder that is being torn down.
  Registry().erase(this);
  _rootTrace.reset();
  // The slave leaves this scheduler while it still is one.
  _pathfinder.reset();
}

BfsPathFinder::Ptr BfsPathFinder::Self() {
  return std::static_pointer_cast<BfsPathFinder>(shared_from_this());
}

// The tile count covers the time since the previous report, while the finder count is the number
// registered at this moment.
void BfsPathFinder::ReportCounters(const CounterReport& sink) {
  sink("bfs:numTilesAdded", double(tilesAdded), "counter");
  sink("bfs:total_pathfinders", double(Registry().size()), "counter");
  tilesAdded = 0;
}

size_t BfsPathFinder::GetLiveCount() { return Registry().size(); }

// Forgets the pointers without touching the finders. One destroyed later erases an absent key,
// which does nothing.
void BfsPathFinder::ClearRegistry() { Registry().clear(); }

// ---------------------------------------------------------------------------
// Control

BfsPathFinder::Ptr BfsPathFinder::SetSource(const csg::Point3& location) {
  _pathfinder->SetSource(location);
  // A source at x = 15.6 rounds to 16 and gives tile 1; one at x = 14.2 rounds to 14 and gives
  // tile 0. The tile walk is not rewound here: the explored distance and the visited entities stay
  // as they are until Start.
  _sourceTile = SourceTileOf(location);
  _startLocation = location;
  return Self();
}

// The low corner is rounded down and the high corner up, so partly covered tiles at the edge are
// kept. Along one axis, bounds of -20 to 33 become tiles -2 to 3, since -20 >> 4 is -2 and 48 >> 4
// is 3; a plain 33 >> 4 would stop at 2 and lose the last one.
csg::Cube3i BfsPathFinder::GetTileBounds() const {
  const csg::Cube3i bounds = _navGrid.GetTiles().GetWorldBounds();
  csg::Cube3i tiles;
  tiles.min = csg::Point3i(bounds.min.x >> 4, bounds.min.y >> 4, bounds.min.z >> 4);
  tiles.max =
      csg::Point3i((bounds.max.x + 15) >> 4, (bounds.max.y + 15) >> 4, (bounds.max.z + 15) >> 4);
  return tiles;
}

BfsPathFinder::Ptr BfsPathFinder::Start() {
  BFS_LOG(5) << "start requested";
  _pathfinder->Start();
  _running = true;
  // Entities seen in an earlier run are forgotten here and are met again as the walk comes back to
  // their tiles.
  _visited.Clear();
  // The slow order starts at -1 because its step increments before it reads, so the first step
  // uses entry 0. The fast order starts with the ring of radius 1.
  if (_useSlowTileIterator)
    _searchOrderIndex = -1;
  else
    _tileIterator.Reset(_sourceTile, GetTileBounds(), 1);
  _exploredDistance = 0;
  SetStatus(ACTIVE);
  SimulationServices* simulation = GetSimulation();
  const std::shared_ptr<om::Entity> root = simulation ? simulation->GetRootEntity() : nullptr;
  const auto container = root ? root->GetComponent<om::EntityContainer>() : nullptr;
  if (container) {
    // Entities placed on a tile that was already walked would otherwise be missed. The handler
    // captures a plain pointer, so the trace is dropped in Stop, in Exhaust and in the destructor.
    _rootTrace = container->TraceChildren("bfs", 1)->OnAdded(
        [this](const int& id, const std::weak_ptr<om::Entity>& child) {
          OnEntityAddedToRoot(id, child);
        });
  }
  return Self();
}

// Explored distance and visited entities are kept. The status is not changed here: the next Work
// call finds the finder not running and sets it to IDLE.
BfsPathFinder::Ptr BfsPathFinder::Stop() {
  BFS_LOG(5) << "stop requested";
  _pathfinder->Stop();
  _running = false;
  _rootTrace.reset();
  return Self();
}

std::shared_ptr<BfsSearchEntry> BfsPathFinder::AddSearch(
    const std::string& description, const std::shared_ptr<FilterResultCache>& filter) {
  const auto search = std::make_shared<BfsSearchEntry>(Self(), description, filter);
  // Stored weakly, because the search holds its finder by shared pointer and a strong entry would
  // form a cycle. The caller must keep the returned search, or it expires and is swept out.
  _entries[search->GetId()] = search;
  // The new search alone is offered what was seen so far, by ascending id.
  for (const int32_t id : _visited.GetIdsAscending()) {
    const std::weak_ptr<om::Entity>* found = _visited.Find(id);
    if (!found) continue;
    const std::shared_ptr<om::Entity> entity = found->lock();
    if (!entity) {
      // The entity died after it was visited; dropping its record spares later searches the
      // lookup.
      _visited.Forget(id);
      continue;
    }
    // A rejection removes nothing here, since another search may have accepted the same entity as
    // a destination.
    if (search->ConsiderEntity(entity)) AddDestination(entity);
  }
  return search;
}

// An unknown id is ignored. Destinations the search had accepted stay with the slave, as other
// searches may share them.
BfsPathFinder::Ptr BfsPathFinder::RemoveSearch(int32_t id) {
  _entries.erase(id);
  return Self();
}

// Sweeps out expired searches first, so the count covers those that are still held.
int BfsPathFinder::GetSearchCount() {
  for (auto it = _entries.begin(); it != _entries.end();)
    it = it->second.expired() ? _entries.erase(it) : std::next(it);
  return int(_entries.size());
}

BfsPathFinder::Ptr BfsPathFinder::ReconsiderDestination(const std::weak_ptr<om::Entity>& weak) {
  // Held through the call, because a filter run below may release the finder's last other owner.
  const Ptr self = Self();
  const std::shared_ptr<om::Entity> entity = weak.lock();
  if (!_running || !entity) return self;
  BFS_LOG(5) << "reconsidering visited destination " << entity;
  for (auto it = _entries.begin(); it != _entries.end();) {
    const std::shared_ptr<BfsSearchEntry> search = it->second.lock();
    if (!search) {
      it = _entries.erase(it);
      continue;
    }
    ++it;
    // The cached answers of all live searches are cleared before any filter is asked, so
    // ConsiderEntity below works on fresh results throughout.
    search->ClearCachedResult(entity->GetObjectId());
  }
  ConsiderEntity(entity);
  return self;
}

// ---------------------------------------------------------------------------
// Considering entities

void BfsPathFinder::ConsiderEntity(const std::shared_ptr<om::Entity>& entity) {
  // The entity must not be null. Id 1 is the root, which is neither recorded nor offered to a
  // filter.
  const int32_t id = entity->GetObjectId();
  if (id == 1) {
    BFS_LOG(7) << "ignoring root entity";
    return;
  }
  // Recorded before the filters answer, rejected entities included, so that AddSearch can offer
  // them to a search made later.
  _visited.Note(id, entity);
  BFS_LOG(5) << "considering " << entity;
  bool accepted = false;
  // By key: a filter may add or drop searches.
  for (auto it = _entries.begin(); it != _entries.end();) {
    const int32_t searchId = it->first;
    const std::shared_ptr<BfsSearchEntry> search = it->second.lock();
    if (!search) {
      it = _entries.erase(it);
      continue;
    }
    // No early exit after the first acceptance: each search keeps its own accepted ids, and these
    // need its own answer.
    if (search->ConsiderEntity(entity)) accepted = true;
    // With searches 4, 7 and 9, if the filter of 4 drops 7, the next key above 4 is 9 and the walk
    // goes on from there. A saved iterator to 7 would be invalid. A search added with a higher id
    // is still reached.
    it = _entries.upper_bound(searchId);
  }
  // One acceptance is enough to make the entity a destination; it is taken back from the slave
  // when no search accepts it.
  if (accepted) {
    BFS_LOG(5) << entity << " passed the filter!  adding to slave pathfinder.";
    AddDestination(entity);
  } else {
    BFS_LOG(5) << entity << " failed the filter!!";
    // Nothing happens to an entity the slave never had.
    if (_destinationIds.erase(id)) _pathfinder->RemoveDestinationForEntity(id);
  }
}

void BfsPathFinder::AddDestination(const std::shared_ptr<om::Entity>& entity) {
  // Remembered so that ConsiderEntity can tell whether a rejected entity has to be removed from
  // the slave.
  _destinationIds.insert(entity->GetObjectId());
  _pathfinder->AddDestination(entity);
}

void BfsPathFinder::AddTileToSearch(const csg::Point3i& tile) {
  BFS_LOG(9) << "adding tile " << tile << " to search.";
  ++tilesAdded;
  // A tile the grid does not have adds nothing, though it still counts as walked.
  if (searchableSwitch == 1) {
    if (phys::NavGridTile* gridTile = _navGrid.GetTiles().FindGridTile(tile)) {
      CopyAndWarmTileEntities(*gridTile);
      std::vector<std::weak_ptr<om::Entity>> searchable;
      // The list is moved into a local so that considering an entity cannot alter it during the
      // loop, even if that leads to another tile being read.
      searchable.swap(_tileEntities);
      for (const std::weak_ptr<om::Entity>& weak : searchable)
        if (const auto entity = weak.lock()) ConsiderEntity(entity);
      searchable.clear();
      // Hands the larger of the two buffers back to the member, so later tiles can reuse its
      // memory instead of allocating again.
      if (searchable.capacity() > _tileEntities.capacity()) searchable.swap(_tileEntities);
    }
  } else {
    // Gathered first and considered afterwards, so no filter runs while the grid is still
    // iterating over the tile.
    std::vector<std::shared_ptr<om::Entity>> found;
    _navGrid.GetTiles().GetEntitiesInTile(tile,
                                          [&found](const std::shared_ptr<om::Entity>& entity) {
                                            found.push_back(entity);
                                            return false;
                                          });
    for (const auto& entity : found) ConsiderEntity(entity);
  }
  BFS_LOG(9) << "finished considering entities on tile " << tile << ".";
}

// Copied into _tileEntities: considering an entity may change the tile's
// list (a flat copy, as the map's own would allocate node by node). Before
// any is considered, what their considerations read is fetched for all of
// them at once, since every entity costs a few misses of its own. The tile
// does not own its entities; nothing between the locks below and the reads
// after them can let one go.
void BfsPathFinder::CopyAndWarmTileEntities(const phys::NavGridTile& tile) {
  // The member vectors are cleared rather than rebuilt, which keeps their capacity from tile to
  // tile.
  _tileEntities.clear();
  std::vector<FilterResultCache*>& caches = _tileCaches;
  caches.clear();
  for (const auto& [id, weak] : _entries) {
    if (const std::shared_ptr<BfsSearchEntry> search = weak.lock())
      if (search->GetFilterCache()) caches.push_back(search->GetFilterCache().get());
  }
  std::vector<const om::Entity*>& live = _tileLive;
  live.clear();
  for (const auto& [id, entity] : tile.GetSearchableEntities()) {
    _visited.Prefetch(id);
    for (const FilterResultCache* cache : caches) cache->PrefetchEntry(id);
    // Dead entities are copied too; AddTileToSearch locks each one again and skips those that are
    // gone. The lock below serves the prefetch.
    _tileEntities.push_back(entity);
    if (const std::shared_ptr<om::Entity> held = entity.lock()) {
      __builtin_prefetch(held.get());
      live.push_back(held.get());
    }
  }
  // Without a reference taken in between, these reads overlap.
  for (const om::Entity* entity : live)
    if (const om::Mob* mob = entity->PeekComponent<om::Mob>())
      __builtin_prefetch(&mob->GetTransform());
  // Plain pointers must not outlive this call, as the entities and filters behind them may be gone
  // by the next tile.
  live.clear();
  caches.clear();
}

void BfsPathFinder::OnEntityAddedToRoot(int, const std::weak_ptr<om::Entity>& child) {
  const std::shared_ptr<om::Entity> entity = child.lock();
  // Once the slave has a solution, newcomers are not considered.
  if (!entity || _pathfinder->IsSolved()) return;
  const auto mob = entity->GetComponent<om::Mob>();
  if (!mob) return;
  std::weak_ptr<om::Entity> root;
  const csg::Point3 location = csg::ToFloat(csg::ToClosestInt(mob->GetWorldLocation(root)));
  // The notice was buffered: the entity may have moved on since.
  if (!om::IsRootEntity(root)) return;
  const csg::Point3& source = _pathfinder->GetSourceLocation();
  const double dx = source.x - location.x, dy = source.y - location.y, dz = source.z - location.z;
  // Entities beyond the explored distance are left to the tile walk, which meets them when it
  // reaches their tile. With 32 explored, an offset of (20, 0, 20) is about 28.3 away and is
  // considered now; (30, 0, 20) is about 36.1 away and waits.
  if (std::sqrt(dx * dx + dy * dy + dz * dz) > _exploredDistance) return;
  BFS_LOG(7) << "considering " << entity << " newly added to root object";
  ConsiderEntity(entity);
}

// ---------------------------------------------------------------------------
// The tile walk

bool BfsPathFinder::IsTileOrderUsedUp() const {
  // The slow order ends when its index reaches the table's size, the fast one when its radius
  // passes 64.
  if (_useSlowTileIterator) return _searchOrderIndex >= kBfsSearchOrderSize;
  return _tileIterator.GetRadius() > 64;
}

void BfsPathFinder::StepTileOrder() {
  if (_useSlowTileIterator)
    StepSlowTileOrder();
  else
    StepFastTileOrder();
}

void BfsPathFinder::StepSlowTileOrder() {
  if (_searchOrderIndex >= kBfsSearchOrderSize) return;
  // On reaching the end the index stays at the table's size, which marks the order as used up, and
  // the explored distance keeps the last entry's value.
  if (++_searchOrderIndex == kBfsSearchOrderSize) return;
  const BfsSearchOrderEntry& entry = GetBfsSearchOrder()[size_t(_searchOrderIndex)];
  // Set before the tile's entities are considered, so code reached from their filters already sees
  // the new distance.
  _exploredDistance = entry.distance;
  AddTileToSearch(_sourceTile + csg::Point3i(entry.dx, entry.dy, entry.dz));
}

void BfsPathFinder::StepFastTileOrder() {
  // Bounds are read again on each step, so a ring started here follows the world's present size.
  const csg::Cube3i bounds = GetTileBounds();
  int32_t radius = _tileIterator.GetRadius();
  if (radius > 64) return;
  csg::Point3i tile;
  for (;;) {
    // A ring counts as explored from its first tile on. Rings with no tile inside the bounds are
    // passed over in the same call: if 5 and 6 yield nothing, the step takes a tile of 7 and the
    // distance becomes 7 tile sizes. After ring 64 the radius becomes 65 and the distance stays at
    // 64 tile sizes.
    _exploredDistance = kTileSize * float(radius);
    if (_tileIterator.Next(tile)) break;
    _tileIterator.Reset(_sourceTile, bounds, radius + 1);
    radius = _tileIterator.GetRadius();
    if (radius > 64) return;
  }
  ASSERT(bounds.Contains(tile));
  if (!bounds.Contains(tile)) return;
  AddTileToSearch(tile);
}

void BfsPathFinder::ExpandSearch() {
  // Takes at most three tiles per call, which bounds the filter work done in one turn.
  for (int pass = 0; pass < 3; ++pass) {
    if (_pathfinder->IsSolved()) {
      BFS_LOG(7) << "pathfinder found solution while expanding search";
      return;
    }
    const float travel = _pathfinder->GetTravelDistance();
    const float explored = _exploredDistance;
    // The slave has searched farther than the tiles were read, so a nearer destination could still
    // be unknown. With travel at 40 and explored at 32, tiles are added until explored reaches 40
    // or the three passes are spent.
    if (travel > explored) {
      BFS_LOG(7) << "current travel distance " << travel << " exceeds explored distance "
                 << explored << ".  exploring more nodes";
      StepTileOrder();
      continue;
    }
    const float most = GetMaxExploredDistance();
    if (explored > most) {
      BFS_LOG(3) << "current explored distance " << explored << " exceeds max explored distance "
                 << most << ".  stopping search.";
      return;
    }
    // The slave can still use what it has within the explored area, so no further tiles are read
    // for now.
    if (_pathfinder->GetStatus() == ACTIVE) {
      BFS_LOG(5) << "slave pathfinder is not idle.  stopping search expansion.";
      return;
    }
    if (_useSlowTileIterator && _searchOrderIndex >= kBfsSearchOrderSize) {
      BFS_LOG(3) << "ran out of search order nodes while expanding search";
      return;
    }
    BFS_LOG(7) << "pathfinder is still idle with no tiles left unexplored.  increasing range.";
    // The slave has run dry inside the explored area; a new tile may bring a destination that
    // wakes it.
    StepTileOrder();
    BFS_LOG(7) << "explored distance is now " << _exploredDistance << " (max: " << most << ")";
  }
}

bool BfsPathFinder::IsIdle() {
  if (!_running) {
    BFS_LOG(5) << "not running.  returning IDLE.";
    return true;
  }
  if (_pathfinder->IsSolved()) {
    BFS_LOG(5) << "solved!  returning IDLE.";
    return true;
  }
  // Tested before the limits of the tile walk, so the slave may finish with the destinations it
  // has after the last tile was read.
  if (_pathfinder->GetStatus() == ACTIVE) {
    BFS_LOG(5) << "pathfinder still has work to do.  returning NOT IDLE.";
    return false;
  }
  if (IsTileOrderUsedUp()) {
    BFS_LOG(5) << "ran out of search order nodes.  returning IDLE.";
    return true;
  }
  // The comparison is strict: a distance equal to the maximum still allows another step.
  if (_exploredDistance > GetMaxExploredDistance()) {
    BFS_LOG(9) << "explored distance " << _exploredDistance << " exceeds max range of "
               << GetMaxExploredDistance() << ".  returning IDLE.";
    return true;
  }
  BFS_LOG(5) << "returning not IDLE";
  return false;
}

// ---------------------------------------------------------------------------
// Work

void BfsPathFinder::Work(int now, bool smallStep) {
  // A callback may drop the last owner while this runs; the reference keeps the members valid,
  // also in the handler below.
  const std::shared_ptr<Tasklet> alive = KeepAlive();
  try {
    WorkBody(now, smallStep);
  } catch (const std::exception& error) {
    // The exception skipped the reset in WorkBody. Left set, the flag would make OnStatusChanged
    // ignore the slave's later wake-ups.
    _inWork = false;
    BFS_LOG(1) << "search failed: " << error.what();
    Exhaust(error.what());
  }
}

void BfsPathFinder::Exhaust(const char* what) {
  // Ends the search as if the world were used up; the scripts hear of it.
  _running = false;
  _rootTrace.reset();
  SetStatus(IDLE);
  try {
    // Called after the state is set to stopped, so a callback that calls Start leaves the finder
    // running. A callback that throws is logged here and does not escape from Work.
    OnSlaveSearchExhausted();
  } catch (const std::exception& error) {
    BFS_LOG(1) << "search exhausted callback failed after \"" << what << "\": " << error.what();
  }
}

void BfsPathFinder::WorkBody(int now, bool smallStep) {
  Tasklet::Work(now, smallStep);
  // Checked up front so that the text is not built when it would not be logged.
  if (log::categories.simulation.pathfinder.bfs.level >= 5) {
    const float travel = _pathfinder->GetTravelDistance();
    auto line = [&](std::ostream& out) {
      out << "entering work function ("
          << "  travel distance:" << travel << "  explored distance:" << _exploredDistance;
      if (_useSlowTileIterator)
        out << "  search order index:" << _searchOrderIndex << " ("
            << double(_searchOrderIndex) * 100.0 / kBfsSearchOrderSize << "% explored)";
      else
        out << "  tile radius:" << _tileIterator.GetRadius() << " ("
            << double(_exploredDistance) * 100.0 / (double(_maxTravelDistance) + 16.0)
            << "% explored)";
      out << ")";
    };
    std::ostringstream text;
    text.imbue(std::locale::classic());
    line(text);
    BFS_LOG(5) << text.str();
  }
  if (IsIdle()) {
    SetStatus(IDLE);
  } else {
    // While set, status changes of the slave do not reach this finder's own status and priority,
    // which are settled further down.
    _inWork = true;
    ExpandSearch();
    if (_pathfinder->GetStatus() == IDLE) {
      BFS_LOG(7) << "pathfinder is idle.  not working.";
      SetPriority(_exploredDistance);
    } else {
      const float travel = _pathfinder->GetTravelDistance();
      // The slave waits while it is ahead of the explored tiles: explored 32 lets it work at
      // travel 20 but not at 40. Once the explored distance covers the travel range, the slave is
      // no longer held back.
      if (_exploredDistance >= travel || _exploredDistance >= _maxTravelDistance) {
        BFS_LOG(7) << "working pathfinder...";
        SimulationServices* simulation = GetSimulation();
        // In single-step mode the slave works on small steps alone; other turns leave it where it
        // is.
        if (!(simulation && simulation->IsSingleStepPathfinding()) || smallStep) {
          // Held: a solved callback may drop the finder's last owner.
          const std::shared_ptr<AStarPathFinder> slave = _pathfinder;
          slave->Work(now, smallStep);
          // The finder takes over the slave's priority, so it is ranked by the A* search it is
          // carrying.
          SetPriority(slave->GetPriority());
        }
      } else {
        BFS_LOG(7) << "current travel distance " << travel << " exceeds explored distance "
                   << _exploredDistance << ".  not working pathfinder.";
        SetPriority(_exploredDistance);
      }
    }
    _inWork = false;
  }
  BFS_LOG(5) << "exiting work function";
}

void BfsPathFinder::OnStatusChanged(TaskSlot, int, int newStatus) {
  // A slave that becomes active outside Work, such as through a new destination, wakes this finder
  // with priority 0. Changes to other states are left for the next Work call to notice.
  if (_inWork || newStatus != ACTIVE) return;
  SetPriority(0);
  SetStatus(ACTIVE);
}

bool BfsPathFinder::OnSlaveSolved(const PathPtr& path) {
  const Ptr self = Self();
  // Iterates over a copy because RemoveSearch and the callbacks change the map. With two searches
  // of which one takes the path, that one is removed and the result is false; if both take it, the
  // map is empty and the result is true.
  const auto entries = _entries;
  for (const auto& [id, weak] : entries) {
    const std::shared_ptr<BfsSearchEntry> search = weak.lock();
    if (search && search->OnSolved(path)) RemoveSearch(id);
  }
  return _entries.empty();
}

void BfsPathFinder::OnSlaveSearchExhausted() {
  // A copy: an exhausted callback may add or drop searches.
  std::vector<std::shared_ptr<BfsSearchEntry>> live;
  // The strong references keep each search alive until its callback has run. Unlike solved
  // searches, these stay registered.
  for (const auto& [id, weak] : _entries)
    if (auto search = weak.lock()) live.push_back(std::move(search));
  for (const auto& search : live) search->OnSearchExhausted();
}

// ---------------------------------------------------------------------------
// Diagnostics

float BfsPathFinder::EstimateCostToSolution() {
  if (_pathfinder->IsSolved()) {
    BFS_LOG(3) << "solution found.  estimated cost of solution is 0";
    return 0;
  }
  // An active slave gives the better estimate. Without one the explored distance stands in, or
  // FLT_MAX once travel has gone beyond the range.
  if (_pathfinder->GetStatus() == ACTIVE) {
    const float cost = _pathfinder->GetPriority();
    BFS_LOG(3) << "pathfinder is running.  estimated cost of solution is " << cost;
    return cost;
  }
  if (_pathfinder->GetTravelDistance() > _maxTravelDistance) {
    BFS_LOG(3) << "bfs exceeded range " << _maxTravelDistance * 16
               << ".  estimated max cost is FLT_MAX";
    return FLT_MAX;
  }
  BFS_LOG(3) << "bfs still expanding.  explored distance is " << _exploredDistance;
  return _exploredDistance;
}

std::string BfsPathFinder::GetProgress() const {
  // The cast is needed because EstimateCostToSolution is not const.
  BfsPathFinder& self = const_cast<BfsPathFinder&>(*this);
  const float eta = self.EstimateCostToSolution();
  // In the fast order, 48 explored of a range of 64 gives 48 * 100 / 80 = 60 percent. The slow
  // order widens its index to 64 bits before multiplying.
  int percent;
  if (_useSlowTileIterator)
    percent = int(int64_t(_searchOrderIndex) * 100 / kBfsSearchOrderSize);
  else
    percent = int(_exploredDistance * 100.0f / (_maxTravelDistance + 16.0f));
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "(jid:" << std::setw(4) << GetId();
  // The left alignment set here, and the fixed one-decimal format set next, persist for the
  // columns that follow; setw applies to one value and is repeated.
  out << " "
      << "bfs entity:" << std::left << std::setw(30) << Printed(_entity.lock());
  out << " "
      << "eta:" << std::fixed << std::setprecision(1) << std::setw(5) << eta;
  out << " "
      << "explored_dist:" << std::setw(4) << _exploredDistance;
  out << " "
      << "explored:" << std::setw(3) << percent << " pcnt";
  out << " "
      << "dist:" << std::setw(4) << _pathfinder->GetTravelDistance();
  out << " "
      << "a_star_jid:" << std::setw(4) << _pathfinder->GetId();
  out << " ) " << _pathfinder->GetProgress();
  return out.str();
}

void BfsPathFinder::ToJson(json::MapSerializer& out) {
  Tasklet::ToJson(out);
  out.Add("type", "bfs");
  out.Add("explored_distance", _exploredDistance);
  out.Add("max_travel_distance", _maxTravelDistance);
  out.Add("travel_distance", _pathfinder->GetTravelDistance());
  if (_pathfinder)
    out.Add("metrics", [this](json::MapSerializer& metrics) { _pathfinder->ToJson(metrics); });
  out.Add("searches", [this](json::MapSerializer& searches) {
    for (const auto& [id, weak] : _entries) {
      const std::shared_ptr<BfsSearchEntry> search = weak.lock();
      // Expired searches are skipped but not erased, so writing the report leaves the map
      // unchanged.
      if (!search) continue;
      searches.Add(std::to_string(id), [&search](json::MapSerializer& entry) {
        entry.Add("count", int64_t(search->GetAcceptedCount()));
        entry.Add("description", search->GetDescription());
      });
    }
  });
}

// Forwarded to the slave, which holds the search nodes; the tiles walked by this finder are not
// drawn.
void BfsPathFinder::EncodeDebugShapes(protocol::shapelist* shapes) {
  if (_pathfinder) _pathfinder->EncodeDebugShapes(shapes);
}

bool BfsPathFinder::HasNodeAt(const csg::Point3i& point) {
  return _pathfinder && _pathfinder->HasNodeAt(point);
}

void BfsPathFinder::GetDebugInfo(json::Node& info) {
  if (_pathfinder) _pathfinder->GetDebugInfo(info);
}

#undef BFS_LOG

std::ostream& operator<<(std::ostream& out, const BfsPathFinder& pathFinder) {
  return out << "[bfs " << pathFinder.GetName() << "]";
}

}  // namespace veldrin::simulation
