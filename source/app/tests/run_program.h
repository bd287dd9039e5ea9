#pragma once

#include <string>
#include <vector>

namespace veldrin::testing {

struct ProgramResult {
  int exitCode = -1;   // -1 when the program did not exit normally
  std::string output;  // standard output and standard error, interleaved
};

// Who the program runs as. Root may write anywhere whatever the
// permissions, so a test of an unwritable folder needs a plain account.
enum class Account {
  Ours,
  Unprivileged,  // "nobody" (65534) when we are root, else ours
};

constexpr unsigned kUnprivilegedId = 65534;

// Runs a program without a shell, in `directory`, with `environment`
// added to ours (NAME=value entries).
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::vector<std::string>& environment = {},
                         Account account = Account::Ours);

}  // namespace veldrin::testing
