#pragma once

#include <vector>

#include "simulation/jobs/tasklet.h"

namespace veldrin::simulation {

// Gives each tasklet of a scheduler a small slot number and maps slots back
// to tasklets. Freed slots are reused, the last freed first.
class TaskList {
 public:
  void Add(Tasklet* task);
  // Nothing happens for a task that holds no slot.
  void Remove(Tasklet* task);
  // Null for a free slot or one never handed out.
  Tasklet* Get(TaskSlot slot) const {
    return slot >= 0 && slot < static_cast<TaskSlot>(tasks_.size()) ? tasks_[slot] : nullptr;
  }

  void EncodeDebugShapes(protocol::shapelist* shapes) const;
  // One member per task in slot order, named by its id.
  void ToJson(json::MapSerializer& out) const;

 private:
  std::vector<Tasklet*> tasks_;
  std::vector<TaskSlot> freeSlots_;
};

}  // namespace veldrin::simulation
