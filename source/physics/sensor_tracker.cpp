#include "physics/sensor_tracker.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/assert.h"
#include "core/log.h"
#include "csg/util.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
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

// A scripted cube may reach the ends of the range: moved, it stops there
// rather than wrapping, and is then refused for its size.
csg::Cube3i MovedBy(const csg::Cube3i& cube, const csg::Point3i& by) {
  const auto add = [](int a, int b) {
    const int64_t sum = static_cast<int64_t>(a) + b;
    return static_cast<int>(
        std::clamp<int64_t>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  return csg::Cube3i(
      csg::Point3i(add(cube.min.x, by.x), add(cube.min.y, by.y), add(cube.min.z, by.z)),
      csg::Point3i(add(cube.max.x, by.x), add(cube.max.y, by.y), add(cube.max.z, by.z)), cube.tag);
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

// An entity with a filed shape meeting a sensor's cube, and the tile's
// sensor-visible reference to it (null until a watched tile lists it).
struct Hit {
  int32_t id;
  const std::weak_ptr<om::Entity>* visible;
};
// An ordinary sensor meets fewer; more go to the heap.
constexpr size_t kInlineHits = 512;
using Hits = boost::container::small_vector<Hit, kInlineHits>;

// Open addressing over id + 1, so that 0 marks a free slot.
class IdTable {
 public:
  static constexpr uint32_t kMissing = ~uint32_t{0};

  explicit IdTable(size_t entries) {
    size_t capacity = 16;
    while (capacity < entries * 2) capacity *= 2;
    keys_.assign(capacity, 0);
    places_.resize(capacity);
    mask_ = capacity - 1;
  }
  // The place stored for id; `place`, stored now, for an id not met.
  uint32_t FindOrAdd(int32_t id, uint32_t place) {
    const size_t slot = SlotOf(id);
    if (keys_[slot] != 0) return places_[slot];
    keys_[slot] = KeyOf(id);
    places_[slot] = place;
    return place;
  }
  uint32_t Find(int32_t id) const {
    const size_t slot = SlotOf(id);
    return keys_[slot] != 0 ? places_[slot] : kMissing;
  }

 private:
  static uint64_t KeyOf(int32_t id) { return uint64_t{static_cast<uint32_t>(id)} + 1; }
  // The slot holding id, or the free one where it would go.
  size_t SlotOf(int32_t id) const {
    const uint64_t key = KeyOf(id);
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & mask_;
    return slot;
  }

  boost::container::small_vector<uint64_t, 2 * kInlineHits> keys_;
  boost::container::small_vector<uint32_t, 2 * kInlineHits> places_;
  size_t mask_ = 0;
};

// The found ids, ascending, asked of each entry of the contents: a table
// of the ids alone, where an id below the least marks a free slot.
class FoundIds {
 public:
  explicit FoundIds(const std::vector<int32_t>& found) : found_(found) {
    // No id lies below the least possible one: that set is searched.
    if (found.empty() || found.front() == std::numeric_limits<int32_t>::min()) return;
    free_ = found.front() - 1;
    size_t capacity = 16;
    while (capacity < found.size() * 2) capacity *= 2;
    // Filled as plain memory: assign's fill walks the values one by one.
    slots_.resize(capacity);
    std::fill_n(slots_.data(), capacity, free_);
    mask_ = capacity - 1;
    for (const int32_t id : found) {
      size_t slot = SlotOf(id);
      while (slots_[slot] != free_) slot = (slot + 1) & mask_;
      slots_[slot] = id;
    }
  }
  bool Contains(int32_t id) const {
    if (slots_.empty()) return std::binary_search(found_.begin(), found_.end(), id);
    if (id < found_.front() || id > found_.back()) return false;
    for (size_t slot = SlotOf(id);; slot = (slot + 1) & mask_) {
      if (slots_[slot] == id) return true;
      if (slots_[slot] == free_) return false;
    }
  }

 private:
  size_t SlotOf(int32_t id) const {
    return static_cast<size_t>((uint64_t{static_cast<uint32_t>(id)} * 0x9E3779B97F4A7C15ull) >>
                               32) &
           mask_;
  }

  const std::vector<int32_t>& found_;
  int32_t free_ = 0;
  size_t mask_ = 0;
  boost::container::small_vector<int32_t, 2 * kInlineHits> slots_;
};

}  // namespace

#define SENSOR_LOG(level) LOG(physics.sensor_tracker, level) << "[" << GetLogPrefix() << "] "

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
  bounds_ = MovedBy(sensor->GetCube(), loc);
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
        std::make_shared<SensorTileTracker>(*this, grid_.GetTiles().GetGridTile(index), index);
  });
  trackedTiles_ = now;
  std::vector<std::pair<csg::Point3i, SensorTileWatch*>> ordered;
  for (const auto& [index, tracker] : tileTrackers_)
    ordered.emplace_back(index, &tracker->GetWatch());
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  watches_.clear();
  for (const auto& entry : ordered) watches_.push_back(entry.second);
  watchesMoved_ = true;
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
  dirty_ = false;
  grid_.GetSensors().CountSensorUpdate();
  const std::shared_ptr<om::Sensor> sensor = sensor_.lock();
  if (!sensor) return;
  // The lines name every listed entity (and a terrain tile's test writes
  // its own): those updates look at everything.
  if (SensorLogAdmits(5) || !log::detail::Skips(log::categories.physics.navgrid.level, 8) ||
      watches_.size() > SensorStandings::kMaxWatches) {
    standings_.Drop();
    contentsKnown_ = false;
    UpdateInFull(*sensor);
    return;
  }
  UpdateKept(*sensor);
  watchesMoved_ = false;
}

void SensorTracker::UpdateKept(om::Sensor& sensor) {
  SensorStandings::Flips flips;
  standings_.Refresh(watches_, watchesMoved_, bounds_, flips);
  om::Sensor::Contents& contents = sensor.GetContents();
  // After the last update the contents held what was found then, and
  // nobody changed them since: only the flips differ.
  const bool known = contentsKnown_ && contents.GetLastModified() == contentsStamp_;
  if (known && flips.empty()) return;
  // In id order, as the whole update adds them. Copied out of the tiles:
  // adding to the contents may run callbacks that move entities between
  // tiles.
  boost::container::small_vector<int32_t, 64> ids;
  if (known) {
    for (const SensorStandings::Flip& flip : flips)
      if (flip.found) ids.push_back(flip.id);
  } else {
    ids.assign(standings_.GetFound().begin(), standings_.GetFound().end());
  }
  boost::container::small_vector<std::weak_ptr<om::Entity>, 64> refs;
  for (const int32_t id : ids) refs.push_back(standings_.GetVisible(id, watches_));
  // Each write stamps the contents with the store's next generation, and
  // any later change of them (a callback's) with a newer one: while every
  // write leaves its own stamp, the contents hold just what was written.
  const dm::Store& store = dm::Store::GetStoreOf(contents);
  bool own = true;
  const auto write = [&](auto&& change) {
    const int32_t stamp = store.PeekNextGenerationId();
    change();
    own = own && contents.GetLastModified() == stamp;
  };
  for (size_t k = 0; k < ids.size(); ++k) {
    // Known contents hold none of the flips while only our adds changed them.
    if ((!known || !own) && contents.Contains(ids[k])) continue;
    write([&] { contents.Add(ids[k], refs[k]); });
  }
  const std::vector<int32_t>& found = standings_.GetFound();
  std::optional<FoundIds> isFound;
  const auto notFound = [&](int32_t id) {
    if (!isFound) isFound.emplace(found);
    return !isFound->Contains(id);
  };
  std::vector<int32_t> removed;
  if (known && own) {
    // The last found set and the gains: the losses are all it holds unfound.
    for (const SensorStandings::Flip& flip : flips)
      if (!flip.found) removed.push_back(flip.id);
  } else {
    for (const auto& entry : contents.GetContainer())
      if (notFound(entry.first)) removed.push_back(entry.first);
    std::sort(removed.begin(), removed.end());
  }
  for (const int32_t id : removed) write([&] { contents.Remove(id); });
  // Only callbacks can have made the contents differ from what was found.
  bool match = own;
  if (!match && static_cast<size_t>(contents.GetSize()) == found.size()) {
    match = std::none_of(contents.GetContainer().begin(), contents.GetContainer().end(),
                         [&](const auto& entry) { return notFound(entry.first); });
  }
  contentsKnown_ = match;
  contentsStamp_ = contents.GetLastModified();
}

void SensorTracker::UpdateInFull(om::Sensor& sensor) {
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
  om::Sensor::Contents& contents = sensor.GetContents();
  // Nothing listed under the cube and nothing held: nothing to add or remove.
  if (!listed && contents.GetContainer().empty()) return;

  // An entity is inside when one of its trackers meets the cube. One that
  // does is filed in a tile under the cube, so the watched tiles' trackers
  // answer for all of them, each tile's read once a step for every sensor
  // over it.

  Hits met;
  // Entities a tile lists without them being visible there (the terrain,
  // say): they count only when another watched tile lists them as visible,
  // so they are tested last, once that is known.
  struct Unlisted {
    const SensorTileWatch::FiledEntity* entity;
    const SensorTileWatch* watch;
  };
  boost::container::small_vector<Unlisted, 64> unlisted;
  for (SensorTileWatch* watch : watches_) {
    for (const SensorTileWatch::FiledEntity& entity : watch->GetEntities()) {
      if (!entity.visible)
        unlisted.push_back({&entity, watch});
      else if (watch->Meets(entity, cube))
        met.push_back({entity.id, entity.visible});
    }
  }
  IdTable places(met.size() + unlisted.size());
  Hits hits;
  for (const Hit& hit : met)
    if (places.FindOrAdd(hit.id, static_cast<uint32_t>(hits.size())) == hits.size())
      hits.push_back(hit);
  if (!unlisted.empty()) {
    // Whether each is listed as visible in a watched tile, asked once an id.
    IdTable asked(unlisted.size());
    boost::container::small_vector<const std::weak_ptr<om::Entity>*, 64> answers;
    for (const Unlisted& u : unlisted) {
      const int32_t id = u.entity->id;
      if (places.Find(id) != IdTable::kMissing) continue;
      const uint32_t answer = asked.FindOrAdd(id, static_cast<uint32_t>(answers.size()));
      if (answer == answers.size()) {
        const std::weak_ptr<om::Entity>* visible = nullptr;
        for (size_t i = 0; !visible && i < watches_.size(); ++i) {
          const NavGridTile::EntityMap& map = watches_[i]->GetTile().GetVisibleToSensorsEntities();
          const auto at = map.find(id);
          if (at != map.end()) visible = &at->second;
        }
        answers.push_back(visible);
      }
      if (!answers[answer] || !u.watch->Meets(*u.entity, cube)) continue;
      places.FindOrAdd(id, static_cast<uint32_t>(hits.size()));
      hits.push_back({id, answers[answer]});
    }
  }

  const bool logged = SensorLogAdmits(5);
  // Which of hits make the found set: listed entities that can be taken.
  boost::container::small_vector<bool, kInlineHits> isFound(hits.size(), false);
  size_t foundCount = 0;
  // Whether the contents held each found entity before the first add:
  // until an add runs callbacks, that is what asking again would answer.
  boost::container::small_vector<bool, kInlineHits> held(hits.size(), false);
  bool missing = logged;
  if (logged) {
    // Every listed entity once, where it came first, as the tiles list them.
    size_t listedCount = 0;
    for (const SensorTileWatch* watch : watches_)
      listedCount += watch->GetTile().GetVisibleToSensorsEntities().size();
    IdTable examined(listedCount);
    uint32_t count = 0;
    for (const SensorTileWatch* watch : watches_) {
      for (const auto& [id, weak] : watch->GetTile().GetVisibleToSensorsEntities()) {
        if (examined.FindOrAdd(id, count) != count) continue;
        ++count;
        const std::shared_ptr<om::Entity> entity = weak.lock();
        if (!entity) continue;
        const uint32_t place = places.Find(id);
        if (place != IdTable::kMissing) {
          SENSOR_LOG(5) << entity << " is inside sensor...";
          isFound[place] = true;
          ++foundCount;
        } else {
          SENSOR_LOG(5) << entity << " is not inside sensor...";
        }
      }
    }
  } else {
    // Each sensor's contents lie apart: their slots are fetched together.
    for (const Hit& hit : hits) contents.GetContainer().prefetch(hit.id);
    for (size_t i = 0; i < hits.size(); ++i) {
      if (hits[i].visible->expired()) continue;
      isFound[i] = true;
      ++foundCount;
      held[i] = contents.Contains(hits[i].id);
      missing = missing || !held[i];
    }
  }
  // Mostly the contents hold exactly what was found: nothing to add or
  // remove, and nothing to copy.
  if (!missing && static_cast<size_t>(contents.GetSize()) == foundCount) return;
  const auto found = [&](int32_t id) {
    const uint32_t place = places.Find(id);
    return place != IdTable::kMissing && isFound[place];
  };

  bool added = false;
  // With nothing to add (and nothing logged) the additions ask and change
  // nothing.
  if (missing) {
    // In id order. Copied out of the tiles: adding to the contents may run
    // callbacks that move entities between tiles.
    boost::container::small_vector<uint32_t, kInlineHits> ordered;
    for (uint32_t i = 0; i < hits.size(); ++i)
      if (isFound[i]) ordered.push_back(i);
    std::sort(ordered.begin(), ordered.end(),
              [&hits](uint32_t a, uint32_t b) { return hits[a].id < hits[b].id; });
    boost::container::small_vector<std::weak_ptr<om::Entity>, kInlineHits> refs;
    for (const uint32_t i : ordered) refs.push_back(*hits[i].visible);
    for (size_t k = 0; k < ordered.size(); ++k) {
      const int32_t id = hits[ordered[k]].id;
      const bool holds = added || logged ? contents.Contains(id) : held[ordered[k]];
      if (!holds) {
        SENSOR_LOG(5) << refs[k].lock() << " adding new entity to sensor contents";
        contents.Add(id, refs[k]);
        added = true;
      } else {
        SENSOR_LOG(5) << refs[k].lock() << " is already in sensor contents.  continuing...";
      }
    }
  }
  // With no add (so no callback) the contents hold every found id: the
  // same count means nothing else.
  if (!logged && !added && static_cast<size_t>(contents.GetSize()) == foundCount) return;
  // In id order rather than the hash map's.
  std::vector<int32_t> removed;
  if (logged) {
    boost::container::small_vector<int32_t, kInlineHits> present;
    for (const auto& entry : contents.GetContainer()) present.push_back(entry.first);
    std::sort(present.begin(), present.end());
    const auto entityOf = [&contents](int32_t id) {
      return contents.GetContainer().find(id)->second.lock();
    };
    for (const int32_t id : present) {
      if (!found(id)) {
        SENSOR_LOG(5) << entityOf(id) << " removing old entity from sensor contents";
        removed.push_back(id);
      } else {
        SENSOR_LOG(5) << entityOf(id) << " is in both sensor contents and new list.  continuing...";
      }
    }
  } else {
    for (const auto& entry : contents.GetContainer())
      if (!found(entry.first)) removed.push_back(entry.first);
    std::sort(removed.begin(), removed.end());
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
