#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <luabind/object.hpp>

#include "core/caching_allocator.h"
#include "dm/object.h"
#include "simulation/jobs/fair_task_scheduler.h"

namespace veldrin::om {
class Entity;
}
namespace veldrin::platform {
class CountdownTimer;
}

namespace veldrin::simulation {

class AStarPathFinder;
class EntityJobScheduler;
class LuaJob;
class Tasklet;

// The server's jobs: the job list the loop runs, one scheduler per entity
// on it for that entity's path finders, and the quick path finder, which
// path following searches in place and which the loop never runs. Server
// thread only.
class JobRunner {
 public:
  JobRunner() = default;
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  FairTaskScheduler& GetJobList() { return job_list_; }
  // What the path finders' tables allocate from.
  core::CachingAllocator& GetCachingAllocator() { return allocator_; }
  // Runs the job list until it is idle or `deadline` expires; `now` is the
  // loop pass.
  void RunJobList(const platform::CountdownTimer& deadline, uint32_t now);

  // A job on the job list calling `fn`, taken over to `thread` (the script
  // host's callback thread).
  std::shared_ptr<LuaJob> CreateJob(lua_State* thread, const std::string& name,
                                    const luabind::object& fn);

  // An entity's jobs run on its own scheduler, made on first use and kept
  // until ReleaseEntitySchedulers; `entity` must be live.
  EntityJobScheduler& GetEntityJobScheduler(const std::shared_ptr<om::Entity>& entity);
  // By id, so they work once the entity is gone; nothing when the entity
  // has no scheduler.
  void RemoveEntityTask(dm::ObjectId entityId, Tasklet* task);
  void SetEntityJobPriority(dm::ObjectId entityId, float priority);
  size_t GetEntityJobSchedulerCount() const { return entity_job_schedulers_.size(); }
  void ReleaseEntitySchedulers() { entity_job_schedulers_.clear(); }

  // Made on first use for `root`; null while there is no root.
  std::shared_ptr<AStarPathFinder> GetQuickPathfinder(const std::shared_ptr<om::Entity>& root);
  void ReleaseQuickPathfinder();

  // While set, the jobs that look at it work only when stepped by hand.
  bool IsSingleStepPathfinding() const { return single_step_paths_; }
  void SetSingleStepPathfinding(bool on) { single_step_paths_ = on; }

 private:
  core::CachingAllocator allocator_{"simulation"};
  bool single_step_paths_ = false;
  FairTaskScheduler quick_pathfinder_scheduler_;
  std::shared_ptr<AStarPathFinder> quick_pathfinder_;
  // Last, so that it goes first: no job outlives the list that runs it.
  FairTaskScheduler job_list_;
  // Tasklets of the job list themselves, so they go before it.
  std::map<dm::ObjectId, std::shared_ptr<EntityJobScheduler>> entity_job_schedulers_;
};

}  // namespace veldrin::simulation
