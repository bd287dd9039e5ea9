#pragma once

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
  static constexpr TraceCheckLines kCheckLines{913, 913};
};

}  // namespace veldrin::dm
