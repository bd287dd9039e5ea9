// The job runner on its own: the job list's run bounded by its deadline,
// the entity schedulers kept by id past their entity, and the quick path
// finder that lives as long as the game.
#include "simulation/job_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/countdown_timer.h"
#include "dm/store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/entity_job_scheduler.h"

namespace veldrin::simulation {
namespace {

// Counts its runs and goes idle after `runsUntilIdle` of them.
class CountingJob : public Tasklet {
 public:
  CountingJob(TaskScheduler& scheduler, int runsUntilIdle)
      : Tasklet(scheduler, "counting"), runs_until_idle_(runsUntilIdle) {
    SetStatus(ACTIVE);
  }
  std::string GetProgress() const override { return ""; }
  void Work(int now, bool flag) override {
    Tasklet::Work(now, flag);
    if (++runs == runs_until_idle_) SetStatus(IDLE);
  }

  int runs = 0;

 private:
  int runs_until_idle_;
};

class JobRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { om::RegisterObjectTypes(store_); }

  dm::Store store_{1, "game"};
  JobRunner jobs_;
};

TEST_F(JobRunnerTest, TheJobListRunsUntilIdleOrPastItsDeadline) {
  CountingJob job(jobs_.GetJobList(), 5);
  // A deadline of 0 expires only once the clock has moved past it.
  const platform::CountdownTimer expired(0);
  while (!expired.Expired()) {
  }
  jobs_.RunJobList(expired, 1);
  EXPECT_EQ(job.runs, 0) << "an expired deadline runs nothing";
  jobs_.RunJobList(platform::CountdownTimer(60000), 2);
  EXPECT_EQ(job.runs, 5);
  EXPECT_TRUE(jobs_.GetJobList().IsIdle());
  EXPECT_EQ(job.GetLastTicked(), 2) << "the job list runs at the pass it is given";
}

TEST_F(JobRunnerTest, EntitySchedulersAreKeptByIdUntilReleased) {
  auto entity = store_.AllocObject<om::Entity>();
  const dm::ObjectId id = entity->GetObjectId();
  EntityJobScheduler& scheduler = jobs_.GetEntityJobScheduler(entity);
  EXPECT_EQ(&jobs_.GetEntityJobScheduler(entity), &scheduler);
  EXPECT_EQ(jobs_.GetEntityJobSchedulerCount(), 1u);
  {
    CountingJob kept(scheduler, 1);
    CountingJob removed(scheduler, 1);
    jobs_.RemoveEntityTask(id + 1, &removed);  // no scheduler: nothing happens
    jobs_.RemoveEntityTask(id, &removed);
    jobs_.RunJobList(platform::CountdownTimer(60000), 1);
    EXPECT_EQ(kept.runs, 1);
    EXPECT_EQ(removed.runs, 0);
  }
  // By id, so the priority reaches the scheduler once the entity is gone.
  entity.reset();
  jobs_.SetEntityJobPriority(id, 3.0f);
  EXPECT_EQ(scheduler.GetPriority(), 3.0f);
  jobs_.SetEntityJobPriority(id + 1, 7.0f);
  EXPECT_EQ(scheduler.GetPriority(), 3.0f);

  jobs_.ReleaseEntitySchedulers();
  EXPECT_EQ(jobs_.GetEntityJobSchedulerCount(), 0u);
}

TEST_F(JobRunnerTest, TheQuickPathfinderIsMadeForARootAndGoesWithIt) {
  EXPECT_EQ(jobs_.GetQuickPathfinder(nullptr), nullptr) << "no root between games";
  auto root = store_.AllocObject<om::Entity>();
  const std::shared_ptr<AStarPathFinder> finder = jobs_.GetQuickPathfinder(root);
  ASSERT_NE(finder, nullptr);
  EXPECT_EQ(jobs_.GetQuickPathfinder(root), finder);
  jobs_.ReleaseQuickPathfinder();
  const std::shared_ptr<AStarPathFinder> next = jobs_.GetQuickPathfinder(root);
  EXPECT_NE(next, finder);
}

}  // namespace
}  // namespace veldrin::simulation
