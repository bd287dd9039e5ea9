// The time sampler: which category its samples go to, and its resets.
#include "simulation/fast_timeline.h"

#include <chrono>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

namespace veldrin::simulation {
namespace {

int32_t Total(const FastTimeline::Counters& counters) {
  return std::accumulate(counters.begin(), counters.end(), 0);
}

// A sleep, not a busy loop: the tests count on samples being taken while the calling thread is
// blocked.
void Busy(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

TEST(FastTimelineTest, NamesTheFourteenCategories) {
  EXPECT_STREQ(FastTimeline::GetCategoryName(0), "unaccounted");
  EXPECT_STREQ(FastTimeline::GetCategoryName(6), "lua_gc");
  EXPECT_STREQ(FastTimeline::GetCategoryName(8), "network send");
  EXPECT_STREQ(FastTimeline::GetCategoryName(13), "filter cache cb");
  // Numbers past either end, 14 and -1, give an empty string and not a null pointer, which
  // EXPECT_STREQ would tell apart.
  EXPECT_STREQ(FastTimeline::GetCategoryName(14), "");
  EXPECT_STREQ(FastTimeline::GetCategoryName(-1), "");
}

// Sleeps oversleep, so only the shares are checked, not the counts.
TEST(FastTimelineTest, SamplesGoToTheInnermostGuard) {
  FastTimeline timeline;
  Busy(std::chrono::milliseconds(30));
  FastTimeline::Counters counters = timeline.GetCounters();
  EXPECT_GT(counters[FastTimeline::kUnaccounted], 0);
  // Being equal to the total means that the other categories got nothing.
  EXPECT_EQ(counters[FastTimeline::kUnaccounted], Total(counters));

  timeline.ResetCounters();
  {
    FastTimeline::CategoryGuard outer(timeline, FastTimeline::kJobkeeping);
    {
      // The inner guard takes over the current category, and its destructor gives it back to the
      // outer one.
      FastTimeline::CategoryGuard inner(timeline, FastTimeline::kLuaJobs);
      EXPECT_EQ(timeline.GetCurrentCategory(), FastTimeline::kLuaJobs);
      Busy(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(timeline.GetCurrentCategory(), FastTimeline::kJobkeeping);
    Busy(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(timeline.GetCurrentCategory(), FastTimeline::kUnaccounted);
  counters = timeline.GetCounters();
  const int32_t total = Total(counters);
  // Stops here when there are too few samples to judge shares by. Nominally 60 of 80 ms, three
  // quarters, belong to the inner guard, so asking for more than half leaves room for
  // oversleeping.
  ASSERT_GT(total, 20);
  EXPECT_GT(counters[FastTimeline::kLuaJobs], total / 2);
  EXPECT_GT(counters[FastTimeline::kJobkeeping], 0);
  EXPECT_LT(counters[FastTimeline::kJobkeeping], counters[FastTimeline::kLuaJobs]);

  timeline.ResetCounters();
  // Not zero, since a sample or two may land between the reset and the read.
  EXPECT_LE(Total(timeline.GetCounters()), 2);
}

}  // namespace
}  // namespace veldrin::simulation
