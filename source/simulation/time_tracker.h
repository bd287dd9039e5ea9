#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/guard.h"

namespace veldrin::simulation {

// The server's one-shot timers, in milliseconds of running play: the
// simulation advances the tracker by the length of each running step, so a
// pause uses up no timer. A timer is named by the guard SetTimer returns;
// clearing or destroying the guard cancels it. Callbacks may arm and cancel
// timers, their own included. Server thread only; the tracker outlives the
// guards it hands out.
class TimeTracker {
 public:
  TimeTracker() = default;
  TimeTracker(const TimeTracker&) = delete;
  TimeTracker& operator=(const TimeTracker&) = delete;

  // Due at the current time plus `durationMs`. Armed from inside a callback,
  // it waits at least for the next Advance, even with a duration of 0.
  core::Guard SetTimer(uint32_t durationMs, std::function<void()> callback);

  // Fires, earliest first, every armed timer due at `now` or before. Timers
  // due at the same time fire in the order they were armed. Never called
  // from one of its own callbacks.
  void Advance(int64_t now);

  int64_t GetNow() const { return now_; }
  // Records held, armed or free: it stays flat while timers come and go.
  size_t GetRecordCount() const { return timers_.size(); }

 private:
  struct Timer {
    int64_t expire = 0;
    std::function<void()> callback;
    bool active = false;
    uint64_t id = 0;  // tells a stale cancel from the record's current use
  };
  // A queued arming; expire and id are copied so the sort reads no records.
  struct Entry {
    int64_t expire;
    uint64_t id;
    uint32_t slot;
  };
  class FiringScope;

  void Cancel(uint32_t slot, uint64_t id);
  void ReleaseSlot(uint32_t slot);
  void SortQueue();

  int64_t now_ = 0;
  uint64_t nextId_ = 1;
  bool firing_ = false;
  std::vector<Timer> timers_;
  std::vector<uint32_t> freeSlots_;  // the last freed is reused first
  // Latest expire first, so the next timer due is at the back. Only the
  // first sorted_ entries are in order; those appended since follow.
  std::vector<Entry> queue_;
  size_t sorted_ = 0;
  std::vector<Entry> reentrantTimers_;  // armed while firing
  std::vector<Entry> scratch_;          // the merge's output, kept for reuse
};

}  // namespace veldrin::simulation
