// The performance display's history of frames and its text report.
#include "client/renderer/perf_timeline_history.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/frame.h"

namespace veldrin::client {
namespace {

// Counter names must outlive the frames: counters are told apart by the
// address of their text.
const char* const kNames[] = {"c1", "c2", "c3", "c4",  "c5",  "c6",
                              "c7", "c8", "c9", "c10", "c11", "c12"};

// Builds a frame with one counter per pair. The names have to come from kNames or other lasting
// text, since the frame refers to them by address.
perfmon::Frame MakeFrame(const std::vector<std::pair<const char*, uint64_t>>& counters) {
  perfmon::Frame frame;
  for (const auto& [name, time] : counters) frame.GetCounter(name)->Add(time);
  return frame;
}

// Turns a record into plain pairs in the record's own order, so that whole frames can be compared
// and printed by gtest.
std::vector<std::pair<std::string, uint64_t>> Entries(const PerfFrameRecord& record) {
  std::vector<std::pair<std::string, uint64_t>> entries;
  for (const PerfFrameEntry& entry : record) entries.emplace_back(entry.name->name, entry.time);
  return entries;
}

using Entry = std::pair<std::string, uint64_t>;

TEST(PerfTimelineHistory, AFrameKeepsItsTenCostliestCountersSmallestFirst) {
  PerfTimelineHistory history;
  // With fewer than ten counters nothing is folded together, yet the remaining entry is still
  // there, in front and with time 0.
  history.AddFrame(MakeFrame({{kNames[0], 5}, {kNames[1], 2}, {kNames[2], 9}}));
  EXPECT_EQ(Entries(history.GetFrames().back()),
            (std::vector<Entry>{{"remaining counters...", 0}, {"c2", 2}, {"c1", 5}, {"c3", 9}}));

  std::vector<std::pair<const char*, uint64_t>> twelve;
  // Times run from 1 to 12. The two smallest, 1 and 2, fold into the remaining entry as 3, and the
  // kept times 3 to 12 follow, so entry i holds i + 2.
  for (int i = 0; i < 12; ++i) twelve.emplace_back(kNames[i], i + 1);
  history.AddFrame(MakeFrame(twelve));
  const auto entries = Entries(history.GetFrames().back());
  ASSERT_EQ(entries.size(), 11u);
  EXPECT_EQ(entries[0], Entry("remaining counters...", 3));
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(entries[size_t(i)].second, uint64_t(i + 2));
  // Totals take in folded counters too: c1 has 5 from the first frame and 1 from the second, where
  // it was not kept.
  EXPECT_EQ(history.GetTotal("c1"), 6u);
  EXPECT_EQ(history.GetTotal("c12"), 12u);
}

TEST(PerfTimelineHistory, OnEqualTimesTheEarlierCounterStays) {
  PerfTimelineHistory history;
  std::vector<std::pair<const char*, uint64_t>> counters;
  // All twelve tie at 7, so c11 and c12, the last added, are folded into 2 * 7 = 14.
  for (int i = 0; i < 12; ++i) counters.emplace_back(kNames[i], 7);
  history.AddFrame(MakeFrame(counters));
  std::vector<std::string> kept;
  for (const auto& entry : Entries(history.GetFrames().back())) kept.push_back(entry.first);
  // The order among equal times is left open, so the names are sorted as text, which puts c10
  // before c2. The first entry is skipped to check that the remaining entry leads.
  std::sort(kept.begin() + 1, kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"remaining counters...", "c1", "c10", "c2", "c3", "c4",
                                            "c5", "c6", "c7", "c8", "c9"}));
  EXPECT_EQ(history.GetFrames().back().front().time, 14u);
}

TEST(PerfTimelineHistory, ThreeHundredFramesAreKept) {
  PerfTimelineHistory history;
  // Frame i carries time i, so the 301st push drops the frame with time 0 and leaves 1 to 300. In
  // each frame the last entry is c1, after the remaining entry.
  for (uint64_t i = 0; i < 301; ++i) history.AddFrame(MakeFrame({{kNames[0], i}}));
  ASSERT_EQ(history.GetFrames().size(), 300u);
  EXPECT_EQ(history.GetFrames().front().back().time, 1u);
  EXPECT_EQ(history.GetFrames().back().back().time, 300u);
  EXPECT_EQ(history.GetTotal("c1"), 300u * 301u / 2);
}

TEST(PerfTimelineHistory, NamesRankByTotalsWithTiesInFirstSeenOrder) {
  PerfTimelineHistory history;
  // c3 first seen, c1 and c2 tie later, c4..c11 smaller.
  history.AddFrame(MakeFrame({{kNames[2], 50}, {kNames[0], 40}, {kNames[1], 40}}));
  std::vector<std::pair<const char*, uint64_t>> small;
  // Gives c4 to c11 the totals 17 down to 10, which makes c11 the eleventh and last name.
  for (int i = 3; i < 11; ++i) small.emplace_back(kNames[i], uint64_t(20 - i));
  history.AddFrame(MakeFrame(small));
  // The ranking hands out pointers to the name records. They are read again after the next frame
  // and the next ranking, so the records must stay alive through both.
  const auto first = history.RankNames();
  ASSERT_EQ(first.size(), 11u);
  EXPECT_EQ(first[0]->name, "c3");
  EXPECT_EQ(first[1]->name, "c1");
  EXPECT_EQ(first[2]->name, "c2");
  EXPECT_EQ(first[0]->color, csg::Color3::FromString("#bf3632"));
  EXPECT_EQ(first[9]->color, csg::Color3::FromString("#aea444"));
  // The eleventh keeps the colour it had.
  const csg::Color3 eleventh = first[10]->color;
  EXPECT_EQ(eleventh, csg::Color3(255, 255, 255));

  // c11 climbs to the top; the one that drops to eleventh keeps its colour.
  history.AddFrame(MakeFrame({{kNames[10], 100}}));
  // c11 now has 10 + 100 = 110 and pushes the others down one place. c10, tenth before with 11,
  // becomes eleventh and keeps the colour of the tenth place.
  const auto second = history.RankNames();
  EXPECT_EQ(second[0]->name, "c11");
  EXPECT_EQ(second[0]->color, csg::Color3::FromString("#bf3632"));
  EXPECT_EQ(second[10]->name, first[9]->name);
  EXPECT_EQ(second[10]->color, csg::Color3::FromString("#aea444"));
}

TEST(PerfTimelineHistory, TheReportListsTheNewestFrameLargestFirstInWholeMilliseconds) {
  PerfTimelineHistory history;
  EXPECT_EQ(history.GetReport(), "");
  // Times are in counter units, so one millisecond is converted first and the expected figures
  // hold at the clock's own rate.
  const uint64_t ms = uint64_t(perfmon::MillisecondsToCounter(1));
  std::vector<std::pair<const char*, uint64_t>> counters = {{kNames[0], 9 * ms},
                                                            {kNames[1], 4 * ms - 1}};
  // Ten smaller counters pushed out of the kept ten share 1 ms.
  for (int i = 2; i < 12; ++i) counters.emplace_back(kNames[i], i == 2 ? ms / 2 : ms / 10);
  history.AddFrame(MakeFrame(counters));
  const std::string report = history.GetReport();
  // The first 33 characters are the heading and two lines. One unit short of 4 ms still prints as
  // 4, so the fraction is not cut off.
  EXPECT_EQ(report.substr(0, 33), "Timeline profile:\n  c1: 9\n  c2: 4");
  EXPECT_NE(report.find("\n  remaining counters...: 1\n"), std::string::npos) << report;
  EXPECT_EQ(report.back(), '\n');
}

}  // namespace
}  // namespace veldrin::client
