#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dm/memory_profile.h"
#include "dm/trace.h"

namespace veldrin::dm {

// The buffered traces of one object, held weakly, in firing order. Traces
// added while the list fires wait until the firing is over.
class TraceBufferedList {
 public:
  using Callback = std::function<void(std::shared_ptr<TraceBuffered>)>;

  TraceBufferedList() = default;

  void AddTrace(std::weak_ptr<TraceBuffered> trace);
  // Calls `callback` once with every live trace; dead ones are dropped. Not
  // re-entrant. A throwing callback still leaves the list idle and whole.
  void FireTraces(const Callback& callback);
  bool IsEmpty() const;
  // "trace_buffered_list": the room of both arrays.
  void GetMemoryProfile(MemoryProfile& profile) const;

 private:
  bool _firing = false;
  std::vector<std::weak_ptr<TraceBuffered>> _traces;
  std::vector<std::weak_ptr<TraceBuffered>> _pendingTraces;
};

}  // namespace veldrin::dm
