#include "core/tests/log_file.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "core/log.h"

namespace veldrin::testing {
namespace {
std::atomic<int> counter{0};
}

LogFile::LogFile()
    : path_(std::filesystem::temp_directory_path() / ("veldrin_log_" + std::to_string(::getpid()) +
                                                      "_" + std::to_string(counter++) + ".log")) {
  log::Init(path_);
}

LogFile::~LogFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::vector<std::string> LogFile::Lines() const {
  log::Flush();
  std::ifstream file(path_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogFile::Messages() const {
  std::vector<std::string> messages;
  for (const std::string& line : Lines()) {
    const size_t start = line.find(" | ");
    messages.push_back(start == std::string::npos ? line : line.substr(start));
  }
  return messages;
}

}  // namespace veldrin::testing
