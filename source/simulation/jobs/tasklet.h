#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace veldrin::json {
class MapSerializer;
}
namespace veldrin::protocol {
class shapelist;
}

namespace veldrin::simulation {

class SimulationServices;
class Tasklet;

// A tasklet's index in its scheduler's task list.
using TaskSlot = int32_t;
constexpr TaskSlot NO_SLOT = -1;

// How a tasklet tells the scheduler that owns it about itself. The
// notifications carry the slot; the scheduler finds the tasklet through its
// task list. Never deleted through this interface.
class TaskScheduler {
 public:
  virtual void OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) = 0;
  virtual void OnPriorityChanged(TaskSlot slot, float oldPriority, float newPriority) = 0;
  virtual void AddTask(Tasklet* task) = 0;
  virtual void RemoveTask(Tasklet* task) = 0;

 protected:
  ~TaskScheduler() = default;
};

// One job the server runs in slices on its main thread. It belongs to one
// scheduler for its whole life, which calls Work when its turn comes, and
// is entered in the process-wide registry by id while it lives. Owned by
// whoever made it, as a rule through a shared pointer; the scheduler and
// the registry hold plain pointers that the destructor takes back.
class Tasklet : public std::enable_shared_from_this<Tasklet> {
 public:
  static constexpr int ACTIVE = 0;
  static constexpr int IDLE = 1;

  // Adds itself to `scheduler` before any derived part exists, so AddTask
  // may use only the accessors below. The scheduler outlives the tasklet.
  Tasklet(TaskScheduler& scheduler, const std::string& name);
  virtual ~Tasklet();
  Tasklet(const Tasklet&) = delete;
  Tasklet& operator=(const Tasklet&) = delete;

  virtual std::string GetProgress() const = 0;
  // `now` is the server's loop tick, not a time. Overrides call this first:
  // it keeps the tick bookkeeping.
  virtual void Work(int now, bool flag);
  virtual void EncodeDebugShapes(protocol::shapelist* shapes);
  // Writes the description into an open object and starts a new count of
  // total ticks.
  virtual void ToJson(json::MapSerializer& out);

  int GetId() const { return id_; }
  const std::string& GetName() const { return name_; }
  int GetStatus() const { return status_; }
  TaskSlot GetSlot() const { return slot_; }
  void SetSlot(TaskSlot slot) { slot_ = slot; }  // the task list's alone
  float GetPriority() const { return priority_; }
  int GetLastTicked() const { return lastTicked_; }
  int GetTotalTicks() const { return totalTicks_; }
  SimulationServices* GetSimulation() const { return simulation_; }

  // Each real change is logged and reported to the scheduler at once.
  // A NaN priority never equals the current one, so it is always reported.
  void SetStatus(int status);
  void SetPriority(float priority);

 protected:
  // For a Work that may end its tasklet's last owner (a script letting go
  // of its job): held for the call, it keeps the rest of Work on a live
  // object, and the tasklet goes when Work lets go of it. Null when no
  // shared pointer owns the tasklet. The schedulers expect a tasklet to
  // leave them during its own Work and touch it no more.
  std::shared_ptr<Tasklet> KeepAlive() { return weak_from_this().lock(); }

 private:
  SimulationServices* simulation_;
  TaskScheduler* scheduler_;
  int id_;
  TaskSlot slot_ = NO_SLOT;
  std::string name_;
  int status_ = IDLE;
  float priority_ = 0.0f;
  int lastTicked_ = 0;
  int totalTicks_ = 0;
};

// "active" or "idle".
const char* GetStatusName(int status);

// Takes the next id of the counter tasklets take theirs from (it starts at
// 1); other users of it make tasklet ids skip values.
int NextTaskletId();

// Null when no live tasklet has that id.
Tasklet* FindTasklet(int id);

// Calls `fn` for each tasklet live when the walk starts, by ascending id.
// Tasklets that `fn` destroys are not visited after; those it creates are
// not visited at all.
void ForEachTasklet(const std::function<void(Tasklet*)>& fn);

}  // namespace veldrin::simulation
