/*
 * Lets the library take its own flags first, then runs the selected benchmarks through a
 * RatioReporter in front of the display reporter.
 */
#include "support/run_benchmarks.h"

#include <utility>

#include <benchmark/benchmark.h>

namespace veldrin::bench {

int RunBenchmarks(int argc, char** argv, std::vector<Pairing> pairings) {
  benchmark::Initialize(&argc, argv);
  // Whatever Initialize left is unknown: status 1, and nothing runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library's choice for --benchmark_format; it keeps ownership.
  RatioReporter reporter(*benchmark::CreateDefaultDisplayReporter(), std::move(pairings));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace veldrin::bench
