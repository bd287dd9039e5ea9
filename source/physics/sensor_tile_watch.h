#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/guard.h"
#include "csg/cube.h"

namespace veldrin::om {
class Entity;
}  // namespace veldrin::om

namespace veldrin::phys {

class CollisionTracker;
class NavGridTile;
class SensorTracker;

// The trackers of one entity in a watched tile, and the bounds around
// them all.
struct SensorFiledEntity {
  csg::Cube3 bounds;
  bool bounded;  // of every tracker, and none of them NaN or inside out
  int32_t id;
  uint32_t first;  // the trackers: [first, first + count) of GetTrackers()
  uint32_t count;
  // The tile's sensor-visible reference; null when the entity is not
  // listed as visible here.
  const std::weak_ptr<om::Entity>* visible;
  bool shown;  // listed as visible, and the reference is live
};

// The sensors watching one tile, under one registration on its changes:
// a change queues every one of them that is not queued yet. Hundreds of
// sensors may watch a tile that every mover in it notifies, so once all of
// them are found queued, later changes cost one compare until a sensor
// update may have taken one of them off the queue.
class SensorTileWatch {
 public:
  // One tracker listed by the tile, with the bounds the grid filed it
  // under: a cube clear of them misses its shape.
  struct FiledTracker {
    csg::Cube3 bounds;
    bool bounded;  // false: bounds unknown, the tracker is always asked
    const CollisionTracker* tracker;
  };
  using FiledEntity = SensorFiledEntity;
  // How the tile listed an entity at a reading.
  enum class Listing : uint8_t { UNKNOWN, UNLISTED, HIDDEN, SHOWN };
  // A logged change: the entity, and how the tile listed it at the reading
  // before the change (what a sensor that read the tile last saw), with its
  // bounds then when they were known.
  struct Change {
    csg::Cube3 bounds;
    int32_t id;
    Listing before;
    // Where the entity stands in the reading of that number: each of the
    // sensors over the tile asks after it.
    uint32_t reading = 0;
    uint32_t place = 0;
  };

  explicit SensorTileWatch(NavGridTile& tile);
  SensorTileWatch(const SensorTileWatch&) = delete;
  SensorTileWatch& operator=(const SensorTileWatch&) = delete;

  void Add(SensorTracker& sensor);
  void Remove(SensorTracker& sensor);
  NavGridTile& GetTile() const { return tile_; }
  // The tile's entities in id order with their trackers, read again after
  // any change of the tile: every sensor over the tile shares one reading
  // a step. Valid until the tile next changes.
  const std::vector<FiledEntity>& GetEntities();
  const std::vector<FiledTracker>& GetTrackers() const { return trackers_; }
  // The entity of `id` in GetEntities(), or null.
  const FiledEntity* Find(int32_t id);
  // Whether one of the entity's trackers listed here meets the cube.
  bool Meets(const FiledEntity& entity, const csg::Cube3& cube) const;

  // The ids of the entities whose standing in the tile may have changed,
  // numbered in the order told: a sensor reads on from the number it
  // stopped at. Kept until every sensor over the tile has read them, two
  // queue rounds; a sensor finding its number gone looks at everything.
  // An entity gets one entry until the tile is read again, so a sensor
  // reads the tile (GetEntities, StaysClear) before it takes its changes.
  uint64_t GetChangeCount() const { return firstChange_ + changes_.size(); }
  uint64_t GetFirstChange() const { return firstChange_; }
  // Warms what GetChangeCount and a fresh reading's GetEntities read.
  void Prefetch() const {
    __builtin_prefetch(this);
    __builtin_prefetch(reinterpret_cast<const char*>(this) + 63);
  }
  const Change& GetChange(uint64_t number) const { return changes_[number - firstChange_]; }
  // Whether a sensor's verdicts on the entity of change `number` here
  // stand: listed alike then and now and, where listed, clear of the
  // sensor's cube both before (`before`) and now (`now`). `entity` is the
  // entity now, or null.
  bool StaysClear(uint64_t number, const csg::Cube3& before, const csg::Cube3& now,
                  const FiledEntity*& entity);

 private:
  void OnTileChanged(int32_t entityId, int32_t kind, const CollisionTracker* tracker);
  void LogChange(int32_t id);

  // What a sensor's update reads first, together: the change log, then
  // the reading.
  std::vector<Change> changes_;
  uint64_t firstChange_ = 0;
  std::vector<FiledEntity> entities_;
  uint32_t readings_ = 0;  // counts the readings made
  bool filedStale_ = true;
  bool filedOnce_ = false;
  std::vector<FiledTracker> trackers_;
  std::vector<SensorTracker*> sensors_;
  // The grid's count of sensor updates when every one of sensors_ was last
  // found queued; 0 while one may not be.
  uint64_t allQueuedAt_ = 0;
  // Whether each of entities_ was logged since the reading, and the ids
  // logged since that it does not list.
  std::vector<bool> logged_;
  std::vector<int32_t> loggedUnlisted_;
  // The queue round of the last change logged, and where its changes begin.
  uint64_t logRound_ = 0;
  size_t roundStart_ = 0;
  NavGridTile& tile_;
  core::Guard guard_;
};

}  // namespace veldrin::phys
