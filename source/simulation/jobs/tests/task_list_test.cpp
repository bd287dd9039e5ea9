/*
 * Checks how the task list hands out, frees and reuses slots, and the order in which it writes its
 * tasks as JSON. The fixture's scheduler ignores a new tasklet, so a task has no slot until the
 * test calls Add itself. Removal does reach the list, so a tasklet destroyed while listed gives up
 * its slot.
 */
#include "simulation/jobs/task_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/json/map_serializer.h"
#include "simulation/jobs/tests/test_tasklet.h"

namespace veldrin::simulation {
namespace {

using testing::TestTasklet;

// Hands the list its tasks and nothing more, so the test drives the list
// by hand.
class NoScheduler : public TaskScheduler {
 public:
  void OnStatusChanged(TaskSlot, int, int) override {}
  void OnPriorityChanged(TaskSlot, float, float) override {}
  void AddTask(Tasklet*) override {}
  void RemoveTask(Tasklet* task) override { list->Remove(task); }
  TaskList* list = nullptr;
};

class TaskListTest : public ::testing::Test {
 protected:
  TaskListTest() { scheduler_.list = &list_; }

  TestTasklet& Make(const std::string& name) {
    tasks_.push_back(std::make_unique<TestTasklet>(scheduler_, name, nullptr));
    return *tasks_.back();
  }

  TaskList list_;
  NoScheduler scheduler_;
  // Declared last and so destroyed first: a tasklet's destructor still reaches scheduler_ and,
  // through it, list_.
  std::vector<std::unique_ptr<TestTasklet>> tasks_;
};

TEST_F(TaskListTest, ReusesTheLastFreedSlotFirst) {
  TestTasklet& a = Make("a");
  TestTasklet& b = Make("b");
  TestTasklet& c = Make("c");
  for (Tasklet* task : {&a, &b, &c}) list_.Add(task);
  EXPECT_EQ(a.GetSlot(), 0);
  EXPECT_EQ(b.GetSlot(), 1);
  EXPECT_EQ(c.GetSlot(), 2);

  list_.Remove(&b);
  list_.Remove(&c);
  EXPECT_EQ(b.GetSlot(), NO_SLOT);
  EXPECT_EQ(list_.Get(1), nullptr);
  EXPECT_EQ(list_.Get(2), nullptr);

  std::vector<TaskSlot> slots;
  for (const char* name : {"d", "e", "f"}) {
    TestTasklet& task = Make(name);
    list_.Add(&task);
    slots.push_back(task.GetSlot());
    EXPECT_EQ(list_.Get(task.GetSlot()), &task);
  }
  // Slot 1 was freed before slot 2, so d takes 2 and e takes 1; with both used up, f opens slot 3.
  EXPECT_EQ(slots, (std::vector<TaskSlot>{2, 1, 3}));
}

TEST_F(TaskListTest, RemovingATaskWithoutASlotChangesNothing) {
  TestTasklet& a = Make("a");
  TestTasklet& loose = Make("loose");
  list_.Add(&a);
  // The scheduler ignored this task when it was built, so it holds NO_SLOT here.
  list_.Remove(&loose);
  EXPECT_EQ(list_.Get(0), &a);
  TestTasklet& next = Make("next");
  list_.Add(&next);
  EXPECT_EQ(next.GetSlot(), 1);  // no slot was freed
}

TEST_F(TaskListTest, JsonIsKeyedByIdInSlotOrder) {
  TestTasklet& a = Make("a");
  TestTasklet& b = Make("b");
  TestTasklet& c = Make("c");
  list_.Add(&a);
  list_.Add(&b);
  list_.Remove(&a);
  list_.Add(&c);  // takes slot 0, ahead of b
  std::ostringstream out;
  {
    json::MapSerializer map(out);
    list_.ToJson(map);
  }
  const std::string text = out.str();
  // The search covers the key and the start of its object, so the same number standing elsewhere
  // as a value does not match.
  const size_t cAt = text.find("\"" + std::to_string(c.GetId()) + "\":{\"id\":");
  const size_t bAt = text.find("\"" + std::to_string(b.GetId()) + "\":{\"id\":");
  ASSERT_NE(cAt, std::string::npos) << text;
  ASSERT_NE(bAt, std::string::npos) << text;
  EXPECT_LT(cAt, bAt);
  EXPECT_EQ(text.find("\"" + std::to_string(a.GetId()) + "\":"), std::string::npos);
}

}  // namespace
}  // namespace veldrin::simulation
