/*
 * Collects map changes and delivers them to a trace's callbacks, for one map type at a time. A
 * notice enters at NotifyAdded or NotifyRemoved, which fold it into the current batch through
 * Record or RecordRemoval; Flush hands that batch to SignalUpdated, which picks the callbacks, and
 * TakePending then starts the next one. While _firing is set the batch being walked is frozen and
 * notices go to the pending pair, so a callback may change the map. Within each pair a key is
 * either changed or removed, never both. SaveObjectState writes the same batch without consuming
 * it.
 */
#pragma once

// The bodies of the map traces, and the instances one map type needs, for
// the units that instantiate them: map_traces.cpp for the data model's rows
// of container_types.def, and the layers above for maps of their own value
// types.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/log.h"
#include "csg/util.h"
#include "dm/assert_sites.h"
#include "dm/map.h"
#include "dm/map_cells.h"
#include "dm/map_trace.h"
#include "dm/map_trace_buffered.h"
#include "dm/map_trace_kind.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/short_type_name.h"
#include "dm/store.h"
#include "dm/store_notify.h"
#include "dm/store_trace_object.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace detail {

template <typename M>
std::string MapTypeTexts() {
  return ShortTypeName(typeid(typename M::Key)) + "," + ShortTypeName(typeid(typename M::Value));
}

// Tested before a line is built, since Prefix() and MapTypeTexts() make new strings on every call;
// a quiet category costs one comparison.
inline bool MapTraceLogs(uint32_t level) { return log::categories.dm.trace.map.level >= level; }

}  // namespace detail

// Checks no level itself, so each use stands behind a MapTraceLogs test.
#define VELDRIN_DM_TRACE_MAP_LINE(level) \
  log::Line(log::categories.dm.trace.map.text, level).Stream()

template <typename M>
void MapTrace<M>::SignalUpdated(const Changed& changed, const Removed& removed) {
  this->SignalModified();
  // For a batch the updated callback takes precedence and the per-entry ones stay silent;
  // SignalAdded and SignalRemoved choose the other way round.
  if (_updatedCallback) {
    _updatedCallback(changed, removed);
    return;
  }
  if (_addedCallback) {
    for (const auto& [key, value] : changed) _addedCallback(key, value);
  }
  // Removals follow all additions, whatever order they happened in. A collected batch names a key
  // on one side only, so the outcome is the same.
  if (_removedCallback) {
    for (const Key& key : removed) _removedCallback(key);
  }
}

template <typename M>
void MapTrace<M>::SignalObjectState() {
  if (detail::MapTraceLogs(9)) {
    VELDRIN_DM_TRACE_MAP_LINE(9) << "[map trace <" << detail::MapTypeTexts<M>() << "> "
                                 << this->GetReason() << " id:" << std::to_string(GetObjectId())
                                 << "] "
                                 << "signaling object state of " << _map.GetSize() << " entries";
  }
  const Changed& items = _map.GetContainer();
  const Removed none;
  // Without these two callbacks nothing walks the entries, and a removed callback has no key to
  // take from `none`, so the copy below is spared. SignalUpdated still runs for its
  // SignalModified, even for an empty map.
  if (!_updatedCallback && !_addedCallback) {
    SignalUpdated(items, none);
    return;
  }
  // A callback may change the map it is handed: it walks a copy.
  const Changed snapshot = items;
  SignalUpdated(snapshot, none);
}

template <typename M>
void MapTrace<M>::SignalAdded(const Key& key, const Value& value) {
  this->SignalModified();
  // Decided per direction: with an updated and a removed callback but no added one, an addition
  // throws while a removal goes through. SignalModified has already run by then.
  if (_addedCallback) {
    _addedCallback(key, value);
  } else if (_updatedCallback) {
    throw std::logic_error("not yet implemented: " + core::FormatSite(kMapTraceAddedUnbatched));
  }
}

template <typename M>
void MapTrace<M>::SignalRemoved(const Key& key) {
  this->SignalModified();
  if (_removedCallback) {
    _removedCallback(key);
  } else if (_updatedCallback) {
    throw std::logic_error("not yet implemented: " + core::FormatSite(kMapTraceRemovedUnbatched));
  }
}

template <typename M>
MapTraceBuffered<M>::MapTraceBuffered(const char* reason, M& map)
    : MapTrace<M>(reason, map), _objectId(map.GetObjectId()) {
  if (detail::MapTraceLogs(5)) VELDRIN_DM_TRACE_MAP_LINE(5) << Prefix() << "creating trace";
}

template <typename M>
std::string MapTraceBuffered<M>::Prefix() const {
  return "[buf map trace<" + detail::MapTypeTexts<M>() + "> " + this->GetReason() +
         " id:" + std::to_string(_objectId) + "] ";
}

template <typename M>
void MapTraceBuffered<M>::DumpCollected() const {
  if (!detail::MapTraceLogs(9)) return;
  const std::string prefix = Prefix();
  for (const auto& entry : _changed)
    VELDRIN_DM_TRACE_MAP_LINE(9) << prefix << "  changed: " << entry.first;
  for (const Key& key : _removed.keys)
    VELDRIN_DM_TRACE_MAP_LINE(9) << prefix << "  removed: " << key;
}

template <typename M>
void MapTraceBuffered<M>::Record(Changed& changed, RemovedKeys& removed, const Key& key,
                                 const Value& value) {
  // A key is in `removed` at most once: the last key into its gap.
  if (removed.index.erase(key) != 0) {
    // The result is used unchecked: index and list hold the same keys, and == must agree with the
    // table's key_equal. Recording b with keys [a, b, c] moves c into b's place and leaves [a, c],
    // so the remaining keys may change their order.
    auto found = std::find(removed.keys.begin(), removed.keys.end(), key);
    *found = std::move(removed.keys.back());
    removed.keys.pop_back();
  }
  changed.insert_or_assign(key, value);
}

template <typename M>
void MapTraceBuffered<M>::RecordRemoval(Changed& changed, RemovedKeys& removed, const Key& key) {
  // The removal is kept even if the key was added in this same batch: adding 5 and then removing
  // it twice leaves nothing changed and 5 removed once. A receiver may thus be told to remove a
  // key it never got.
  changed.erase(key);
  if (removed.index.insert(key).second) removed.keys.push_back(key);
}

// Keys are collected as the map files them: two keys that name one entry
// of a rounding map are one change, on this side and at the loading end.
template <typename M>
void MapTraceBuffered<M>::NotifyAdded(const Key& key, const Value& value) {
  if (detail::MapTraceLogs(5)) {
    VELDRIN_DM_TRACE_MAP_LINE(5) << Prefix() << "adding " << key
                                 << " to changed set firing: " << (_firing ? 1 : 0);
  }
  // Shows the batch as it stood before this notice.
  DumpCollected();
  // While delivering, the batch stays as it is and changes wait aside.
  Changed& changed = _firing ? _pendingChanged : _changed;
  RemovedKeys& removed = _firing ? _pendingRemoved : _removed;
  Record(changed, removed, typename M::Transform{}(key), value);
}

template <typename M>
void MapTraceBuffered<M>::NotifyRemoved(const Key& key) {
  if (detail::MapTraceLogs(5)) {
    VELDRIN_DM_TRACE_MAP_LINE(5) << Prefix() << "removing " << key
                                 << " from changed set firing:" << (_firing ? 1 : 0);
  }
  DumpCollected();
  // While delivering, the batch stays as it is and changes wait aside.
  Changed& changed = _firing ? _pendingChanged : _changed;
  RemovedKeys& removed = _firing ? _pendingRemoved : _removed;
  RecordRemoval(changed, removed, typename M::Transform{}(key));
}

template <typename M>
void MapTraceBuffered<M>::TakePending() {
  if (detail::MapTraceLogs(7)) VELDRIN_DM_TRACE_MAP_LINE(7) << Prefix() << "clearing cached state";
  // After the swap the pending pair holds the old batch, and that is what the clears drop. Notices
  // fill the pending pair only while _firing is set, so outside a delivery it is empty and the
  // swap simply empties the batch.
  std::swap(_changed, _pendingChanged);
  std::swap(_removed, _pendingRemoved);
  _pendingChanged.clear();
  _pendingRemoved.Clear();
}

template <typename M>
void MapTraceBuffered<M>::ClearCachedState() {
  if (!_firing) {
    TakePending();
    return;
  }
  // A push from a callback: the batch being walked is the flush's to drop.
  if (detail::MapTraceLogs(7)) VELDRIN_DM_TRACE_MAP_LINE(7) << Prefix() << "clearing cached state";
  _pendingChanged.clear();
  _pendingRemoved.Clear();
}

template <typename M>
void MapTraceBuffered<M>::Flush() {
  if (detail::MapTraceLogs(9)) {
    VELDRIN_DM_TRACE_MAP_LINE(5) << Prefix() << "flushing trace";
    DumpCollected();
  }
  // With nothing collected no callback runs, not even the modified one.
  if (_changed.empty() && _removed.keys.empty()) return;
  // Set before the first callback: SignalUpdated works on references to _changed and
  // _removed.keys, and a notice written into them could invalidate the loops that walk them.
  _firing = true;
  try {
    this->SignalUpdated(_changed, _removed.keys);
  } catch (...) {
    // What came in meanwhile is newer than the batch: it goes on top.
    _firing = false;
    // Replaying through Record and RecordRemoval keeps one state per key: a batch of 1=a, with 1=b
    // and the removal of 2 reported before the throw, becomes 1=b and 2 removed. The loops could
    // run in either order, as the pending pair names no key on both sides. The next flush sends
    // the whole batch again, also to per-entry callbacks that had already taken part of it.
    for (const auto& [key, value] : _pendingChanged) Record(_changed, _removed, key, value);
    for (const Key& key : _pendingRemoved.keys) RecordRemoval(_changed, _removed, key);
    _pendingChanged.clear();
    _pendingRemoved.Clear();
    throw;
  }
  TakePending();
  _firing = false;
}

template <typename M>
bool MapTraceBuffered<M>::SaveObjectState(SerializationType type, Protocol::Value* value) {
  // Tested before MutableExtension, which would create the extension in the message: on false
  // `value` is untouched. Changes still in the pending pair are not considered.
  if (_changed.empty() && _removed.keys.empty()) return false;
  const Store& store = this->GetStore();
  Protocol::Map::Update* update = value->MutableExtension(Protocol::Map::extension);
  if (detail::MapTraceLogs(5)) VELDRIN_DM_TRACE_MAP_LINE(5) << Prefix() << "saving trace";
  for (const auto& [key, entryValue] : _changed) SaveMapEntry(store, type, update, key, entryValue);
  for (const Key& key : _removed.keys)
    SaveImpl<Key>::SaveValue(store, type, update->add_removed(), key);
  return true;
}

template <typename M>
void MapTraceBuffered<M>::GetMemoryProfile(MemoryProfile& profile) const {
  constexpr bool kTextKeys = std::is_same_v<Key, std::string>;
  // Both pairs count. Three changed entries with a 4-byte key and an 8-byte value give 3 * (4 + 8
  // + 1) = 39 bytes.
  uint64_t changed = (_changed.size() + _pendingChanged.size()) * (sizeof(Key) + sizeof(Value) + 1);
  // Capacity rather than size, since clear() leaves a vector its room: ten slots of 4-byte keys
  // count 40 bytes even while the list is empty.
  uint64_t removed = (_removed.keys.capacity() + _pendingRemoved.keys.capacity()) * sizeof(Key);
  // sizeof(Key) covers only the string object, so the room of its text is added per key. Other key
  // types need not have capacity(), hence the compile-time branch.
  if constexpr (kTextKeys) {
    for (const Changed* entries : {&_changed, &_pendingChanged}) {
      for (const auto& entry : *entries) changed += entry.first.capacity();
    }
    for (const RemovedKeys* keys : {&_removed, &_pendingRemoved}) {
      for (const Key& key : keys->keys) removed += key.capacity();
    }
  }
  const void* self = static_cast<const void*>(this);
  profile["map_trace_buffered"][self] = sizeof(*this);
  profile["map_trace_buffered_changed"][self] = changed;
  profile["map_trace_buffered_removed"][self] = removed;
}

template <typename K, typename V, typename H, typename X>
std::shared_ptr<MapTrace<Map<K, V, H, X>>> Map<K, V, H, X>::TraceChanges(const char* reason,
                                                                         int category) {
  return GetStore().TraceObject(reason, *this, category);
}

template <typename K, typename V, typename H, typename X>
std::shared_ptr<Trace> Map<K, V, H, X>::TraceObjectChanges(const char* reason, Tracer& tracer) {
  return GetStore().TraceObject(reason, *this, tracer);
}

template <typename K, typename V, typename H, typename X>
std::shared_ptr<Trace> Map<K, V, H, X>::TraceObjectChanges(const char* reason, int category) {
  // The same trace as TraceChanges gives, seen through its base for callers that hold only an
  // Object.
  return TraceChanges(reason, category);
}

// Variadic because a map type has commas of its own: Map<K, V, H, X> arrives as four arguments and
// __VA_ARGS__ joins them again. Units that see only the declarations link against these instances,
// so a map type gets exactly one expansion in the program, inside this namespace.
#define VELDRIN_DM_MAP_TRACE_INSTANCES(...)                                                    \
  template class MapTrace<__VA_ARGS__>;                                                        \
  template class MapTraceBuffered<__VA_ARGS__>;                                                \
  template std::shared_ptr<MapTrace<__VA_ARGS__>> Store::TraceObject<__VA_ARGS__>(             \
      const char*, __VA_ARGS__&, int);                                                         \
  template std::shared_ptr<MapTrace<__VA_ARGS__>> Store::TraceObject<__VA_ARGS__>(             \
      const char*, __VA_ARGS__&, Tracer&);                                                     \
  template std::shared_ptr<MapTrace<__VA_ARGS__>> __VA_ARGS__::TraceChanges(const char*, int); \
  template std::shared_ptr<Trace> __VA_ARGS__::TraceObjectChanges(const char*, Tracer&);       \
  template std::shared_ptr<Trace> __VA_ARGS__::TraceObjectChanges(const char*, int);
#undef VELDRIN_DM_TRACE_MAP_LINE

}  // namespace veldrin::dm
