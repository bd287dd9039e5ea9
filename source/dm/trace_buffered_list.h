#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "core/assert_site.h"
#include "core/caching_allocator.h"
#include "dm/assert_sites.h"
#include "dm/caching_std_allocator.h"
#include "dm/memory_profile.h"
#include "dm/trace.h"

namespace veldrin::dm {

// The buffered traces of one object, held weakly, in firing order. Traces
// added while the list fires wait until the firing is over.
class TraceBufferedList {
 public:
  using Callback = std::function<void(std::shared_ptr<TraceBuffered>)>;

  TraceBufferedList() = default;
  // A list in a store's caching allocator, where the lists a tracer makes
  // one after the other lie side by side, held by a count without atomics
  // (a tracer belongs to its store's thread).
  static boost::intrusive_ptr<TraceBufferedList> Make(core::CachingAllocator& pool);

  void AddTrace(std::weak_ptr<TraceBuffered> trace);
  // Calls `callback` once with every live trace (a shared pointer, held
  // until the call returns); dead ones are dropped. Not re-entrant. A
  // throwing callback still leaves the list idle and whole.
  template <typename F>
  void FireTraces(F&& callback);
  // Asks for the first line of the trace array ahead of a firing.
  void PrefetchTraces() const {
    if (!_traces.empty()) __builtin_prefetch(_traces.data());
  }
  // Reads the count of every trace, whose block holds the trace too, ahead
  // of a firing: plain loads, where the firing's locks each wait out their
  // miss alone. The array must be on its way already.
  void TouchTraces() const {
    long counts = 0;
    for (const auto& trace : _traces) counts += trace.use_count();
    // Kept: the loads are all it is for.
    asm volatile("" : : "r"(counts));
  }
  bool IsEmpty() const {
    for (const auto& trace : _traces) {
      if (!trace.expired()) return false;
    }
    for (const auto& trace : _pendingTraces) {
      if (!trace.expired()) return false;
    }
    return true;
  }
  // "trace_buffered_list": the room of both arrays.
  void GetMemoryProfile(MemoryProfile& profile) const;

 private:
  using Refs =
      std::vector<std::weak_ptr<TraceBuffered>, CachingStdAllocator<std::weak_ptr<TraceBuffered>>>;

  // Where a list lives and how often it is held: its own, never copied.
  struct Home {
    Home() = default;
    explicit Home(core::CachingAllocator* p) : pool(p) {}
    Home(const Home&) {}
    Home& operator=(const Home&) { return *this; }
    core::CachingAllocator* pool = nullptr;
    uint32_t holds = 0;
  };

  explicit TraceBufferedList(core::CachingAllocator& pool);
  friend void intrusive_ptr_add_ref(TraceBufferedList* list) { ++list->_home.holds; }
  friend void intrusive_ptr_release(TraceBufferedList* list) {
    if (--list->_home.holds == 0) Destroy(list);
  }
  // Back to the pool it was made in, or to the heap.
  static void Destroy(TraceBufferedList* list);
  // The end of a firing that had `n` entries left.
  void FinishFiring(size_t n);
  void TakePendingTraces();

  bool _firing = false;
  Home _home;
  Refs _traces;
  Refs _pendingTraces;
};

template <typename F>
void TraceBufferedList::FireTraces(F&& callback) {
  ASSERT_SITE(!_firing, kTraceListNotFiring);
  ASSERT_SITE(_pendingTraces.empty(), kTraceListNothingPending);
  _firing = true;
  size_t n = _traces.size();
  // Also on a throw: the list ends idle and whole. Finished in line on the
  // usual way out, where a guard's destructor was a call per list.
  try {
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
  } catch (...) {
    FinishFiring(n);
    throw;
  }
  FinishFiring(n);
}

inline void TraceBufferedList::FinishFiring(size_t n) {
  // Drop the entries moved away, go idle, take in the traces that were
  // added meanwhile.
  if (n != _traces.size()) _traces.resize(n);
  _firing = false;
  if (!_pendingTraces.empty()) TakePendingTraces();
}

}  // namespace veldrin::dm
