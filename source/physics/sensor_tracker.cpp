#include "physics/sensor_tracker.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/assert.h"
#include "core/log.h"
#include "csg/util.h"
#include "om/components/mob.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"
#include "physics/time_category.h"

namespace veldrin::phys {

namespace {

// A saved or scripted cube beyond this many tiles is refused: a sensor
// watching more would cost every step for nothing.
constexpr int64_t kMaxSensorTiles = 4096;

csg::Cube3i TileRangeOf(const csg::Cube3i& c) {
  const auto down = [](int v) { return static_cast<int>(static_cast<int64_t>(v) >> 4); };
  const auto up = [](int v) { return static_cast<int>((static_cast<int64_t>(v) + 15) >> 4); };
  return csg::Cube3i(csg::Point3i(down(c.min.x), down(c.min.y), down(c.min.z)),
                     csg::Point3i(up(c.max.x), up(c.max.y), up(c.max.z)), 0);
}

int64_t TileCount(const csg::Cube3i& range) {
  int64_t count = 1;
  for (int i = 0; i < 3; ++i)
    count *= std::max<int64_t>(0, static_cast<int64_t>(range.max.At(i)) - range.min.At(i));
  return count;
}

// y outermost, then x, then z.
template <typename F>
void ForEachIndex(const csg::Cube3i& c, F&& visit) {
  for (int y = c.min.y; y < c.max.y; ++y)
    for (int x = c.min.x; x < c.max.x; ++x)
      for (int z = c.min.z; z < c.max.z; ++z) visit(csg::Point3i(x, y, z));
}

struct CubeText {
  const csg::Cube3i& cube;
};
std::ostream& operator<<(std::ostream& out, const CubeText& c) {
  return out << "(" << c.cube.min << " - " << c.cube.max << ")";
}

bool SensorLogAdmits(uint32_t level) {
  return !log::detail::Skips(log::categories.physics.sensor_tracker.level, level);
}

bool SameCorners(const csg::Cube3i& a, const csg::Cube3i& b) {
  return a.min == b.min && a.max == b.max;
}

// An entity a sensor update looks at, by the tile's own reference.
struct Candidate {
  int32_t id;
  const std::shared_ptr<om::Entity>* entity;
};
// An ordinary sensor's tiles list fewer; more go to the heap.
constexpr size_t kInlineCandidates = 128;
using Candidates = boost::container::small_vector<Candidate, kInlineCandidates>;

// Keeps the first place of every id: an entity that several watched tiles
// list is examined once, where it came first.
void DropRepeats(Candidates& candidates) {
  size_t capacity = 16;
  while (capacity < candidates.size() * 2) capacity *= 2;
  // Open addressing over id + 1, so that 0 marks a free slot.
  boost::container::small_vector<uint64_t, 2 * kInlineCandidates> slots(capacity, 0);
  const size_t mask = capacity - 1;
  size_t kept = 0;
  for (const Candidate& candidate : candidates) {
    const uint64_t key = uint64_t{static_cast<uint32_t>(candidate.id)} + 1;
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots[slot] != 0 && slots[slot] != key) slot = (slot + 1) & mask;
    if (slots[slot] == key) continue;
    slots[slot] = key;
    candidates[kept++] = candidate;
  }
  candidates.resize(kept);
}

}  // namespace

#define SENSOR_LOG(level) LOG(physics.sensor_tracker, level) << "[" << GetLogPrefix() << "] "

SensorTileWatch::SensorTileWatch(NavGridTile& tile) : tile_(tile) {
  guard_ = tile_.OnTileChanged([this](const NavGridTile::ChangeNotification&) { OnTileChanged(); });
}

void SensorTileWatch::Add(SensorTracker& sensor) {
  sensors_.push_back(&sensor);
  if (!sensor.IsDirty()) allQueuedAt_ = 0;
}

void SensorTileWatch::Remove(SensorTracker& sensor) {
  const auto found = std::find(sensors_.begin(), sensors_.end(), &sensor);
  ASSERT(found != sensors_.end());
  sensors_.erase(found);
}

void SensorTileWatch::OnTileChanged() {
  NavGrid& grid = tile_.GetNavGrid();
  // Queued already: nothing to do, and nothing to book.
  if (allQueuedAt_ == grid.GetSensors().GetSensorUpdateCount()) return;
  const TimeCategoryScope scope(grid.GetTimeCategorySampler(), TimeCategorySampler::kUpdateSensors);
  // Queueing runs no callbacks, so the list stays as it is meanwhile. The
  // sensors lie apart in memory: each is fetched a few ahead.
  constexpr size_t kAhead = 8;
  const size_t count = sensors_.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(sensors_[i + kAhead]);
    SensorTracker* sensor = sensors_[i];
    if (!sensor->IsDirty()) sensor->MarkDirty();
  }
  allQueuedAt_ = grid.GetSensors().GetSensorUpdateCount();
}

SensorTileTracker::SensorTileTracker(SensorTracker& sensorTracker, NavGridTile& tile,
                                     const csg::Point3i& index)
    : sensorTracker_(sensorTracker), index_(index), tile_(tile) {
  LOG(physics.sensor_tracker, 8) << "[" << sensorTracker_.GetLogPrefix() << " @ index " << index_
                                 << "] installing new tracker at " << index_;
  std::weak_ptr<SensorTileWatch>& shared = tile_.GetSensorWatch();
  watch_ = shared.lock();
  if (!watch_) {
    watch_ = std::make_shared<SensorTileWatch>(tile_);
    shared = watch_;
  }
  watch_->Add(sensorTracker_);
}

SensorTileTracker::~SensorTileTracker() { watch_->Remove(sensorTracker_); }

SensorTracker::SensorTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                             const std::shared_ptr<om::Sensor>& sensor)
    : grid_(grid),
      entityId_(entity ? entity->GetObjectId() : 0),
      sensorId_(sensor ? sensor->GetObjectId() : 0),
      sensor_(sensor),
      entity_(entity) {}

// The tile trackers go first: their guards unregister from the tiles.
SensorTracker::~SensorTracker() { tileTrackers_.clear(); }

std::string SensorTracker::GetLogPrefix() const {
  std::ostringstream out;
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  const std::shared_ptr<om::Entity> entity = entity_.lock();
  out << "sensor ";
  if (sensor)
    out << sensor->GetName();
  else
    out << "expired";
  out << " for ";
  if (entity)
    out << entity;
  else
    out << "expired";
  return out.str();
}

void SensorTracker::Initialize() {
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  const std::shared_ptr<om::Entity> entity = entity_.lock();
  if (!sensor || !entity) return;
  SENSOR_LOG(5) << "creating new sensor tracker";
  const std::shared_ptr<om::Mob> mob = entity->GetComponent<om::Mob>();
  if (!mob) return;
  mob_ = mob;
  transformTrace_ = mob->TraceTransform("sensor tracker", grid_.GetSensorTraceCategory())
                        ->OnModified([this] { OnMobMoved(); })
                        ->PushObjectState();
}

void SensorTracker::OnMobMoved() {
  const TimeCategoryScope scope(grid_.GetTimeCategorySampler(),
                                TimeCategorySampler::kUpdateSensors);
  const std::shared_ptr<om::Mob> mob = mob_.lock();
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  if (!mob || !sensor) return;
  std::weak_ptr<om::Entity> root;
  const csg::Point3i loc = csg::ToClosestInt(mob->GetWorldGridLocation(root));
  const csg::Cube3i& cube = sensor->GetCube();
  bounds_ = csg::Cube3i(cube.min + loc, cube.max + loc, cube.tag);
  SENSOR_LOG(5) << "sensor moved to " << loc << ".  bounds are now " << CubeText{bounds_}
                << "(last bounds: " << CubeText{lastBounds_} << ")";
  if (SameCorners(bounds_, lastBounds_)) return;
  TrackTiles();
  lastBounds_ = bounds_;
}

void SensorTracker::TrackTiles() {
  SENSOR_LOG(5) << "tracking tiles (bounds: " << CubeText{bounds_}
                << " last_bounds: " << CubeText{lastBounds_} << ")";
  csg::Cube3i now = TileRangeOf(bounds_);
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  if (!sensor) return;
  if (TileCount(now) > kMaxSensorTiles) {
    LOG(physics.sensor_tracker, 1)
        << "[" << GetLogPrefix() << "] refusing sensor bounds " << CubeText{bounds_}
        << ": more than " << kMaxSensorTiles << " tiles";
    now = csg::Cube3i();
  }
  // A move within the same tiles keeps every tile tracker.
  if (SameCorners(now, trackedTiles_)) {
    MarkDirty();
    return;
  }
  // Erased in key order rather than the hash map's, so the tiles' guards go
  // the same way every run.
  std::vector<csg::Point3i> gone;
  for (const auto& entry : tileTrackers_)
    if (!now.Contains(entry.first)) gone.push_back(entry.first);
  for (const csg::Point3i& index : gone) tileTrackers_.erase(index);
  // Empty tiles are taken too, so later arrivals there are seen.
  ForEachIndex(now, [&](const csg::Point3i& index) {
    if (tileTrackers_.count(index)) return;
    tileTrackers_[index] =
        std::make_shared<SensorTileTracker>(*this, grid_.GetGridTile(index), index);
  });
  trackedTiles_ = now;
  std::vector<std::pair<csg::Point3i, SensorTileWatch*>> ordered;
  for (const auto& [index, tracker] : tileTrackers_)
    ordered.emplace_back(index, &tracker->GetWatch());
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  watches_.clear();
  for (const auto& entry : ordered) watches_.push_back(entry.second);
  MarkDirty();
}

void SensorTracker::PrefetchTracker() const {
  __builtin_prefetch(this);
  __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
}

void SensorTracker::PrefetchWatches() const {
  if (!watches_.empty()) __builtin_prefetch(watches_.data());
  if (watches_.size() > 8) __builtin_prefetch(watches_.data() + 8);
}

void SensorTracker::MarkDirty() {
  if (dirty_) return;
  grid_.GetSensors().AddSensorTracker(shared_from_this());
  dirty_ = true;
}

void SensorTracker::Update() {
  if (dirty_) {
    dirty_ = false;
    grid_.GetSensors().CountSensorUpdate();
  }
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  if (!sensor) return;
  const csg::Cube3 cube = csg::ToFloat(bounds_);
  // Tiles in index order, so the contents grow the same way every run.
  // The tiles are fetched all together first, then their lists' first
  // nodes, so that one tile's misses do not wait for the last one's.
  for (const SensorTileWatch* watch : watches_)
    __builtin_prefetch(&watch->GetTile().GetVisibleToSensorsEntities());
  bool listed = false;
  for (const SensorTileWatch* watch : watches_) {
    const NavGridTile::EntityMap& visible = watch->GetTile().GetVisibleToSensorsEntities();
    if (visible.empty()) continue;
    __builtin_prefetch(&*visible.begin());
    listed = true;
  }
  om::Sensor::Contents& contents = sensor->GetContents();
  // Nothing listed under the cube and nothing held: nothing to add or remove.
  if (!listed && contents.GetContainer().empty()) return;
  Candidates candidates;
  for (const SensorTileWatch* watch : watches_) {
    const NavGridTile::EntityMap& visible = watch->GetTile().GetVisibleToSensorsEntities();
    if (visible.empty()) continue;
    for (const auto& [id, entity] : visible) candidates.push_back({id, &entity});
  }
  DropRepeats(candidates);
  // The trackers first: most entities are outside, and the entity itself
  // is only touched for the ones inside (and for the log).
  boost::container::small_vector<int32_t, kInlineCandidates> ids;
  for (const Candidate& candidate : candidates) ids.push_back(candidate.id);
  boost::container::small_vector<bool, kInlineCandidates> inside(ids.size(), false);
  grid_.GetTrackers().TestEntitiesInCube(ids.data(), ids.size(), cube, inside.data());

  const bool logged = SensorLogAdmits(5);
  // Copied out of the tiles: adding to the contents may run callbacks that
  // move entities between tiles.
  boost::container::small_vector<std::pair<int32_t, std::weak_ptr<om::Entity>>, 64> found;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!inside[i] && !logged) continue;
    const std::shared_ptr<om::Entity>& entity = *candidates[i].entity;
    if (!logged) {
      found.emplace_back(candidates[i].id, entity);
      continue;
    }
    if (inside[i]) {
      SENSOR_LOG(5) << entity << " is inside sensor...";
      found.emplace_back(candidates[i].id, entity);
    } else {
      SENSOR_LOG(5) << entity << " is not inside sensor...";
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, weak] : found) {
    if (!contents.Contains(id)) {
      SENSOR_LOG(5) << weak.lock() << " adding new entity to sensor contents";
      contents.Add(id, weak);
    } else {
      SENSOR_LOG(5) << weak.lock() << " is already in sensor contents.  continuing...";
    }
  }
  // In id order rather than the hash map's.
  boost::container::small_vector<int32_t, 64> present;
  for (const auto& entry : contents.GetContainer()) present.push_back(entry.first);
  std::sort(present.begin(), present.end());
  const auto isFound = [&found](int32_t id) {
    const auto at =
        std::lower_bound(found.begin(), found.end(), id,
                         [](const auto& entry, int32_t key) { return entry.first < key; });
    return at != found.end() && at->first == id;
  };
  const auto entityOf = [&contents](int32_t id) {
    return contents.GetContainer().find(id)->second.lock();
  };
  std::vector<int32_t> removed;
  for (const int32_t id : present) {
    if (!isFound(id)) {
      SENSOR_LOG(5) << entityOf(id) << " removing old entity from sensor contents";
      removed.push_back(id);
    } else {
      SENSOR_LOG(5) << entityOf(id) << " is in both sensor contents and new list.  continuing...";
    }
  }
  for (const int32_t id : removed) contents.Remove(id);
}

void SensorTracker::AddEntity(int32_t id, const std::shared_ptr<om::Entity>& entity) {
  ASSERT(entity);
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  if (!sensor || !entity) return;
  if (sensor->GetContents().Contains(id)) return;
  SENSOR_LOG(7) << "adding entity " << entity << " to sensor";
  sensor->GetContents().Add(id, entity);
}

void SensorTracker::CheckEntity(int32_t id, const std::shared_ptr<om::Entity>& entity) {
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  if (!sensor) return;
  if (entity) {
    SENSOR_LOG(7) << "checking entity " << id << " against sensor bounds " << CubeText{bounds_};
    if (grid_.IsEntityInCube(entity, csg::ToFloat(bounds_))) {
      AddEntity(id, entity);
      return;
    }
  } else {
    SENSOR_LOG(7) << "entity " << id << " destroyed!";
  }
  SENSOR_LOG(7) << "removing entity " << id << " from sensor";
  sensor->GetContents().Remove(id);
}

}  // namespace veldrin::phys
