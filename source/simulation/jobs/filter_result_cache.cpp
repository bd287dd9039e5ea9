/*
 * Caches a filter's yes or no per entity id and calls the filter again only on a miss or when a
 * watched property has changed. ConsiderEntity does this in one pass: find or create the entry,
 * compare the remembered location and player id as the flags ask, then reuse the answer or renew
 * it. Clearing drops entries and player ids together, so the two maps stay in step. Beside this,
 * optional process-wide statistics count answers per uri and are logged from time to time.
 */
#include "simulation/jobs/filter_result_cache.h"

#include <algorithm>
#include <iomanip>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/assert.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::simulation {
namespace {

// Unread lasts until the first cache is constructed, which settles the switch for the caches after
// it.
enum class Tracking { Unread, Off, On };

// Counts false answers per uri and separately remembers the uris that got at least one true
// answer. The counts run on across dumps.
struct TrackedQueries {
  Tracking tracking = Tracking::Unread;
  absl::flat_hash_map<core::StaticString, int32_t, core::StaticString::Hash> falseCounts;
  absl::flat_hash_set<core::StaticString, core::StaticString::Hash> needed;
  uint32_t lastDump = 0;
};

TrackedQueries& Tracked() {
  static TrackedQueries tracked;
  return tracked;
}

// Tracked().tracking == Tracking::On, for the test after every
// consideration: a plain flag needs no guard of a function's static.
bool trackingOn = false;

// Lists only uris with at least one false answer. A bar of '#' marks a uri that has not passed any
// filter so far, '-' one that has.
void DumpTrackedQueries(const TrackedQueries& tracked) {
  std::vector<std::pair<core::StaticString, int32_t>> rows(tracked.falseCounts.begin(),
                                                           tracked.falseCounts.end());
  int64_t most = 0;
  for (const auto& row : rows) most = std::max<int64_t>(most, row.second);
  // Equal counts by uri, so that a dump reads the same each run.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return std::string(a.first) < std::string(b.first);
  });
  LOG(simulation.pathfinder.bfs, 0)
      << "--- filter result cache queries --------------------------------------------";
  for (const auto& [uri, count] : rows) {
    // Scaled so that the largest count gets 30 marks: with a maximum of 200, a count of 50 gives
    // 50 * 30 / 200 = 7. Widened first, since the product could overflow 32 bits.
    const int64_t bar = most > 0 ? int64_t(count) * 30 / most : 0;
    ASSERT(bar >= 0 && bar <= 30);
    const bool needed = tracked.needed.contains(uri);
    LOG(simulation.pathfinder.bfs, 0)
        << std::setw(80) << uri.c_str() << " : " << std::setw(8) << count
        << " items : " << std::setw(8) << (needed ? 1 : 0)
        << " needed? : " << std::string(size_t(bar), needed ? '-' : '#');
  }
}

void TrackQuery(const om::Entity& entity, bool answer) {
  TrackedQueries& tracked = Tracked();
  const core::StaticString uri(entity.GetUri());
  if (answer)
    tracked.needed.insert(uri);
  else
    ++tracked.falseCounts[uri];
  const uint32_t now = perfmon::GetCurrentTime();
  // The unsigned difference stays right when the clock wraps: from 4294967000 to 5000 it is 5296,
  // so a dump is due.
  if (uint32_t(now - tracked.lastDump) <= 5000) return;
  tracked.lastDump = now;
  DumpTrackedQueries(tracked);
}

bool SameLocation(const csg::Point3& a, const csg::Point3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

namespace detail {
void ResetFilterQueryTracking() {
  // Puts the switch back to unread, so the next cache constructed reads the setting again. The
  // plain flag has to be reset with it, as the two must agree.
  Tracked() = TrackedQueries();
  trackingOn = false;
}
}  // namespace detail

namespace {

// Caches may be created without a simulation, or with one that has no caching allocator; both
// cases get the default allocator.
dm::CachingStdAllocator<char> SimulationAllocator() {
  SimulationServices* simulation = GetSimulationServices();
  core::CachingAllocator* allocator = simulation ? simulation->GetCachingAllocator() : nullptr;
  return allocator ? dm::CachingStdAllocator<char>(*allocator) : dm::CachingStdAllocator<char>();
}

}  // namespace

FilterResultCache::FilterResultCache(int32_t flags)
    : _flags(flags),
      _entries(0, EntryHash(), EntryEq(), EntryMap::allocator_type(SimulationAllocator())),
      _playerIds(0, absl::Hash<int32_t>(), std::equal_to<int32_t>(),
                 PlayerIdMap::allocator_type(SimulationAllocator())) {
  TrackedQueries& tracked = Tracked();
  if (tracked.tracking != Tracking::Unread) return;
  const bool on = core::Config::GetInstance().Get<bool>("track_filter_queries", false);
  tracked.tracking = on ? Tracking::On : Tracking::Off;
  trackingOn = on;
  if (on) LOG(simulation.pathfinder.bfs, 0) << "filter result cache query tracking is ON";
}

// The prefix of every line; the cache's address tells caches apart.
#define FRC_LOG LOG(simulation.pathfinder.bfs, 9) << "[ filter result cache \"" << _name << "\" ] "

std::shared_ptr<FilterResultCache> FilterResultCache::SetFilterFn(const std::string& name,
                                                                  FilterFn filter) {
  _filterFn = std::move(filter);
  _name = name;
  _entries.clear();
  _playerIds.clear();
  return shared_from_this();
}

std::shared_ptr<FilterResultCache> FilterResultCache::ClearCache() {
  FRC_LOG << "clearing";
  _entries.clear();
  _playerIds.clear();
  return shared_from_this();
}

std::shared_ptr<FilterResultCache> FilterResultCache::ClearCacheEntry(int32_t id) {
  FRC_LOG << "clearing cache entry for entity " << id;
  _entries.erase(id);
  _playerIds.erase(id);
  return shared_from_this();
}

// Costs one lookup on a hit. An entity without a mob leaves before an entry is made, so it is
// neither cached nor counted in the statistics.
bool FilterResultCache::ConsiderEntity(const std::shared_ptr<om::Entity>& entity) {
  FRC_LOG << "considering " << entity;
  if (!entity) return false;
  // The entry is looked up while the mob is read: both are misses of their
  // own. Nothing in between changes the map.
  auto found = _entries.end();
  if (entity->IsValid()) found = _entries.find(int32_t(entity->GetObjectId()));
  // Not held: the filter below is the only call that could remove it, and
  // the mob is not read after it.
  const om::Mob* const mob = entity->PeekComponent<om::Mob>();
  if (!mob) {
    FRC_LOG << entity << " has no mob component";
    return false;
  }
  const void* const self = this;
  const int32_t id = int32_t(entity->GetObjectId());
  // Only a miss takes the insertion path.
  const bool inserted = found == _entries.end();
  if (inserted) found = _entries.emplace(id).first;
  // Elements of the set are const, but the location and the answer are mutable: hash and equality
  // read only the id, so changing them in place keeps the set intact.
  const Entry& entry = *found;
  bool valid = !inserted;
  if (inserted) {
    FRC_LOG << "filter " << self << " cache miss for " << entity << "!";
    entry._location = mob->GetLocation();
  }
  // The flags are bits and combine: 3 turns on both checks, 0 keeps an answer until it is cleared.
  if (_flags & INVALIDATE_ON_MOVE) {
    const csg::Point3 location = mob->GetLocation();
    if (!SameLocation(location, entry._location)) {
      valid = false;
      // Only the latest place is remembered, so an entity that moves away and back, and is
      // considered at each place, is filtered each time.
      entry._location = location;
      FRC_LOG << "filter " << self << " updating cached result location (" << location << ") for "
              << entity;
    }
  }
  if (_flags & INVALIDATE_ON_PLAYER_ID_CHANGED) {
    const core::StaticString playerId(entity->GetPlayerId());
    // On a miss this creates an empty id. Should the entity's id equal it, the filter still runs,
    // because a new entry starts out as not valid.
    core::StaticString& cached = _playerIds[id];
    if (playerId != cached) {
      cached = playerId;
      valid = false;
      FRC_LOG << "filter " << self << " updating cached result player id (" << playerId.c_str()
              << ") for " << entity;
    }
  }
  bool answer;
  if (valid) {
    answer = entry._result;
    FRC_LOG << "filter " << self << " using cached result (" << (answer ? 1 : 0) << ") for "
            << entity;
  } else {
    // The filter may clear this cache: look the entry up again afterwards.
    answer = _filterFn(entity);
    const auto again = _entries.find(id);
    // If the filter removed the entry, its answer is returned but not stored, and the next call is
    // a miss.
    if (again != _entries.end()) again->_result = answer;
    FRC_LOG << "filter " << self << " new cache result result (" << (answer ? 1 : 0) << ") for "
            << entity;
  }
  // Cached answers are counted too, so the statistics show how often entities are considered, not
  // how often the filter runs.
  if (trackingOn) TrackQuery(*entity, answer);
  return answer;
}

#undef FRC_LOG

}  // namespace veldrin::simulation
