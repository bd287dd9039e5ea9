#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace veldrin::res {

// What the resource manager reads of the configuration and the system
// folders. The engine's comes from core::Config and core::System; tests
// give their own folders and settings.
class ModSettings {
 public:
  virtual ~ModSettings() = default;

  // The folder that holds "mods".
  virtual std::filesystem::path GetRootDirectory() const = 0;
  // The data directory ("saved_objects", "animations").
  virtual std::filesystem::path GetDataDirectory() const = 0;
  // "mod_order".
  virtual std::vector<std::string> GetModOrder() const = 0;
  // "mods." + mod + ".enabled".
  virtual bool IsModEnabled(const std::string& mod, bool defaultValue) const = 0;
  // "mod_checksums." + mod, empty when not configured.
  virtual std::string GetModChecksum(const std::string& mod) const = 0;
};

// The settings of the running engine.
std::unique_ptr<ModSettings> MakeConfigModSettings();

}  // namespace veldrin::res
