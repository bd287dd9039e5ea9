#include "physics/nav_grid_sensors.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "physics/nav_grid.h"
#include "physics/sensor_tracker.h"
#include "physics/time_category.h"

namespace veldrin::phys {

void NavGridSensors::AddSensorTracker(std::shared_ptr<SensorTracker> tracker) {
  if (tracker->GetQueueRound() == sensorQueueRound_) return;
  tracker->SetQueueRound(sensorQueueRound_);
  const int32_t entityId = tracker->GetEntityId();
  const int32_t sensorId = tracker->GetSensorId();
  dirtySensorTrackers_.push_back({entityId, sensorId, std::move(tracker)});
}

void NavGridSensors::UpdateSensors() {
  const TimeCategoryScope scope(grid_.GetTimeCategorySampler(),
                                TimeCategorySampler::kUpdateSensors);
  // Taken out first: updates may queue trackers again for the next step.
  std::vector<QueuedSensor> trackers;
  trackers.swap(dirtySensorTrackers_);
  dirtySensorTrackers_.swap(spareSensorQueue_);
  ++sensorQueueRound_;
  // Sorted as plain keys; `trackers` keeps them alive meanwhile.
  struct Order {
    uint64_t key;  // entity id, then sensor id
    SensorTracker* tracker;
  };
  std::vector<Order> order;
  order.reserve(trackers.size());
  for (const QueuedSensor& queued : trackers) {
    const uint64_t key = uint64_t{static_cast<uint32_t>(queued.entityId) ^ 0x80000000u} << 32 |
                         (static_cast<uint32_t>(queued.sensorId) ^ 0x80000000u);
    order.push_back({key, queued.tracker.get()});
  }
  std::sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
    return a.key != b.key ? a.key < b.key : std::less<SensorTracker*>()(a.tracker, b.tracker);
  });
  // The trackers lie apart in memory: each is fetched two updates ahead
  // and its list of tiles one ahead.
  const size_t count = order.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 < count) order[i + 2].tracker->PrefetchTracker();
    if (i + 1 < count) order[i + 1].tracker->PrefetchWatches();
    order[i].tracker->Update();
  }
  trackers.clear();
  if (trackers.capacity() > spareSensorQueue_.capacity()) spareSensorQueue_.swap(trackers);
}

}  // namespace veldrin::phys
