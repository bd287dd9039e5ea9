#include "simulation/time_tracker.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/assert.h"

namespace veldrin::simulation {
namespace {

// Back of the queue is the earliest; among equal times, the first armed.
bool FiresLater(int64_t leftExpire, uint64_t leftId, int64_t rightExpire, uint64_t rightId) {
  return leftExpire != rightExpire ? leftExpire > rightExpire : leftId > rightId;
}

}  // namespace

// Clears the firing flag and lets the timers armed meanwhile join the
// queue however Advance ends, a throwing callback included.
class TimeTracker::FiringScope {
 public:
  explicit FiringScope(TimeTracker& tracker) : tracker_(tracker) { tracker_.firing_ = true; }
  ~FiringScope() {
    for (const Entry& entry : tracker_.reentrantTimers_) tracker_.queue_.push_back(entry);
    tracker_.reentrantTimers_.clear();
    tracker_.firing_ = false;
  }
  FiringScope(const FiringScope&) = delete;
  FiringScope& operator=(const FiringScope&) = delete;

 private:
  TimeTracker& tracker_;
};

core::Guard TimeTracker::SetTimer(uint32_t durationMs, std::function<void()> callback) {
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(timers_.size());
    timers_.emplace_back();
  }
  const uint64_t id = nextId_++;
  Timer& timer = timers_[slot];
  timer.expire = now_ + durationMs;
  timer.active = true;
  timer.callback = std::move(callback);
  timer.id = id;
  (firing_ ? reentrantTimers_ : queue_).push_back(Entry{timer.expire, id, slot});
  return core::Guard([this, slot, id] { Cancel(slot, id); });
}

void TimeTracker::Cancel(uint32_t slot, uint64_t id) {
  Timer& timer = timers_[slot];
  if (timer.id != id || !timer.active) return;
  timer.active = false;
  // Whatever the callback holds goes now; the record waits in the queue
  // until its time has passed.
  std::function<void()> released = std::move(timer.callback);
  timer.callback = nullptr;
}

void TimeTracker::ReleaseSlot(uint32_t slot) {
  ASSERT(!timers_[slot].active);
  freeSlots_.push_back(slot);
}

// Only what was appended since the last sort is sorted; it is then merged
// with the ordered front, so a tick costs one pass, not a full sort.
void TimeTracker::SortQueue() {
  if (sorted_ == queue_.size()) return;
  const auto later = [](const Entry& l, const Entry& r) {
    return FiresLater(l.expire, l.id, r.expire, r.id);
  };
  const auto middle = queue_.begin() + static_cast<ptrdiff_t>(sorted_);
  std::sort(middle, queue_.end(), later);
  scratch_.clear();
  scratch_.reserve(queue_.size());
  std::merge(queue_.begin(), middle, middle, queue_.end(), std::back_inserter(scratch_), later);
  queue_.swap(scratch_);
  sorted_ = queue_.size();
}

void TimeTracker::Advance(int64_t now) {
  ASSERT(reentrantTimers_.empty());
  // Entered from a callback before it armed anything: the walk under way
  // must not have the queue changed beneath it.
  ASSERT(!firing_);
  if (firing_) return;
  FiringScope firing(*this);
  SortQueue();
  now_ = now;
  while (!queue_.empty() && queue_.back().expire <= now) {
    const Entry entry = queue_.back();
    queue_.pop_back();
    sorted_ = queue_.size();
    Timer& timer = timers_[entry.slot];
    if (timer.id != entry.id) continue;
    if (!timer.active) {
      // Cancelled: nothing else would ever free its record.
      ReleaseSlot(entry.slot);
      continue;
    }
    timer.active = false;
    std::function<void()> callback = std::move(timer.callback);
    timer.callback = nullptr;
    ReleaseSlot(entry.slot);
    callback();
  }
}

}  // namespace veldrin::simulation
