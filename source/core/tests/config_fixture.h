#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/system.h"

namespace veldrin::testing {

// A root directory with a "brindlemoor.json" of the test's own, and no
// user settings, for loading a Config.
class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("veldrin_config_root_" + std::to_string(::getpid()));
    // A process that ended without its TearDown (a death test's or a test's
    // own child, a killed run) leaves its root behind, and a later process
    // can get the same pid: start from an empty root, or the earlier
    // test's files (its mods) are read as this one's.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    WriteFile(RootFile(), "{}");
    // Asked before the first Load, so the data directory is the process's
    // test folder, not this (writable) root.
    std::filesystem::remove(UserFile());
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    std::filesystem::remove(UserFile());
  }

  static std::filesystem::path UserFile() {
    return core::System::GetInstance().GetTempDirectory() / "user_settings.json";
  }
  std::filesystem::path RootFile() const { return root_ / "brindlemoor.json"; }

  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Loads with "root-dir" pointing at this fixture's root, then `args`.
  void Load(core::Config& config, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"brindlemoor", "root-dir=" + root_.string()});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    config.Load(static_cast<int>(argv.size()), argv.data());
  }

  std::filesystem::path root_;
};

}  // namespace veldrin::testing
