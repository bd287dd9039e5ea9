#pragma once

// The body of the store's per-type trace factory; included only where it is
// instantiated for a container type.

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/assert_site.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"

namespace veldrin::dm {

template <typename M>
std::shared_ptr<typename TraceKind<M>::Face> Store::TraceObject(const char* reason, M& obj,
                                                                int category) {
  ASSERT_SITE(!_tracingDisabled, TraceKind<M>::kCheckSites.byCategory);
  const ObjectId id = obj.GetObjectId();
  const std::shared_ptr<Tracer> tracer = GetTracer(category);
  return MakeTrace(reason, obj, id, *tracer);
}

template <typename M>
std::shared_ptr<typename TraceKind<M>::Face> Store::TraceObject(const char* reason, M& obj,
                                                                Tracer& tracer) {
  ASSERT_SITE(!_tracingDisabled, TraceKind<M>::kCheckSites.byTracer);
  return MakeTrace(reason, obj, obj.GetObjectId(), tracer);
}

template <typename M>
std::shared_ptr<typename TraceKind<M>::Face> Store::MakeTrace(const char* reason, M& obj,
                                                              ObjectId id, Tracer& tracer) {
  std::shared_ptr<typename TraceKind<M>::Face> trace;
  const Tracer::TracerType type = tracer.GetType();
  // Buffered traces of some kinds only take note of a change until their
  // tracer flushes them.
  const bool takesNote = type == Tracer::BUFFERED && TraceKind<M>::kBufferedTakesNote;
  switch (type) {
    case Tracer::SYNC:
      trace = static_cast<TracerSync&>(tracer).TraceObject(reason, *_cachingAllocator, obj);
      break;
    case Tracer::BUFFERED:
      trace = static_cast<TracerBuffered&>(tracer).TraceObject(reason, *this, obj);
      break;
    default:
      throw std::logic_error("unknown tracer type " + std::to_string(static_cast<int>(type)));
  }
  TraceEntry* entry = _traceEntries.Find(id);
  if (!entry || !entry->list) {
    boost::intrusive_ptr<TraceList> list = TraceList::Make(*_cachingAllocator);
    ++_traceListCount;
    if (entry) {
      entry->list = std::move(list);
    } else {
      entry = &AddTraceEntry(id, TraceEntry{std::move(list), 0});
    }
  }
  // Also when it is not registered (yet): its changes must find the entry.
  obj._storeTraced = true;
  TraceList& list = *entry->list;
  // Never while a notice walks the list (it holds the list too): the walk
  // keeps indices into it.
  if (list.holds == 1 + list.noteHolds && list.traces.size() >= 2 * size_t{list.liveAtPrune}) {
    // In order: traces are told in the order they were made.
    list.traces.erase(
        std::remove_if(list.traces.begin(), list.traces.end(),
                       [](const ListenerRef<Trace>& ref) { return ref.weak.expired(); }),
        list.traces.end());
    list.liveAtPrune = static_cast<uint32_t>(list.traces.size()) + 1;
    list.told = static_cast<uint32_t>(
        std::count_if(list.traces.begin(), list.traces.end(),
                      [](const ListenerRef<Trace>& ref) { return !ref.takesNote; }));
  }
  Trace* face = trace.get();
  using Sync = typename TraceKind<M>::Sync;
  Trace* const mayBeSilent = kSyncMayBeSilent<Sync> && type == Tracer::SYNC ? face : nullptr;
  list.traces.push_back({trace, takesNote ? face : nullptr, mayBeSilent});
  if (takesNote) {
    if constexpr (TraceKind<M>::kBufferedTakesNote) {
      static_cast<typename TraceKind<M>::Buffered*>(trace.get())->AttachNotes(list);
    }
  } else {
    ++list.told;
  }
  if constexpr (std::is_same_v<M, Record>) LinkRecordFields(obj);
  return trace;
}

}  // namespace veldrin::dm
