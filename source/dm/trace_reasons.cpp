#include "dm/trace_reasons.h"

#include <map>
#include <string>

#include "dm/store.h"

namespace veldrin::dm {

json::Node TraceReasonCounts(const Store* store) {
  // Sorted, so the reply reads the same for the same traces.
  std::map<std::string, int32_t> counts;
  if (store) {
    for (const auto& [reason, count] : store->GetTraceReasons()) counts[reason] += count;
  }
  json::Node result;
  for (const auto& [reason, count] : counts) {
    json::Node entry = json::Encode(count);
    entry.SetName(reason);  // a reason may hold dots: no path
    result.AppendChild(std::move(entry));
  }
  return result;
}

}  // namespace veldrin::dm
