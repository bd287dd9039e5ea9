#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include "core/assert.h"
#include "dm/memory_profile.h"
#include "dm/trace.h"

namespace veldrin::dm {

// The buffered traces of one object, held weakly, in firing order. Traces
// added while the list fires wait until the firing is over. A tracer holds
// its lists by a count without atomics: they belong to its store's thread.
class TraceBufferedList
    : public boost::intrusive_ref_counter<TraceBufferedList, boost::thread_unsafe_counter> {
 public:
  using Callback = std::function<void(std::shared_ptr<TraceBuffered>)>;

  TraceBufferedList() = default;

  void AddTrace(std::weak_ptr<TraceBuffered> trace);
  // Calls `callback` once with every live trace (a shared pointer, held
  // until the call returns); dead ones are dropped. Not re-entrant. A
  // throwing callback still leaves the list idle and whole.
  template <typename F>
  void FireTraces(F&& callback);
  bool IsEmpty() const;
  // "trace_buffered_list": the room of both arrays.
  void GetMemoryProfile(MemoryProfile& profile) const;

 private:
  // The place the firing checks name, as logs and tests know it.
  static constexpr const char* kSourceFile = "source/dm/trace_buffered_list";
  static constexpr int kNotFiringLine = 19;
  static constexpr int kNothingPendingLine = 20;

  bool _firing = false;
  std::vector<std::weak_ptr<TraceBuffered>> _traces;
  std::vector<std::weak_ptr<TraceBuffered>> _pendingTraces;
};

template <typename F>
void TraceBufferedList::FireTraces(F&& callback) {
  ASSERT_AT(!_firing, kSourceFile, kNotFiringLine);
  ASSERT_AT(_pendingTraces.empty(), kSourceFile, kNothingPendingLine);
  _firing = true;
  size_t n = _traces.size();
  // Also on a throw: drop the entries moved away, go idle, take in the
  // traces that were added meanwhile.
  struct Finish {
    TraceBufferedList& list;
    size_t& n;
    ~Finish() {
      list._traces.resize(n);
      list._firing = false;
      if (list._pendingTraces.empty()) return;
      std::move(list._pendingTraces.begin(), list._pendingTraces.end(),
                std::back_inserter(list._traces));
      list._pendingTraces.clear();
    }
  } finish{*this, n};
  size_t i = 0;
  while (i < n) {
    if (std::shared_ptr<TraceBuffered> trace = _traces[i].lock()) {
      ++i;
      callback(std::move(trace));
      continue;
    }
    _traces[i] = _traces[n - 1];
    --n;
  }
}

}  // namespace veldrin::dm
