/*
 * Checks what a failing ASSERT or ASSERT_AT produces: the message text, its log line, the call to
 * the installed hook and, with no hook, the thrown exception. Most tests install a
 * ScopedAssertionHook that records the text and returns, which lets the test run on past the
 * failure.
 */
#include "core/assert.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/tests/log_file.h"

namespace veldrin::core {
namespace {

TEST(Assert, HoldingCheckDoesNothing) {
  int failures = 0;
  ScopedAssertionHook hook([&failures](const std::string&) { ++failures; });
  int evaluated = 0;
  // The increment shows that the condition is evaluated exactly once.
  ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(failures, 0);
}

TEST(Assert, FailureLogsTheTextOnAppAndGoesOnWhenTheHookReturns) {
  testing::LogFile file;
  std::vector<std::string> seen;
  ScopedAssertionHook hook([&seen](const std::string& text) { seen.push_back(text); });
  // The failing check must stay on the line directly below, or the expected text names the wrong
  // line.
  const int line = __LINE__ + 1;
  ASSERT(1 + 1 == 3);
  bool after = true;
  const std::string expected =
      "Assertion Failed: 1 + 1 == 3(source/core/tests/assert_test.cpp:" + std::to_string(line) +
      ")";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], expected);
  EXPECT_TRUE(after);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], " |   main |  0 |                              app | " + expected);
}

TEST(Assert, FixedPlaceChecksCarryTheirOwnSourceAndLine) {
  std::string seen;
  ScopedAssertionHook hook([&seen](const std::string& text) { seen = text; });
  ASSERT_AT(!true, "source/core/singleton", 18);
  EXPECT_EQ(seen, "Assertion Failed: !true(source/core/singleton:18)");
}

// However the compiler was handed the file (absolute, or relative to the
// build folder, as a compiler cache may hand it), the text names it from
// the repository's root.
TEST(Assert, TheTextNamesTheFileFromTheRepositorysRoot) {
  // Leading "./" and "../" steps go, in whatever mixture. The check after the loop shows that a
  // "../" further inside the path stays.
  const char* const given[] = {"source/a.cpp", "../source/a.cpp", "../../source/a.cpp",
                               "./source/a.cpp", ".././source/a.cpp"};
  for (const char* file : given) {
    EXPECT_EQ(MakeAssertionText("x", file, 3), "Assertion Failed: x(source/a.cpp:3)") << file;
  }
  EXPECT_EQ(MakeAssertionText("x", "source/../a.cpp", 3), "Assertion Failed: x(source/../a.cpp:3)");
}

// The exception is thrown as a pointer, so a handler for std::exception references does not match
// it and it reaches the outer handler. Whoever catches it owns it, hence the delete.
TEST(Assert, WithoutDebuggerOrHookThrowsACrashExceptionPastStdHandlers) {
  bool caughtAsStd = false;
  CrashException* crash = nullptr;
  try {
    try {
      ASSERT(false);
    } catch (const std::exception&) {
      caughtAsStd = true;
    }
  } catch (CrashException* thrown) {
    crash = thrown;
  }
  EXPECT_FALSE(caughtAsStd);
  EXPECT_NE(crash, nullptr);
  delete crash;
}

TEST(Assert, ScopedHookRestoresThePreviousOne) {
  std::string outer, inner;
  ScopedAssertionHook first([&outer](const std::string& text) { outer = text; });
  {
    ScopedAssertionHook second([&inner](const std::string& text) { inner = text; });
    ASSERT_AT(false, "a", 1);
  }
  // The second hook's scope has ended, so this failure must reach the first one again.
  ASSERT_AT(false, "b", 2);
  EXPECT_EQ(inner, "Assertion Failed: false(a:1)");
  EXPECT_EQ(outer, "Assertion Failed: false(b:2)");
}

}  // namespace
}  // namespace veldrin::core
