#pragma once

#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace veldrin::bench {

// One row of a program's ratio table: a case and the baseline it is read
// against. A case name ending in '*' stands for every family whose name
// starts with the rest; one with arguments ("BM_Step/1000") only for the
// family's runs that lead with them, the first pairing that matches a run
// being its pairing. Of the baseline's runs, the one taken has the
// most of the case's leading arguments (BM_AddInside/1000/0/4 is read
// against BM_BaselineCopyScan/1000/0).
struct Pairing {
  std::string benchmark;
  std::string baseline;                       // kBaselineInCase: the case times its baseline itself
  std::optional<double> goal = std::nullopt;  // the ratio the case should stay within
  // The case's own time, in seconds per iteration, it should stay within.
  std::optional<double> limitSeconds = std::nullopt;
};

// A case that runs its baseline by turns with itself names this as its
// baseline and reports both times, in seconds, in the two counters.
inline constexpr char kBaselineInCase[] = "";
inline constexpr char kCaseSecondsCounter[] = "case_s";
inline constexpr char kBaselineSecondsCounter[] = "baseline_s";

// Passes everything to the display reporter unchanged, so the library's
// flags keep their meaning, and after its last output writes each case's
// time beside its baseline's to the error stream. A case or a baseline
// that did not run (filtered out, or failed) gets no row. With
// repetitions, the medians are compared.
class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  // `display` is not owned and must outlive the reporter.
  RatioReporter(benchmark::BenchmarkReporter& display, std::vector<Pairing> pairings);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  // One benchmark instance's time: its single run, or its median.
  struct Measured {
    std::string name;  // as the library prints it, without the aggregate
    std::string family;
    std::vector<std::string> args;
    double seconds;  // per iteration
    std::optional<double> caseSeconds;
    std::optional<double> baselineSeconds;
  };

  struct Row {
    std::string name;
    double seconds;
    std::string baseline;
    double baselineSeconds;
    std::optional<double> goal;
    std::optional<double> limitSeconds;
  };

  const Pairing* FindPairing(const Measured& measured) const;
  const Measured* FindBaseline(const Measured& measured, const std::string& family) const;
  std::vector<Row> MakeRows() const;
  void PrintRows(const std::vector<Row>& rows) const;

  benchmark::BenchmarkReporter& display_;
  std::vector<Pairing> pairings_;
  std::vector<Measured> measured_;  // in the order they ran
  bool medians_ = false;
};

}  // namespace veldrin::bench
