#pragma once

#include <vector>

#include "simulation/jobs/task_list.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::simulation {

// Runs the single best task per call: an active one before an idle one, and
// among those the lowest priority value (a path finder's estimated
// remaining cost), so the search closest to a solution moves first. A NaN
// priority counts as the largest. Changes only mark the heap dirty; it is
// rebuilt when its top is next needed.
class PriorityScheduler : public TaskScheduler {
 public:
  PriorityScheduler();

  void OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) override;
  void OnPriorityChanged(TaskSlot slot, float oldPriority, float newPriority) override;
  void AddTask(Tasklet* task) override;
  void RemoveTask(Tasklet* task) override;

  // True when no task is active.
  bool IsIdle();
  // Only after IsIdle() said false.
  void RunOnce(int now, bool flag);

  void EncodeDebugShapes(protocol::shapelist* shapes) const;
  void ToJson(json::MapSerializer& out);

 private:
  bool RanksBelow(TaskSlot left, TaskSlot right) const;
  void RebuildIfDirty();

  std::vector<TaskSlot> heap_;
  TaskSlot currentSlot_ = NO_SLOT;
  bool dirty_ = false;
  TaskList tasks_;
  int lastTicked_ = 0;
};

}  // namespace veldrin::simulation
