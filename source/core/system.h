#pragma once

#include <filesystem>
#include <string>

#include "core/singleton.h"

namespace veldrin::core {

// Where the engine may write its files (settings, log, saves), decided
// once per process.
class System : public Singleton<System> {
 public:
  // The data directory: "brindlemoor" in the user's folder for application
  // data, created with its missing parents.
  std::filesystem::path GetTempDirectory() const { return dataDirectory_; }

  static bool IsProcess64Bit() { return sizeof(void*) == 8; }
  static bool IsOS64Bit() { return true; }

  // "brindlemoor: " + text on standard error, no line break added.
  static void DebugOutput(const char* text);

  // Writes, reads back and deletes a uniquely named file.
  static bool IsDirectoryWritable(const std::string& directory);

  // The first of the user's application-data folders whose "brindlemoor"
  // folder can be made and written; throws naming the path otherwise.
  static std::filesystem::path ChooseDataDirectory();

 private:
  friend class Singleton<System>;
  System();

  std::filesystem::path dataDirectory_;
};

}  // namespace veldrin::core
