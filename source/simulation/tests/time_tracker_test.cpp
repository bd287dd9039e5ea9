/*
 * Drives TimeTracker with hand-fed absolute milliseconds, so no test depends on a real clock.
 * SetTimer arms a callback and returns a guard, Advance fires what is due, and the callbacks write
 * to a list whose order the tests compare. Dropping or clearing a guard cancels its timer, so
 * tests hold guards for as long as a timer should live. The last test checks random use against a
 * simple model.
 */
#include "simulation/time_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"

namespace veldrin::simulation {
namespace {

class TimeTrackerTest : public ::testing::Test {
 protected:
  // The name is copied into the callback, since the argument is gone by the time it fires.
  // Discarding the returned guard would cancel the timer at once.
  core::Guard Arm(uint32_t ms, const std::string& name) {
    return tracker_.SetTimer(ms, [this, name] { fired_.push_back(name); });
  }

  TimeTracker tracker_;
  std::vector<std::string> fired_;
  ::veldrin::testing::FailedChecks checks_;  // none may fail in any test
  // Runs after the test body's locals are gone, so a check that fails while a guard is destroyed
  // counts too.
  void TearDown() override { EXPECT_TRUE(checks_.texts.empty()); }
};

TEST_F(TimeTrackerTest, FiresEarliestFirstAtTheFirstAdvanceAtOrPastItsTime) {
  core::Guard late = Arm(100, "100");
  core::Guard early = Arm(50, "50");
  core::Guard tie = Arm(50, "50 again");
  tracker_.Advance(49);
  EXPECT_TRUE(fired_.empty());
  tracker_.Advance(200);
  EXPECT_EQ(fired_, (std::vector<std::string>{"50", "50 again", "100"}));
}

TEST_F(TimeTrackerTest, TimersArmedBeforeTheFirstAdvanceCountFromZero) {
  core::Guard a = Arm(30, "a");
  core::Guard zero = Arm(0, "zero");
  tracker_.Advance(30);
  EXPECT_EQ(fired_, (std::vector<std::string>{"zero", "a"}));
}

TEST_F(TimeTrackerTest, ATimerArmedWhileFiringWaitsForTheNextAdvanceEvenAtZero) {
  std::vector<core::Guard> guards;
  guards.push_back(tracker_.SetTimer(0, [&] {
    fired_.push_back("outer");
    guards.push_back(Arm(0, "inner"));
  }));
  tracker_.Advance(10);
  EXPECT_EQ(fired_, (std::vector<std::string>{"outer"}));
  // The same time again: the inner timer needs another call, not a later time.
  tracker_.Advance(10);
  EXPECT_EQ(fired_, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(TimeTrackerTest, CancellingNeverFiresAndLetsGoOfTheCallbackAtOnce) {
  auto held = std::make_shared<int>(0);
  core::Guard guard = tracker_.SetTimer(10, [held, this] { fired_.push_back("held"); });
  std::weak_ptr<int> watch = held;
  // Leaves the callback's copy as the only owner, so the weak pointer shows when the callback is
  // destroyed.
  held.reset();
  guard.Clear();
  EXPECT_TRUE(watch.expired());
  tracker_.Advance(100);
  EXPECT_TRUE(fired_.empty());
}

TEST_F(TimeTrackerTest, AStaleCancelLeavesTheRecordsNextUseAlone) {
  core::Guard first = Arm(5, "first");
  tracker_.Advance(5);
  core::Guard second = Arm(5, "second");  // takes the record "first" freed
  EXPECT_EQ(tracker_.GetRecordCount(), 1u);
  // This guard's timer has fired and its record now holds "second", due at 5 + 5 = 10, which must
  // survive the clear.
  first.Clear();
  tracker_.Advance(10);
  EXPECT_EQ(fired_, (std::vector<std::string>{"first", "second"}));
}

TEST_F(TimeTrackerTest, CallbacksMayCancelOthersAndTheirOwnGuard) {
  std::optional<core::Guard> self;
  core::Guard victim = Arm(20, "victim");
  self = tracker_.SetTimer(10, [&] {
    fired_.push_back("self");
    self.reset();    // its own guard: the timer has fired, nothing to undo
    victim.Clear();  // due in this same Advance, yet never fires
    core::Guard shortLived = Arm(0, "short-lived");  // armed and dropped at once
  });
  tracker_.Advance(30);
  // Would fire "short-lived" if dropping its guard had not cancelled it.
  tracker_.Advance(40);
  EXPECT_EQ(fired_, (std::vector<std::string>{"self"}));
}

TEST_F(TimeTrackerTest, CancelledRecordsAreReusedOnceTheirTimeHasPassed) {
  for (int tick = 1; tick <= 1000; ++tick) {
    core::Guard dropped = Arm(3, "never");
    dropped.Clear();
    // Each timer is due 3 ms after arming and time moves 10, so its record can be reused on the
    // next tick.
    tracker_.Advance(tick * 10);
  }
  EXPECT_TRUE(fired_.empty());
  EXPECT_LE(tracker_.GetRecordCount(), 2u);
}

TEST_F(TimeTrackerTest, CountsPastThirtyTwoBitsOfMilliseconds) {
  // The low 32 bits are all zero, so a time cut to 32 bits would read as 0.
  const int64_t late = int64_t{5} << 32;
  tracker_.Advance(late);
  core::Guard guard = Arm(0xFFFFFFFFu, "longest");
  tracker_.Advance(late + 0xFFFFFFFEll);
  EXPECT_TRUE(fired_.empty());
  tracker_.Advance(late + 0xFFFFFFFFll);
  EXPECT_EQ(fired_, (std::vector<std::string>{"longest"}));
}

TEST_F(TimeTrackerTest, AThrowingCallbackLeavesTheTrackerUsable) {
  std::vector<core::Guard> guards;
  guards.push_back(tracker_.SetTimer(1, [&] {
    guards.push_back(Arm(0, "armed before the throw"));
    throw std::runtime_error("boom");
  }));
  guards.push_back(Arm(2, "after"));
  // "after", due at 2, is still waiting when the throw ends this call; the next Advance must
  // deliver it.
  EXPECT_THROW(tracker_.Advance(5), std::runtime_error);
  tracker_.Advance(6);
  EXPECT_EQ(fired_, (std::vector<std::string>{"after", "armed before the throw"}));
}

// Random arms, cancels and advances against a plain list of what is armed.
TEST_F(TimeTrackerTest, MatchesAPlainModelUnderRandomUse) {
  // An entry's order is also its index in both the model and the guards.
  struct Armed {
    int64_t expire;
    int order;
    bool cancelled;
  };
  // A fixed seed makes a failing step repeatable.
  std::mt19937 random(7);
  std::vector<Armed> model;
  std::vector<core::Guard> guards;
  std::vector<int> fired;
  int64_t now = 0;
  for (int step = 0; step < 3000; ++step) {
    const int what = static_cast<int>(random() % 10);
    if (what < 5) {
      const uint32_t ms = random() % 200;
      const int order = static_cast<int>(model.size());
      model.push_back({now + ms, order, false});
      guards.push_back(tracker_.SetTimer(ms, [&fired, order] { fired.push_back(order); }));
    } else if (what < 7 && !guards.empty()) {
      // May pick a timer that has already fired or been cancelled, which exercises stale clears.
      const size_t pick = random() % guards.size();
      guards[pick].Clear();
      model[pick].cancelled = true;
    } else {
      now += random() % 60;
      std::vector<const Armed*> due;
      for (Armed& armed : model) {
        // The pointers stay valid because the model does not grow in this branch.
        if (!armed.cancelled && armed.expire <= now) due.push_back(&armed);
      }
      std::sort(due.begin(), due.end(), [](const Armed* l, const Armed* r) {
        return l->expire != r->expire ? l->expire < r->expire : l->order < r->order;
      });
      std::vector<int> expected;
      for (const Armed* armed : due) {
        expected.push_back(armed->order);
        model[armed->order].cancelled = true;  // fired: a later cancel is stale
      }
      fired.clear();
      tracker_.Advance(now);
      ASSERT_EQ(fired, expected) << "at step " << step;
    }
  }
  // Fewer records than half the timers armed shows that records are reused.
  EXPECT_LT(tracker_.GetRecordCount(), model.size() / 2);
}

}  // namespace
}  // namespace veldrin::simulation
