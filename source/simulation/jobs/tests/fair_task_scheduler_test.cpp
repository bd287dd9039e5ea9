#include "simulation/jobs/fair_task_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/json/map_serializer.h"
#include "simulation/jobs/tests/test_tasklet.h"

namespace veldrin::simulation {
namespace {

using testing::TestTasklet;

constexpr float kInf = std::numeric_limits<float>::infinity();

struct BucketCase {
  float priority;
  int bucket;
  int runs;
};

const BucketCase kBucketCases[] = {
    {0.0f, 0, 1},   {0.5f, 0, 1},  {-0.5f, 0, 1},  {-0.999f, 0, 1},       {1.9f, 1, 1},
    {2.0f, 2, 2},   {3.7f, 3, 3},  {6.999f, 6, 6}, {7.0f, 7, 7},          {8.0f, 7, 8},
    {12.0f, 7, 8},  {-1.0f, 7, 1}, {-2.0f, 7, 1},  {4294967296.0f, 7, 8}, {1e30f, 7, 8},
    {-1e30f, 7, 1}, {kInf, 7, 8},  {-kInf, 7, 1},  {std::nanf(""), 0, 8},
};

TEST(FairTaskSchedulerBuckets, AreFoundByComparisonsForEveryPriority) {
  for (const BucketCase& c : kBucketCases) {
    SCOPED_TRACE(c.priority);
    EXPECT_EQ(FairTaskScheduler::GetBucket(c.priority), c.bucket);
    EXPECT_EQ(FairTaskScheduler::GetRunCount(c.priority), c.runs);
  }
}

class FairTaskSchedulerTest : public ::testing::Test {
 protected:
  TestTasklet& Make(const std::string& name, float priority, bool active) {
    tasks_.push_back(std::make_unique<TestTasklet>(scheduler_, name, &ran_, priority, active));
    return *tasks_.back();
  }

  // What each of `calls` RunOnce calls ran, one string per call.
  std::vector<std::string> Turns(int calls) {
    std::vector<std::string> turns;
    for (int i = 0; i < calls; ++i) {
      ran_.clear();
      scheduler_.RunOnce(i, false);
      std::string turn;
      for (const std::string& name : ran_) turn += name;
      turns.push_back(turn.empty() ? "-" : turn);
    }
    return turns;
  }

  std::string Json() {
    std::ostringstream out;
    {
      json::MapSerializer map(out);
      scheduler_.ToJson(map);
    }
    return out.str();
  }

  FairTaskScheduler scheduler_;
  std::vector<std::string> ran_;
  std::vector<std::unique_ptr<TestTasklet>> tasks_;
};

TEST_F(FairTaskSchedulerTest, IdleFlagFollowsTheFirstEmptySearchAndTheNextWakeUp) {
  EXPECT_FALSE(scheduler_.IsIdle());
  scheduler_.RunOnce(1, false);
  EXPECT_TRUE(scheduler_.IsIdle());
  TestTasklet& task = Make("a", 0, false);
  EXPECT_TRUE(scheduler_.IsIdle());
  task.SetStatus(Tasklet::ACTIVE);
  EXPECT_FALSE(scheduler_.IsIdle());
  EXPECT_EQ(Turns(1), (std::vector<std::string>{"a"}));
}

TEST_F(FairTaskSchedulerTest, HigherBucketsGoFirstWithMoreRunsAndCyclesRepeat) {
  Make("A", 7, true);
  Make("B", 0, true);
  Make("C", 0, true);
  EXPECT_EQ(Turns(6), (std::vector<std::string>{"AAAAAAA", "B", "C", "AAAAAAA", "B", "C"}));
}

TEST_F(FairTaskSchedulerTest, EveryActiveTaskHasItsTurnBeforeAnyRunsAgain) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  a.onWork = [this](TestTasklet&) {
    if (tasks_.size() < 3) Make("c", 0, true);  // wakes into the current cycle
  };
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"a", "b", "c", "a"}));
}

TEST_F(FairTaskSchedulerTest, ATaskThatGoesIdleEndsItsTurnAndIsNotQueuedAgain) {
  TestTasklet& a = Make("a", 8, true);
  Make("b", 0, true);
  a.onWork = [](TestTasklet& self) { self.SetStatus(Tasklet::IDLE); };
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"a", "b", "b", "b"}));
}

TEST_F(FairTaskSchedulerTest, APriorityChangeMovesAWaitingTaskToTheBackOfItsNewBucket) {
  Make("A", 5, true);
  TestTasklet& b = Make("B", 1, true);
  Make("C", 5, true);
  Make("D", 3, true);
  b.SetPriority(5);
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"AAAAA", "CCCCC", "BBBBB", "DDD"}));
}

// Within one bucket a change moves the task behind the others; the last
// one stays where it is, whichever bucket the others stand in.
TEST_F(FairTaskSchedulerTest, APriorityChangeWithinItsBucketMovesATaskToTheBack) {
  const struct {
    const char* changed;
    float priority;
    std::vector<std::string> turns;
  } cases[] = {
      {"A", 5.5f, {"BBBBB", "CCCCC", "AAAAA", "DDD"}},
      {"B", 5.5f, {"AAAAA", "CCCCC", "BBBBB", "DDD"}},
      {"C", 5.5f, {"AAAAA", "BBBBB", "CCCCC", "DDD"}},
      {"D", 3.5f, {"AAAAA", "BBBBB", "CCCCC", "DDD"}},
      {"D", 5.0f, {"AAAAA", "BBBBB", "CCCCC", "DDDDD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.changed) + " to " + std::to_string(c.priority));
    tasks_.clear();
    ran_.clear();
    for (const char* name : {"A", "B", "C"}) Make(name, 5, true);
    Make("D", 3, true);
    for (const auto& task : tasks_)
      if (task->GetName() == c.changed) task->SetPriority(c.priority);
    EXPECT_EQ(Turns(4), c.turns);
  }
}

TEST_F(FairTaskSchedulerTest, AnIdleEntryAheadDoesNotHideActiveTasksBehindIt) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  a.SetStatus(Tasklet::IDLE);  // its entry stays in the bucket, ahead of b
  EXPECT_EQ(Turns(2), (std::vector<std::string>{"b", "b"}));
  EXPECT_FALSE(scheduler_.IsIdle());
}

// A task stands in one bucket however often it wakes: before, every wake
// while queued added an entry, and each one was a turn of its own.
TEST_F(FairTaskSchedulerTest, ATaskWokenAgainWhileQueuedHasOneTurnPerCycle) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  for (int i = 0; i < 5; ++i) {
    a.SetStatus(Tasklet::IDLE);
    a.SetStatus(Tasklet::ACTIVE);
  }
  EXPECT_EQ(Turns(6), (std::vector<std::string>{"a", "b", "a", "b", "a", "b"}));
}

TEST_F(FairTaskSchedulerTest, ATaskWokenDuringItsOwnTurnWaitsForTheNextCycle) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  Make("c", 0, true);
  a.onWork = [](TestTasklet& self) {
    self.SetStatus(Tasklet::IDLE);
    self.SetStatus(Tasklet::ACTIVE);
  };
  EXPECT_EQ(Turns(6), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
}

// A* sets its priority on every expansion: each change moves the one entry.
TEST_F(FairTaskSchedulerTest, ManyPriorityChangesKeepOneEntryAtTheBackOfTheLastBucket) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 3, true);
  Make("c", 3, true);
  for (int i = 0; i < 1000; ++i) a.SetPriority(static_cast<float>(i % 7));
  a.SetPriority(3);
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"bbb", "ccc", "aaa", "bbb"}));
}

TEST_F(FairTaskSchedulerTest, AnIdleTaskLeavesItsBucketOnAPriorityChangeAndWakesAtTheBack) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  a.SetStatus(Tasklet::IDLE);
  a.SetPriority(0.5f);  // drops the waiting entry of the idle task
  a.SetStatus(Tasklet::ACTIVE);
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"b", "a", "b", "a"}));
}

TEST_F(FairTaskSchedulerTest, RemovingTasksDropsAllTheirEntriesAndEndsARunningTurn) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  a.SetStatus(Tasklet::IDLE);
  a.SetStatus(Tasklet::ACTIVE);
  scheduler_.RemoveTask(&a);
  EXPECT_EQ(Turns(2), (std::vector<std::string>{"b", "b"}));

  TestTasklet& c = Make("c", 8, true);
  int works = 0;
  c.onWork = [&](TestTasklet& self) {
    if (++works == 2) scheduler_.RemoveTask(&self);
  };
  std::vector<std::string> turns = Turns(4);
  EXPECT_EQ(works, 2);
  EXPECT_EQ(std::count(turns.begin(), turns.end(), "cc"), 1);
  EXPECT_EQ(std::count(turns.begin(), turns.end(), "b"), 3);
}

TEST_F(FairTaskSchedulerTest, ATaskletFreedAtTheEndOfItsOwnWorkEndsItsTurn) {
  Make("b", 0, true);
  auto owner = std::make_shared<TestTasklet>(scheduler_, "job", &ran_, 3.0f, true);
  const int id = owner->GetId();
  owner->keepAlive = true;
  owner->onWork = [&owner](TestTasklet& self) {
    owner.reset();  // the last owner lets go in the middle of the turn
    self.SetPriority(4.0f);
  };
  std::vector<std::string> turns = Turns(4);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(FindTasklet(id), nullptr);
  EXPECT_EQ(turns, (std::vector<std::string>{"job", "b", "b", "b"}));
}

TEST_F(FairTaskSchedulerTest, ATaskDestroyedDuringItsWorkIsNotTouchedAgain) {
  Make("b", 0, true);
  tasks_.push_back(std::make_unique<TestTasklet>(scheduler_, "doomed", &ran_, 8.0f, true));
  tasks_.back()->onWork = [this](TestTasklet&) { tasks_.back().reset(); };
  EXPECT_EQ(Turns(3), (std::vector<std::string>{"doomed", "b", "b"}));
}

TEST_F(FairTaskSchedulerTest, JsonListsStatusLastTickAndTasksById) {
  TestTasklet& a = Make("a", 0, true);
  scheduler_.RunOnce(41, false);
  const std::string id = std::to_string(a.GetId());
  EXPECT_EQ(Json(), R"({"status":"active","last_ticked":41,"tasks":{")" + id + R"(":{"id":)" + id +
                        R"(,"name":"a","status":"active","last_ticked":41,"total_ticks":1,)"
                        R"("priority":0}}})");
  a.SetStatus(Tasklet::IDLE);
  scheduler_.RunOnce(42, false);
  EXPECT_EQ(Json().rfind(R"({"status":"idle","last_ticked":42,)", 0), 0u);
}

}  // namespace
}  // namespace veldrin::simulation
