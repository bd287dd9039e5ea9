#pragma once

#include <cstdint>

#include "simulation/jobs/ring_buffer.h"
#include "simulation/jobs/task_list.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::simulation {

// The server's job list. Tasks are served in cycles: every active task gets
// a turn in a cycle before any gets a second, and within a cycle higher
// priorities go first and run more times in a row (1 to 8). A queue entry
// is not a membership: an idle task may still stand in a bucket, and a task
// that went idle and active again stands there twice.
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
  static int GetBucket(float priority);
  static int GetRunCount(float priority);

 private:
  // Eight FIFO buckets and a bit per bucket that holds entries, so that
  // finding the highest one is a single instruction.
  struct Cycle {
    RingBuffer<TaskSlot> buckets[kBuckets];
    uint32_t filled = 0;

    void Push(unsigned bucket, TaskSlot slot) {
      buckets[bucket].push_back(slot);
      filled |= 1u << bucket;
    }
    void NoteErased(unsigned bucket) {
      if (buckets[bucket].empty()) filled &= ~(1u << bucket);
    }
  };

  Cycle& Current() { return cycles_[current_]; }
  Cycle& Next() { return cycles_[1 - current_]; }
  bool IsActive(TaskSlot slot) const;
  Tasklet* TakeFrom(Cycle& cycle);
  Tasklet* ChooseNext();

  Cycle cycles_[2];
  int current_ = 0;
  int lastTicked_ = 0;
  Tasklet* currentTask_ = nullptr;
  TaskList tasks_;
  bool idle_ = false;
};

}  // namespace veldrin::simulation
