#pragma once

// The bodies of the store's change notification; included only where the
// notification is instantiated for a container type.

#include <memory>

#include "core/stdutil.h"
#include "dm/record_trace.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/streamer_container.h"
#include "dm/trace.h"

namespace veldrin::dm {

inline void Store::NotifyStoreTraces(ObjectId id) {
  if (_storeTraces.empty()) return;
  stdutil::ForEachPrune(_storeTraces,
                        [id](const std::shared_ptr<StoreTrace>& t) { t->SignalModified(id); });
}

template <typename Kind, typename Action>
void Store::NotifyTraces(ObjectId id, bool traced, const Action& action) {
  const uint64_t made = _traceEntriesMade;
  NotifyStoreTraces(id);
  // Only a store trace's callback can have given an untraced object traces.
  if (!traced && made == _traceEntriesMade) return;
  TraceEntry* entry = _traceEntries.Find(id);
  if (!entry || !entry->list) return;
  // The list survives a callback that destroys the object.
  const boost::intrusive_ptr<TraceList> list = entry->list;
  // Only the store's factory fills an object's list, with traces of its kind.
  stdutil::ForEachPrune(
      list->traces, [&action](const std::shared_ptr<Trace>& t) { action(static_cast<Kind&>(*t)); });
}

template <typename Kind, typename M, typename Action>
void Store::OnObjectChanged(M& obj, const Action& action) {
  const ObjectId id = obj.GetObjectId();
  obj._timestamp = GetNextGenerationId();
  // Read before any callback: one may destroy the object.
  const bool traced = obj._storeTraced;
  const uint64_t made = _traceEntriesMade;
  NotifyTraces<Kind>(id, traced, action);
  if (!traced && made == _traceEntriesMade) return;
  // One level only: the owner of the owning record is not told.
  const TraceEntry* entry = _traceEntries.Find(id);
  if (!entry || !entry->owningRecord) return;
  const ObjectId recordId = entry->owningRecord;
  using RecordKind = RecordTrace<Record>;
  NotifyTraces<RecordKind>(recordId, true, [](RecordKind& trace) { trace.NotifyChanged(); });
}

template <typename M>
void Store::TellBoxedChanged(M& box, const typename M::Value& value) {
  using Face = typename TraceKind<M>::Face;
  try {
    OnObjectChanged<Face>(box, [&value](Face& trace) { trace.NotifyChanged(value); });
  } catch (...) {
    // The box keeps its new value, so the clients must get it too.
    if (!_streamers.empty()) NotifyStreamersModified(box);
    throw;
  }
  if (!_streamers.empty()) NotifyStreamersModified(box);
}

template <typename M>
void Store::NotifyStreamersOfChange(M& container) {
  // First, so that a streamer's new trace of the container hears this change.
  for (Streamer* streamer : _streamers) streamer->OnContainerChanged(container);
}

template <typename M>
void Store::TellMapChanged(M& map, const typename M::Key& key, const typename M::Value& value) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(map);
  OnObjectChanged<Face>(map, [&key, &value](Face& trace) { trace.NotifyAdded(key, value); });
}

template <typename M>
void Store::TellMapRemoved(M& map, const typename M::Key& key) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(map);
  OnObjectChanged<Face>(map, [&key](Face& trace) { trace.NotifyRemoved(key); });
}

template <typename M>
void Store::TellSetAdded(M& set, const typename M::Value& element) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(set);
  OnObjectChanged<Face>(set, [&element](Face& trace) { trace.NotifyAdded(element); });
}

template <typename M>
void Store::TellSetRemoved(M& set, const typename M::Value& element) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(set);
  OnObjectChanged<Face>(set, [&element](Face& trace) { trace.NotifyRemoved(element); });
}

}  // namespace veldrin::dm
