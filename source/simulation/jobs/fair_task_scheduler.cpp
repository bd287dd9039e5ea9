#include "simulation/jobs/fair_task_scheduler.h"

#include <cmath>

#include "core/assert.h"
#include "lib/json/map_serializer.h"

namespace veldrin::simulation {

int FairTaskScheduler::GetBucket(float priority) {
  if (std::isnan(priority)) return 0;
  if (priority >= 7.0f || priority <= -1.0f) return static_cast<int>(kBuckets) - 1;
  return priority <= 0.0f ? 0 : static_cast<int>(priority);
}

int FairTaskScheduler::GetRunCount(float priority) {
  if (std::isnan(priority) || priority >= 8.0f) return 8;
  if (priority < 2.0f) return 1;
  return static_cast<int>(priority);
}

bool FairTaskScheduler::IsActive(TaskSlot slot) const {
  const Tasklet* task = tasks_.Get(slot);
  return task && task->GetStatus() == Tasklet::ACTIVE;
}

void FairTaskScheduler::OnStatusChanged(TaskSlot slot, int, int newStatus) {
  if (newStatus != Tasklet::ACTIVE || !IsActive(slot)) return;
  Current().Push(GetBucket(tasks_.Get(slot)->GetPriority()), slot);
  idle_ = false;
}

void FairTaskScheduler::OnPriorityChanged(TaskSlot slot, float, float newPriority) {
  for (Cycle& cycle : cycles_) {
    for (unsigned b = 0; b < kBuckets; ++b) {
      RingBuffer<TaskSlot>& bucket = cycle.buckets[b];
      for (size_t i = 0; i < bucket.size(); ++i) {
        if (bucket[i] != slot) continue;
        bucket.erase(i);
        cycle.NoteErased(b);
        if (IsActive(slot)) cycle.Push(GetBucket(newPriority), slot);
        return;
      }
    }
  }
}

void FairTaskScheduler::AddTask(Tasklet* task) {
  tasks_.Add(task);
  ASSERT(task->GetStatus() == Tasklet::IDLE);
}

void FairTaskScheduler::RemoveTask(Tasklet* task) {
  if (task == currentTask_) currentTask_ = nullptr;
  const TaskSlot slot = task->GetSlot();
  if (slot != NO_SLOT) {
    for (Cycle& cycle : cycles_) {
      for (unsigned b = 0; b < kBuckets; ++b) {
        if (cycle.buckets[b].erase_all(slot) > 0) cycle.NoteErased(b);
      }
    }
  }
  tasks_.Remove(task);
}

// Entries of removed or idle tasks are dropped on the way, within the same
// bucket too: stopping at the first one would leave active tasks behind it
// unserved while the scheduler reports idle, and an idle job list is not
// driven again until some task wakes.
Tasklet* FairTaskScheduler::TakeFrom(Cycle& cycle) {
  while (cycle.filled != 0) {
    const unsigned b = 31u - static_cast<unsigned>(__builtin_clz(cycle.filled));
    RingBuffer<TaskSlot>& bucket = cycle.buckets[b];
    Tasklet* task = tasks_.Get(bucket.pop_front());
    cycle.NoteErased(b);
    if (task && task->GetStatus() == Tasklet::ACTIVE) return task;
  }
  return nullptr;
}

Tasklet* FairTaskScheduler::ChooseNext() {
  if (Tasklet* task = TakeFrom(Current())) return task;
  current_ = 1 - current_;
  if (Tasklet* task = TakeFrom(Current())) return task;
  idle_ = true;
  return nullptr;
}

void FairTaskScheduler::RunOnce(int now, bool flag) {
  lastTicked_ = now;
  Tasklet* task = ChooseNext();
  if (!task) {
    ASSERT(IsIdle());
    return;
  }
  currentTask_ = task;
  // A task freed by its own Work has taken itself out (currentTask_ is
  // reset): it is not touched again.
  const unsigned runs = static_cast<unsigned>(GetRunCount(task->GetPriority()));
  for (unsigned i = 0; i < runs; ++i) {
    if (currentTask_ != task || task->GetStatus() != Tasklet::ACTIVE) break;
    task->Work(now, flag);
  }
  if (currentTask_ == task && task->GetStatus() == Tasklet::ACTIVE) {
    Next().Push(GetBucket(task->GetPriority()), task->GetSlot());
  }
}

void FairTaskScheduler::EncodeDebugShapes(protocol::shapelist* shapes) const {
  tasks_.EncodeDebugShapes(shapes);
}

void FairTaskScheduler::ToJson(json::MapSerializer& out) const {
  out.Add("status", idle_ ? "idle" : "active");
  out.Add("last_ticked", lastTicked_);
  out.Add("tasks", [this](json::MapSerializer& tasks) { tasks_.ToJson(tasks); });
}

}  // namespace veldrin::simulation
