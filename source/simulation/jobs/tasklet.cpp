/*
 * Ties each tasklet's lifetime to two places: a global registry by id, for lookups and walks, and
 * its scheduler, which it joins on construction and leaves on destruction. Status and priority
 * changes go through setters that tell the scheduler about real changes only, after storing the
 * new value, so the scheduler can read it from the tasklet.
 */
#include "simulation/jobs/tasklet.h"

#include <ostream>

#include <absl/container/btree_map.h>

#include "core/assert.h"
#include "core/log.h"
#include "lib/json/map_serializer.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::simulation {
namespace {

// Ordered by id, so a walk over all tasklets (and so what it wakes first)
// is the same from run to run.
absl::btree_map<int, Tasklet*> registry;

// Kept unsigned so that running past the top wraps instead of overflowing.
uint32_t nextId = 1;

// Indexed by the status value, so the order must match the ACTIVE and IDLE constants.
const char* const kStatusNames[] = {"active", "idle"};

bool IsStatus(int status) { return status == Tasklet::ACTIVE || status == Tasklet::IDLE; }

struct Prefix {
  const Tasklet& task;
};

std::ostream& operator<<(std::ostream& out, const Prefix& prefix) {
  return out << "[tid:" << prefix.task.GetId() << ' ' << prefix.task.GetName() << "] ";
}

}  // namespace

const char* GetStatusName(int status) { return IsStatus(status) ? kStatusNames[status] : "?"; }

int NextTaskletId() { return static_cast<int>(nextId++); }

Tasklet* FindTasklet(int id) {
  const auto found = registry.find(id);
  return found == registry.end() ? nullptr : found->second;
}

void ForEachTasklet(const std::function<void(Tasklet*)>& fn) {
  if (registry.empty()) return;
  // Fixing the last id up front ends the walk even if `fn` keeps creating tasklets with higher
  // ids. With 3, 5 and 9, a call on 3 that destroys 5 and creates 10 is followed by 9, and 10 is
  // not visited.
  const int last = registry.rbegin()->first;
  // Found afresh after each call, so `fn` may create and destroy tasklets.
  for (auto it = registry.begin(); it != registry.end() && it->first <= last;) {
    const int id = it->first;
    fn(it->second);
    it = registry.upper_bound(id);
  }
}

Tasklet::Tasklet(TaskScheduler& scheduler, const std::string& name)
    : simulation_(GetSimulationServices()),
      scheduler_(&scheduler),
      id_(NextTaskletId()),
      name_(name) {
  LOG(simulation.jobs, 5) << Prefix{*this} << "creating.";
  registry[id_] = this;
  // The derived part is not constructed yet, so a scheduler may store the pointer here but must
  // not call the task's virtual methods.
  scheduler_->AddTask(this);
}

Tasklet::~Tasklet() {
  LOG(simulation.jobs, 5) << Prefix{*this} << "destroying.";
  registry.erase(id_);
  // The derived part is already destroyed, so RemoveTask too can rely on the base members only.
  scheduler_->RemoveTask(this);
}

void Tasklet::Work(int now, bool) {
  lastTicked_ = now;
  // Added as unsigned so that the count wraps instead of overflowing.
  totalTicks_ = static_cast<int>(static_cast<uint32_t>(totalTicks_) + 1u);
}

void Tasklet::EncodeDebugShapes(protocol::shapelist*) {}

void Tasklet::ToJson(json::MapSerializer& out) {
  out.Add("id", id_);
  out.Add("name", name_);
  out.Add("status", GetStatusName(status_));
  out.Add("last_ticked", lastTicked_);
  out.Add("total_ticks", totalTicks_);
  out.Add("priority", priority_);
  // Writing the task out changes it: the count covers the ticks since the previous dump.
  totalTicks_ = 0;
}

void Tasklet::SetStatus(int status) {
  ASSERT(IsStatus(status));
  // An unchanged status stops here, which spares the scheduler needless reordering.
  if (!IsStatus(status) || status == status_) return;
  LOG(simulation.jobs, 5) << Prefix{*this} << "changing status from " << GetStatusName(status_)
                          << " to " << GetStatusName(status);
  const int old = status_;
  status_ = status;
  scheduler_->OnStatusChanged(slot_, old, status);
}

void Tasklet::SetPriority(float priority) {
  // NaN never equals itself, so setting it again still notifies the scheduler.
  if (priority == priority_) return;
  LOG(simulation.jobs, 5) << Prefix{*this} << "changing priority from " << priority_ << " to "
                          << priority;
  const float old = priority_;
  priority_ = priority;
  scheduler_->OnPriorityChanged(slot_, old, priority);
}

}  // namespace veldrin::simulation
