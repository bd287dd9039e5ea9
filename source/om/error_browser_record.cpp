#include "om/error_browser_record.h"

namespace veldrin::om {

namespace {

const char* const kCategoryNames[] = {"info", "warning", "severe"};

}  // namespace

ErrorBrowser::Record::Record() { node_.Set("category", kCategoryNames[INFO]); }

ErrorBrowser::Record& ErrorBrowser::Record::SetCategory(int category) {
  if (category >= INFO && category <= SEVERE) node_.Set("category", kCategoryNames[category]);
  return *this;
}

// Each setter writes one member under its own key.
#define VELDRIN_RECORD_SETTER(Name, Type, key)                   \
  ErrorBrowser::Record& ErrorBrowser::Record::Name(Type value) { \
    node_.Set(key, value);                                       \
    return *this;                                                \
  }
VELDRIN_RECORD_SETTER(SetBacktrace, const std::string&, "backtrace")
VELDRIN_RECORD_SETTER(SetCharOffset, int32_t, "char_offset")
VELDRIN_RECORD_SETTER(SetFileContent, const std::string&, "file_content")
VELDRIN_RECORD_SETTER(SetFileType, const std::string&, "file_type")
VELDRIN_RECORD_SETTER(SetFilename, const std::string&, "filename")
VELDRIN_RECORD_SETTER(SetLineNumber, int32_t, "line_number")
VELDRIN_RECORD_SETTER(SetSummary, const std::string&, "summary")
#undef VELDRIN_RECORD_SETTER

std::ostream& operator<<(std::ostream& out, const ErrorBrowser::Record& record) {
  return out << record.GetNode().Write();
}

}  // namespace veldrin::om
