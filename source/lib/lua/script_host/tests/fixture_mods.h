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

// A fresh configuration root below the temporary folder, for a program that
// runs the server over the fixture mods: a "brindlemoor.json" that turns
// idling off, the configuration loaded from it, the Lua runtime, the fixture
// mods and `serverModule` as the "veldrin" mod's server.lua. Returns the root;
// reset the resource manager after adding files of your own.
std::filesystem::path PrepareServerRoot(const std::string& program,
                                        const std::string& serverModule);

}  // namespace veldrin::lua::testing
