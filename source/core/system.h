#pragma once

#include <filesystem>
#include <string>

#include "core/singleton.h"

namespace veldrin::core {

// Where the engine may write its files (settings, log, saves), decided
// once per process.
class System : public Singleton<System> {
 public:
  static constexpr ExitSlot kExitSlot = ExitSlot::kSystem;

  // The data directory: the game folder (the configuration's root
  // directory) when it is writable, else "brindlemoor" in the user's folder
  // for application data.
  std::filesystem::path GetTempDirectory() const { return dataDirectory_; }

  static bool IsProcess64Bit() { return sizeof(void*) == 8; }
  static bool IsOS64Bit() { return true; }

  // "brindlemoor: " + text on standard error, no line break added.
  static void DebugOutput(const char* text);

  // Writes, reads back and deletes a uniquely named file.
  static bool IsDirectoryWritable(const std::string& directory);

  // The root directory when it is writable; else GetLocalAppDataFolder(),
  // made with its missing parents (throws naming the path when it cannot
  // be). An empty root directory is never tested.
  static std::filesystem::path ChooseDataDirectory(const std::filesystem::path& rootDirectory);

  // "brindlemoor" in the user's folder for application data; throws
  // std::invalid_argument when the platform knows no such folder.
  static std::filesystem::path GetLocalAppDataFolder();

 private:
  friend class Singleton<System>;
  System();

  std::filesystem::path dataDirectory_;
};

}  // namespace veldrin::core
