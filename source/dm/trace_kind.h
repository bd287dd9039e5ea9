#pragma once

namespace veldrin::dm {

// The source lines under which the store's trace factory reports a request
// to a store whose tracing is over, by category and by given tracer.
struct TraceCheckLines {
  int byCategory;
  int byTracer;
};

// Per container type M: `Face`, the trace type its owners hold, `Sync` and
// `Buffered`, the immediate and buffered variants, and `kCheckLines`.
// Specialised next to each trace family.
template <typename M>
struct TraceKind;

}  // namespace veldrin::dm
