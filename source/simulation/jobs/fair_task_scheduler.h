#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulation/jobs/ring_buffer.h"
#include "simulation/jobs/task_list.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::simulation {

// The server's job list. Tasks are served in cycles: every active task gets
// a turn in a cycle before any gets a second, and within a cycle higher
// priorities go first and run more times in a row (1 to 8). A queued slot
// is an entry, not a membership: each wake queues the task again, so one
// woken twice before its turn has two turns in that cycle, and one that
// goes idle keeps its entries (dropped when they reach the front).
class FairTaskScheduler : public TaskScheduler {
 public:
  static constexpr unsigned kBuckets = 8;

  void OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) override;
  void OnPriorityChanged(TaskSlot slot, float oldPriority, float newPriority) override;
  void AddTask(Tasklet* task) override;
  void RemoveTask(Tasklet* task) override;

  // Runs the next task's turn; with no active task left, turns idle.
  void RunOnce(int now, bool flag);
  // False on a new scheduler until a RunOnce finds nothing to run.
  bool IsIdle() const { return idle_; }

  void EncodeDebugShapes(protocol::shapelist* shapes) const;
  void ToJson(json::MapSerializer& out) const;

  // Found by comparisons, never by casting the float: NaN goes to bucket 0
  // and gets 8 runs; 7 and more, and -1 and less, go to bucket 7.
  static int GetBucket(float priority) {
    if (std::isnan(priority)) return 0;
    if (priority >= 7.0f || priority <= -1.0f) return static_cast<int>(kBuckets) - 1;
    return priority <= 0.0f ? 0 : static_cast<int>(priority);
  }
  static int GetRunCount(float priority) {
    if (std::isnan(priority) || priority >= 8.0f) return 8;
    if (priority < 2.0f) return 1;
    return static_cast<int>(priority);
  }

 private:
  // An entry carries its slot's round from when it was queued. Removing a
  // task starts a new round, which leaves its entries standing but stale:
  // they are passed over wherever they are met, as if erased. The task is
  // kept beside its slot so that a turn reads it without the task list; it
  // is only followed once the round says the entry is live.
  struct Entry {
    Tasklet* task;
    TaskSlot slot;
    uint32_t round;
  };
  // The bucket and run count follow the task's priority, which reaches the
  // scheduler on every change.
  struct SlotEntries {
    uint32_t round = 0;
    uint32_t live = 0;  // entries of this round, in both cycles
    uint8_t bucket = 0;
    uint8_t runs = 1;
  };
  // A bit per bucket that holds entries, so that finding the highest one is
  // a single instruction. Cache-line sized, so a cycle is found by a shift.
  struct alignas(64) Cycle {
    RingBuffer<Entry> buckets[kBuckets];
    uint32_t filled = 0;
  };

  bool IsLive(const Entry& entry) const { return entry.round == slots_[entry.slot].round; }
  bool IsActive(TaskSlot slot) const;
  void Follow(TaskSlot slot, float priority);
  void Queue(int cycle, TaskSlot slot, Tasklet* task);
  Tasklet* TakeFrom(int cycle);
  Tasklet* ChooseNext();
  Tasklet* ChooseAfterSwap();
  void EraseStaleEntries();

  Cycle cycles_[2];
  std::vector<SlotEntries> slots_;  // by slot
  size_t stale_ = 0;                // entries of past rounds still standing
  int current_ = 0;
  int lastTicked_ = 0;
  Tasklet* currentTask_ = nullptr;
  TaskList tasks_;
  bool idle_ = false;
};

}  // namespace veldrin::simulation
