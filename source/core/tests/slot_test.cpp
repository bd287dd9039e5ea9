#include "core/slot.h"

#include <new>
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

TEST(Slot, DestroyedWithACallbackLeftFailsItsCheck) {
  veldrin::testing::FailedChecks failures;
  // The slot lives in storage of our own, so that after the failed check a
  // fresh slot stands where the guard's release will look.
  alignas(Slot<int>) unsigned char storage[sizeof(Slot<int>)];
  Slot<int>* slot = new (storage) Slot<int>("doomed");
  Guard guard = slot->Register([](const int&) {});
  slot->~Slot();
  ASSERT_EQ(failures.texts.size(), 1u);
  EXPECT_EQ(failures.texts[0], MakeAssertionText("_callbacks.size() == 0", "source/core/slot", 28));
  slot = new (storage) Slot<int>("doomed");
  guard.Clear();
  slot->~Slot();
  EXPECT_EQ(failures.texts.size(), 1u);
}

TEST(Slot, FiringIsChargedToACounterNamedAfterTheSlot) {
  Slot<int> slot("slot under test");
  Guard g = slot.Register([](const int&) {});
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
    names.clear();
    slot.Fire(0);
    perfmon::BeginFrame(true);
    // The frame-end firing that opened this frame was charged to it as well.
    EXPECT_EQ(names,
              (std::vector<std::string>{"unaccounted time", "frame end", "slot under test"}));
  }
  perfmon::BeginFrame(false);
}

}  // namespace
}  // namespace veldrin::core
