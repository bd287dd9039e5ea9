#pragma once

#include "core/assert_site.h"

namespace veldrin::dm {

// The places under which the store's trace factory reports a request to a
// store whose tracing is over, by category and by given tracer.
struct TraceCheckSites {
  core::AssertSite byCategory;
  core::AssertSite byTracer;
};

// Per container type M: `Face`, the trace type its owners hold, `Sync` and
// `Buffered`, the immediate and buffered variants, `kCheckSites`, and
// `kBufferedTakesNote`: whether the store's notices to a buffered trace
// only take note, running no owner's callback and letting nothing go.
// Specialised next to each trace family.
template <typename M>
struct TraceKind;

}  // namespace veldrin::dm
