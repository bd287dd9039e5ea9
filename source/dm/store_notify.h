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
  stdutil::ForEachPrune(_storeTraces,
                        [id](const std::shared_ptr<StoreTrace>& t) { t->SignalModified(id); });
}

template <typename Kind, typename Action>
void Store::NotifyTraces(ObjectId id, const Action& action) {
  NotifyStoreTraces(id);
  auto entry = _traces.find(id);
  if (entry == _traces.end()) return;
  // The list survives a callback that destroys the object.
  const std::shared_ptr<TraceList> list = entry->second;
  // Only the store's factory fills an object's list, with traces of its kind.
  stdutil::ForEachPrune(
      *list, [&action](const std::shared_ptr<Trace>& t) { action(static_cast<Kind&>(*t)); });
}

template <typename Kind, typename M, typename Action>
void Store::OnObjectChanged(M& obj, const Action& action) {
  const ObjectId id = obj.GetObjectId();
  obj.MarkChanged();
  NotifyTraces<Kind>(id, action);
  // One level only: the owner of the owning record is not told.
  auto owner = _owningRecords.find(id);
  if (owner == _owningRecords.end()) return;
  const ObjectId recordId = owner->second;
  using RecordKind = RecordTrace<Record>;
  NotifyTraces<RecordKind>(recordId, [](RecordKind& trace) { trace.NotifyChanged(); });
}

template <typename M>
void Store::OnBoxedChanged(M& box, const typename M::Value& value) {
  using Face = typename TraceKind<M>::Face;
  try {
    OnObjectChanged<Face>(box, [&value](Face& trace) { trace.NotifyChanged(value); });
  } catch (...) {
    // The box keeps its new value, so the clients must get it too.
    NotifyStreamersModified(box);
    throw;
  }
  NotifyStreamersModified(box);
}

template <typename M>
void Store::NotifyStreamersOfChange(M& container) {
  // First, so that a streamer's new trace of the container hears this change.
  for (Streamer* streamer : _streamers) streamer->OnContainerChanged(container);
}

template <typename M>
void Store::OnMapChanged(M& map, const typename M::Key& key, const typename M::Value& value) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(map);
  OnObjectChanged<Face>(map, [&key, &value](Face& trace) { trace.NotifyAdded(key, value); });
}

template <typename M>
void Store::OnMapRemoved(M& map, const typename M::Key& key) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(map);
  OnObjectChanged<Face>(map, [&key](Face& trace) { trace.NotifyRemoved(key); });
}

template <typename M>
void Store::OnSetAdded(M& set, const typename M::Value& element) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(set);
  OnObjectChanged<Face>(set, [&element](Face& trace) { trace.NotifyAdded(element); });
}

template <typename M>
void Store::OnSetRemoved(M& set, const typename M::Value& element) {
  using Face = typename TraceKind<M>::Face;
  NotifyStreamersOfChange(set);
  OnObjectChanged<Face>(set, [&element](Face& trace) { trace.NotifyRemoved(element); });
}

}  // namespace veldrin::dm
