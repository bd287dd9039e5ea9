/*
 * Feeds made-up results to a RatioReporter and checks the table of ratios it writes. MakeResult
 * builds a result with known times, Report passes groups of them through a reporter in front of a
 * RecordingReporter and finalizes it, and ParseRows splits the text into fields to compare. The
 * last test lets the library itself run two small benchmarks with its JSON reporter, so real names
 * and streams are covered too.
 */
#include "support/ratio_reporter.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

namespace {

using veldrin::bench::Pairing;
using veldrin::bench::RatioReporter;
using Result = benchmark::BenchmarkReporter::Run;

// Stands in for the library's display reporter and notes what reached it.
class RecordingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return acceptContext; }
  void ReportRuns(const std::vector<Result>& runs) override {
    for (const Result& run : runs) names.push_back(run.benchmark_name());
  }
  void Finalize() override { finalized = true; }

  bool acceptContext = true;
  std::vector<std::string> names;
  bool finalized = false;
};

// Ten iterations of `seconds` each, on the CPU clock; the wall clock
// reads twice as long, so a row shows which one it used.
Result MakeResult(const std::string& family, const std::string& args, double seconds) {
  Result run;
  run.run_name.function_name = family;
  run.run_name.args = args;
  run.iterations = 10;
  run.repetitions = 1;
  run.time_unit = benchmark::kMillisecond;
  // These are totals over the ten iterations, so the reporter has to divide: 0.030 gives 0.30 s of
  // CPU time in all, 30 ms an iteration, and 60 ms on the wall clock.
  run.cpu_accumulated_time = seconds * 10;
  run.real_accumulated_time = seconds * 20;
  return run;
}

struct Row {
  std::string baseline;
  std::string ratio;
  std::string goal;   // "" when the row has none
  std::string limit;  // "" when the row has none
};

// The table's rows by case name; each row reads "case T unit baseline T
// unit ratio [goal [limit unit]]".
std::map<std::string, Row> ParseRows(const std::string& table) {
  std::map<std::string, Row> rows;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Blank lines and the header give no row; anything else counts as one, so stray text shows up
    // in the size checks.
    if (w.empty() || w[0] == "case") continue;
    // With goal and limit a row splits into BM_Both 4.00 ms BM_BaselineStep 1.00 ms 4.00 3.00
    // 10.00 ms: the ratio is w[6], the goal w[7], and the limit is joined again from w[8] and
    // w[9]. A shorter row leaves the rest empty; a second row of the same case replaces the first.
    rows[w[0]] = {w.size() > 3 ? w[3] : "", w.size() > 6 ? w[6] : "", w.size() > 7 ? w[7] : "",
                  w.size() > 9 ? w[8] + " " + w[9] : ""};
  }
  return rows;
}

class RatioReporterTest : public ::testing::Test {
 protected:
  // Passes `groups` to a reporter of `pairings`, one call per group as the
  // library hands them over, and returns what it wrote to standard error.
  std::string Report(std::vector<Pairing> pairings,
                     const std::vector<std::vector<Result>>& groups) {
    // A new reporter for each call remembers no earlier results, but display_ and errors_ belong
    // to the fixture and go on collecting.
    RatioReporter reporter(display_, std::move(pairings));
    reporter.SetErrorStream(&errors_);
    for (const auto& group : groups) reporter.ReportRuns(group);
    reporter.Finalize();
    return errors_.str();
  }

  RecordingReporter display_;
  std::ostringstream errors_;
};

TEST_F(RatioReporterTest, PairsEachCaseWithTheBaselineOfItsLeadingArguments) {
  Result wallClock = MakeResult("BM_Framed", "50", 0.004);
  // The case asks for the wall clock, its baseline does not: 8 ms over 2 ms is 4.00. One clock for
  // both, whichever it was, would give 2.00.
  wallClock.run_name.time_type = "real_time";
  Result inCase = MakeResult("BM_ByTurns", "", 0.5);
  // Both halves of an in-case row come from the counters, 0.033 / 0.030 = 1.10; the result's own
  // 0.5 s plays no part.
  inCase.counters[veldrin::bench::kCaseSecondsCounter] = 0.033;
  inCase.counters[veldrin::bench::kBaselineSecondsCounter] = 0.030;
  // BM_Add/100/0/4 fits two baselines: 100/0 gives 30 / 10 = 3.00, while 100 alone would give 30 /
  // 20 = 1.50. The one sharing more leading arguments must win, though the other ran first. The
  // star in BM_Get* takes in both clock cases; without a star the whole family name has to match.
  const std::string table = Report(
      {
          {"BM_Add", "BM_BaselineScan", 1.5},
          {"BM_Get*", "BM_BaselineClock"},
          {"BM_Set", "BM_BaselineSet"},
          {"BM_Framed", "BM_BaselineSocket"},
          {"BM_ByTurns", veldrin::bench::kBaselineInCase, 1.1},
          {"BM_Traced/Flush", "BM_BaselineSet", 2.0},
      },
      {{MakeResult("BM_BaselineScan", "100", 0.020)},  // fewer of the case's arguments
       {MakeResult("BM_BaselineScan", "100/0", 0.010)},
       {MakeResult("BM_BaselineScan", "100/1", 0.025)},
       {MakeResult("BM_Add", "100/0/4", 0.030)},
       {MakeResult("BM_Add", "100/1/4", 0.050)},
       {MakeResult("BM_BaselineClock", "", 0.002)},
       {MakeResult("BM_GetTime", "", 0.003)},
       {MakeResult("BM_GetCounter", "", 0.005)},
       {MakeResult("BM_SetMany", "", 0.005)},  // not "BM_Set": no row
       {MakeResult("BM_BaselineSet", "", 0.001)},
       {MakeResult("BM_BaselineSocket", "50", 0.002)},
       {wallClock},
       {inCase},
       // Captured cases: the capture's name is part of the family.
       {MakeResult("BM_Traced/Flush", "", 0.003)},
       {MakeResult("BM_Traced/Change", "", 0.004)}});

  struct Expected {
    const char* name;
    const char* baseline;
    const char* ratio;
    const char* goal;
  };
  const Expected kExpected[] = {
      {"BM_Add/100/0/4", "BM_BaselineScan/100/0", "3.00", "1.50"},
      {"BM_Add/100/1/4", "BM_BaselineScan/100/1", "2.00", "1.50"},
      {"BM_GetTime", "BM_BaselineClock", "1.50", ""},
      {"BM_GetCounter", "BM_BaselineClock", "2.50", ""},
      {"BM_Framed/50/real_time", "BM_BaselineSocket/50", "4.00", ""},
      {"BM_ByTurns", "(in-case)", "1.10", "1.10"},
      {"BM_Traced/Flush", "BM_BaselineSet", "3.00", "2.00"},
  };
  const auto rows = ParseRows(table);
  // The right number of rows, with every expected name found below, proves that BM_SetMany and
  // BM_Traced/Change got none.
  EXPECT_EQ(rows.size(), std::size(kExpected)) << table;
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    auto row = rows.find(e.name);
    // Stops the test here, since the checks below read through the iterator.
    ASSERT_NE(row, rows.end()) << table;
    EXPECT_EQ(row->second.baseline, e.baseline);
    EXPECT_EQ(row->second.ratio, e.ratio);
    EXPECT_EQ(row->second.goal, e.goal);
  }
  // Rows in the order the cases ran, after one header.
  EXPECT_LT(table.find("BM_Add/100/1/4"), table.find("BM_GetTime"));
  EXPECT_LT(table.find("case"), table.find("BM_Add"));
  EXPECT_NE(table.find("30.00 ms"), std::string::npos) << table;
}

// Every row needs both halves from this run; a table without rows is not
// printed at all.
TEST_F(RatioReporterTest, CasesThatDidNotRunPrintNothing) {
  Result failed = MakeResult("BM_Failed", "", 0.002);
  failed.error_occurred = true;
  failed.error_message = "replica differs";
  Result failedBaseline = MakeResult("BM_BaselineFailed", "", 0.001);
  failedBaseline.error_occurred = true;
  // Each pairing lacks something different: a baseline that ran, a case without error, a baseline
  // without error, the two counters, matching arguments. In the last, 1000 begins with the text
  // 100, but arguments are compared whole, so they do not match.
  const std::string table = Report(
      {
          {"BM_Filtered", "BM_BaselineFiltered"},
          {"BM_Failed", "BM_BaselineFailedToo"},
          {"BM_HasFailedBaseline", "BM_BaselineFailed"},
          {"BM_ByTurns", veldrin::bench::kBaselineInCase, 1.1},
          {"BM_WrongArgs", "BM_BaselineArgs"},
      },
      {{MakeResult("BM_Filtered", "", 0.002)},
       {failed},
       {MakeResult("BM_BaselineFailedToo", "", 0.001)},
       {failedBaseline},
       {MakeResult("BM_HasFailedBaseline", "", 0.002)},
       {MakeResult("BM_ByTurns", "", 0.5)},  // no counters: its loops never ran
       {MakeResult("BM_WrongArgs", "1000", 0.002)},
       {MakeResult("BM_BaselineArgs", "100", 0.001)}});
  EXPECT_EQ(table, "");
  // The display reporter still gets everything, the two failed results included.
  EXPECT_TRUE(display_.finalized);
  EXPECT_EQ(display_.names.size(), 8u);
}

TEST_F(RatioReporterTest, RepetitionsAreComparedByTheirMedians) {
  // Builds one group: the single runs first, then their aggregates. The median is passed in, not
  // worked out, so it must fit `seconds`.
  auto repeated = [](const std::string& family, std::vector<double> seconds, double median) {
    std::vector<Result> group;
    double mean = 0;
    for (double s : seconds) {
      group.push_back(MakeResult(family, "", s));
      group.back().repetitions = static_cast<int64_t>(seconds.size());
      mean += s / static_cast<double>(seconds.size());
    }
    for (auto [name, value] : {std::pair<const char*, double>{"mean", mean},
                               {"median", median},
                               {"stddev", median / 2}}) {
      Result aggregate = MakeResult(family, "", value);
      aggregate.run_type = Result::RT_Aggregate;
      aggregate.aggregate_name = name;
      aggregate.repetitions = static_cast<int64_t>(seconds.size());
      group.push_back(aggregate);
    }
    return group;
  };
  // The medians give 9 / 3 = 3.00. The means would give 15.33 / 3 = 5.11, the first runs 30 / 3 =
  // 10.00 and the last runs 7 / 2 = 3.50.
  const std::string table = Report({{"BM_Case", "BM_BaselineCase"}},
                                   {repeated("BM_Case", {0.030, 0.009, 0.007}, 0.009),
                                    repeated("BM_BaselineCase", {0.003, 0.004, 0.002}, 0.003)});
  const auto rows = ParseRows(table);
  ASSERT_EQ(rows.size(), 1u) << table;
  // The row goes by the plain name, although benchmark_name() of the aggregate ends in "_median".
  EXPECT_EQ(rows.at("BM_Case").ratio, "3.00");
  // ParseRows would hide a second row of the same case, so the line ends are counted as well.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << "one row only:\n" << table;
  EXPECT_NE(table.find("median"), std::string::npos) << table;
}

// A case's own time limit stands after the goal, or after "-" in its
// place; the header names the column only when a row has one.
TEST_F(RatioReporterTest, ATimeLimitFollowsTheGoalOrTakesItsPlace) {
  // Missing a goal or limit does not drop a row: BM_Both has a ratio of 4.00 against a goal of
  // 3.00, and BM_LimitOnly takes 2 ms against a limit of 50 us.
  Pairing both{"BM_Both", "BM_BaselineStep", 3.0};
  both.limitSeconds = 0.010;
  Pairing limitOnly{"BM_LimitOnly", "BM_BaselineStep"};
  limitOnly.limitSeconds = 50e-6;
  const std::string table = Report({both, limitOnly, {"BM_GoalOnly", "BM_BaselineStep", 2.0}},
                                   {{MakeResult("BM_BaselineStep", "", 0.001)},
                                    {MakeResult("BM_Both", "", 0.004)},
                                    {MakeResult("BM_LimitOnly", "", 0.002)},
                                    {MakeResult("BM_GoalOnly", "", 0.003)}});
  const auto rows = ParseRows(table);
  ASSERT_EQ(rows.size(), 3u) << table;
  EXPECT_EQ(rows.at("BM_Both").goal, "3.00");
  EXPECT_EQ(rows.at("BM_Both").limit, "10.00 ms");
  EXPECT_EQ(rows.at("BM_LimitOnly").goal, "-");
  EXPECT_EQ(rows.at("BM_LimitOnly").limit, "50.00 us");
  EXPECT_EQ(rows.at("BM_GoalOnly").goal, "2.00");
  EXPECT_EQ(rows.at("BM_GoalOnly").limit, "");
  EXPECT_NE(table.find("ratio  goal  limit\n"), std::string::npos) << table;

  // Sizes of one family, each with its own limit; a size no pairing names
  // gets no row.
  errors_.str("");
  Pairing small{"BM_Sized/100", "BM_BaselineStep"};
  small.limitSeconds = 0.010;
  Pairing large{"BM_Sized/1000", "BM_BaselineStep"};
  large.limitSeconds = 0.050;
  // A pairing that names a size takes that size alone. If BM_Sized/100, which comes first, also
  // took 1000, that row's limit would read 10.00 ms.
  const auto sized = ParseRows(Report({small, large}, {{MakeResult("BM_BaselineStep", "", 0.001)},
                                                       {MakeResult("BM_Sized", "100", 0.004)},
                                                       {MakeResult("BM_Sized", "1000", 0.040)},
                                                       {MakeResult("BM_Sized", "10", 0.001)}}));
  ASSERT_EQ(sized.size(), 2u);
  EXPECT_EQ(sized.at("BM_Sized/100").limit, "10.00 ms");
  EXPECT_EQ(sized.at("BM_Sized/1000").limit, "50.00 ms");

  errors_.str("");
  EXPECT_EQ(
      Report({{"BM_GoalOnly", "BM_BaselineStep", 2.0}},
             {{MakeResult("BM_BaselineStep", "", 0.001)}, {MakeResult("BM_GoalOnly", "", 0.003)}})
          .find("limit"),
      std::string::npos);
}

TEST_F(RatioReporterTest, TheDisplayReporterDecidesWhetherTheRunStarts) {
  RatioReporter reporter(display_, {});
  // The library runs no benchmarks when ReportContext returns false, so the display reporter's
  // answer has to come through unchanged, both ways.
  display_.acceptContext = false;
  EXPECT_FALSE(reporter.ReportContext(benchmark::BenchmarkReporter::Context()));
  display_.acceptContext = true;
  EXPECT_TRUE(reporter.ReportContext(benchmark::BenchmarkReporter::Context()));
}

void BM_ReporterTestCase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
// The fixed count also becomes part of the reported name, BM_ReporterTestCase/iterations:3, while
// the pairing below goes by the family alone.
BENCHMARK(BM_ReporterTestCase)->Iterations(3);

void BM_BaselineReporterTestCase(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}
// Registered after the case and so run after it: when the case reports, its baseline is not known
// yet.
BENCHMARK(BM_BaselineReporterTestCase)->Iterations(3);

// Through the library itself, with its JSON reporter: the JSON stays whole
// on its stream and the table goes to the other, only when both ran.
TEST(RatioReporterWithLibrary, KeepsTheJsonWholeAndPrintsTheTableApart) {
  // The filter is a regular expression searched for anywhere in a name. The first finds both
  // benchmarks; the second, tied to the start, leaves out the baseline, so no row may appear.
  for (const char* filter : {"ReporterTestCase", "^BM_ReporterTestCase"}) {
    SCOPED_TRACE(filter);
    benchmark::JSONReporter json;
    std::ostringstream output, errors;
    json.SetOutputStream(&output);
    // With both streams in one string, text the JSON reporter wrote before or after the JSON would
    // show in the checks of the first and last character.
    json.SetErrorStream(&output);
    RatioReporter reporter(json, {{"BM_ReporterTestCase", "BM_BaselineReporterTestCase"}});
    reporter.SetErrorStream(&errors);
    benchmark::RunSpecifiedBenchmarks(&reporter, filter);
    const std::string text = output.str();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text[text.find_last_not_of('\n')], '}');
    EXPECT_EQ(errors.str().find('{'), std::string::npos);
    const bool bothRan = std::string(filter) == "ReporterTestCase";
    EXPECT_EQ(ParseRows(errors.str()).count("BM_ReporterTestCase/iterations:3"), bothRan ? 1u : 0u)
        << errors.str();
  }
}

}  // namespace
