/*
 * Checks how a Lua host's error record is turned into the browser's record, by streaming the
 * result and comparing the whole text. Comparing text covers the member names, their order and the
 * word chosen for each category in one step.
 */
#include "om/script_error_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace veldrin::om {
namespace {

std::string Text(const ErrorBrowser::Record& record) {
  std::ostringstream out;
  out << record;
  return out.str();
}

// Summary and backtrace are fixed, so the cases differ in nothing but the category.
lua::ErrorRecord Error(lua::ErrorRecord::Category category) {
  lua::ErrorRecord error;
  error.category = category;
  error.summary = "from lua";
  error.backtrace = "trace";
  return error;
}

// A script host's report keeps the members in the order the browser has
// always shown them: category, summary, backtrace.
TEST(ScriptErrorRecord, HostReportBecomesTheBrowsersRecord) {
  struct Case {
    lua::ErrorRecord::Category category;
    const char* text;
  };
  const Case cases[] = {
      {lua::ErrorRecord::Category::Severe,
       "{\"category\":\"severe\",\"summary\":\"from lua\",\"backtrace\":\"trace\"}"},
      {lua::ErrorRecord::Category::Warning,
       "{\"category\":\"warning\",\"summary\":\"from lua\",\"backtrace\":\"trace\"}"},
      {lua::ErrorRecord::Category::Info,
       "{\"category\":\"info\",\"summary\":\"from lua\",\"backtrace\":\"trace\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(MakeErrorBrowserRecord(Error(c.category))), c.text);
  }
  // A default-constructed record reads as severe with two empty texts: the members are still
  // written when they hold nothing.
  EXPECT_EQ(Text(MakeErrorBrowserRecord(lua::ErrorRecord())),
            "{\"category\":\"severe\",\"summary\":\"\",\"backtrace\":\"\"}");
}

}  // namespace
}  // namespace veldrin::om
