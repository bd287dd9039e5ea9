#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/json/node.h"
#include "resources/resource_manager.h"
#include "resources/tests/fake_settings.h"
#include "resources/tests/test_files.h"

namespace veldrin::res::test {

// A mods folder and a data folder of their own; mods are written as plain
// files before the manager is made.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    settings_.root = folder_.Path() / "root";
    settings_.data = folder_.Path() / "data";
    std::filesystem::create_directories(settings_.root / "mods");
  }

  std::filesystem::path Mods() const { return settings_.root / "mods"; }

  // A folder mod with a version-3 manifest whose other members are
  // `members` (JSON object members without the braces).
  void WriteMod(const std::string& name, const std::string& members = "") {
    WriteFile(Mods() / name / "manifest.json",
              "{\"info\": {\"version\": 3}" + (members.empty() ? "" : ", " + members) + "}");
  }
  void WriteModFile(const std::string& mod, const std::string& path, const std::string& bytes) {
    WriteFile(Mods() / mod / path, bytes);
  }

  ResourceManager& Manager() {
    if (!manager_)
      manager_ = std::make_unique<ResourceManager>(std::make_unique<FakeSettings>(settings_));
    return *manager_;
  }

  // The merged document of `path`, written compactly.
  std::string Json(const std::string& path) {
    std::string text;
    Manager().LookupJson(path, [&](const json::Node& node) { text = node.Write(); });
    return text;
  }

  ScratchFolder folder_;
  SettingsValues settings_;
  std::unique_ptr<ResourceManager> manager_;
};

// Runs `action` and gives the text of the exception of type E it throws
// (empty, with a test failure, when it throws nothing).
template <typename E, typename F>
std::string ErrorText(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

}  // namespace veldrin::res::test
