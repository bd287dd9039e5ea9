#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "csg/cube.h"
#include "csg/point.h"
#include "dm/boxed_trace.h"
#include "physics/sensor_standings.h"
#include "physics/sensor_tile_watch.h"

namespace veldrin::om {
class Entity;
class Mob;
class Sensor;
}  // namespace veldrin::om

namespace veldrin::phys {

class NavGrid;
class NavGridTile;
class SensorTracker;

// One tile a sensor watches: any change there queues the sensor.
class SensorTileTracker {
 public:
  SensorTileTracker(SensorTracker& sensorTracker, NavGridTile& tile, const csg::Point3i& index);
  virtual ~SensorTileTracker();
  SensorTileTracker(const SensorTileTracker&) = delete;
  SensorTileTracker& operator=(const SensorTileTracker&) = delete;

  NavGridTile& GetTile() const { return tile_; }
  SensorTileWatch& GetWatch() const { return *watch_; }

 private:
  SensorTracker& sensorTracker_;
  std::shared_ptr<SensorTileWatch> watch_;
  csg::Point3i index_;
  NavGridTile& tile_;
};

// Keeps one sensor's contents: the sensor-visible entities whose shapes
// meet its cube. It follows its entity's Mob and watches the tiles under
// the cube, and the grid updates it once per step after anything changed.
class SensorTracker : public std::enable_shared_from_this<SensorTracker> {
 public:
  SensorTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                const std::shared_ptr<om::Sensor>& sensor);
  virtual ~SensorTracker();
  SensorTracker(const SensorTracker&) = delete;
  SensorTracker& operator=(const SensorTracker&) = delete;

  // Follows the Mob; a sensor on an entity without one never changes.
  void Initialize();
  void OnMobMoved();
  void TrackTiles();
  // Queued once until the next update.
  void MarkDirty();
  // All additions of an update before any removal.
  void Update();
  // One entity at a time, by the same rules as Update.
  void AddEntity(int32_t id, const std::shared_ptr<om::Entity>& entity);
  void CheckEntity(int32_t id, const std::shared_ptr<om::Entity>& entity);

  std::string GetLogPrefix() const;
  const csg::Cube3i& GetBounds() const { return bounds_; }
  bool IsDirty() const { return dirty_; }
  size_t GetTrackedTileCount() const { return tileTrackers_.size(); }
  NavGrid& GetNavGrid() const { return grid_; }
  // Taken at construction; 0 for one that was missing.
  int32_t GetEntityId() const { return entityId_; }
  int32_t GetSensorId() const { return sensorId_; }
  // The grid's mark of the queue this tracker was last put in.
  uint64_t GetQueueRound() const { return queueRound_; }
  void SetQueueRound(uint64_t round) { queueRound_ = round; }
  // Warm what Update reads first: the tracker itself, then (once it is at
  // hand) its list of watches.
  void PrefetchTracker() const;
  void PrefetchWatches() const;

 private:
  struct IndexHash {
    size_t operator()(const csg::Point3i& p) const { return csg::Point3i::Hash{}(p); }
  };
  // The whole update as one pass over every listed entity, for a sensor
  // whose standings are not kept (its lines wanted, or too many tiles).
  void UpdateInFull(om::Sensor& sensor);
  // From the standings' changes since the last update.
  void UpdateKept(om::Sensor& sensor);

  // What Update reads comes first, in as few lines as may be.
  NavGrid& grid_;
  bool dirty_ = false;
  int32_t entityId_ = 0;
  int32_t sensorId_ = 0;
  uint64_t queueRound_ = 0;
  // The watches of tileTrackers_ in tile index order, as Update reads the
  // tiles: a walk over a few hot watches rather than over the trackers.
  std::vector<SensorTileWatch*> watches_;
  std::weak_ptr<om::Sensor> sensor_;
  csg::Cube3i bounds_;
  csg::Cube3i lastBounds_;
  // The tile indices tileTrackers_ hold: all of this range, and only them.
  csg::Cube3i trackedTiles_;
  std::weak_ptr<om::Entity> entity_;
  std::weak_ptr<om::Mob> mob_;
  std::shared_ptr<dm::Trace> transformTrace_;
  absl::flat_hash_map<csg::Point3i, std::shared_ptr<SensorTileTracker>, IndexHash> tileTrackers_;

  SensorStandings standings_;
  bool watchesMoved_ = false;  // watches_ changed since the last update
  // The contents held exactly the found entities when their stamp was this.
  bool contentsKnown_ = false;
  int32_t contentsStamp_ = 0;
};

}  // namespace veldrin::phys
