/*
 * Checks how a slot calls its registered callbacks and how guards take them out again, above all
 * when this happens inside a firing. Register hands back a Guard, Fire calls the callbacks in
 * order with one value, and Guard::Clear or Slot::Clear ends registrations. The rule under test is
 * that a release counts at once, while a registration made during a firing waits until the
 * outermost firing has ended. Most tests log names into a list and compare the list with the
 * expected order. The last one follows the cost of a firing into the frame counters.
 */
#include "core/slot.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/frame.h"
#include "core/tests/failed_checks.h"
#include "core/timeline.h"
#include "core/timeline_counter_guard.h"

namespace veldrin::core {
namespace {

class SlotTest : public ::testing::Test {
 protected:
  // A callback that records its name and then runs `then`.
  Slot<int>::Callback Record(const std::string& name, std::function<void()> then = {}) {
    // The name and the follow-up action are captured by copy, since the callback runs after Record
    // has returned; the log is reached through the fixture.
    return [this, name, then](const int&) {
      called_.push_back(name);
      if (then) then();
    };
  }

  Slot<int> slot_{"test slot"};
  std::vector<std::string> called_;
};

TEST_F(SlotTest, CallsInRegistrationOrderUntilReleased) {
  Guard a = slot_.Register(Record("A"));
  Guard b = slot_.Register(Record("B"));
  Guard c = slot_.Register(Record("C"));
  slot_.Fire(1);
  EXPECT_EQ(called_, (std::vector<std::string>{"A", "B", "C"}));
  b.Clear();
  called_.clear();
  slot_.Fire(2);
  EXPECT_EQ(called_, (std::vector<std::string>{"A", "C"}));
}

TEST_F(SlotTest, PassesTheFiredValue) {
  std::vector<int> seen;
  Guard g = slot_.Register([&seen](const int& v) { seen.push_back(v); });
  slot_.Fire(7);
  slot_.Fire(-3);
  EXPECT_EQ(seen, (std::vector<int>{7, -3}));
}

TEST_F(SlotTest, ReleasesDuringAFiringTakeEffectAtOnceForLaterCallbacks) {
  // Declared before B's callback, which captures them by reference; c is still empty at that point
  // and is filled before the firing.
  Guard a, c;
  a = slot_.Register(Record("A"));
  Guard b = slot_.Register(Record("B", [&] {
    c.Clear();  // not yet called: skipped in this firing
    a.Clear();  // already called: removed afterwards
  }));
  c = slot_.Register(Record("C"));
  slot_.Fire(0);
  EXPECT_EQ(called_, (std::vector<std::string>{"A", "B"}));
  called_.clear();
  slot_.Fire(0);
  EXPECT_EQ(called_, (std::vector<std::string>{"B"}));
}

TEST_F(SlotTest, RegistrationsDuringAFiringStartWithTheNextOne) {
  Guard d, e;
  Guard a = slot_.Register(Record("A", [&] {
    // Registers only on the first firing; without this the second one would assign new guards to d
    // and e.
    if (!d.Empty()) return;
    d = slot_.Register(Record("D"));
    e = slot_.Register(Record("E"));
    e.Clear();  // registered and released in the same firing: never called
  }));
  slot_.Fire(0);
  EXPECT_EQ(called_, (std::vector<std::string>{"A"}));
  called_.clear();
  slot_.Fire(0);
  EXPECT_EQ(called_, (std::vector<std::string>{"A", "D"}));
}

TEST_F(SlotTest, AThrowingCallbackLeavesTheSlotConsistent) {
  Guard late;
  Guard c;
  // In the first firing A queues a registration and releases C, then the next callback throws, so
  // the slot has to settle both changes while the exception leaves Fire.
  Guard a = slot_.Register(Record("A", [&] {
    if (late.Empty()) late = slot_.Register(Record("late"));
    c.Clear();
  }));
  Guard b = slot_.Register([](const int& v) {
    if (v == 1) throw std::runtime_error("boom");
  });
  c = slot_.Register(Record("C"));
  EXPECT_THROW(slot_.Fire(1), std::runtime_error);
  // The deferred release and registration were applied, and it fires again.
  called_.clear();
  slot_.Fire(2);
  EXPECT_EQ(called_, (std::vector<std::string>{"A", "late"}));
}

TEST_F(SlotTest, AnEmptyCallbackRaisesBadFunctionCall) {
  // Register accepts an empty std::function; the exception comes only when the firing calls it.
  Guard g = slot_.Register(Slot<int>::Callback());
  EXPECT_THROW(slot_.Fire(0), std::bad_function_call);
}

TEST_F(SlotTest, ReleasingAfterClearDoesNothing) {
  Guard a = slot_.Register(Record("A"));
  slot_.Clear();
  slot_.Fire(0);
  EXPECT_TRUE(called_.empty());
  Guard b = slot_.Register(Record("B"));
  a.Clear();  // its id is gone; B stays
  slot_.Fire(0);
  EXPECT_EQ(called_, (std::vector<std::string>{"B"}));
}

TEST_F(SlotTest, ANestedFiringCallsTheSameCallbacksAndDefersChangesToTheOuterEnd) {
  Guard late;
  Guard b;
  Guard a = slot_.Register([&](const int& v) {
    called_.push_back("A" + std::to_string(v));
    // Fire(1) runs A1, which fires 0 and runs A0. If the new callback joined when that inner
    // firing ended, the outer one could still reach it and log "late".
    if (v > 0) slot_.Fire(v - 1);
    // Still inside the outer firing: deferred until it ends.
    if (v == 0 && late.Empty()) late = slot_.Register(Record("late"));
    if (v == 0) b.Clear();
  });
  b = slot_.Register([&](const int& v) { called_.push_back("B" + std::to_string(v)); });
  slot_.Fire(1);
  // B was released by the nested firing: the outer one skips it.
  EXPECT_EQ(called_, (std::vector<std::string>{"A1", "A0"}));
  called_.clear();
  slot_.Fire(-1);
  EXPECT_EQ(called_, (std::vector<std::string>{"A-1", "late"}));
}

TEST_F(SlotTest, ClearDuringAFiringSkipsTheRestAndKeepsNothing) {
  // The callback that clears the slot is itself one of those being called, so it must be able to
  // finish after its registration is gone.
  Guard a = slot_.Register(Record("A", [&] { slot_.Clear(); }));
  Guard b = slot_.Register(Record("B"));
  Guard c = slot_.Register(Record("C"));
  slot_.Fire(0);
  EXPECT_EQ(called_, (std::vector<std::string>{"A"}));
  called_.clear();
  slot_.Fire(0);
  EXPECT_TRUE(called_.empty());
}

TEST(Slot, GuardsOutlivingTheSlotReleaseNothing) {
  // Collects failed checks, so that clearing a guard whose slot is gone can be shown to raise
  // none.
  veldrin::testing::FailedChecks failures;
  std::vector<std::string> called;
  Guard kept;
  {
    Slot<int> slot("doomed");
    kept = slot.Register([&](const int&) { called.push_back("kept"); });
    slot.Fire(0);
  }
  kept.Clear();
  // Another slot keeps its own callbacks.
  Slot<int> other("other");
  Guard g = other.Register([&](const int&) { called.push_back("other"); });
  other.Fire(0);
  EXPECT_EQ(called, (std::vector<std::string>{"kept", "other"}));
  // The message is evaluated only when the expectation fails, so texts[0] is not read from an
  // empty list.
  EXPECT_TRUE(failures.texts.empty()) << failures.texts[0];
}

TEST(Slot, ACallbackThatDestroysTheSlotFinishesTheFiring) {
  std::vector<std::string> called;
  auto slot = std::make_unique<Slot<int>>("owned");
  Guard a = slot->Register([&](const int&) {
    called.push_back("A");
    // Destroys the slot while its Fire is still running, so the firing cannot rely on members of
    // the slot afterwards. B is still called, whereas Slot::Clear during a firing skips the rest.
    slot.reset();
  });
  Guard b = slot->Register([&](const int&) { called.push_back("B"); });
  slot->Fire(0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(called, (std::vector<std::string>{"A", "B"}));
  a.Clear();
  b.Clear();
}

TEST(Slot, FiringIsChargedToACounterNamedAfterTheSlot) {
  Slot<int> slot("slot under test");
  Guard g = slot.Register([](const int&) {});
  // This frame starts with measuring off, so the firing below must not leave a counter of its own.
  perfmon::BeginFrame(false);
  perfmon::GetCurrentTimeline()->BeginFrame();
  slot.Fire(0);
  std::vector<std::string> names;
  auto collect = [&names](perfmon::Frame* frame) {
    for (const auto& counter : frame->GetCounters()) names.push_back(counter.GetName());
  };
  {
    Guard end = perfmon::OnFrameEnd(collect);
    perfmon::BeginFrame(true);  // closes the frame that was fired while disabled
    EXPECT_EQ(names, (std::vector<std::string>{"unaccounted time"}));
    // The collector appends, so the names of the previous frame have to go first.
    names.clear();
    slot.Fire(0);
    perfmon::BeginFrame(true);
    // The frame-end firing that opened this frame was charged to it as well.
    EXPECT_EQ(names,
              (std::vector<std::string>{"unaccounted time", "frame end", "slot under test"}));
  }
  // Measuring is state outside this test; switch it off again for the tests that follow.
  perfmon::BeginFrame(false);
}

}  // namespace
}  // namespace veldrin::core
