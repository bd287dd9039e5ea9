/*
 * Keeps the slot of each added tasklet in a heap whose front is the next task to run. Status and
 * priority are read from the tasklets at comparison time, so a change can upset the order at once;
 * the callbacks just set a flag, and IsIdle and RunOnce rebuild before they look at the front. A
 * working task's slot stays in the heap and is also held in currentSlot_, which RemoveTask clears
 * to tell RunOnce that the task must not be touched again.
 */
#include "simulation/jobs/priority_task_scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/assert.h"
#include "core/log.h"
#include "lib/json/map_serializer.h"

namespace veldrin::simulation {
namespace {

// A NaN would break the heap's ordering; it sorts as the largest cost.
float OrderKey(float priority) {
  return std::isnan(priority) ? std::numeric_limits<float>::infinity() : priority;
}

}  // namespace

PriorityScheduler::PriorityScheduler() { LOG(simulation.jobs, 5) << "[ts] creating"; }

void PriorityScheduler::OnStatusChanged(TaskSlot, int, int) { dirty_ = true; }

void PriorityScheduler::OnPriorityChanged(TaskSlot, float, float) { dirty_ = true; }

// Serves as the heap's less-than, and a standard heap puts its largest element first. Of two
// active tasks with priorities 5 and 2, the 5 ranks below (5 > 2), so the 2 comes to the front.
bool PriorityScheduler::RanksBelow(TaskSlot left, TaskSlot right) const {
  const Tasklet* l = tasks_.Get(left);
  const Tasklet* r = tasks_.Get(right);
  ASSERT(l && r);
  if (!l || !r) return false;
  if (l->GetStatus() != r->GetStatus()) return l->GetStatus() > r->GetStatus();
  return OrderKey(l->GetPriority()) > OrderKey(r->GetPriority());
}

void PriorityScheduler::RebuildIfDirty() {
  if (!dirty_) return;
  std::make_heap(heap_.begin(), heap_.end(),
                 [this](TaskSlot l, TaskSlot r) { return RanksBelow(l, r); });
  dirty_ = false;
}

void PriorityScheduler::AddTask(Tasklet* task) {
  ASSERT(task->GetSlot() == NO_SLOT);
  tasks_.Add(task);
  heap_.push_back(task->GetSlot());
  // A push needs the rest to be a heap already; with the flag set, the next rebuild places the new
  // slot as well.
  if (!dirty_) {
    std::push_heap(heap_.begin(), heap_.end(),
                   [this](TaskSlot l, TaskSlot r) { return RanksBelow(l, r); });
  }
}

void PriorityScheduler::RemoveTask(Tasklet* task) {
  // Read before the task list resets the task's own slot to NO_SLOT.
  const TaskSlot slot = task->GetSlot();
  if (slot != NO_SLOT && slot == currentSlot_) currentSlot_ = NO_SLOT;
  const auto found = std::find(heap_.begin(), heap_.end(), slot);
  if (slot != NO_SLOT && found != heap_.end()) {
    *found = heap_.back();
    heap_.pop_back();
    dirty_ = true;
  }
  tasks_.Remove(task);
}

bool PriorityScheduler::IsIdle() {
  if (heap_.empty()) return true;
  RebuildIfDirty();
  // Active tasks sort before idle ones, so the front alone answers for the whole heap.
  return tasks_.Get(heap_.front())->GetStatus() != Tasklet::ACTIVE;
}

void PriorityScheduler::RunOnce(int now, bool flag) {
  ASSERT(!IsIdle());
  lastTicked_ = now;
  if (heap_.empty()) return;
  RebuildIfDirty();
  currentSlot_ = heap_.front();
  Tasklet* task = tasks_.Get(currentSlot_);
  LOG(simulation.jobs, 5) << "[ts] executing task \"" << task->GetName()
                          << "\" (priority:" << task->GetPriority() << ")";
  task->Work(now, flag);
  // A task removed (or freed) during its own Work gets no "finished" line.
  if (currentSlot_ != NO_SLOT) {
    LOG(simulation.jobs, 5) << "[ts] finished executing task \"" << task->GetName()
                            << "\" (new priority:" << task->GetPriority() << ")";
  }
  currentSlot_ = NO_SLOT;
}

void PriorityScheduler::EncodeDebugShapes(protocol::shapelist* shapes) const {
  tasks_.EncodeDebugShapes(shapes);
}

void PriorityScheduler::ToJson(json::MapSerializer& out) {
  out.Add("status", IsIdle() ? "idle" : "active");
  out.Add("last_ticked", lastTicked_);
  out.Add("tasks", [this](json::MapSerializer& tasks) { tasks_.ToJson(tasks); });
}

}  // namespace veldrin::simulation
