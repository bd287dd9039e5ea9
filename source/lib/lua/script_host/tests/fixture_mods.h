#pragma once

#include <filesystem>
#include <string>

namespace veldrin::lua::testing {

// Copies the fixture mods ("veldrin" and "fixture", from the source tree)
// into `root`/mods and makes the resource manager discover them again.
// The configuration must already point its root directory at `root`.
void InstallFixtureMods(const std::filesystem::path& root);

// Adds or replaces one file of a mod below `root`/mods; call
// InstallFixtureMods (or reset the manager) afterwards.
void WriteModFile(const std::filesystem::path& root, const std::string& mod,
                  const std::string& path, const std::string& text);

}  // namespace veldrin::lua::testing
