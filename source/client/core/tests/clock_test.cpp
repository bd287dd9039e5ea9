// The client's clock against a wall clock of the test's own.
#include "client/core/clock.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/log_file.h"

namespace veldrin::client {
namespace {

// Shared by both tests, so each sets it before making a Clock; otherwise the time left by an
// earlier case would carry over.
uint32_t wall = 0;
uint32_t Wall() { return wall; }

// One row of a case's script, run in order against the same clock, so what a call expects depends
// on the rows before it.
struct Step {
  // An update when `interval` is set, else a call after `advance` ms.
  uint32_t advance;
  bool update;
  uint32_t now, interval, next;
  uint32_t time;  // expected of a call
  float alpha;
};

Step Call(uint32_t advance, uint32_t time, float alpha) {
  return {advance, false, 0, 0, 0, time, alpha};
}
// Advances the wall clock by 0, so the update arrives at the very moment of the call before it.
Step Tick(uint32_t now, uint32_t interval, uint32_t next) {
  return {0, true, now, interval, next, 0, 0};
}

TEST(Clock, EstimatesWithinOneStepAndNeverGoesBack) {
  struct Case {
    const char* name;
    uint32_t start;  // the wall clock when the clock is made
    std::vector<Step> steps;
  };
  // The expected alpha is the wall time since the update divided by `next`, at most 1, and the
  // time is `now` plus that share of `interval`, cut to whole milliseconds: 10 of 40 ms gives
  // 0.25, and 0.25 of 30 is 7.5, hence 1007. A result below the last time given is held back:
  // after 1050, a tick of 1040 at 5 of 50 ms would give 1045, so 1050 stays until 1060 passes it.
  const Case cases[] = {
      {"a new clock stays at 0", 5, {Call(0, 0, 1), Call(100000, 0, 1)}},
      {"moves through one step, then holds",
       100,
       {Tick(1000, 50, 50), Call(0, 1000, 0), Call(25, 1025, 0.5f), Call(25, 1050, 1),
        Call(1000, 1050, 1)}},
      {"truncates the step's share", 0, {Tick(1000, 30, 40), Call(10, 1007, 0.25f)}},
      {"a step of 0 holds the tick's time",
       0,
       {Tick(1000, 0, 50), Call(10, 1000, 0.2f), Call(90, 1000, 1)}},
      {"a step of 2^31 or more is none", 0, {Tick(1000, 0x80000000u, 50), Call(50, 1000, 1)}},
      {"no wait for the next update: the whole step a millisecond later",
       0,
       {Tick(1000, 50, 0), Call(0, 1000, 0), Call(1, 1050, 1)}},
      {"an earlier tick drags the clock forward",
       0,
       {Tick(1000, 50, 50), Call(50, 1050, 1), Tick(1040, 50, 50), Call(5, 1050, 0.1f),
        Call(15, 1060, 0.4f)}},
      {"a tick far ahead jumps",
       0,
       {Tick(1000, 50, 50), Call(50, 1050, 1), Tick(5000, 50, 50), Call(0, 5000, 0)}},
      {"a wall clock that wraps", 0xfffffff0u, {Tick(1000, 50, 50), Call(0x20, 1032, 0.64f)}},
      // Compared as signed, game times past 2^31 ms go on moving.
      {"game times past 2^31 ms",
       0,
       {Tick(0x7fffffe0u, 50, 50), Call(25, 0x7ffffff9u, 0.5f), Tick(0x80000000u, 50, 50),
        Call(10, 0x8000000au, 0.2f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wall = c.start;
    Clock clock(&Wall);
    for (const Step& step : c.steps) {
      // Unsigned addition wraps: 0xfffffff0 plus 0x20 is 0x10, and the clock must still see 32 ms
      // go by, 0.64 of its 50.
      wall += step.advance;
      if (step.update) {
        clock.Update(step.now, step.interval, step.next);
        continue;
      }
      // Starting values that no case expects, so a GetTime that left either one unwritten would
      // fail.
      uint32_t time = 1;
      float alpha = -1;
      clock.GetTime(time, alpha);
      EXPECT_EQ(time, step.time);
      EXPECT_FLOAT_EQ(alpha, step.alpha);
    }
  }
}

TEST(Clock, LogsTheTickAsReceivedAndEachDrag) {
  veldrin::testing::LogFile log;
  // The level is global to the process; it is put back below so that later tests log as before.
  const uint32_t level = log::categories.client.clock.level;
  log::categories.client.clock.level = 9;
  wall = 0;
  {
    Clock clock(&Wall);
    // The update's log line shows the interval as received, as a signed number, while the
    // estimate's line shows the 0 it is counted as.
    clock.Update(1000, 0x80000000u, 50);
    uint32_t time;
    float alpha;
    wall = 50;
    clock.GetTime(time, alpha);
    // Earlier than the 1000 already given out, so the next call reports 1000 again and logs the
    // drag of 100.
    clock.Update(900, 50, 50);
    clock.GetTime(time, alpha);
  }
  log::categories.client.clock.level = level;
  std::vector<std::string> messages;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "client.clock") messages.push_back(entry.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "creating new clock",
                          "updating time (game_time:1000 interval:-2147483648)",
                          "estimate time: 1000(alpha: 1 change: 1000)[ gt start: 1000 gt "
                          "interval: 0 gt next: 50 delta t: 50]",
                          "updating time (game_time:900 interval:50)",
                          "dragging clock forward from 900 to 1000(diff:100)",
                          "estimate time: 1000(alpha: 0 change: 0)[ gt start: 900 gt interval: "
                          "50 gt next: 50 delta t: 0]",
                      }));
}

}  // namespace
}  // namespace veldrin::client
