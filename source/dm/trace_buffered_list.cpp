#include "dm/trace_buffered_list.h"

#include <algorithm>
#include <iterator>

#include "core/assert.h"

namespace veldrin::dm {

namespace {
constexpr const char* kSourceFile = "source/dm/trace_buffered_list";
}  // namespace

void TraceBufferedList::AddTrace(std::weak_ptr<TraceBuffered> trace) {
  (_firing ? _pendingTraces : _traces).push_back(std::move(trace));
}

void TraceBufferedList::FireTraces(const Callback& callback) {
  ASSERT_AT(!_firing, kSourceFile, __LINE__);
  ASSERT_AT(_pendingTraces.empty(), kSourceFile, __LINE__);
  _firing = true;
  const Callback cb = callback;
  size_t n = _traces.size();
  // Also on a throw: drop the entries moved away, go idle, take in the
  // traces that were added meanwhile.
  struct Finish {
    TraceBufferedList& list;
    size_t& n;
    ~Finish() {
      list._traces.resize(n);
      list._firing = false;
      std::move(list._pendingTraces.begin(), list._pendingTraces.end(),
                std::back_inserter(list._traces));
      list._pendingTraces.clear();
    }
  } finish{*this, n};
  size_t i = 0;
  while (i < n) {
    if (std::shared_ptr<TraceBuffered> trace = _traces[i].lock()) {
      ++i;
      cb(std::move(trace));
      continue;
    }
    _traces[i] = _traces[n - 1];
    --n;
  }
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
