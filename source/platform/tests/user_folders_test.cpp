#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/debugger.h"
#include "platform/tests/scoped_environment.h"

namespace veldrin::platform {
namespace {

TEST(UserFolders, DataHomeWhenAbsoluteElseHomeLocalShare) {
  struct Case {
    const char* dataHome;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/data/x", "/home/u", "/data/x"},
      {"/data/x", nullptr, "/data/x"},
      {"relative/x", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/v", "/home/v/.local/share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    testing::ScopedEnvironment data("XDG_DATA_HOME", c.dataHome), home("HOME", c.home);
    const std::optional<std::filesystem::path> folder = GetLocalAppDataFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->string(), c.expected);
  }
}

TEST(Debugger, NoTracerUnderTheTestRunner) {
  // The suite runs without a debugger; under one this says so instead.
  EXPECT_FALSE(IsDebuggerAttached());
}

}  // namespace
}  // namespace veldrin::platform
