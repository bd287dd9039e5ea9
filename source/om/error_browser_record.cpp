/*
 * Keeps a set of error reports, each a JSON document in a box of its own, and builds such reports.
 * A Record gathers members through chained setters, and its node is in the form AddEntry takes.
 * AddEntry numbers the report, boxes it and inserts the box, so the browser must belong to a store
 * by then.
 */
#include "om/error_browser_record.h"

#include <string>
#include <utility>

#include "core/log.h"
#include "dm/boxed.h"
#include "dm/store.h"

namespace veldrin::om {

namespace {

const char* const kCategoryNames[] = {"info", "warning", "severe"};

}  // namespace

ErrorBrowser::~ErrorBrowser() { LOG(om.object, 9) << "destroying object " << GetObjectClassName(); }

void ErrorBrowser::InitializeRecordFields(int& fieldCount) {
  // This one call matches the 1 that GetRecordFieldCount returns; a further field changes both.
  AddRecordField("entries", entries_, fieldCount);
  nextEntryId_ = 1;
}

void ErrorBrowser::GetDebugJson(json::Node& node) const {
  json::Node addresses(json::JSON_ARRAY);
  for (const dm::SharedJsonBox& entry : entries_) {
    // Null entries are passed over, so the array can be shorter than the set.
    if (entry) addresses.Add(entry->GetObjectAddress());
  }
  node.Set("entries", addresses);
}

void ErrorBrowser::AddEntry(json::Node report) {
  // Counted unsigned, so that the step past 2147483647 is no signed overflow: the next id reads
  // "2147483648".
  const uint32_t id = static_cast<uint32_t>(nextEntryId_);
  nextEntryId_ = static_cast<int32_t>(id + 1);
  report.Set("id", std::to_string(id));
  auto box = GetStore().AllocObject<dm::Boxed<json::Node, 1027>>();
  box->Set(report);
  entries_.Insert(box);
}

ErrorBrowser::Record::Record() { node_.Set("category", kCategoryNames[INFO]); }

ErrorBrowser::Record& ErrorBrowser::Record::SetCategory(int category) {
  // The check also keeps the index inside the three names.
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
