/*
 * Checks which task PriorityScheduler picks: the active one with the lowest priority number,
 * looked up anew for each call, which runs its Work once. The tests read the order from the names
 * the tasks log as they work, and change or remove tasks from within Work through the onWork hook.
 * They also pin the idle state, the JSON text and the log lines around a run.
 */
#include "simulation/jobs/priority_task_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "lib/json/map_serializer.h"
#include "simulation/jobs/tests/test_tasklet.h"

namespace veldrin::simulation {
namespace {

using testing::TestTasklet;

class PrioritySchedulerTest : public ::testing::Test {
 protected:
  // Each task is held by its own pointer, so the returned reference stays good when later calls
  // make tasks_ grow.
  TestTasklet& Make(const std::string& name, float priority, bool active) {
    tasks_.push_back(std::make_unique<TestTasklet>(scheduler_, name, &ran_, priority, active));
    return *tasks_.back();
  }

  // Runs while anything is active, at most `calls` times.
  std::vector<std::string> Run(int calls) {
    ran_.clear();
    // Stopping at idle lets a test pass a generous limit: tasks that go to sleep after one run end
    // the loop themselves.
    for (int i = 0; i < calls && !scheduler_.IsIdle(); ++i) scheduler_.RunOnce(i, false);
    return ran_;
  }

  std::string Json() {
    std::ostringstream out;
    {
      json::MapSerializer map(out);
      scheduler_.ToJson(map);
    }
    return out.str();
  }

  // Declared before the tasks so that it is destroyed after them; they report to it as long as
  // they live.
  PriorityScheduler scheduler_;
  std::vector<std::string> ran_;
  std::vector<std::unique_ptr<TestTasklet>> tasks_;
};

TEST_F(PrioritySchedulerTest, RunsTheLowestPriorityAndFollowsItsChanges) {
  Make("forty", 40, true);
  TestTasklet& twelve = Make("twelve", 12, true);
  // At 50 the task falls behind forty, which then has both remaining calls.
  twelve.onWork = [](TestTasklet& self) { self.SetPriority(50); };
  EXPECT_EQ(Run(3), (std::vector<std::string>{"twelve", "forty", "forty"}));
}

TEST_F(PrioritySchedulerTest, AnActiveTaskRunsBeforeAnIdleOneWhateverTheirPriorities) {
  Make("idle", 1, false);
  Make("busy", 100, true);
  EXPECT_EQ(Run(1), (std::vector<std::string>{"busy"}));
}

TEST_F(PrioritySchedulerTest, NaNPrioritiesRunLastAndKeepTheOrderOfTheOthers) {
  for (const auto& [name, priority] :
       std::vector<std::pair<std::string, float>>{{"nan1", std::nanf("")},
                                                  {"five", 5},
                                                  {"nan2", std::nanf("")},
                                                  {"one", 1},
                                                  {"three", 3}}) {
    TestTasklet& task = Make(name, priority, true);
    // Each goes idle once it has run, so the run order is the ranking.
    task.onWork = [](TestTasklet& self) { self.SetStatus(Tasklet::IDLE); };
  }
  const std::vector<std::string> order = Run(10);
  ASSERT_EQ(order.size(), 5u);
  // The two NaN tasks must both run, as the count above shows, but their order between themselves
  // is left open.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"one", "three", "five"}));
  EXPECT_TRUE(scheduler_.IsIdle());
}

TEST_F(PrioritySchedulerTest, IsIdleWhenEmptyOrWhenEveryTaskIsIdle) {
  // Unlike the fair scheduler, this one is idle from the start when it has no tasks, with no
  // search needed first.
  EXPECT_TRUE(scheduler_.IsIdle());
  TestTasklet& a = Make("a", 3, true);
  Make("b", 1, false);
  EXPECT_FALSE(scheduler_.IsIdle());
  a.SetStatus(Tasklet::IDLE);
  EXPECT_TRUE(scheduler_.IsIdle());
  // No call has been made to RunOnce, so the status follows the tasks alone and the last tick is
  // still 0.
  EXPECT_EQ(Json().rfind(R"({"status":"idle","last_ticked":0,"tasks":{)", 0), 0u) << Json();
}

TEST_F(PrioritySchedulerTest, JsonTasksAreKeyedByIdNotSlot) {
  TestTasklet& a = Make("a", 1, true);
  const std::string id = std::to_string(a.GetId());
  // If id and slot were equal, the text below would look the same whichever of them was the key.
  ASSERT_NE(a.GetId(), a.GetSlot());
  scheduler_.RunOnce(17, false);
  EXPECT_EQ(Json(), R"({"status":"active","last_ticked":17,"tasks":{")" + id + R"(":{"id":)" + id +
                        R"(,"name":"a","status":"active","last_ticked":17,"total_ticks":1,)"
                        R"("priority":1}}})");
}

TEST_F(PrioritySchedulerTest, RemovedTasksLeaveTheHeap) {
  TestTasklet& low = Make("low", 1, true);
  Make("high", 9, true);
  Make("mid", 5, true);
  // Takes out the task at the front of the order; of the two left, mid with 5 goes before high
  // with 9.
  scheduler_.RemoveTask(&low);
  EXPECT_EQ(Run(1), (std::vector<std::string>{"mid"}));
}

TEST_F(PrioritySchedulerTest, LogsEachRunAndSkipsTheFinishedLineOfATaskRemovedByItself) {
  ::veldrin::testing::LogFile log;
  ::veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.jobs, 5);
  TestTasklet& a = Make("a", 12, true);
  a.onWork = [](TestTasklet& self) { self.SetPriority(50); };
  // The line before the run shows priority 12 and the one after it 50, the value set during Work.
  scheduler_.RunOnce(1, false);
  // With a now at 50, a priority of 2 makes sure that this task is the one picked by the next
  // call.
  auto owner = std::make_shared<TestTasklet>(scheduler_, "gone", &ran_, 2.0f, true);
  owner->keepAlive = true;
  owner->onWork = [this, &owner](TestTasklet& self) {
    // Leaves the scheduler first and then loses its last owner. It lives on until Work returns,
    // after which its name and priority can no longer be read for a finished line.
    scheduler_.RemoveTask(&self);
    owner.reset();
  };
  scheduler_.RunOnce(2, false);
  EXPECT_EQ(owner, nullptr);

  std::vector<std::string> ts;
  for (const auto& entry : log.Entries()) {
    // Changes of status and priority are logged as well, so just the lines with the scheduler's
    // prefix are kept.
    if (entry.message.rfind("[ts] ", 0) == 0) ts.push_back(entry.message);
  }
  EXPECT_EQ(ts, (std::vector<std::string>{
                    "[ts] executing task \"a\" (priority:12)",
                    "[ts] finished executing task \"a\" (new priority:50)",
                    "[ts] executing task \"gone\" (priority:2)",
                }));
  // The scheduler goes on working after a task has left it in the middle of a run.
  EXPECT_EQ(Run(1), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace veldrin::simulation
