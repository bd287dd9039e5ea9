/*
 * Joins two roles in one object: a tasklet that its parent scheduler runs, and a priority
 * scheduler that runs the entity's jobs. Calls from the parent go to Work, which passes the turn
 * on, while news from the jobs sets the tasklet's own status so that the parent serves it again.
 */
#include "simulation/jobs/entity_job_scheduler.h"

#include <sstream>

#include "lib/json/map_serializer.h"
#include "om/entity.h"

namespace veldrin::simulation {
namespace {

std::string NameOf(const std::shared_ptr<om::Entity>& entity) {
  std::ostringstream out;
  out << entity;
  return out.str();
}

}  // namespace

EntityJobScheduler::EntityJobScheduler(TaskScheduler& parent,
                                       const std::shared_ptr<om::Entity>& entity)
    : Tasklet(parent, NameOf(entity)), entity_(entity) {}

EntityJobScheduler::~EntityJobScheduler() = default;

std::string EntityJobScheduler::GetProgress() const { return "uggggg!"; }

void EntityJobScheduler::Work(int now, bool flag) {
  // Keeps this object alive until Work returns, even if a job run below drops the last other
  // reference.
  const std::shared_ptr<Tasklet> self = KeepAlive();
  Tasklet::Work(now, flag);
  if (PriorityScheduler::IsIdle()) {
    SetStatus(IDLE);
    return;
  }
  PriorityScheduler::RunOnce(now, flag);
}

void EntityJobScheduler::EncodeDebugShapes(protocol::shapelist* shapes) {
  PriorityScheduler::EncodeDebugShapes(shapes);
}

void EntityJobScheduler::ToJson(json::MapSerializer& out) {
  PriorityScheduler::ToJson(out);
  Tasklet::ToJson(out);
  if (const std::shared_ptr<om::Entity> entity = entity_.lock()) {
    out.Add("entity_id", entity->GetObjectId());
    out.Add("entity_uri", entity->GetObjectAddress());
  }
  out.Add("type", "entity_job_scheduler");
}

void EntityJobScheduler::OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) {
  PriorityScheduler::OnStatusChanged(slot, oldStatus, newStatus);
  // Only waking is passed on at once; going idle is left to Work, which checks all the jobs
  // together.
  if (newStatus == ACTIVE) SetStatus(ACTIVE);
}

void EntityJobScheduler::AddTask(Tasklet* task) {
  PriorityScheduler::AddTask(task);
  SetStatus(ACTIVE);
}

}  // namespace veldrin::simulation
