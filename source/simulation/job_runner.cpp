/*
 * Keeps the server's jobs on one job list, to which script jobs and the per-entity schedulers are
 * added, and gives the quick path finder a separate scheduler that RunJobList leaves alone.
 * GetEntityJobScheduler adds to the table of schedulers; removing a task or setting a priority
 * only looks there, so neither brings a scheduler into being.
 */
#include "simulation/job_runner.h"

#include <luabind/luabind.hpp>

#include "core/assert.h"
#include "core/countdown_timer.h"
#include "lib/lua/lua_headers.h"
#include "om/entity.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/entity_job_scheduler.h"
#include "simulation/jobs/lua_job.h"

namespace veldrin::simulation {

JobRunner::~JobRunner() = default;

// The deadline is tested between rounds, so a round once begun is finished, and a deadline already
// expired on entry runs nothing.
void JobRunner::RunJobList(const platform::CountdownTimer& deadline, uint32_t now) {
  while (!job_list_.IsIdle() && !deadline.Expired()) job_list_.RunOnce(int(now), false);
}

std::shared_ptr<LuaJob> JobRunner::CreateJob(lua_State* thread, const std::string& name,
                                             const luabind::object& fn) {
  // Pushing `fn` onto `thread` and reading it back yields an object bound to that Lua state, so
  // the job's calls run there; the pop restores the stack.
  fn.push(thread);
  luabind::object onThread(luabind::from_stack(thread, -1));
  lua_pop(thread, 1);
  return std::make_shared<LuaJob>(job_list_, name, std::move(onThread));
}

EntityJobScheduler& JobRunner::GetEntityJobScheduler(const std::shared_ptr<om::Entity>& entity) {
  ASSERT(entity);
  std::shared_ptr<EntityJobScheduler>& slot = entity_job_schedulers_[entity->GetObjectId()];
  if (!slot) slot = std::make_shared<EntityJobScheduler>(job_list_, entity);
  return *slot;
}

void JobRunner::RemoveEntityTask(dm::ObjectId entityId, Tasklet* task) {
  const auto found = entity_job_schedulers_.find(entityId);
  if (found != entity_job_schedulers_.end()) found->second->RemoveTask(task);
}

void JobRunner::SetEntityJobPriority(dm::ObjectId entityId, float priority) {
  const auto found = entity_job_schedulers_.find(entityId);
  if (found != entity_job_schedulers_.end()) found->second->SetPriority(priority);
}

std::shared_ptr<AStarPathFinder> JobRunner::GetQuickPathfinder(
    const std::shared_ptr<om::Entity>& root) {
  // Between games there is no root to search for.
  if (!quick_pathfinder_ && root)
    quick_pathfinder_ =
        AStarPathFinder::Create(quick_pathfinder_scheduler_, "quick pathfinder", root);
  return quick_pathfinder_;
}

void JobRunner::ReleaseQuickPathfinder() { quick_pathfinder_.reset(); }

}  // namespace veldrin::simulation
