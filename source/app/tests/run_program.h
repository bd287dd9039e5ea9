#pragma once

#include <string>
#include <vector>

namespace veldrin::testing {

struct ProgramResult {
  int exitCode = -1;   // -1 when the program did not exit normally
  std::string output;  // standard output and standard error, interleaved
};

// Runs a program without a shell, in `directory`, with `environment`
// added to ours (NAME=value entries).
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::vector<std::string>& environment = {});

}  // namespace veldrin::testing
