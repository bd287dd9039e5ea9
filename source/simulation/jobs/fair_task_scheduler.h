#pragma once

#include <cstdint>
#include <vector>

#include "simulation/jobs/task_list.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::simulation {

// The server's job list. Tasks are served in cycles: every active task gets
// a turn in a cycle before any gets a second, and within a cycle higher
// priorities go first and run more times in a row (1 to 8). A task stands
// in at most one bucket: one that goes idle keeps its place (it is skipped
// when its turn comes), and waking it again does not queue it a second time.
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
  // Where a slot stands: a FIFO bucket of one cycle, linked through the
  // slots, so that a priority change moves it without a search.
  struct Link {
    TaskSlot prev = NO_SLOT;
    TaskSlot next = NO_SLOT;
    int8_t cycle = -1;  // -1: in no bucket
    uint8_t bucket = 0;
  };
  // Eight buckets and a bit per bucket that holds entries, so that finding
  // the highest one is a single instruction.
  struct Cycle {
    TaskSlot head[kBuckets];
    TaskSlot tail[kBuckets];
    uint32_t filled = 0;
    Cycle() {
      for (unsigned b = 0; b < kBuckets; ++b) head[b] = tail[b] = NO_SLOT;
    }
  };

  Link& LinkOf(TaskSlot slot);
  bool IsQueued(TaskSlot slot) const {
    return slot >= 0 && slot < static_cast<TaskSlot>(links_.size()) && links_[slot].cycle >= 0;
  }
  void Push(int cycle, unsigned bucket, TaskSlot slot);
  void Unlink(TaskSlot slot);
  bool IsActive(TaskSlot slot) const;
  Tasklet* TakeFrom(int cycle);
  Tasklet* ChooseNext();

  Cycle cycles_[2];
  std::vector<Link> links_;  // by slot
  int current_ = 0;
  int lastTicked_ = 0;
  Tasklet* currentTask_ = nullptr;
  TaskList tasks_;
  bool idle_ = false;
};

}  // namespace veldrin::simulation
