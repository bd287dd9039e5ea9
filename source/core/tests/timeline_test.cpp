#include "core/timeline.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/timeline_counter_guard.h"

namespace veldrin::perfmon {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct CounterCopy {
  std::string name;
  const char* address;
  uint64_t value;
};

// Runs on a thread of its own, so every test starts with a fresh thread
// timeline and a cleared enable switch.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread(body).join();
}

// Copies each finished frame of the calling thread's timeline.
class FrameRecorder {
 public:
  FrameRecorder()
      : guard_(OnFrameEnd([this](Frame* frame) {
          std::vector<CounterCopy> copy;
          for (const Counter& c : frame->GetCounters())
            copy.push_back({c.GetName(), c.GetName(), c.GetValue()});
          frames_.push_back(std::move(copy));
        })) {}

  const std::vector<std::vector<CounterCopy>>& Frames() const { return frames_; }

 private:
  std::vector<std::vector<CounterCopy>> frames_;
  core::Guard guard_;
};

TEST(Timeline, AGuardChargesItsScopeAndTheRestIsUnaccounted) {
  OnFreshThread([] {
    // The recorder makes the thread's timeline, whose clock starts then.
    const int64_t frameStart = GetCurrentCounterValue();
    FrameRecorder recorder;
    BeginFrame(true);
    EXPECT_TRUE(recorder.Frames().empty());  // the first frame closes nothing
    SleepMs(20);
    const int64_t guardStart = GetCurrentCounterValue();
    {
      TimelineCounterGuard guard("process msgs");
      SleepMs(30);
    }
    const int64_t guardWall = GetCurrentCounterValue() - guardStart;
    SleepMs(10);
    BeginFrame(true);
    const int64_t frameWall = GetCurrentCounterValue() - frameStart;
    ASSERT_EQ(recorder.Frames().size(), 1u);
    const auto& frame = recorder.Frames()[0];
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].name, "unaccounted time");
    EXPECT_EQ(frame[1].name, "process msgs");
    EXPECT_GE(frame[0].value, uint64_t(MillisecondsToCounter(30)));
    EXPECT_GE(frame[1].value, uint64_t(MillisecondsToCounter(30)));
    EXPECT_LE(frame[1].value, uint64_t(guardWall));
    EXPECT_LE(frame[0].value + frame[1].value, uint64_t(frameWall));
    BeginFrame(false);
  });
}

TEST(Timeline, InnerGuardsGiveTheTimeBackToTheOuterCounter) {
  OnFreshThread([] {
    FrameRecorder recorder;
    BeginFrame(true);
    const int64_t outerStart = GetCurrentCounterValue();
    {
      TimelineCounterGuard outer("process msgs");
      SleepMs(10);
      {
        TimelineCounterGuard inner("alloc objects");
        SleepMs(30);
      }
      EXPECT_STREQ(GetCurrentTimeline()->GetCurrentCounter()->GetName(), "process msgs");
      SleepMs(10);
    }
    const int64_t outerWall = GetCurrentCounterValue() - outerStart;
    EXPECT_STREQ(GetCurrentTimeline()->GetCurrentCounter()->GetName(), "unaccounted time");
    BeginFrame(true);
    const auto& frame = recorder.Frames().at(0);
    ASSERT_EQ(frame.size(), 3u);
    EXPECT_EQ(frame[1].name, "process msgs");
    EXPECT_EQ(frame[2].name, "alloc objects");
    EXPECT_GE(frame[1].value, uint64_t(MillisecondsToCounter(20)));
    EXPECT_GE(frame[2].value, uint64_t(MillisecondsToCounter(30)));
    // The inner scope's time is charged once, to the inner counter only.
    EXPECT_LE(frame[1].value + frame[2].value, uint64_t(outerWall));
    BeginFrame(false);
  });
}

TEST(Timeline, CountersAreToldApartByTheAddressOfTheirName) {
  OnFreshThread([] {
    FrameRecorder recorder;
    static const char first[] = "update object";
    static const char second[] = "update object";
    BeginFrame(true);
    { TimelineCounterGuard a(first); }
    { TimelineCounterGuard b(second); }
    { TimelineCounterGuard again(first); }
    SwitchToCounter(second);
    BeginFrame(true);
    const auto& frame = recorder.Frames().at(0);
    ASSERT_EQ(frame.size(), 3u);
    EXPECT_EQ(frame[1].address, first);
    EXPECT_EQ(frame[2].address, second);
    EXPECT_EQ(frame[2].name, "update object");
    BeginFrame(false);
  });
}

TEST(Timeline, ADisabledThreadChargesNothing) {
  OnFreshThread([] {
    FrameRecorder recorder;
    BeginFrame(true);
    BeginFrame(false);  // the open frame stays open, nothing more is charged
    {
      TimelineCounterGuard guard("process msgs");
      SwitchToCounter("send msgs");
    }
    EXPECT_STREQ(GetCurrentTimeline()->GetCurrentCounter()->GetName(), "unaccounted time");
    GetCurrentTimeline()->BeginFrame();
    const auto& frame = recorder.Frames().at(0);
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].name, "unaccounted time");
  });
}

TEST(Timeline, AGuardOpenedWhileEnabledRestoresItsCounterAfterDisabling) {
  OnFreshThread([] {
    BeginFrame(true);
    {
      TimelineCounterGuard guard("process msgs");
      BeginFrame(false);
    }
    EXPECT_STREQ(GetCurrentTimeline()->GetCurrentCounter()->GetName(), "unaccounted time");
  });
}

TEST(Timeline, OutOfFrameUseThrows) {
  Timeline timeline;
  Counter counter("x");
  auto expectLogicError = [](auto call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expectLogicError([&] { timeline.GetCounter("x"); }, "call to GetCounter while out-of-frame");
  expectLogicError([&] { timeline.SetCurrentFrameCounter(&counter); },
                   "call to SetCounter while out-of-frame");
  timeline.BeginFrame();
  expectLogicError([&] { timeline.SetCurrentFrameCounter(nullptr); },
                   "nullptr passed to SetCurrentFrameCounter");
}

TEST(Timeline, EachFinishedFrameGoesToEveryCallbackOnce) {
  Timeline timeline;
  std::vector<std::pair<int, Frame*>> calls;
  core::Guard one = timeline.AddFrameEndCallback([&](Frame* f) { calls.push_back({1, f}); });
  core::Guard two = timeline.AddFrameEndCallback([&](Frame* f) { calls.push_back({2, f}); });
  timeline.BeginFrame();
  EXPECT_TRUE(calls.empty());
  timeline.BeginFrame();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 1);
  EXPECT_EQ(calls[1].first, 2);
  EXPECT_EQ(calls[0].second, calls[1].second);
  two.Clear();
  timeline.BeginFrame();
  EXPECT_EQ(calls.size(), 3u);
}

TEST(Timeline, FrameCountersSumToTheTimeBetweenFrames) {
  Timeline timeline;
  std::vector<uint64_t> sums;
  core::Guard g = timeline.AddFrameEndCallback([&sums](Frame* frame) {
    uint64_t sum = 0;
    for (const Counter& c : frame->GetCounters()) sum += c.GetValue();
    sums.push_back(sum);
  });
  timeline.BeginFrame();
  const int64_t start = GetCurrentCounterValue();
  timeline.BeginFrame();
  static const char kA[] = "a";
  static const char kB[] = "b";
  for (int i = 0; i < 50; ++i)
    timeline.SetCurrentFrameCounter(timeline.GetCounter(i % 2 ? kA : kB));
  SleepMs(5);
  timeline.BeginFrame();
  const int64_t wall = GetCurrentCounterValue() - start;
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_LE(sums[1], uint64_t(wall));
  EXPECT_GE(sums[1], uint64_t(MillisecondsToCounter(5)));
}

}  // namespace
}  // namespace veldrin::perfmon
