/*
 * Checks the JSON text that an error record builds up through its chained setters. Each test fills
 * a record and compares the whole text, so key names, member order and escaping are all fixed by
 * the expected strings. A record starts with its category, and setting a member again replaces its
 * value.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "om/error_browser_record.h"

namespace veldrin::om {
namespace {

std::string Text(const ErrorBrowser::Record& record) {
  std::ostringstream out;
  out << record;
  return out.str();
}

TEST(ErrorBrowserRecord, StartsAsInfo) {
  EXPECT_EQ(Text(ErrorBrowser::Record()), "{\"category\":\"info\"}");
}

TEST(ErrorBrowserRecord, ChainedSettersWriteEachMemberUnderItsKey) {
  ErrorBrowser::Record record;
  record.SetSummary("bad")
      .SetCategory(ErrorBrowser::Record::SEVERE)
      .SetBacktrace("stack traceback:\n\t[C]: in ?")
      .SetFilename("shaders/terrain.frag")
      .SetFileType("glsl")
      .SetFileContent("void main() {}")
      .SetCharOffset(-3)
      .SetLineNumber(42);
  EXPECT_EQ(Text(record),
            "{\"category\":\"severe\",\"summary\":\"bad\","
            "\"backtrace\":\"stack traceback:\\n\\t[C]: in ?\","
            "\"filename\":\"shaders/terrain.frag\",\"file_type\":\"glsl\","
            "\"file_content\":\"void main() {}\",\"char_offset\":-3,\"line_number\":42}");
}

TEST(ErrorBrowserRecord, ALaterValueReplacesTheEarlierOne) {
  ErrorBrowser::Record record;
  record.SetSummary("first").SetLineNumber(1).SetSummary("second").SetLineNumber(2);
  EXPECT_EQ(Text(record), "{\"category\":\"info\",\"summary\":\"second\",\"line_number\":2}");
}

TEST(ErrorBrowserRecord, CategoryNumbersOutsideTheThreeAreIgnored) {
  // The second number counts only if it is 0, 1 or 2. With 1 then 3 the record stays at "warning";
  // with 3 then 7 both are ignored and the initial "info" remains.
  const struct {
    int first, second;
    const char* expected;
  } cases[] = {
      {1, 2, "severe"},  {2, 1, "warning"}, {2, 0, "info"},
      {1, 3, "warning"}, {2, -1, "severe"}, {3, 7, "info"},
  };
  for (const auto& c : cases) {
    ErrorBrowser::Record record;
    record.SetCategory(c.first).SetCategory(c.second);
    EXPECT_EQ(record.GetNode().Get<std::string>("category"), c.expected)
        << c.first << " then " << c.second;
    // Setting the category twice must leave one member, not two.
    EXPECT_EQ(record.GetNode().GetSize(), 1u);
  }
}

}  // namespace
}  // namespace veldrin::om
