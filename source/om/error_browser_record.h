#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "lib/json/node.h"

namespace veldrin::om {

// The side's list of error reports. Only its record builder lives here, on
// the JSON tree alone, so that code below the object model can build
// reports; the Lua host hands up records of its own (script_error_record.h).
class ErrorBrowser {
 public:
  class Record;
};

// One report, a JSON object. Setters replace an earlier value and chain.
class ErrorBrowser::Record {
 public:
  enum Category : int { INFO = 0, WARNING = 1, SEVERE = 2 };

  Record();  // {"category":"info"}

  Record& SetBacktrace(const std::string& backtrace);
  // 0 info, 1 warning, 2 severe; any other number leaves the record as it is.
  Record& SetCategory(int category);
  Record& SetCharOffset(int32_t offset);
  Record& SetFileContent(const std::string& content);
  Record& SetFileType(const std::string& type);
  Record& SetFilename(const std::string& filename);
  Record& SetLineNumber(int32_t line);
  Record& SetSummary(const std::string& summary);

  const json::Node& GetNode() const { return node_; }

 private:
  json::Node node_;
};

// The record's compact JSON text.
std::ostream& operator<<(std::ostream& out, const ErrorBrowser::Record& record);

}  // namespace veldrin::om
