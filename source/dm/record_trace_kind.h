#pragma once

#include "dm/assert_sites.h"
#include "dm/record.h"
#include "dm/record_trace.h"
#include "dm/trace_kind.h"

namespace veldrin::dm {

template <>
struct TraceKind<Record> {
  using Face = RecordTrace<Record>;
  using Sync = RecordTraceSync<Record>;
  using Buffered = RecordTraceBuffered<Record>;
  static constexpr TraceCheckSites kCheckSites{kStoreTraceRecordByCategory,
                                               kStoreTraceRecordByTracer};
  // Noting a change is setting a flag.
  static constexpr bool kBufferedTakesNote = true;
};

}  // namespace veldrin::dm
