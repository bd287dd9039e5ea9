#pragma once

// The bodies of dm::Map; included only where a map type is instantiated:
// map.cpp for the data model's rows of container_types.def, the layers
// above for their own.

#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/exception.h"
#include "core/log.h"
#include "dm/dbg_value.h"
#include "dm/indenter.h"
#include "dm/map.h"
#include "dm/map_cells.h"
#include "dm/map_iterator.h"
#include "dm/object_watch.h"
#include "dm/sending_hold.h"
#include "dm/short_type_name.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

template <typename K, typename V, typename H, typename X>
std::ostream& Map<K, V, H, X>::WriteTag(std::ostream& os) const {
  return os << "[map <" << ShortTypeName(typeid(K)) << "," << ShortTypeName(typeid(V))
            << "> id:" << std::to_string(GetObjectId()) << "] ";
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::LogChange(const char* event, const K& key, bool withSize) const {
  if (log::categories.dm.map.level < 7) return;
  log::Line record(log::categories.dm.map.text, 7);
  std::ostream& line = WriteTag(record.Stream());
  line << event << key;
  if (withSize) line << " (size: " << _items.size() << ")";
}

// A value may hold the last reference to an object whose end runs callbacks
// (its traces' destroyed notices) that change this map. One that leaves the
// table is therefore moved out of its slot first and let go only once the
// table is whole again and the change announced.
template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::Add(const K& key, const V& value) {
  CheckNotSending();
  const size_t capacity = _items.capacity();
  auto [entry, inserted] = _items.try_emplace(X{}(key), value);
  [[maybe_unused]] V replaced{};
  if (inserted) {
    const bool grown = _items.capacity() != capacity;
    if (grown || _erasedSinceGrowth) ++_layoutStamp;
    if (grown) _erasedSinceGrowth = false;
    _resumePosition = _items.end();
    LogChange("adding ", key, true);
  } else {
    replaced = std::move(entry->second);
    entry->second = value;
    LogChange("modifying ", key, true);
  }
  Store::GetStoreOf(*this).OnMapChanged(*this, key, value);
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::Remove(K key) {
  CheckNotSending();
  auto found = _items.find(X{}(key));
  if (found == _items.end()) return;
  LogChange("removing ", key, false);
  [[maybe_unused]] const V removed = std::move(found->second);
  // absl's erase gives no position back, and leaves the others in place.
  Position next = std::next(found);
  _items.erase(found);
  _erasedSinceGrowth = true;
  if (_items.empty()) {
    // Leaves no erased slots behind, so the next insertions keep walks on.
    _items.clear();
    _erasedSinceGrowth = false;
    next = _items.end();
  }
  _resumePosition = next;
  Store::GetStoreOf(*this).OnMapRemoved(*this, key);
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::Clear() {
  CheckNotSending();
  if (log::categories.dm.map.level >= 7) {
    WriteTag(log::Line(log::categories.dm.map.text, 7).Stream()) << "clearing";
  }
  // A removal's notice, or the end of the value it lets go, may end the map.
  const ObjectWatch watch(*this);
  while (!_items.empty()) {
    // Goes on behind the entry just removed instead of scanning the emptied
    // front of the table again. The resume position is valid here: only Add
    // and Remove change the table, and each sets it.
    const bool resume = _resumePosition && *_resumePosition != _items.end();
    Remove((resume ? *_resumePosition : _items.begin())->first);
    if (watch.Ended()) return;
  }
}

template <typename K, typename V, typename H, typename X>
bool Map<K, V, H, X>::Contains(const K& key) const {
  return _items.contains(X{}(key));
}

template <typename K, typename V, typename H, typename X>
V Map<K, V, H, X>::Get(const K& key) const {
  auto found = _items.find(X{}(key));
  if (found == _items.end()) {
    throw core::Exception("key not found--please use :contains to check first!");
  }
  return found->second;
}

template <typename K, typename V, typename H, typename X>
V Map<K, V, H, X>::GetOrDefault(const K& key, V defaultValue) const {
  auto found = _items.find(X{}(key));
  return found == _items.end() ? defaultValue : found->second;
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::Invalidate(const K& key) {
  CheckNotSending();
  auto found = _items.find(X{}(key));
  if (found == _items.end()) return;
  LogChange("invalidating ", key, true);
  // A copy: a trace's callback may remove the entry before the next trace
  // is told.
  const V value = found->second;
  Store::GetStoreOf(*this).OnMapChanged(*this, key, value);
}

template <typename K, typename V, typename H, typename X>
std::ostream& Map<K, V, H, X>::WriteSizeSummary(std::ostream& os) const {
  return os << "map size:" << _items.size();
}

template <typename K, typename V, typename H, typename X>
const typename Map<K, V, H, X>::Container& Map<K, V, H, X>::GetContainer() const {
  if (log::categories.dm.map.level >= 7) {
    WriteTag(log::Line(log::categories.dm.map.text, 7).Stream())
        << "returning container size " << static_cast<uint64_t>(_items.size());
  }
  return _items;
}

template <typename K, typename V, typename H, typename X>
MapIterator<Map<K, V, H, X>> Map<K, V, H, X>::begin() const {
  return MapIterator<Map>(*this, GetContainer().begin());
}

template <typename K, typename V, typename H, typename X>
MapIterator<Map<K, V, H, X>> Map<K, V, H, X>::end() const {
  return MapIterator<Map>(*this, GetContainer().end());
}

template <typename K, typename V, typename H, typename X>
MapIterator<Map<K, V, H, X>> Map<K, V, H, X>::find(const K& key) const {
  return MapIterator<Map>(*this, GetContainer().find(X{}(key)));
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::GetDbgInfo(DbgInfo& info) const {
  if (!WriteDbgInfoHeader(info)) return;
  info.os << " {" << std::endl;
  {
    Indenter indenter(info.os);
    size_t left = _items.size();
    for (const auto& [key, value] : _items) {
      info.os << key << " : ";
      detail::WriteDbgValue(info, value);
      if (--left > 0) info.os << ",";
      info.os << std::endl;
    }
  }
  info.os << "}";
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::LoadValue(SerializationType type, const Protocol::Value& cell) {
  // Each step's notice may end the map: the load stops there.
  const ObjectWatch watch(*this);
  // A saved state (persistence) is a whole map: it replaces the contents.
  if (type == Persistence) Clear();
  if (watch.Ended() || !cell.HasExtension(Protocol::Map::extension)) return;
  const Protocol::Map::Update& update = cell.GetExtension(Protocol::Map::extension);
  const Store& store = GetStore();
  for (const Protocol::Map::Entry& entry : update.added()) {
    K key{};
    V value{};
    LoadImpl<K>::LoadValue(store, type, entry.key(), key);
    try {
      LoadImpl<V>::LoadValue(store, type, entry.value(), value);
    } catch (const core::Exception& e) {
      std::ostringstream where;
      where << "map " << GetObjectId() << " entry ";
      if constexpr (std::is_same_v<K, std::string> || std::is_same_v<K, core::StaticString>) {
        where << "\"" << key << "\"";
      } else {
        where << key;
      }
      throw core::Exception(where.str() + " " + e.what());
    }
    Add(key, value);
    if (watch.Ended()) return;
  }
  for (const Protocol::Value& removed : update.removed()) {
    K key{};
    LoadImpl<K>::LoadValue(store, type, removed, key);
    Remove(key);
    if (watch.Ended()) return;
  }
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::SaveValue(SerializationType type, Protocol::Value* cell) const {
  Protocol::Map::Update* update = cell->MutableExtension(Protocol::Map::extension);
  const Store& store = GetStore();
  for (const auto& [key, value] : _items) SaveMapEntry(store, type, update, key, value);
}

template <typename K, typename V, typename H, typename X>
void Map<K, V, H, X>::GetMemoryProfile(MemoryProfile& profile) const {
  uint64_t bytes = _items.size() * (sizeof(K) + sizeof(V) + 1);
  if constexpr (std::is_same_v<K, std::string>) {
    for (const auto& entry : _items) bytes += entry.first.capacity();
  }
  profile["dm::Map"][this] = bytes;
}

// The map's own instances and its store notices, for a unit that also
// includes dm/store_notify.h and dm/map_trace_kind.h.
#define VELDRIN_DM_MAP_INSTANCES(...)                                                     \
  template class __VA_ARGS__;                                                             \
  template void Store::TellMapChanged<__VA_ARGS__>(__VA_ARGS__&, const __VA_ARGS__::Key&, \
                                                   const __VA_ARGS__::Value&);            \
  template void Store::TellMapRemoved<__VA_ARGS__>(__VA_ARGS__&, const __VA_ARGS__::Key&);

}  // namespace veldrin::dm
