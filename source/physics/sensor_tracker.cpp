#include "physics/sensor_tracker.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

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

}  // namespace

#define SENSOR_LOG(level) LOG(physics.sensor_tracker, level) << "[" << GetLogPrefix() << "] "

SensorTileTracker::SensorTileTracker(SensorTracker& sensorTracker, NavGridTile& tile,
                                     const csg::Point3i& index)
    : sensorTracker_(sensorTracker), index_(index), tile_(tile) {
  LOG(physics.sensor_tracker, 8) << "[" << sensorTracker_.GetLogPrefix() << " @ index " << index_
                                 << "] installing new tracker at " << index_;
  SensorTracker* owner = &sensorTracker_;
  guard_ = tile_.OnTileChanged([owner](const NavGridTile::ChangeNotification&) {
    const TimeCategoryScope scope(owner->GetNavGrid().GetTimeCategorySampler(),
                                  TimeCategorySampler::kUpdateSensors);
    owner->MarkDirty();
  });
}

SensorTracker::SensorTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                             const std::shared_ptr<om::Sensor>& sensor)
    : grid_(grid),
      entity_(entity),
      sensor_(sensor),
      entityId_(entity ? entity->GetObjectId() : 0),
      sensorId_(sensor ? sensor->GetObjectId() : 0) {}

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
  MarkDirty();
}

void SensorTracker::MarkDirty() {
  if (!dirty_) grid_.AddSensorTracker(shared_from_this());
  dirty_ = true;
}

void SensorTracker::Update() {
  dirty_ = false;
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  if (!sensor) return;
  const csg::Cube3 cube = csg::ToFloat(bounds_);
  absl::flat_hash_set<int32_t> examined;
  absl::flat_hash_map<int32_t, std::weak_ptr<om::Entity>> found;
  found.reserve(64);
  // Tiles in index order, so the contents grow the same way every run.
  std::vector<csg::Point3i> keys;
  for (const auto& entry : tileTrackers_) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  for (const csg::Point3i& key : keys) {
    for (const auto& [id, weak] : tileTrackers_[key]->GetTile().GetVisibleToSensorsEntities()) {
      if (!examined.insert(id).second) continue;
      // The trackers first: most entities are outside, and the entity
      // itself is only touched for the ones inside (and for the log).
      const bool inside = grid_.IsEntityInCube(id, cube);
      if (!inside && !SensorLogAdmits(5)) continue;
      const std::shared_ptr<om::Entity> entity = weak.lock();
      if (!entity) continue;
      if (inside) {
        SENSOR_LOG(5) << entity << " is inside sensor...";
        found.emplace(id, weak);
      } else {
        SENSOR_LOG(5) << entity << " is not inside sensor...";
      }
    }
  }
  om::Sensor::Contents& contents = sensor->GetContents();
  std::vector<std::pair<int32_t, std::weak_ptr<om::Entity>>> added(found.begin(), found.end());
  std::sort(added.begin(), added.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, weak] : added) {
    if (!contents.Contains(id)) {
      SENSOR_LOG(5) << weak.lock() << " adding new entity to sensor contents";
      contents.Add(id, weak);
    } else {
      SENSOR_LOG(5) << weak.lock() << " is already in sensor contents.  continuing...";
    }
  }
  // In id order rather than the hash map's.
  std::vector<std::pair<int32_t, std::weak_ptr<om::Entity>>> present(
      contents.GetContainer().begin(), contents.GetContainer().end());
  std::sort(present.begin(), present.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int32_t> removed;
  for (const auto& [id, weak] : present) {
    if (!found.count(id)) {
      SENSOR_LOG(5) << weak.lock() << " removing old entity from sensor contents";
      removed.push_back(id);
    } else {
      SENSOR_LOG(5) << weak.lock() << " is in both sensor contents and new list.  continuing...";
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
