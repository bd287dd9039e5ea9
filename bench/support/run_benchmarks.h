#pragma once

#include <vector>

#include "support/ratio_reporter.h"

namespace veldrin::bench {

// The body of every benchmark program's main: the library's flags and
// output as BENCHMARK_MAIN has them, then the ratio table of `pairings`
// on standard error. Returns the exit status.
int RunBenchmarks(int argc, char** argv, std::vector<Pairing> pairings);

}  // namespace veldrin::bench
