/*
 * Checks the turn order of FairTaskScheduler in two ways: against a plain second scheduler fed the
 * same random changes, and against turn lists written out by hand. A TestTasklet enters its name
 * in a log when it works, and its onWork hook lets a test change, remove or destroy it in the
 * middle of its turn. The order has two arrays of buckets: a woken task queues in the current
 * array, one that has had its turn goes to the other, and the two swap once the current one has
 * nothing to run. Tasklets call back into their scheduler, so it is declared before them
 * throughout.
 */
#include "simulation/jobs/fair_task_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/json/map_serializer.h"
#include "simulation/jobs/task_list.h"
#include "simulation/jobs/tests/test_tasklet.h"

namespace veldrin::simulation {
namespace {

using testing::TestTasklet;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The bucket says when a task's turn comes, the runs how many times Work is called in that turn.
// The two part ways at the edges: 8 and 12 share bucket 7 with 7 but run 8 times, and -1 stands in
// bucket 7 with a single run.
struct BucketCase {
  float priority;
  int bucket;
  int runs;
};

// Fractions are cut towards zero, so -0.999 still lands in bucket 0 while -1.0 lands in 7. Values
// too large for an integer, and the infinities, have a defined place too. NaN takes the lowest
// bucket with the highest run count.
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

// The plain form of the job list: two arrays of eight queues of slots, each
// entry erased where it stands. Slow, but obviously right.
class PlainJobList : public TaskScheduler {
 public:
  // Going idle does nothing here: the entry stays queued and Take drops it when it comes up.
  // Waking adds an entry without looking for an old one, so a task that sleeps and wakes while
  // queued stands in the list twice.
  void OnStatusChanged(TaskSlot slot, int, int newStatus) override {
    if (newStatus != Tasklet::ACTIVE || !IsActive(tasks_.Get(slot))) return;
    arrays_[current_][Bucket(tasks_.Get(slot)->GetPriority())].push_back(slot);
    idle_ = false;
  }
  // Moves one entry at most, the first found going through array 0 before array 1 and through the
  // buckets upwards. Other entries of the task stay in their old buckets. An idle task loses the
  // entry found and gets none back.
  void OnPriorityChanged(TaskSlot slot, float, float newPriority) override {
    for (auto& array : arrays_) {
      for (std::deque<TaskSlot>& bucket : array) {
        const auto found = std::find(bucket.begin(), bucket.end(), slot);
        if (found == bucket.end()) continue;
        bucket.erase(found);
        if (IsActive(tasks_.Get(slot))) array[Bucket(newPriority)].push_back(slot);
        return;
      }
    }
  }
  void AddTask(Tasklet* task) override { tasks_.Add(task); }
  void RemoveTask(Tasklet* task) override {
    // Tells RunOnce, which may be further up the call stack, that the task of this turn is gone
    // and its pointer must not be followed.
    if (task == running_) running_ = nullptr;
    for (auto& array : arrays_) {
      for (std::deque<TaskSlot>& bucket : array)
        bucket.erase(std::remove(bucket.begin(), bucket.end(), task->GetSlot()), bucket.end());
    }
    // Comes last, because the loops above need the slot under which the task was queued.
    tasks_.Remove(task);
  }

  // Gives one task its turn. An empty current array makes the arrays swap once, and that starts
  // the next cycle within the same call. If the other array has nothing to run either, the list is
  // idle until a task wakes.
  void RunOnce(int now) {
    Tasklet* task = Take();
    if (!task) {
      current_ = 1 - current_;
      task = Take();
    }
    if (!task) {
      idle_ = true;
      return;
    }
    running_ = task;
    // Fixed before the first Work, so a task that changes its priority during its turn still has
    // the number of runs it began with.
    const int runs = FairTaskScheduler::GetRunCount(task->GetPriority());
    // The test of running_ has to stand before IsActive: Work may have destroyed the task, and
    // then running_ is null and the short circuit keeps the dead pointer from being read.
    for (int i = 0; i < runs && running_ == task && IsActive(task); ++i) task->Work(now, false);
    // The task is queued by the priority it has now, which its own Work may have changed, and in
    // the other array, so that the tasks still waiting in this one come first.
    if (running_ == task && IsActive(task))
      arrays_[1 - current_][Bucket(task->GetPriority())].push_back(task->GetSlot());
  }
  bool IsIdle() const { return idle_; }

 private:
  static size_t Bucket(float priority) {
    return static_cast<size_t>(FairTaskScheduler::GetBucket(priority));
  }
  static bool IsActive(const Tasklet* task) { return task && task->GetStatus() == Tasklet::ACTIVE; }
  // Entries of idle tasks are dropped on the way, within a bucket too.
  Tasklet* Take() {
    // Counts down from the highest bucket to 0; the decrement sits in the condition because b is
    // unsigned and could not go below zero to end the loop.
    for (size_t b = FairTaskScheduler::kBuckets; b-- > 0;) {
      std::deque<TaskSlot>& bucket = arrays_[current_][b];
      while (!bucket.empty()) {
        Tasklet* task = tasks_.Get(bucket.front());
        bucket.pop_front();
        if (IsActive(task)) return task;
      }
    }
    return nullptr;
  }

  std::array<std::array<std::deque<TaskSlot>, FairTaskScheduler::kBuckets>, 2> arrays_;
  int current_ = 0;
  Tasklet* running_ = nullptr;
  TaskList tasks_;
  bool idle_ = false;
};

// Tasks made, woken, put to sleep, re-prioritised and destroyed at random,
// some of them changing themselves in their own Work: the job list must run
// what the plain form runs, turn by turn.
TEST(FairTaskSchedulerAgainstThePlainForm, RunsTheSameTurnsForAnyMixOfChanges) {
  const float kPriorities[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.0f, 5.0f, 7.0f, 9.0f, -2.0f};
  // What a task does in its own Work, by its number and its works so far.
  const auto script = [&kPriorities](int number) {
    // The choice depends on the task's number and tick count alone, so both twins do the same as
    // long as their turns agree. Task 3 goes idle in its first Work: (3 * 7 + 1) % 11 is 0.
    return [number, &kPriorities](TestTasklet& self) {
      const int step = (number * 7 + self.GetTotalTicks()) % 11;
      if (step == 0) self.SetStatus(Tasklet::IDLE);
      // Sleeping and waking at once leaves the task active but adds an entry to the current cycle,
      // so it gets an extra turn.
      if (step == 1) {
        self.SetStatus(Tasklet::IDLE);
        self.SetStatus(Tasklet::ACTIVE);
      }
      if (step == 2) self.SetPriority(kPriorities[(number + self.GetTotalTicks()) % 9]);
    };
  };
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    FairTaskScheduler fast;
    PlainJobList plain;
    std::vector<std::string> fastRan, plainRan;
    // Each pair holds the same task twice, the first for the scheduler under test and the second
    // for the plain form. Every change below is made to both.
    std::vector<std::pair<std::unique_ptr<TestTasklet>, std::unique_ptr<TestTasklet>>> twins;
    std::mt19937 random(seed);
    const auto pick = [&random](int n) {
      return std::uniform_int_distribution<int>(0, n - 1)(random);
    };
    int made = 0;
    for (int step = 0; step < 4000; ++step) {
      // Out of twelve values, 0 makes a pair, 1 destroys one, 2 to 4 set a status, 5 sets a
      // priority and the other six run a turn. With fewer than three pairs a new one is made
      // whatever was drawn.
      const int op = pick(12);
      if (twins.size() < 3 || op == 0) {
        const std::string name = "t" + std::to_string(made);
        const float priority = kPriorities[pick(9)];
        const bool active = pick(2) == 0;
        twins.emplace_back(std::make_unique<TestTasklet>(fast, name, &fastRan, priority, active),
                           std::make_unique<TestTasklet>(plain, name, &plainRan, priority, active));
        twins.back().first->onWork = script(made);
        twins.back().second->onWork = script(made);
        ++made;
        continue;
      }
      auto& twin = twins[static_cast<size_t>(pick(static_cast<int>(twins.size())))];
      if (op == 1) {
        // Overwriting the pair destroys its tasklets, and the emptied last place is then dropped.
        // If the last pair itself was picked, the move onto itself leaves it whole and pop_back
        // destroys it.
        twin = std::move(twins.back());
        twins.pop_back();
      } else if (op <= 4) {
        const int status = pick(2) == 0 ? Tasklet::ACTIVE : Tasklet::IDLE;
        twin.first->SetStatus(status);
        twin.second->SetStatus(status);
      } else if (op == 5) {
        const float priority = kPriorities[pick(9)];
        twin.first->SetPriority(priority);
        twin.second->SetPriority(priority);
      } else {
        fast.RunOnce(step, false);
        plain.RunOnce(step);
        // Compared after each turn and then cleared, so a failure names the step at which the two
        // orders first part.
        ASSERT_EQ(fastRan, plainRan) << "step " << step;
        ASSERT_EQ(fast.IsIdle(), plain.IsIdle()) << "step " << step;
        fastRan.clear();
        plainRan.clear();
      }
    }
  }
}

class FairTaskSchedulerTest : public ::testing::Test {
 protected:
  // The reference stays good while tasks_ grows, since the vector moves the owning pointers and
  // not the tasklets. It ends when the task is destroyed or tasks_ is cleared.
  TestTasklet& Make(const std::string& name, float priority, bool active) {
    tasks_.push_back(std::make_unique<TestTasklet>(scheduler_, name, &ran_, priority, active));
    return *tasks_.back();
  }

  // What each of `calls` RunOnce calls ran, one string per call.
  std::vector<std::string> Turns(int calls) {
    // A task's runs in one call are joined, so A with priority 7 shows as AAAAAAA; a call that ran
    // nothing shows as a dash.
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
      // The inner scope ends the serializer before the text is read from the stream.
      json::MapSerializer map(out);
      scheduler_.ToJson(map);
    }
    return out.str();
  }

  // Members are destroyed in reverse order, so the tasks go first, while the scheduler they report
  // to is still there.
  FairTaskScheduler scheduler_;
  std::vector<std::string> ran_;
  std::vector<std::unique_ptr<TestTasklet>> tasks_;
};

TEST_F(FairTaskSchedulerTest, IdleFlagFollowsTheFirstEmptySearchAndTheNextWakeUp) {
  // A new scheduler does not count as idle though it has no tasks: the flag is set by a search
  // that finds nothing. Adding a sleeping task leaves the flag set, waking it clears it.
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
    // The size check lets this happen once. Its entry goes behind b in the current bucket, while a
    // is queued for the next cycle after its turn, hence c before the second a.
    if (tasks_.size() < 3) Make("c", 0, true);  // wakes into the current cycle
  };
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"a", "b", "c", "a"}));
}

TEST_F(FairTaskSchedulerTest, ATaskThatGoesIdleEndsItsTurnAndIsNotQueuedAgain) {
  TestTasklet& a = Make("a", 8, true);
  Make("b", 0, true);
  // Priority 8 would give eight runs; going idle in the first ends the turn there.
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
  // A, B and C stand in bucket 5 in that order and D in bucket 3. 5.5 is still bucket 5 with five
  // runs, so just the order changes; D at 5.0 changes bucket and goes from three runs to five.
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
    // The scheduler is shared by the cases, so the old tasks must leave it first. Whichever array
    // is current by then, the new tasks all wake into it, and the turns come out the same.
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
  // The search drops the entry of a and goes on to b within the same call, so no call comes back
  // empty.
  EXPECT_EQ(Turns(2), (std::vector<std::string>{"b", "b"}));
  EXPECT_FALSE(scheduler_.IsIdle());
}

// Each wake queues the task again, and each turn it has queues it for the
// next cycle, so its extra turns come back cycle after cycle.
TEST_F(FairTaskSchedulerTest, ATaskWokenAgainWhileQueuedHasATurnForEachWake) {
  const struct {
    int wakes;
    std::vector<std::string> turns;
  } cases[] = {
      {1, {"a", "b", "a", "a", "b", "a"}},
      {2, {"a", "b", "a", "a", "a", "b", "a", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wakes);
    tasks_.clear();
    TestTasklet& a = Make("a", 0, true);
    Make("b", 0, true);
    for (int i = 0; i < c.wakes; ++i) {
      a.SetStatus(Tasklet::IDLE);
      a.SetStatus(Tasklet::ACTIVE);
    }
    // With one wake the bucket holds a, b, a. Each of these turns adds an entry to the next cycle,
    // which again holds a, b, a.
    EXPECT_EQ(Turns(static_cast<int>(c.turns.size())), c.turns);
  }
}

// Woken during its own turn it joins the current cycle like any other task,
// and is queued for the next one after its turn as well.
TEST_F(FairTaskSchedulerTest, ATaskWokenDuringItsOwnTurnHasAnotherInThisCycle) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  Make("c", 0, true);
  a.onWork = [](TestTasklet& self) {
    // Holds the wake to the first Work; without it each turn would queue another in the same cycle
    // and the cycle would not end.
    if (self.GetTotalTicks() > 1) return;
    self.SetStatus(Tasklet::IDLE);
    self.SetStatus(Tasklet::ACTIVE);
  };
  EXPECT_EQ(Turns(8), (std::vector<std::string>{"a", "b", "c", "a", "a", "b", "c", "a"}));
}

// With entries in both cycles, the one moved is the first in the order of
// the two arrays, here the next cycle's.
TEST_F(FairTaskSchedulerTest, APriorityChangeMovesTheFirstEntryOfTheFirstArray) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  EXPECT_EQ(Turns(3), (std::vector<std::string>{"a", "b", "a"}));  // the second cycle has begun
  a.SetStatus(Tasklet::IDLE);
  a.SetStatus(Tasklet::ACTIVE);  // after b in this cycle; a's other entry waits in the next
  a.SetPriority(3);
  // The entry behind b stays in bucket 0 but runs three times, since the run count comes from the
  // priority at the turn. The next cycle then has two entries of a in bucket 3, ahead of b.
  EXPECT_EQ(Turns(5), (std::vector<std::string>{"b", "aaa", "aaa", "aaa", "b"}));
}

// A* sets its priority on every expansion: each change moves the one entry.
TEST_F(FairTaskSchedulerTest, ManyPriorityChangesKeepOneEntryAtTheBackOfTheLastBucket) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 3, true);
  Make("c", 3, true);
  for (int i = 0; i < 1000; ++i) a.SetPriority(static_cast<float>(i % 7));
  a.SetPriority(3);
  // A leftover second entry would show in the fourth call, as another aaa in place of bbb.
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"bbb", "ccc", "aaa", "bbb"}));
}

TEST_F(FairTaskSchedulerTest, AnIdleTaskLeavesItsBucketOnAPriorityChangeAndWakesAtTheBack) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  a.SetStatus(Tasklet::IDLE);
  a.SetPriority(0.5f);  // drops the waiting entry of the idle task
  a.SetStatus(Tasklet::ACTIVE);
  // Had the old entry stayed, a would have been found active again at the front and run before b.
  EXPECT_EQ(Turns(4), (std::vector<std::string>{"b", "a", "b", "a"}));
}

TEST_F(FairTaskSchedulerTest, RemovingTasksDropsAllTheirEntriesAndEndsARunningTurn) {
  TestTasklet& a = Make("a", 0, true);
  Make("b", 0, true);
  a.SetStatus(Tasklet::IDLE);
  a.SetStatus(Tasklet::ACTIVE);
  // By now a has two entries, one from its making and one from the wake, and both must go.
  scheduler_.RemoveTask(&a);
  EXPECT_EQ(Turns(2), (std::vector<std::string>{"b", "b"}));

  // Eight runs are due, but the removal in the second Work ends the turn at cc and keeps c from
  // being queued again. The other three calls go to b.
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
  // Read beforehand, because the tasklet is gone when the id is looked up.
  const int id = owner->GetId();
  owner->keepAlive = true;
  // The owner is captured by reference; a copy held in the tasklet's own hook would keep it alive
  // for good.
  owner->onWork = [&owner](TestTasklet& self) {
    owner.reset();  // the last owner lets go in the middle of the turn
    // Still works on a live object, since keepAlive makes Work hold a shared pointer of its own.
    // The tasklet goes as Work returns, so one of its three runs takes place.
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
  // Here nothing holds the tasklet for the rest of Work, so the hook does nothing after the reset.
  // A null pointer stays behind in tasks_.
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
  // Compares just the start of the text. The scheduler's last tick moves to 42 although that call
  // found nothing to run.
  EXPECT_EQ(Json().rfind(R"({"status":"idle","last_ticked":42,)", 0), 0u);
}

}  // namespace
}  // namespace veldrin::simulation
