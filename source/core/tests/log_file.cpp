/*
 * Gives a test its own log file and parses back what was written there. The readers are layered:
 * Entries() splits what Messages() cut, and Messages() cuts what Lines() read, so every call
 * flushes the log and reads the file from its start.
 */
#include "core/tests/log_file.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "core/log.h"

namespace veldrin::testing {
namespace {
std::atomic<int> counter{0};
}

// The process id keeps test processes running side by side apart, and the counter keeps objects
// within one process apart.
LogFile::LogFile()
    : path_(std::filesystem::temp_directory_path() / ("veldrin_log_" + std::to_string(::getpid()) +
                                                      "_" + std::to_string(counter++) + ".log")) {
  log::Init(path_);
}

LogFile::~LogFile() {
  // The overload taking an error code reports failure without throwing, which matters in a
  // destructor.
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

std::vector<LogFile::Entry> LogFile::Entries() const {
  std::vector<Entry> entries;
  for (const std::string& line : Messages()) {
    // " | thread | level | category | message"
    const size_t level = line.find(" | ", 3);
    // In " |   main |  0 | ..." the search from 3 skips the leading separator and finds the one at
    // 9. A missing column carries npos on to the check below, which skips the line.
    const size_t category = level == std::string::npos ? level : line.find(" | ", level + 3);
    const size_t message =
        category == std::string::npos ? category : line.find(" | ", category + 3);
    if (message == std::string::npos) continue;
    const std::string padded = line.substr(category + 3, message - category - 3);
    entries.push_back(
        {static_cast<uint32_t>(std::stoul(line.substr(level + 3, category - level - 3))),
         padded.substr(padded.find_first_not_of(' ')), line.substr(message + 3)});
  }
  return entries;
}

}  // namespace veldrin::testing
