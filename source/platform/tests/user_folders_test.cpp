#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/debugger.h"

namespace veldrin::platform {
namespace {

// Sets (or with nullptr, removes) an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserFolders, DataHomeWinsWhenAbsoluteElseHomeLocalShare) {
  struct Case {
    const char* dataHome;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/data/x", "/home/u", "/data/x"},
      {"relative/x", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/v", "/home/v/.local/share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnvironment data("XDG_DATA_HOME", c.dataHome), home("HOME", c.home);
    const auto folder = GetLocalAppDataFolder();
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
