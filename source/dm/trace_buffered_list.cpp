#include "dm/trace_buffered_list.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace veldrin::dm {

namespace {

// Lists this short keep their dead traces until they fire.
constexpr size_t kSweepFrom = 16;

}  // namespace

TraceBufferedList::TraceBufferedList(core::CachingAllocator& pool)
    : _home(&pool),
      _traces(CachingStdAllocator<std::weak_ptr<TraceBuffered>>(pool)),
      _pendingTraces(CachingStdAllocator<std::weak_ptr<TraceBuffered>>(pool)) {}

boost::intrusive_ptr<TraceBufferedList> TraceBufferedList::Make(core::CachingAllocator& pool) {
  void* block = pool.Allocate(sizeof(TraceBufferedList));
  if (!block) throw std::bad_alloc();
  return new (block) TraceBufferedList(pool);
}

void TraceBufferedList::Destroy(TraceBufferedList* list) {
  core::CachingAllocator* pool = list->_home.pool;
  if (!pool) {
    delete list;
    return;
  }
  list->~TraceBufferedList();
  pool->Free(list, sizeof(TraceBufferedList));
}

void TraceBufferedList::AddTrace(std::weak_ptr<TraceBuffered> trace) {
  // A firing walks `_traces`: meanwhile only the pending array changes.
  Refs& refs = _firing ? _pendingTraces : _traces;
  // A quiet object traced again and again never fires, which is where dead
  // traces are dropped: before a long array grows, they go here.
  if (refs.size() >= kSweepFrom && refs.size() == refs.capacity()) {
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [](const std::weak_ptr<TraceBuffered>& t) { return t.expired(); }),
               refs.end());
  }
  refs.push_back(std::move(trace));
}

void TraceBufferedList::TakePendingTraces() {
  std::move(_pendingTraces.begin(), _pendingTraces.end(), std::back_inserter(_traces));
  _pendingTraces.clear();
}

void TraceBufferedList::GetMemoryProfile(MemoryProfile& profile) const {
  profile["trace_buffered_list"][this] =
      8 + sizeof(std::weak_ptr<TraceBuffered>) * (_traces.capacity() + _pendingTraces.capacity());
}

}  // namespace veldrin::dm
