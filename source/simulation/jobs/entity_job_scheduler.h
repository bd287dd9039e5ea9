#pragma once

#include <memory>
#include <string>

#include "simulation/jobs/priority_task_scheduler.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::simulation {

// The jobs of one entity (its path finders) as one tasklet of the job
// list: each turn it gets runs the entity's best job once, so every entity
// gets its fair share and spends it on its most promising search. It wakes
// when a job is added or turns active and sleeps the first time it finds
// none active. Its jobs must leave it before it goes.
class EntityJobScheduler : public Tasklet, public PriorityScheduler {
 public:
  // Named by the entity's text form; idle until its first job arrives.
  EntityJobScheduler(TaskScheduler& parent, const std::shared_ptr<om::Entity>& entity);
  ~EntityJobScheduler() override;

  std::string GetProgress() const override;
  void Work(int now, bool flag) override;
  void EncodeDebugShapes(protocol::shapelist* shapes) override;
  // The scheduler's keys, the tasklet's, the entity's while it lives, then
  // "type"; "status" and "last_ticked" thus appear twice.
  void ToJson(json::MapSerializer& out) override;

  void OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) override;
  void AddTask(Tasklet* task) override;

  const std::weak_ptr<om::Entity>& GetEntity() const { return entity_; }

 private:
  std::weak_ptr<om::Entity> entity_;
};

}  // namespace veldrin::simulation
