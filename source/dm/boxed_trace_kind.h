#pragma once

#include "dm/assert_sites.h"
#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "dm/boxed_trace_buffered.h"
#include "dm/trace_kind.h"

namespace veldrin::dm {

template <typename T, int N>
struct TraceKind<Boxed<T, N>> {
  using Face = BoxedTrace<Boxed<T, N>>;
  using Sync = BoxedTraceSync<Boxed<T, N>>;
  using Buffered = BoxedTraceBuffered<Boxed<T, N>>;
  static constexpr TraceCheckSites kCheckSites{kStoreTraceBoxed, kStoreTraceBoxed};
  // Noting a change is keeping the address of the value.
  static constexpr bool kBufferedTakesNote = true;
};

}  // namespace veldrin::dm
