#include "simulation/jobs/fair_task_scheduler.h"

#include "core/assert.h"
#include "lib/json/map_serializer.h"

namespace veldrin::simulation {

bool FairTaskScheduler::IsActive(TaskSlot slot) const {
  const Tasklet* task = tasks_.Get(slot);
  return task && task->GetStatus() == Tasklet::ACTIVE;
}

void FairTaskScheduler::Follow(TaskSlot slot, float priority) {
  SlotEntries& entries = slots_[slot];
  entries.bucket = static_cast<uint8_t>(GetBucket(priority));
  entries.runs = static_cast<uint8_t>(GetRunCount(priority));
}

inline void FairTaskScheduler::Queue(int cycle, TaskSlot slot, Tasklet* task) {
  SlotEntries& entries = slots_[slot];
  ++entries.live;
  Cycle& c = cycles_[cycle];
  c.buckets[entries.bucket].push_back({task, slot, entries.round});
  c.filled |= 1u << entries.bucket;
}

void FairTaskScheduler::OnStatusChanged(TaskSlot slot, int, int newStatus) {
  if (newStatus != Tasklet::ACTIVE || !IsActive(slot)) return;
  Queue(current_, slot, tasks_.Get(slot));
  idle_ = false;
}

// The entry moved is the first met in array order (the first array, then
// the second, whichever is the current cycle), lowest bucket first.
void FairTaskScheduler::OnPriorityChanged(TaskSlot slot, float, float) {
  const Tasklet* task = tasks_.Get(slot);
  if (!task) return;
  Follow(slot, task->GetPriority());
  if (slots_[slot].live == 0) return;
  for (int array = 0; array < 2; ++array) {
    Cycle& c = cycles_[array];
    for (uint32_t rest = c.filled; rest != 0; rest &= rest - 1) {
      const unsigned b = static_cast<unsigned>(__builtin_ctz(rest));
      RingBuffer<Entry>& bucket = c.buckets[b];
      for (size_t i = 0; i < bucket.size(); ++i) {
        if (bucket[i].slot != slot || !IsLive(bucket[i])) continue;
        const bool active = task->GetStatus() == Tasklet::ACTIVE;
        const unsigned to = slots_[slot].bucket;
        // Already last of the bucket it would join: moving it changes nothing.
        if (active && to == b && i + 1 == bucket.size()) return;
        bucket.erase(i);
        --slots_[slot].live;
        if (bucket.empty()) c.filled &= ~(1u << b);
        if (active) Queue(array, slot, tasks_.Get(slot));
        return;
      }
    }
  }
}

void FairTaskScheduler::AddTask(Tasklet* task) {
  tasks_.Add(task);
  const size_t slot = static_cast<size_t>(task->GetSlot());
  if (slot >= slots_.size()) slots_.resize(slot + 1);
  Follow(task->GetSlot(), task->GetPriority());
  ASSERT(task->GetStatus() == Tasklet::IDLE);
}

void FairTaskScheduler::RemoveTask(Tasklet* task) {
  if (task == currentTask_) currentTask_ = nullptr;
  const TaskSlot slot = task->GetSlot();
  if (slot != NO_SLOT && tasks_.Get(slot) == task) {
    SlotEntries& entries = slots_[slot];
    ++entries.round;
    stale_ += entries.live;
    entries.live = 0;
    EraseStaleEntries();
  }
  tasks_.Remove(task);
}

// Only once they are the greater part: until then a search passes over at
// most as many stale entries as live ones, and each is erased once.
void FairTaskScheduler::EraseStaleEntries() {
  size_t standing = 0;
  for (const Cycle& c : cycles_) {
    for (const RingBuffer<Entry>& bucket : c.buckets) standing += bucket.size();
  }
  if (stale_ == 0 || 2 * stale_ <= standing) return;
  for (Cycle& c : cycles_) {
    for (unsigned b = 0; b < kBuckets; ++b) {
      RingBuffer<Entry>& bucket = c.buckets[b];
      bucket.erase_if([this](const Entry& entry) { return !IsLive(entry); });
      if (bucket.empty()) c.filled &= ~(1u << b);
    }
  }
  stale_ = 0;
}

// Idle tasks and the slots of removed ones are dropped on the way, within
// the same bucket too: stopping at the first one would leave active tasks
// behind it unserved while the scheduler reports idle, and an idle job list
// is not driven again until some task wakes.
inline Tasklet* FairTaskScheduler::TakeFrom(int cycle) {
  Cycle& c = cycles_[cycle];
  while (c.filled != 0) {
    const unsigned b = 31u - static_cast<unsigned>(__builtin_clz(c.filled));
    RingBuffer<Entry>& bucket = c.buckets[b];
    const Entry entry = bucket.pop_front();
    if (bucket.empty()) c.filled &= ~(1u << b);
    SlotEntries& entries = slots_[entry.slot];
    if (entry.round != entries.round) {
      --stale_;
      continue;
    }
    --entries.live;
    if (entry.task->GetStatus() == Tasklet::ACTIVE) return entry.task;
  }
  return nullptr;
}

Tasklet* FairTaskScheduler::ChooseNext() {
  if (Tasklet* task = TakeFrom(current_)) return task;
  return ChooseAfterSwap();
}

// Apart, so that the common turn's path holds one take only.
__attribute__((noinline)) Tasklet* FairTaskScheduler::ChooseAfterSwap() {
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
  // Indexed again after Work, which may add tasks and so move the slots. A
  // task freed by its own Work has taken itself out (currentTask_ is
  // reset): it is not touched again.
  const TaskSlot slot = task->GetSlot();
  unsigned runs = slots_[slot].runs;
  do {
    task->Work(now, flag);  // chosen active, so the first needs no check
  } while (--runs != 0 && currentTask_ == task && task->GetStatus() == Tasklet::ACTIVE);
  if (currentTask_ == task && task->GetStatus() == Tasklet::ACTIVE) Queue(1 - current_, slot, task);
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
