#pragma once

#include "dm/assert_sites.h"
#include "dm/set.h"
#include "dm/set_trace.h"
#include "dm/set_trace_buffered.h"
#include "dm/trace_kind.h"

namespace veldrin::dm {

template <typename T>
struct TraceKind<Set<T>> {
  using Face = SetTrace<Set<T>>;
  using Sync = SetTraceSync<Set<T>>;
  using Buffered = SetTraceBuffered<Set<T>>;
  static constexpr TraceCheckSites kCheckSites{kStoreTraceSet, kStoreTraceSet};
  // Noting a change copies values, and letting one go may destroy an
  // object.
  static constexpr bool kBufferedTakesNote = false;
};

}  // namespace veldrin::dm
