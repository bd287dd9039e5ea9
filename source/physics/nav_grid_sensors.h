#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace veldrin::phys {

class NavGrid;
class SensorTracker;

// The sensor trackers of a grid that wait for their update: a tracker
// queues itself once, and each step's update takes the queue, in (entity,
// sensor) order.
class NavGridSensors {
 public:
  explicit NavGridSensors(NavGrid& grid) : grid_(grid) {}
  NavGridSensors(const NavGridSensors&) = delete;
  NavGridSensors& operator=(const NavGridSensors&) = delete;

  void AddSensorTracker(std::shared_ptr<SensorTracker> tracker);
  void UpdateSensors();
  size_t GetDirtySensorTrackerCount() const { return dirtySensorTrackers_.size(); }
  // Counts the updates begun: while it stands still, no tracker has left
  // the queue and none has read its tiles' changes.
  uint64_t GetSensorUpdateCount() const { return sensorUpdateCount_; }
  void CountSensorUpdate() { ++sensorUpdateCount_; }
  // Moves on as each update takes the queue.
  uint64_t GetQueueRound() const { return sensorQueueRound_; }
  // The queue's estimate, for the grid's own figure.
  uint64_t GetTableBytes() const {
    return (dirtySensorTrackers_.capacity() + spareSensorQueue_.capacity()) * sizeof(QueuedSensor);
  }
  // The grid's teardown: sensor trackers hold guards on the tiles.
  void Clear() { dirtySensorTrackers_.clear(); }

 private:
  // A queued sensor tracker with the keys of its update order, so sorting
  // the queue reads no tracker.
  struct QueuedSensor {
    int32_t entityId;
    int32_t sensorId;
    std::shared_ptr<SensorTracker> tracker;
  };

  NavGrid& grid_;
  std::vector<QueuedSensor> dirtySensorTrackers_;
  // The queue being gathered: a tracker marked with it is in the queue.
  uint64_t sensorQueueRound_ = 1;
  uint64_t sensorUpdateCount_ = 1;
  // The last update's emptied queue, whose room the next one reuses.
  std::vector<QueuedSensor> spareSensorQueue_;
};

}  // namespace veldrin::phys
