#include "physics/sensor_tile_watch.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/assert.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"
#include "physics/sensor_tracker.h"
#include "physics/time_category.h"

namespace veldrin::phys {

namespace {

constexpr uint32_t kNowhere = ~uint32_t{0};

// A box clear of `bounds` on some axis. A NaN clears nothing.
bool Clear(const csg::Cube3& bounds, const csg::Cube3& box) {
  for (int i = 0; i < 3; ++i)
    if (bounds.max.At(i) <= box.min.At(i) || box.max.At(i) <= bounds.min.At(i)) return true;
  return false;
}

}  // namespace

SensorTileWatch::SensorTileWatch(NavGridTile& tile) : tile_(tile) {
  guard_ = tile_.OnTileChanged([this](const NavGridTile::ChangeNotification& change) {
    OnTileChanged(change.entityId, change.kind, change.tracker);
  });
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

void SensorTileWatch::OnTileChanged(int32_t entityId, int32_t kind,
                                    const CollisionTracker* tracker) {
  // A tracker filed again as it was, with the same shape: the tile lists
  // the same, and every test of it answers the same.
  const bool repeat = kind == NavGridTile::TRACKER_UPDATED && tracker && tracker->IsRepeatReport();
  if (!repeat) {
    filedStale_ = true;
    LogChange(entityId);
  }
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

void SensorTileWatch::LogChange(int32_t id) {
  const uint64_t round = tile_.GetNavGrid().GetSensors().GetQueueRound();
  if (round != logRound_) {
    // A sensor over the tile at a change is queued for the update of that
    // round or, when its update had passed, of the next one: changes told
    // before the last round began have been read by all.
    const size_t read = round == logRound_ + 1 ? roundStart_ : changes_.size();
    changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(read));
    firstChange_ += read;
    roundStart_ = changes_.size();
    logRound_ = round;
  }
  // A sensor takes its changes only after reading the tile anew, so until
  // the next reading no sensor has read this entity's first entry: one
  // entry says it, with the listing of that reading.
  Change change{csg::Cube3(), id, filedOnce_ ? Listing::UNLISTED : Listing::UNKNOWN};
  const auto at = std::lower_bound(entities_.begin(), entities_.end(), id,
                                   [](const FiledEntity& e, int32_t key) { return e.id < key; });
  if (at != entities_.end() && at->id == id) {
    const auto place = static_cast<size_t>(at - entities_.begin());
    if (logged_[place]) return;
    logged_[place] = true;
    change.bounds = at->bounds;
    change.before = !at->bounded ? Listing::UNKNOWN : at->shown ? Listing::SHOWN : Listing::HIDDEN;
  } else {
    if (std::find(loggedUnlisted_.begin(), loggedUnlisted_.end(), id) != loggedUnlisted_.end())
      return;
    loggedUnlisted_.push_back(id);
  }
  changes_.push_back(change);
}

bool SensorTileWatch::StaysClear(uint64_t number, const csg::Cube3& before, const csg::Cube3& now,
                                 const FiledEntity*& entity) {
  Change& change = changes_[number - firstChange_];
  const std::vector<FiledEntity>& entities = GetEntities();
  if (change.reading != readings_) {
    const FiledEntity* at = Find(change.id);
    change.reading = readings_;
    change.place = at ? static_cast<uint32_t>(at - entities.data()) : kNowhere;
  }
  entity = change.place != kNowhere ? &entities[change.place] : nullptr;
  switch (change.before) {
    case Listing::UNKNOWN:
      return false;
    case Listing::UNLISTED:
      return !entity;
    case Listing::HIDDEN:
    case Listing::SHOWN:
      break;
  }
  return entity && entity->bounded && entity->shown == (change.before == Listing::SHOWN) &&
         Clear(change.bounds, before) && Clear(entity->bounds, now);
}

const SensorTileWatch::FiledEntity* SensorTileWatch::Find(int32_t id) {
  const std::vector<FiledEntity>& entities = GetEntities();
  const auto at = std::lower_bound(entities.begin(), entities.end(), id,
                                   [](const FiledEntity& e, int32_t key) { return e.id < key; });
  return at != entities.end() && at->id == id ? &*at : nullptr;
}

bool SensorTileWatch::Meets(const FiledEntity& entity, const csg::Cube3& cube) const {
  if (entity.bounded && Clear(entity.bounds, cube)) return false;
  for (uint32_t i = entity.first; i < entity.first + entity.count; ++i) {
    const FiledTracker& t = trackers_[i];
    if (t.bounded && Clear(t.bounds, cube)) continue;
    if (t.tracker->Intersects(cube)) return true;
  }
  return false;
}

const std::vector<SensorTileWatch::FiledEntity>& SensorTileWatch::GetEntities() {
  if (!filedStale_) return entities_;
  filedStale_ = false;
  // Every change of the trackers, their filing or the entity sets
  // notifies the tile, so what is read here holds until the next one.
  std::vector<std::pair<int32_t, FiledTracker>> listed;
  tile_.ForEachTracker([&listed](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    const CollisionTracker::Filing& filing = tracker.GetFiling();
    listed.push_back({tracker.GetEntityId(), {filing.bounds, filing.noted, &tracker}});
    return false;
  });
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entities_.clear();
  trackers_.clear();
  const NavGridTile::EntityMap& visible = tile_.GetVisibleToSensorsEntities();
  auto at = visible.begin();
  for (const auto& [id, tracker] : listed) {
    if (entities_.empty() || entities_.back().id != id) {
      while (at != visible.end() && at->first < id) ++at;
      const bool listedVisible = at != visible.end() && at->first == id;
      entities_.push_back({tracker.bounds, true, id, static_cast<uint32_t>(trackers_.size()), 0,
                           listedVisible ? &at->second : nullptr,
                           listedVisible && !at->second.expired()});
    }
    FiledEntity& entity = entities_.back();
    trackers_.push_back(tracker);
    ++entity.count;
    bool sound = tracker.bounded;
    for (int i = 0; i < 3; ++i) {
      sound = sound && tracker.bounds.min.At(i) <= tracker.bounds.max.At(i);
      entity.bounds.min.At(i) = std::min(entity.bounds.min.At(i), tracker.bounds.min.At(i));
      entity.bounds.max.At(i) = std::max(entity.bounds.max.At(i), tracker.bounds.max.At(i));
    }
    entity.bounded = entity.bounded && sound;
  }
  filedOnce_ = true;
  ++readings_;
  logged_.assign(entities_.size(), false);
  loggedUnlisted_.clear();
  return entities_;
}

}  // namespace veldrin::phys
