/*
 * Turns a script host's error record into an error browser record, copying the summary and
 * backtrace and mapping the category one to one.
 */
#include "om/script_error_record.h"

namespace veldrin::om {
namespace {

int CategoryOf(lua::ErrorRecord::Category category) {
  switch (category) {
    case lua::ErrorRecord::Category::Info:
      return ErrorBrowser::Record::INFO;
    case lua::ErrorRecord::Category::Warning:
      return ErrorBrowser::Record::WARNING;
    case lua::ErrorRecord::Category::Severe:
      return ErrorBrowser::Record::SEVERE;
  }
  // Reached only by a value outside the three enumerators, which then counts as severe.
  return ErrorBrowser::Record::SEVERE;
}

}  // namespace

ErrorBrowser::Record MakeErrorBrowserRecord(const lua::ErrorRecord& error) {
  ErrorBrowser::Record record;
  record.SetSummary(error.summary)
      .SetCategory(CategoryOf(error.category))
      .SetBacktrace(error.backtrace);
  return record;
}

}  // namespace veldrin::om
