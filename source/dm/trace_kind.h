#pragma once

namespace veldrin::dm {

// Per container type M: `Face`, the trace type its owners hold, and
// `Sync` and `Buffered`, the immediate and buffered variants. Specialised
// next to each trace family.
template <typename M>
struct TraceKind;

}  // namespace veldrin::dm
