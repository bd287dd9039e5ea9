/*
 * Passes benchmark runs on to another reporter while keeping one time per case, then prints those
 * times beside their baselines' times. Runs are gathered as they are reported, and rows are built
 * only at the end, so a baseline may run before or after the case read against it. Names and
 * slash-separated arguments decide which pairing a case gets and which of the baseline's runs it
 * is held to. Goals and limits are printed next to the results; nothing here turns a missed one
 * into a failure.
 */
#include "support/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <utility>

namespace veldrin::bench {

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// The run a ratio is taken from: the only one, or the median of the
// repetitions (the repetitions themselves are passed over).
bool IsComparedRun(const Run& run) {
  if (run.error_occurred) return false;
  // Of the aggregates only the median in units of time passes, so mean, stddev and cv never become
  // rows of their own.
  if (run.run_type == Run::RT_Aggregate)
    return run.aggregate_name == "median" && run.aggregate_unit == benchmark::kTime;
  // With five repetitions each single run carries repetitions == 5 and is dropped here, leaving
  // the median to stand for the case.
  return run.repetitions <= 1;
}

// The time the library puts first for this case: wall clock when the case
// asked for it (or timed itself), else CPU.
double SecondsPerIteration(const Run& run) {
  const double time =
      run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
  // The adjusted time is already scaled to the case's display unit, so it is divided back: 2.5 in
  // a millisecond case becomes 2.5 / 1000 = 0.0025 s. Cases shown in different units can then be
  // compared.
  return time / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

std::optional<double> CounterValue(const Run& run, const char* name) {
  auto found = run.counters.find(name);
  if (found == run.counters.end()) return std::nullopt;
  return found->second.value;
}

std::vector<std::string> SplitArgs(const std::string& args) {
  std::vector<std::string> parts;
  // No arguments must give no parts, not one empty part, or a baseline without arguments would
  // fail to lead any case in LeadsWith.
  if (args.empty()) return parts;
  size_t start = 0;
  for (size_t slash = args.find('/'); slash != std::string::npos; slash = args.find('/', start)) {
    parts.push_back(args.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(args.substr(start));
  return parts;
}

// Compares whole parts, so {"1000"} leads {"1000", "4"} but not {"10000"}. An empty `leading`
// leads everything. The size check comes first because std::equal reads as many elements of `args`
// as `leading` has.
bool LeadsWith(const std::vector<std::string>& args, const std::vector<std::string>& leading) {
  return leading.size() <= args.size() && std::equal(leading.begin(), leading.end(), args.begin());
}

// "Family", "Fam*" or "Family/arg/...": the last names the leading
// arguments too, so that sizes of one case can have limits of their own.
// A captured case's family holds a slash of its own
// ("BM_Trace/ChangeAndFlush"), so the pattern is read against the family's
// parts and the arguments together.
bool NameMatches(const std::string& pattern, const std::string& family,
                 const std::vector<std::string>& args) {
  // A slash is looked for before a trailing '*', so in a pattern with both the star is an ordinary
  // character.
  if (pattern.find('/') != std::string::npos) {
    std::vector<std::string> parts = SplitArgs(family);
    parts.insert(parts.end(), args.begin(), args.end());
    return LeadsWith(parts, SplitArgs(pattern));
  }
  if (!pattern.empty() && pattern.back() == '*')
    return family.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return family == pattern;
}

std::string FormatSeconds(double seconds) {
  struct Unit {
    double scale;
    const char* name;
  };
  // Must stay in ascending order: the loop keeps the last unit whose scale the time reaches.
  // 0.0025 s passes ns, us and ms and prints as "2.50 ms"; anything under a nanosecond stays in
  // ns.
  static const Unit kUnits[] = {{1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1, "s"}};
  const Unit* unit = &kUnits[0];
  for (const Unit& candidate : kUnits) {
    if (seconds >= candidate.scale) unit = &candidate;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.2f %s", seconds / unit->scale, unit->name);
  return text;
}

constexpr int kTimeWidth = 11;

}  // namespace

RatioReporter::RatioReporter(benchmark::BenchmarkReporter& display, std::vector<Pairing> pairings)
    : display_(display), pairings_(std::move(pairings)) {}

bool RatioReporter::ReportContext(const Context& context) {
  return display_.ReportContext(context);
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  display_.ReportRuns(runs);
  for (const Run& run : runs) {
    if (!IsComparedRun(run)) continue;
    // Once set it stays set, and titles both time columns "median" for the whole table.
    medians_ = medians_ || run.run_type == Run::RT_Aggregate;
    measured_.push_back({run.run_name.str(), run.run_name.function_name,
                         SplitArgs(run.run_name.args), SecondsPerIteration(run),
                         CounterValue(run, kCaseSecondsCounter),
                         CounterValue(run, kBaselineSecondsCounter)});
  }
}

void RatioReporter::Finalize() {
  display_.Finalize();
  // The table comes after everything the library wrote, also on a terminal
  // that shows both streams.
  display_.GetOutputStream().flush();
  const std::vector<Row> rows = MakeRows();
  if (!rows.empty()) PrintRows(rows);
}

// The first match wins, so a pairing for particular arguments has to stand before a broader one
// for the same family.
const Pairing* RatioReporter::FindPairing(const Measured& measured) const {
  for (const Pairing& pairing : pairings_) {
    if (NameMatches(pairing.benchmark, measured.family, measured.args)) return &pairing;
  }
  return nullptr;
}

// For a case with arguments 1000/0/4, baseline runs 1000 and 1000/0 both qualify and 1000/0 is
// taken, being longer. On a tie the earlier run stays. The result points into measured_, so it
// holds only until another run is recorded.
const RatioReporter::Measured* RatioReporter::FindBaseline(const Measured& measured,
                                                           const std::string& family) const {
  const Measured* best = nullptr;
  for (const Measured& candidate : measured_) {
    if (candidate.family != family || !LeadsWith(measured.args, candidate.args)) continue;
    if (!best || candidate.args.size() > best->args.size()) best = &candidate;
  }
  return best;
}

std::vector<RatioReporter::Row> RatioReporter::MakeRows() const {
  std::vector<Row> rows;
  for (const Measured& measured : measured_) {
    const Pairing* pairing = FindPairing(measured);
    if (!pairing) continue;
    // Tested before any search by family, since here both times come from the case's own counters
    // and its measured time is not used. If either counter is absent the row is left out.
    if (pairing->baseline == kBaselineInCase) {
      if (!measured.caseSeconds || !measured.baselineSeconds) continue;
      rows.push_back({measured.name, *measured.caseSeconds, "(in-case)", *measured.baselineSeconds,
                      pairing->goal, pairing->limitSeconds});
      continue;
    }
    const Measured* baseline = FindBaseline(measured, pairing->baseline);
    if (!baseline) continue;
    rows.push_back({measured.name, measured.seconds, baseline->name, baseline->seconds,
                    pairing->goal, pairing->limitSeconds});
  }
  return rows;
}

void RatioReporter::PrintRows(const std::vector<Row>& rows) const {
  // The widths start at the lengths of the titles "case" and "baseline" and grow to the longest
  // entry, which takes a pass over the rows before printing.
  size_t nameWidth = 4;
  size_t baselineWidth = 8;
  bool limits = false;
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
    baselineWidth = std::max(baselineWidth, row.baseline.size());
    limits = limits || row.limitSeconds;
  }
  const char* timeTitle = medians_ ? "median" : "time";
  std::ostringstream text;
  text << '\n'
       << std::left << std::setw(static_cast<int>(nameWidth)) << "case"
       << "  " << std::right << std::setw(kTimeWidth) << timeTitle << "  " << std::left
       << std::setw(static_cast<int>(baselineWidth)) << "baseline"
       << "  " << std::right << std::setw(kTimeWidth) << timeTitle << "  ratio  goal"
       << (limits ? "  limit\n" : "\n");
  // These two settings persist for the stream, while setw applies to one output only and is
  // repeated for each column.
  text << std::fixed << std::setprecision(2);
  for (const Row& row : rows) {
    text << std::left << std::setw(static_cast<int>(nameWidth)) << row.name << "  " << std::right
         << std::setw(kTimeWidth) << FormatSeconds(row.seconds) << "  " << std::left
         << std::setw(static_cast<int>(baselineWidth)) << row.baseline << "  " << std::right
         << std::setw(kTimeWidth) << FormatSeconds(row.baselineSeconds) << "  " << std::setw(5)
         << row.seconds / row.baselineSeconds;
    // A row with a limit and no ratio goal holds the goal's place with "-".
    if (row.goal) {
      text << "  " << std::setw(4) << *row.goal;
    } else if (row.limitSeconds) {
      text << "  " << std::setw(4) << "-";
    }
    if (row.limitSeconds) text << "  " << FormatSeconds(*row.limitSeconds);
    text << '\n';
  }
  GetErrorStream() << text.str() << std::flush;
}

}  // namespace veldrin::bench
