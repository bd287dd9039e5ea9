// The scheduler of one entity's jobs as a tasklet of the job list: it wakes
// with its jobs, sleeps when none is active, and spends each turn on the
// best of them.
#include "simulation/jobs/entity_job_scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dm/store.h"
#include "lib/json/map_serializer.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "simulation/jobs/fair_task_scheduler.h"

namespace veldrin::simulation {
namespace {

// Records its runs; may change its own priority when run.
class Job : public Tasklet {
 public:
  // `ran` is kept by reference, so the vector must outlive the job; in the fixture `ran_` is
  // declared before `jobs_` and is therefore destroyed after it. Passing the scheduler to Tasklet
  // is the whole registration: no test adds a job by a further call.
  Job(TaskScheduler& scheduler, const std::string& name, std::vector<std::string>& ran,
      float priority)
      : Tasklet(scheduler, name), ran_(ran) {
    SetPriority(priority);
  }
  std::string GetProgress() const override { return ""; }
  void Work(int now, bool flag) override {
    Tasklet::Work(now, flag);
    ran_.push_back(GetName());
    // The new priority counts from the next turn on, since this turn's choice is already made.
    // Zero is a priority like others here; a negative value means no change.
    if (priorityAfterRun >= 0) SetPriority(priorityAfterRun);
  }

  float priorityAfterRun = -1;

 private:
  std::vector<std::string>& ran_;
};

class EntityJobSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The types are registered before the entity is allocated from the store, and the entity
    // exists before the scheduler that is built on it.
    om::RegisterObjectTypes(store_);
    entity_ = store_.AllocObject<om::Entity>();
    scheduler_ = std::make_unique<EntityJobScheduler>(jobList_, entity_);
  }
  void TearDown() override {
    // Jobs go before the scheduler, because they were built with a reference to it and would
    // otherwise be destroyed with that reference dangling.
    jobs_.clear();
    scheduler_.reset();
  }
  Job& Add(const std::string& name, float priority) {
    // Jobs are held by pointer, so when the vector grows it moves the pointers and not the jobs. A
    // reference returned earlier stays good: the first test still uses `first` after adding
    // "second".
    jobs_.push_back(std::make_unique<Job>(*scheduler_, name, ran_, priority));
    return *jobs_.back();
  }
  // Turns of the job list, as the loop gives them, until it is idle.
  std::vector<std::string> RunJobList(int turns = 10) {
    ran_.clear();
    // The turn number serves as the time. The cap is needed because a Job does not go idle by
    // itself: with one active job the list would stay busy and this loop would not end.
    for (int i = 0; i < turns && !jobList_.IsIdle(); ++i) jobList_.RunOnce(i, false);
    return ran_;
  }
  std::string Json() {
    std::ostringstream out;
    {
      // The inner scope destroys the serializer before the text is read, so that what it writes at
      // its end is included; the tests expect the closing brace.
      json::MapSerializer map(out);
      scheduler_->ToJson(map);
    }
    return out.str();
  }

  dm::Store store_{3, "jobs"};
  std::shared_ptr<om::Entity> entity_;
  FairTaskScheduler jobList_;
  std::unique_ptr<EntityJobScheduler> scheduler_;
  std::vector<std::string> ran_;
  std::vector<std::unique_ptr<Job>> jobs_;
};

TEST_F(EntityJobSchedulerTest, SleepsWithIdleJobsAndWakesWhenOneStarts) {
  EXPECT_EQ(scheduler_->GetStatus(), Tasklet::IDLE);
  Job& first = Add("first", 3);
  Add("second", 5);
  // A job arriving wakes it; finding no active job puts it back to sleep.
  EXPECT_EQ(scheduler_->GetStatus(), Tasklet::ACTIVE);
  EXPECT_TRUE(RunJobList().empty());
  EXPECT_EQ(scheduler_->GetStatus(), Tasklet::IDLE);
  EXPECT_TRUE(jobList_.IsIdle());

  first.SetStatus(Tasklet::ACTIVE);
  EXPECT_EQ(scheduler_->GetStatus(), Tasklet::ACTIVE);
  EXPECT_FALSE(jobList_.IsIdle());
  const std::vector<std::string> ran = RunJobList(3);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first", "first"}));
  // Setting the job idle is followed by another run of the list before the check, since it is a
  // turn without an active job that puts the scheduler to sleep.
  first.SetStatus(Tasklet::IDLE);
  RunJobList();
  EXPECT_EQ(scheduler_->GetStatus(), Tasklet::IDLE);
}

// At first 12 beats 40, so "twelve" runs and raises itself to 50; from then on 40 is the least and
// "forty" runs twice. "idle" has the lowest number, 1, but was not made active and so must not be
// picked.
TEST_F(EntityJobSchedulerTest, EachTurnRunsTheActiveJobOfLeastPriority) {
  Job& forty = Add("forty", 40);
  Job& twelve = Add("twelve", 12);
  Add("idle", 1);
  forty.SetStatus(Tasklet::ACTIVE);
  twelve.SetStatus(Tasklet::ACTIVE);
  twelve.priorityAfterRun = 50;
  EXPECT_EQ(RunJobList(3), (std::vector<std::string>{"twelve", "forty", "forty"}));
}

TEST_F(EntityJobSchedulerTest, ARemovedJobIsNotRunAgain) {
  Job& job = Add("gone", 1);
  job.SetStatus(Tasklet::ACTIVE);
  // The job is still active and still owned by `jobs_` when it is taken out, so an empty run shows
  // that the scheduler let go of it. It is destroyed later, in TearDown, when it is no longer in
  // the scheduler.
  scheduler_->RemoveTask(&job);
  EXPECT_TRUE(RunJobList().empty());
  EXPECT_EQ(scheduler_->GetStatus(), Tasklet::IDLE);
}

TEST_F(EntityJobSchedulerTest, ItsJsonHoldsBothPartsAndTheEntityWhileItLives) {
  const std::string id = std::to_string(entity_->GetObjectId());
  const std::string json = Json();
  const std::string prefix = R"({"status":"idle","last_ticked":0,"tasks":{},"id":)";
  // rfind with position 0 can match at the start alone, so this reads "begins with". The prefix
  // stops at "id": because the number after it is not known to the test. "tasks" is empty as no
  // job was added.
  EXPECT_EQ(json.rfind(prefix, 0), 0u) << json;
  EXPECT_NE(json.find(R"("status":"idle","last_ticked":0,"total_ticks":0,"priority":0,)"
                      R"("entity_id":)" +
                      id + R"(,"entity_uri":"object://jobs/)" + id +
                      R"(","type":"entity_job_scheduler"})"),
            std::string::npos)
      << json;

  // This drops the fixture's own reference. The scheduler must not keep the entity alive: both
  // entity fields then vanish, while "type" stays and still closes the object.
  entity_.reset();
  const std::string orphan = Json();
  EXPECT_EQ(orphan.find("entity_id"), std::string::npos) << orphan;
  EXPECT_EQ(orphan.find("entity_uri"), std::string::npos) << orphan;
  EXPECT_NE(orphan.find(R"(,"type":"entity_job_scheduler"})"), std::string::npos) << orphan;
}

}  // namespace
}  // namespace veldrin::simulation
