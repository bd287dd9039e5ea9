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

FairTaskScheduler::Link& FairTaskScheduler::LinkOf(TaskSlot slot) {
  if (slot >= static_cast<TaskSlot>(links_.size())) links_.resize(static_cast<size_t>(slot) + 1);
  return links_[slot];
}

void FairTaskScheduler::Push(int cycle, unsigned bucket, TaskSlot slot) {
  Cycle& c = cycles_[cycle];
  Link& link = LinkOf(slot);
  link.prev = c.tail[bucket];
  link.next = NO_SLOT;
  link.cycle = static_cast<int8_t>(cycle);
  link.bucket = static_cast<uint8_t>(bucket);
  if (link.prev == NO_SLOT) {
    c.head[bucket] = slot;
  } else {
    links_[link.prev].next = slot;
  }
  c.tail[bucket] = slot;
  c.filled |= 1u << bucket;
}

void FairTaskScheduler::Unlink(TaskSlot slot) {
  if (!IsQueued(slot)) return;
  Link& link = links_[slot];
  Cycle& c = cycles_[link.cycle];
  const unsigned b = link.bucket;
  if (link.prev == NO_SLOT) {
    c.head[b] = link.next;
  } else {
    links_[link.prev].next = link.next;
  }
  if (link.next == NO_SLOT) {
    c.tail[b] = link.prev;
  } else {
    links_[link.next].prev = link.prev;
  }
  if (c.head[b] == NO_SLOT) c.filled &= ~(1u << b);
  link = Link{};
}

void FairTaskScheduler::OnStatusChanged(TaskSlot slot, int, int newStatus) {
  if (newStatus != Tasklet::ACTIVE || !IsActive(slot)) return;
  idle_ = false;
  if (IsQueued(slot)) return;
  Push(current_, static_cast<unsigned>(GetBucket(tasks_.Get(slot)->GetPriority())), slot);
}

void FairTaskScheduler::OnPriorityChanged(TaskSlot slot, float, float newPriority) {
  if (!IsQueued(slot)) return;
  const Link& link = links_[slot];
  const int cycle = link.cycle;
  const bool active = IsActive(slot);
  const unsigned bucket = static_cast<unsigned>(GetBucket(newPriority));
  // Already last of the bucket it would join: moving it there changes no link.
  if (active && link.next == NO_SLOT && link.bucket == bucket) return;
  Unlink(slot);
  if (active) Push(cycle, bucket, slot);
}

void FairTaskScheduler::AddTask(Tasklet* task) {
  tasks_.Add(task);
  ASSERT(task->GetStatus() == Tasklet::IDLE);
}

void FairTaskScheduler::RemoveTask(Tasklet* task) {
  if (task == currentTask_) currentTask_ = nullptr;
  Unlink(task->GetSlot());
  tasks_.Remove(task);
}

// Idle tasks and the slots of removed ones are dropped on the way: stopping
// at the first one would leave active tasks behind it unserved while the
// scheduler reports idle, and an idle job list is not driven again until
// some task wakes.
Tasklet* FairTaskScheduler::TakeFrom(int cycle) {
  Cycle& c = cycles_[cycle];
  while (c.filled != 0) {
    const unsigned b = 31u - static_cast<unsigned>(__builtin_clz(c.filled));
    // The front entry off its bucket: Unlink without the general cases.
    const TaskSlot slot = c.head[b];
    Link& link = links_[slot];
    c.head[b] = link.next;
    if (link.next == NO_SLOT) {
      c.tail[b] = NO_SLOT;
      c.filled &= ~(1u << b);
    } else {
      links_[link.next].prev = NO_SLOT;
    }
    link = Link{};
    Tasklet* task = tasks_.Get(slot);
    if (task && task->GetStatus() == Tasklet::ACTIVE) return task;
  }
  return nullptr;
}

Tasklet* FairTaskScheduler::ChooseNext() {
  if (Tasklet* task = TakeFrom(current_)) return task;
  current_ = 1 - current_;
  if (Tasklet* task = TakeFrom(current_)) return task;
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
    // Woken again during its own turn, it may stand in this cycle: it has
    // had its turn, so it waits for the next one.
    const TaskSlot slot = task->GetSlot();
    if (links_[slot].cycle >= 0) Unlink(slot);
    Push(1 - current_, static_cast<unsigned>(GetBucket(task->GetPriority())), slot);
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
