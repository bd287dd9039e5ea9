#pragma once

#include <type_traits>
#include <utility>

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

// Whether the immediate traces of a kind, `Sync`, can say that they have no
// callback of their owner to run (`TellsOwner`): then their notices do
// nothing, and the store passes them over unheld.
template <typename Sync, typename = void>
inline constexpr bool kSyncMayBeSilent = false;
template <typename Sync>
inline constexpr bool
    kSyncMayBeSilent<Sync, std::void_t<decltype(std::declval<const Sync&>().TellsOwner())>> = true;

}  // namespace veldrin::dm
