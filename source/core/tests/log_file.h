#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldrin::testing {

// Points the engine log at a fresh file of its own for the object's life;
// Lines() reads back what reached it, time stamps included.
class LogFile {
 public:
  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::vector<std::string> Lines() const;
  // The lines without their time stamp: everything from the first " | ".
  std::vector<std::string> Messages() const;
  // The lines split into their columns: level, category (without its
  // padding) and the message with the thread's indentation.
  struct Entry {
    uint32_t level;
    std::string category;
    std::string message;
  };
  std::vector<Entry> Entries() const;
  const std::filesystem::path& GetPath() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace veldrin::testing
