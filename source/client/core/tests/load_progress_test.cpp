#include "client/core/load_progress.h"

#include <map>

#include <gtest/gtest.h>

namespace veldrin::client {
namespace {

// The reports of counting `count` messages, by message number.
std::map<int, float> Reports(LoadProgress& progress, int count) {
  std::map<int, float> reports;
  for (int message = 1; message <= count; ++message) {
    if (const std::optional<float> report = progress.Count()) reports[message] = *report;
  }
  return reports;
}

TEST(LoadProgress, ReportsOnlySteadyStepsOfMoreThanTenPoints) {
  LoadProgress progress;
  progress.Expect(150, 50);
  const std::map<int, float> reports = Reports(progress, 200);
  // 10 % at the 20th and 21st, 11 % at the 22nd, 21 % at the 43rd, 22 % at
  // the 44th.
  EXPECT_EQ(reports.count(20) + reports.count(21) + reports.count(43), 0u);
  ASSERT_EQ(reports.count(22), 1u);
  EXPECT_FLOAT_EQ(reports.at(22), 77.75f);
  ASSERT_EQ(reports.count(44), 1u);
  EXPECT_FLOAT_EQ(reports.at(44), 80.5f);
  // Nine steps of 11 points: the last at 99 %, and 100 % is no step.
  EXPECT_EQ(reports.size(), 9u);
  EXPECT_FLOAT_EQ(reports.rbegin()->second, 99.75f);
}

TEST(LoadProgress, NothingIsReportedWithoutAnAnnouncedCountAndNeverPastAll) {
  LoadProgress unannounced;
  EXPECT_TRUE(Reports(unannounced, 50).empty());
  LoadProgress empty;
  empty.Expect(0, 0);
  EXPECT_TRUE(Reports(empty, 5).empty());

  LoadProgress over;
  over.Expect(2, 0);
  const std::map<int, float> reports = Reports(over, 10);
  for (const auto& [message, report] : reports) EXPECT_LE(report, 100.0f) << message;
  EXPECT_EQ(reports.size(), 2u);  // 50 %, then 100 % once

  // A new announcement starts the steps over.
  over.Expect(10, 0);
  EXPECT_FALSE(over.Count().has_value());
  EXPECT_FLOAT_EQ(over.Count().value_or(0), 80.0f);
}

}  // namespace
}  // namespace veldrin::client
