/*
 * Hands out indexes into one vector, where a removed task leaves a null entry for reuse, so a slot
 * stays fixed for as long as its task is listed. Add and Remove also update the number stored in
 * the tasklet itself.
 */
#include "simulation/jobs/task_list.h"

#include <string>

#include "core/assert.h"
#include "lib/json/map_serializer.h"

namespace veldrin::simulation {

void TaskList::Add(Tasklet* task) {
  ASSERT(task->GetSlot() == NO_SLOT);
  TaskSlot slot;
  // With slots 0 to 2 taken and 1 then freed, the next task gets 1 and the one after it 3.
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<TaskSlot>(tasks_.size());
    tasks_.push_back(nullptr);
  }
  ASSERT(tasks_[slot] == nullptr);
  task->SetSlot(slot);
  tasks_[slot] = task;
}

void TaskList::Remove(Tasklet* task) {
  const TaskSlot slot = task->GetSlot();
  if (slot == NO_SLOT) return;
  ASSERT(slot >= 0 && slot < (TaskSlot)tasks_.size());
  ASSERT(tasks_[slot] == task);
  // If execution gets past the asserts, a slot that belongs to another task leaves the table
  // unchanged.
  if (Get(slot) != task) return;
  task->SetSlot(NO_SLOT);
  tasks_[slot] = nullptr;
  freeSlots_.push_back(slot);
}

void TaskList::EncodeDebugShapes(protocol::shapelist* shapes) const {
  for (Tasklet* task : tasks_) {
    if (task) task->EncodeDebugShapes(shapes);
  }
}

void TaskList::ToJson(json::MapSerializer& out) const {
  for (Tasklet* task : tasks_) {
    if (!task) continue;
    out.Add(std::to_string(task->GetId()),
            [task](json::MapSerializer& inner) { task->ToJson(inner); });
  }
}

}  // namespace veldrin::simulation
