#pragma once

#include "dm/assert_sites.h"
#include "dm/map.h"
#include "dm/map_trace.h"
#include "dm/map_trace_buffered.h"
#include "dm/trace_kind.h"

namespace veldrin::dm {

template <typename K, typename V, typename H, typename X>
struct TraceKind<Map<K, V, H, X>> {
  using Face = MapTrace<Map<K, V, H, X>>;
  using Sync = MapTraceSync<Map<K, V, H, X>>;
  using Buffered = MapTraceBuffered<Map<K, V, H, X>>;
  static constexpr TraceCheckSites kCheckSites{kStoreTraceMap, kStoreTraceMap};
  // Noting a change copies keys and values, and letting one go may
  // destroy an object.
  static constexpr bool kBufferedTakesNote = false;
};

}  // namespace veldrin::dm
