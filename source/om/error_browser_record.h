#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "dm/record.h"
#include "dm/set.h"
#include "lib/json/node.h"

namespace veldrin::om {

// The side's list of error reports (object type 1006), one boxed JSON
// document per report, replicated like any other data. Its record builder
// needs only the JSON tree, so that the Lua host's reports can be built
// without the rest of the object model (script_error_record.h).
class ErrorBrowser : public dm::Record {
 public:
  class Record;

  static constexpr const char* GetObjectClassNameStatic() { return "error_browser"; }
  static constexpr int GetObjectTypeStatic() { return 1006; }

  ErrorBrowser() = default;
  ~ErrorBrowser() override;

  const char* GetObjectClassName() const override { return "error_browser"; }
  dm::ObjectType GetObjectType() const override { return 1006; }
  int GetRecordFieldCount() const override { return 1; }
  void InitializeRecordFields(int& fieldCount) override;
  // "entries": the address of every entry's box, in set order; no other
  // member.
  void GetDebugJson(json::Node& node) const override;

  // Appends "id" (the next entry number, from 1, as text) to the report and
  // adds it as a new box of the browser's store (type 1027).
  void AddEntry(json::Node report);

  const dm::Set<dm::SharedJsonBox>& GetEntries() const { return entries_; }

 private:
  dm::Set<dm::SharedJsonBox> entries_;
  // Not saved: a loaded browser counts from 1 again.
  int32_t nextEntryId_ = 1;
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
