/*
 * Feeds the manager its settings from a plain struct owned by the test; every getter reads the
 * struct anew, so a changed value shows at the next call.
 */
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "resources/mod_settings.h"

namespace veldrin::res::test {

// Settings a test owns and changes between resets.
struct SettingsValues {
  std::filesystem::path root;
  std::filesystem::path data;
  std::vector<std::string> modOrder;
  std::map<std::string, bool> enabled;
  std::map<std::string, std::string> checksums;
};

class FakeSettings : public ModSettings {
 public:
  // Holds a reference, not a copy, so the values must outlive this object.
  explicit FakeSettings(const SettingsValues& values) : values_(values) {}

  std::filesystem::path GetRootDirectory() const override { return values_.root; }
  std::filesystem::path GetDataDirectory() const override { return values_.data; }
  std::vector<std::string> GetModOrder() const override { return values_.modOrder; }
  // A mod without an entry gets the caller's default; only exceptions need listing.
  bool IsModEnabled(const std::string& mod, bool defaultValue) const override {
    const auto found = values_.enabled.find(mod);
    return found == values_.enabled.end() ? defaultValue : found->second;
  }
  // An unlisted mod has an empty checksum.
  std::string GetModChecksum(const std::string& mod) const override {
    const auto found = values_.checksums.find(mod);
    return found == values_.checksums.end() ? std::string() : found->second;
  }

 private:
  const SettingsValues& values_;
};

}  // namespace veldrin::res::test
