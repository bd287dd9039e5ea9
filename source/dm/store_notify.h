#pragma once

// The bodies of the store's change notification; included only where the
// notification is instantiated for a container type.

#include <memory>

#include "dm/record_trace.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/streamer_container.h"
#include "dm/trace.h"
#include "dm/trace_kind.h"

namespace veldrin::dm {

inline void Store::NotifyStoreTraces(ObjectId id) {
  if (_storeTraces.empty()) return;
  ForEachListener<true>(_storeTraces, [id](StoreTrace& t) { t.SignalModified(id); });
}

template <typename Kind, typename Sync, typename Action>
inline Store::TraceEntry* Store::NotifyTraces(ObjectId id, TraceEntry* entry,
                                              const Action& action) {
  uint64_t version = _traceEntriesChanged;
  // Tested here, so that a store without store traces makes no call.
  if (!_storeTraces.empty()) NotifyStoreTraces(id);
  // A store trace's callback may have traced the object, or destroyed it.
  if (version != _traceEntriesChanged) entry = _traceEntries.Find(id);
  if (!entry || !entry->list) return entry;
  if (entry->list->told == 0) {
    ++entry->list->changes;
    return entry;
  }
  // The list survives a callback that destroys the object.
  const boost::intrusive_ptr<TraceList> list = entry->list;
  version = _traceEntriesChanged;
  // Only the store's factory fills an object's list, with traces of its kind.
  // Only immediate traces of a kind that can tell may be silent.
  const auto silent = [](const Trace& t) {
    if constexpr (kSyncMayBeSilent<Sync>) {
      return !static_cast<const Sync&>(t).TellsOwner();
    } else {
      return false;
    }
  };
  ForEachListener<true>(
      list->traces, [&action](Trace& t) { action(static_cast<Kind&>(t)); }, silent);
  return version == _traceEntriesChanged ? entry : _traceEntries.Find(id);
}

template <typename Kind, typename M, typename Action>
inline void Store::OnObjectChanged(M& obj, const Action& action) {
  const ObjectId id = obj.GetObjectId();
  obj._timestamp = GetNextGenerationId();
  // Only an object marked as traced has an entry (before any callback).
  TraceEntry* entry = obj._storeTraced ? _traceEntries.Find(id) : nullptr;
  entry = NotifyTraces<Kind, typename TraceKind<M>::Sync>(id, entry, action);
  // One level only: the owner of the owning record is not told.
  if (!entry || !entry->owningRecord) return;
  const ObjectId recordId = entry->owningRecord;
  using RecordKind = RecordTrace<Record>;
  NotifyTraces<RecordKind, RecordTraceSync<Record>>(
      recordId, _traceEntries.Find(recordId), [](RecordKind& trace) { trace.NotifyChanged(); });
}

template <typename M>
void Store::TellBoxedChanged(M& box, const typename M::Value& value) {
  using Face = typename TraceKind<M>::Face;
  const ObjectId id = box.GetObjectId();
  const bool registered = box._registered;
  const uint64_t entries = _traceEntriesChanged;
  // A callback may have destroyed the box (or its record): the streamers
  // have heard of its end and must not be handed it again, nor its later
  // traces the value it held (immediate ones hear of the change alone).
  // Only store traces and the box's own or its record's traces call back,
  // and the end of a box with either takes its trace entry, so the box is
  // looked for only when that may have happened.
  const auto ended = [&] {
    const bool mayHaveEnded =
        registered && (entries != _traceEntriesChanged || !_storeTraces.empty());
    return mayHaveEnded && !_objects.Find(id);
  };
  const auto tellStreamers = [&] {
    if (_streamers.empty() || ended()) return;
    NotifyStreamersModified(box);
  };
  try {
    OnObjectChanged<Face>(box, [&](Face& trace) {
      if (ended()) {
        trace.NotifyChangedAfterEnd();
      } else {
        trace.NotifyChanged(value);
      }
    });
  } catch (...) {
    // The box keeps its new value, so the clients must get it too.
    tellStreamers();
    throw;
  }
  tellStreamers();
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
