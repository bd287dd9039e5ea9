#include "core/clock.h"

#include <sched.h>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/countdown_timer.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "core/timer.h"

namespace veldrin::perfmon {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A reference reading in the same 100 ns ticks. Bounds below are taken from
// it rather than from the sleeps, which a loaded machine may stretch.
int64_t ReferenceTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

TEST(Clock, CountsAreTenMegahertzTicks) {
  ASSERT_FALSE(IsLowResolution());
  const int64_t referenceBefore = ReferenceTicks();
  const int64_t before = GetCurrentCounterValue();
  const uint32_t beforeMs = GetCurrentTime();
  SleepMs(30);
  const uint32_t afterMs = GetCurrentTime();
  const int64_t ticks = GetCurrentCounterValue() - before;
  const int64_t referenceTicks = ReferenceTicks() - referenceBefore;
  EXPECT_GE(ticks, 300'000);
  EXPECT_LE(ticks, referenceTicks + 1);
  EXPECT_GE(afterMs - beforeMs, 29u);
  EXPECT_LE(afterMs - beforeMs, static_cast<uint32_t>(referenceTicks / 10'000 + 1));
}

TEST(Clock, ConversionsTruncateToMillisecondsAndRoundUpToMicroseconds) {
  EXPECT_EQ(CounterToMilliseconds(9999), 0u);
  EXPECT_EQ(CounterToMilliseconds(10000), 1u);
  EXPECT_EQ(CounterToMicroseconds(9999), 1000);
  EXPECT_EQ(CounterToMicroseconds(1), 1);
  EXPECT_EQ(CounterToMicroseconds(0), 0);
  EXPECT_EQ(MillisecondsToCounter(3), 30000);
  EXPECT_EQ(MillisecondsToCounter(4294967295u), 42949672950000);
  // A negative span read back as signed 32 bits is minus the time past.
  EXPECT_EQ(static_cast<int32_t>(CounterToMilliseconds(-25000)), -2);
  // Only the low 32 bits of a large millisecond count are kept.
  EXPECT_EQ(CounterToMilliseconds(MillisecondsToCounter(4294967295u) + 20000), 1u);
}

TEST(Clock, NeighbouringSamplesMoreThanFiveSecondsApartDisagree) {
  const int64_t second = kCounterFrequency;
  EXPECT_FALSE(detail::SamplesDisagree({}, kCounterFrequency));
  EXPECT_FALSE(detail::SamplesDisagree({123}, kCounterFrequency));
  EXPECT_FALSE(detail::SamplesDisagree({0, 5 * second}, kCounterFrequency));
  EXPECT_TRUE(detail::SamplesDisagree({0, 5 * second + 1}, kCounterFrequency));
  EXPECT_TRUE(detail::SamplesDisagree({6 * second, 0}, kCounterFrequency));
  // Only neighbours are compared.
  EXPECT_FALSE(detail::SamplesDisagree({0, 4 * second, 8 * second}, kCounterFrequency));
  EXPECT_TRUE(detail::SamplesDisagree({0, 0, 0, 7 * second}, kCounterFrequency));
}

TEST(Clock, SamplesEveryAllowedProcessorAndRestoresTheMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  int allowed = 0;
  for (int cpu = 0; cpu < 32; ++cpu) allowed += CPU_ISSET(cpu, &before) ? 1 : 0;
  EXPECT_EQ(detail::SampleEachProcessor().size(), static_cast<size_t>(allowed));
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

// The clock mode is process-wide and never switches back, so these run in a
// child process of their own.
TEST(ClockDeathTest, UnreliableSamplesSwitchToMillisecondsAndSayWhy) {
  EXPECT_EXIT(
      {
        testing::LogFile file;
        testing::ScopedCategoryLevel level(log::categories.core.timer, 5);
        detail::InitTimer(false, [] { return std::vector<int64_t>{0, 6 * kCounterFrequency}; });
        const auto messages = file.Messages();
        const bool logged =
            messages.size() == 3 &&
            messages[0].find("core.timer | QPC count: 0, frequency: 10000000") !=
                std::string::npos &&
            messages[1].find("QPC count: 60000000, frequency: 10000000") != std::string::npos &&
            messages[2].find("|  0 | ") != std::string::npos &&
            messages[2].find("QPC doesn't seem reliable; resorting to timeGetTime()") !=
                std::string::npos;
        std::exit(IsLowResolution() && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ClockDeathTest, ReliableSamplesKeepTheHighResolutionCounter) {
  EXPECT_EXIT(
      {
        detail::InitTimer(false, [] { return std::vector<int64_t>{0, 5 * kCounterFrequency}; });
        // Initialised: a later call changes nothing.
        detail::InitTimer(false, [] { return std::vector<int64_t>{0, 60 * kCounterFrequency}; });
        std::exit(IsLowResolution() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ClockDeathTest, ForcedLowResolutionCountsMilliseconds) {
  EXPECT_EXIT(
      {
        detail::InitTimer(true, &detail::SampleEachProcessor);
        const int64_t referenceBefore = ReferenceTicks();
        const int64_t before = GetCurrentCounterValue();
        SleepMs(20);
        const int64_t elapsed = GetCurrentCounterValue() - before;
        const int64_t referenceMs = (ReferenceTicks() - referenceBefore) / 10'000;
        const bool ok = IsLowResolution() && elapsed >= 19 && elapsed <= referenceMs + 1 &&
                        CounterToMilliseconds(0x100000007) == 7u &&
                        MillisecondsToCounter(1234) == 1234 && CounterToMicroseconds(3) == 3000 &&
                        GetCurrentTime() == static_cast<uint32_t>(GetCurrentCounterValue());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Timer, StopAndRestartNeedARunningTimer) {
  Timer timer;
  try {
    timer.Stop();
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "call to Timer::Stop while timer's not running");
  }
  try {
    timer.Restart();
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "call to Timer::Restart while timer's not running");
  }
  EXPECT_EQ(timer.GetElapsed(), 0);
}

TEST(Timer, AddsUpIntervalsAndStartingAgainDropsTheCurrentOne) {
  Timer timer;
  timer.Start();
  SleepMs(40);
  const int64_t secondStart = ReferenceTicks();
  timer.Start();
  SleepMs(10);
  const int64_t first = timer.Stop();
  const int64_t secondInterval = ReferenceTicks() - secondStart;
  EXPECT_GE(first, MillisecondsToCounter(10));
  EXPECT_LE(first, secondInterval + 1);  // the first 40 ms were dropped
  SleepMs(30);
  EXPECT_EQ(timer.GetElapsed(), first);  // stopped time does not count
  timer.Start();
  SleepMs(10);
  EXPECT_GE(timer.Stop(), first + MillisecondsToCounter(10));
}

TEST(Timer, RestartReturnsTheTotalAndRunsOnFromZero) {
  Timer timer;
  timer.Start();
  SleepMs(20);
  const int64_t restartedAt = ReferenceTicks();
  const int64_t total = timer.Restart();
  const int64_t elapsed = timer.GetElapsed();
  EXPECT_GE(total, MillisecondsToCounter(20));
  EXPECT_LE(elapsed, ReferenceTicks() - restartedAt + 1);
  EXPECT_NO_THROW(timer.Stop());
}

}  // namespace
}  // namespace veldrin::perfmon

namespace veldrin::platform {
namespace {

TEST(CountdownTimer, ExpiresOnlyAfterTheDeadline) {
  CountdownTimer timer(0);
  EXPECT_LE(timer.Remaining(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(timer.Expired());

  CountdownTimer later(100'000);
  EXPECT_FALSE(later.Expired());
  EXPECT_LE(later.Remaining(), 100'000);
  EXPECT_GT(later.Remaining(), 90'000);
}

// A reading taken by the caller gives the same answer the timer's own would:
// not at the deadline, only past it.
TEST(CountdownTimer, ExpiredAtJudgesTheCallersReading) {
  for (const int32_t ms : {0, 1, 50, 100'000}) {
    const int64_t before = perfmon::GetCurrentCounterValue();
    CountdownTimer timer(ms);
    const int64_t after = perfmon::GetCurrentCounterValue();
    const int64_t counts = perfmon::MillisecondsToCounter(uint32_t(ms));
    EXPECT_FALSE(timer.ExpiredAt(before)) << ms;
    EXPECT_FALSE(timer.ExpiredAt(before + counts)) << ms;
    EXPECT_TRUE(timer.ExpiredAt(after + counts + 1)) << ms;
  }
}

// Polled from far off (where a cheaper clock may answer) up to past its
// deadline, the timer agrees with the fine clock read around each test: never
// expired before the deadline, and expired at every poll begun after it, so
// never a tick or more late. (How long after the deadline the first such poll
// runs is the scheduler's, on a loaded machine many milliseconds.)
TEST(CountdownTimer, PolledTowardsTheDeadlineAgreesWithTheFineClock) {
  const int32_t ms = 250;
  const int64_t counts = perfmon::MillisecondsToCounter(uint32_t(ms));
  const int64_t before = perfmon::GetCurrentCounterValue();
  CountdownTimer timer(ms);
  const int64_t after = perfmon::GetCurrentCounterValue();
  int64_t expiredAt = 0;
  while (expiredAt == 0) {
    const int64_t t0 = perfmon::GetCurrentCounterValue();
    const bool expired = timer.Expired();
    const int64_t t1 = perfmon::GetCurrentCounterValue();
    if (t1 <= before + counts) {
      ASSERT_FALSE(expired) << (before + counts - t1) << " counts early";
    }
    if (t0 > after + counts) {
      ASSERT_TRUE(expired) << (t0 - after - counts) << " counts late";
    }
    if (expired) expiredAt = t1;
  }
  EXPECT_GT(expiredAt, before + counts);
}

TEST(CountdownTimer, ExtendMovesTheOldDeadlineNotNow) {
  CountdownTimer timer(0);
  timer.Set(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_TRUE(timer.Expired());
  EXPECT_EQ(timer.Extend(20), perfmon::MillisecondsToCounter(20));
  EXPECT_TRUE(timer.Expired());
  EXPECT_LE(timer.Remaining(), -20);  // about 30 ms in the past
  timer.Extend(100'000);
  EXPECT_FALSE(timer.Expired());
  EXPECT_GT(timer.Remaining(), 90'000);
}

TEST(CountdownTimer, NegativeDurationsFailTheirChecks) {
  veldrin::testing::FailedChecks failures;
  CountdownTimer timer(-1);
  timer.Extend(-5);
  ASSERT_EQ(failures.texts.size(), 2u);
  EXPECT_EQ(failures.texts[0],
            core::MakeAssertionText("expire_time >= 0", "source/platform/utils", 14));
  EXPECT_EQ(failures.texts[1],
            core::MakeAssertionText("more_time >= 0", "source/platform/utils", 20));
}

}  // namespace
}  // namespace veldrin::platform
