/*
 * Checks a tasklet's whole life against a scheduler that stores tasks in a real list and records
 * what it is told. The tests follow construction, status and priority changes, JSON output, the
 * shared id registry and destruction. The fixture also captures the log with the jobs category at
 * level 5, so messages are compared along with the notifications. Tasklets are made inside the
 * test bodies and are gone before the fixture's scheduler and log are.
 */
#include "simulation/jobs/tasklet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "lib/json/map_serializer.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/jobs/task_list.h"
#include "simulation/jobs/tests/test_tasklet.h"

namespace veldrin::simulation {
namespace {

using testing::TestTasklet;

// Keeps its tasks in a task list and records every notification.
class RecordingScheduler : public TaskScheduler {
 public:
  void OnStatusChanged(TaskSlot slot, int oldStatus, int newStatus) override {
    statusChanges.emplace_back(slot, oldStatus, newStatus);
  }
  // The old priority is not kept; the tests that need it read it from the log message.
  void OnPriorityChanged(TaskSlot slot, float, float newPriority) override {
    priorityChanges.emplace_back(slot, newPriority);
  }
  void AddTask(Tasklet* task) override {
    list.Add(task);
    ++added;
  }
  void RemoveTask(Tasklet* task) override {
    list.Remove(task);
    ++removed;
  }

  TaskList list;
  int added = 0;
  int removed = 0;
  std::vector<std::tuple<TaskSlot, int, int>> statusChanges;
  std::vector<std::pair<TaskSlot, float>> priorityChanges;
};

std::string Json(Tasklet& task) {
  std::ostringstream out;
  {
    // The inner scope ends the serializer before the text is read, so the output is complete,
    // closing brace included.
    json::MapSerializer map(out);
    task.ToJson(map);
  }
  return out.str();
}

class TaskletTest : public ::testing::Test {
 protected:
  RecordingScheduler scheduler_;
  ::veldrin::testing::LogFile log_;
  ::veldrin::testing::ScopedCategoryLevel jobsLevel_{log::categories.simulation.jobs, 5};
};

TEST_F(TaskletTest, IsBuiltIdleWithASlotAndLeavesSchedulerAndRegistryWhenDestroyed) {
  int id = 0;
  {
    TestTasklet task(scheduler_, "digger", nullptr);
    id = task.GetId();
    // slotWhenBuilt is set right after the base constructor returns, so 0 shows that the base
    // class has already called AddTask by then.
    EXPECT_EQ(task.slotWhenBuilt, 0);
    EXPECT_EQ(scheduler_.list.Get(0), &task);
    EXPECT_EQ(task.GetStatus(), Tasklet::IDLE);
    EXPECT_EQ(task.GetPriority(), 0.0f);
    EXPECT_EQ(task.GetLastTicked(), 0);
    EXPECT_EQ(FindTasklet(id), &task);
  }
  EXPECT_EQ(scheduler_.removed, 1);
  EXPECT_EQ(scheduler_.list.Get(0), nullptr);
  EXPECT_EQ(FindTasklet(id), nullptr);
  EXPECT_EQ(FindTasklet(-5), nullptr);

  const std::string prefix = "[tid:" + std::to_string(id) + " digger] ";
  std::vector<std::string> messages;
  // Other categories may write to the same log, so entries are filtered before the exact
  // comparison.
  for (const auto& entry : log_.Entries()) {
    if (entry.category != "simulation.jobs") continue;
    messages.push_back(entry.message);
    EXPECT_EQ(entry.level, 5u);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{prefix + "creating.", prefix + "destroying."}));
}

TEST_F(TaskletTest, OnlyRealChangesAreLoggedAndReported) {
  TestTasklet task(scheduler_, "t", nullptr);
  // A new tasklet is already idle at priority 0, so these two calls set what is there and must
  // stay silent.
  task.SetStatus(Tasklet::IDLE);
  task.SetPriority(0.0f);
  EXPECT_TRUE(scheduler_.statusChanges.empty());
  EXPECT_TRUE(scheduler_.priorityChanges.empty());

  task.SetStatus(Tasklet::ACTIVE);
  task.SetStatus(Tasklet::ACTIVE);
  task.SetPriority(2.5f);
  task.SetPriority(2.5f);
  // NaN never equals itself: every setting is a change.
  task.SetPriority(std::nanf(""));
  task.SetPriority(std::nanf(""));
  ASSERT_EQ(scheduler_.statusChanges.size(), 1u);
  EXPECT_EQ(scheduler_.statusChanges[0], std::make_tuple(0, Tasklet::IDLE, Tasklet::ACTIVE));
  // One report for 0 to 2.5, none for the repeated 2.5, and one for each of the two NaN settings.
  ASSERT_EQ(scheduler_.priorityChanges.size(), 3u);
  EXPECT_EQ(scheduler_.priorityChanges[0].second, 2.5f);
  EXPECT_TRUE(std::isnan(scheduler_.priorityChanges[2].second));

  const std::string prefix = "[tid:" + std::to_string(task.GetId()) + " t] ";
  std::vector<std::string> messages;
  for (const auto& entry : log_.Entries()) {
    if (entry.category == "simulation.jobs") messages.push_back(entry.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          prefix + "creating.",
                          prefix + "changing status from idle to active",
                          prefix + "changing priority from 0 to 2.5",
                          prefix + "changing priority from 2.5 to nan",
                          prefix + "changing priority from nan to nan",
                      }));
}

TEST_F(TaskletTest, ToJsonDescribesTheTaskAndStartsANewTickCount) {
  TestTasklet task(scheduler_, "quote \" name", nullptr, 1.5f, true);
  task.Work(7, false);
  task.Work(9, false);
  const std::string id = std::to_string(task.GetId());
  // Two Work calls give two ticks, and last_ticked is the time passed to the second of them.
  // Writing the JSON puts the tick count back to zero.
  EXPECT_EQ(Json(task), R"({"id":)" + id +
                            R"(,"name":"quote \" name","status":"active","last_ticked":9,)"
                            R"("total_ticks":2,"priority":1.5})");
  task.SetStatus(Tasklet::IDLE);
  task.SetPriority(std::numeric_limits<float>::infinity());
  // No Work ran since the last output, so total_ticks is 0 while last_ticked stays at 9. JSON has
  // no infinity, so that priority comes out as null.
  EXPECT_EQ(Json(task), R"({"id":)" + id +
                            R"(,"name":"quote \" name","status":"idle","last_ticked":9,)"
                            R"("total_ticks":0,"priority":null})");
}

TEST_F(TaskletTest, IdsComeFromTheSharedCounterAndAreNeverReused) {
  auto first = std::make_unique<TestTasklet>(scheduler_, "a", nullptr);
  const int firstId = first->GetId();
  // Takes an id without making a tasklet. If the first tasklet has id 10, this is 11 and the
  // second tasklet gets 12, although 10 is free again.
  const int taken = NextTaskletId();
  first.reset();
  TestTasklet second(scheduler_, "b", nullptr);
  EXPECT_EQ(taken, firstId + 1);
  EXPECT_EQ(second.GetId(), taken + 1);
  EXPECT_EQ(FindTasklet(firstId), nullptr);
}

TEST_F(TaskletTest, ForEachWalksByIdAndSurvivesTaskletsMadeOrDestroyedOnTheWay) {
  std::vector<std::unique_ptr<TestTasklet>> tasks;
  for (const char* name : {"a", "b", "c", "d"}) {
    tasks.push_back(std::make_unique<TestTasklet>(scheduler_, name, nullptr));
  }
  std::vector<std::string> visited;
  std::unique_ptr<TestTasklet> madeOnTheWay;
  ForEachTasklet([&](Tasklet* task) {
    visited.push_back(task->GetName());
    if (task->GetName() == "b") {
      // Destroying a tasklet that the walk has yet to reach must not leave the walk with a
      // dangling pointer.
      tasks[2].reset();  // "c", not yet visited
      madeOnTheWay = std::make_unique<TestTasklet>(scheduler_, "late", nullptr);
    }
  });
  // The late tasklet has a higher id than d, yet the walk under way leaves it out; the next walk
  // includes it.
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "d"}));

  visited.clear();
  ForEachTasklet([&](Tasklet* task) { visited.push_back(task->GetName()); });
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "d", "late"}));
}

// Two of these differ only by address, which is what the test compares.
class FixedServices : public SimulationServices {
 public:
  bool IsSingleStepPathfinding() const override { return false; }
  phys::NavGrid* GetNavGrid() override { return nullptr; }
  TimeTracker* GetTimeTracker() override { return nullptr; }
  void NotifyTopologyChanged() override {}
  dm::Store* GetStore() const override { return nullptr; }
  std::shared_ptr<om::Entity> GetRootEntity() const override { return nullptr; }
  TopologyService* GetTopologyService() const override { return nullptr; }
  core::CachingAllocator* GetCachingAllocator() override { return nullptr; }
  std::shared_ptr<SpatialCache> FindSpatialCache(const std::string&) const override {
    return nullptr;
  }
};

TEST_F(TaskletTest, KeepsTheSimulationInstalledWhenItWasMade) {
  FixedServices first, second;
  SetSimulationServices(&first);
  // Declared after both services, so the tasklet is destroyed while the one it points to still
  // exists.
  TestTasklet task(scheduler_, "t", nullptr);
  SetSimulationServices(&second);
  EXPECT_EQ(task.GetSimulation(), &first);
  // The installed pointer is global state and the services are locals, so it is reset before they
  // go out of scope.
  SetSimulationServices(nullptr);
}

TEST_F(TaskletTest, KeepAliveHoldsATaskletWhoseWorkDropsItsLastOwner) {
  std::shared_ptr<TestTasklet> owner = std::make_shared<TestTasklet>(scheduler_, "job", nullptr);
  const int id = owner->GetId();
  std::weak_ptr<TestTasklet> watch = owner;
  owner->keepAlive = true;
  owner->onWork = [&owner, &watch](TestTasklet& self) {
    // Work holds its own shared pointer because keepAlive is set, so the tasklet outlives this
    // reset and self stays usable below.
    owner.reset();  // a script letting go of its job from inside it
    EXPECT_FALSE(watch.expired());
    self.SetPriority(3.0f);
  };
  // A raw pointer makes the call without adding an owner, so only the one taken inside Work can
  // keep the tasklet alive.
  Tasklet* raw = owner.get();
  raw->Work(4, false);
  // The pointer held by Work was the last one, so the tasklet was destroyed as the call returned,
  // which also took it out of the registry and the scheduler.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(FindTasklet(id), nullptr);
  EXPECT_EQ(scheduler_.removed, 1);
  ASSERT_EQ(scheduler_.priorityChanges.size(), 1u);
}

}  // namespace
}  // namespace veldrin::simulation
