#include "dm/trace_buffered_list.h"

#include <algorithm>

namespace veldrin::dm {

void TraceBufferedList::AddTrace(std::weak_ptr<TraceBuffered> trace) {
  (_firing ? _pendingTraces : _traces).push_back(std::move(trace));
}

bool TraceBufferedList::IsEmpty() const {
  auto dead = [](const std::weak_ptr<TraceBuffered>& t) { return t.expired(); };
  return std::all_of(_traces.begin(), _traces.end(), dead) &&
         std::all_of(_pendingTraces.begin(), _pendingTraces.end(), dead);
}

void TraceBufferedList::GetMemoryProfile(MemoryProfile& profile) const {
  profile["trace_buffered_list"][this] =
      8 + sizeof(std::weak_ptr<TraceBuffered>) * (_traces.capacity() + _pendingTraces.capacity());
}

}  // namespace veldrin::dm
