#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "dm/object.h"

namespace veldrin::dm {

template <typename M>
class MapIterator;
template <typename M>
class MapTrace;

// The key conversion of maps whose keys are used as given.
template <typename K>
struct NopKeyTransform {
  const K& operator()(const K& key) const { return key; }
};

// absl uses a user hash as it is, and the point and interned-text hashes
// leave runs of equal low bits (tile keys are multiples of the tile size),
// so the tables spread them first. absl's own hash is mixed already.
template <typename K, typename Hash>
struct TableHash {
  size_t operator()(const K& key) const { return absl::Hash<size_t>{}(Hash{}(key)); }
};
template <typename K>
struct TableHash<K, absl::Hash<K>> : absl::Hash<K> {};

// The entries of a map, and what its traces collect and are handed.
template <typename K, typename V, typename Hash>
using HashMap = absl::flat_hash_map<K, V, TableHash<K, Hash>>;

// A keyed container of the data model. Every key is stored converted by
// KeyTransform; every change goes through Add or Remove and is announced to
// the store with the key as the caller gave it. The iteration order is the
// table's own and changes with any insertion: nothing may depend on it.
//
// Instantiated once per map row of dm/container_types.def: the data model's
// own in map.cpp, those of the layers above in om/instances
// (dm/map_impl.h).
template <typename K, typename V, typename Hash = absl::Hash<K>,
          typename KeyTransform = NopKeyTransform<K>>
class Map : public Object {
 public:
  using Key = K;
  using Value = V;
  using Transform = KeyTransform;
  using Container = HashMap<K, V, Hash>;
  using Position = typename Container::const_iterator;

  Map() = default;
  // Releases the entries; the store is told of no removal.
  ~Map() override = default;

  // Inserts or replaces (equal values too), then tells the store.
  void Add(const K& key, const V& value);
  // Tells the store after the entry is gone; an absent key does nothing.
  void Remove(K key);
  // Removes entry by entry, each removal told on its own.
  void Clear();
  bool Contains(const K& key) const;
  // Throws core::Exception for an absent key.
  V Get(const K& key) const;
  V GetOrDefault(const K& key, V defaultValue) const;
  // Announces a present entry again, for a value changed in place.
  void Invalidate(const K& key);

  int32_t GetSize() const { return static_cast<int32_t>(_items.size()); }
  bool IsEmpty() const { return _items.empty(); }
  std::ostream& WriteSizeSummary(std::ostream& os) const;
  // Where a walk interrupted by a change may go on: empty until the first
  // insertion or removal, the end after an insertion, the entry that
  // followed the erased one after a removal.
  const std::optional<Position>& GetResumePosition() const { return _resumePosition; }
  // Moves on whenever an insertion may have rehashed the table: a grown
  // table, or one with erased slots that absl may compact in place. Entries
  // then lie in another order, and a walk must not go on by key.
  uint32_t GetLayoutStamp() const { return _layoutStamp; }
  const Container& GetContainer() const;

  // Iterators that survive changes of the map (see MapIterator).
  MapIterator<Map> begin() const;
  MapIterator<Map> end() const;
  MapIterator<Map> find(const K& key) const;

  // A trace of this map under the store's tracer of `category`; the caller
  // owns it.
  std::shared_ptr<MapTrace<Map>> TraceChanges(const char* reason, int category);
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, Tracer& tracer) override;
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, int category) override;

  static constexpr const char* GetObjectClassNameStatic() { return "map"; }
  static constexpr int GetObjectTypeStatic() { return 2; }

  const char* GetObjectClassName() const override { return "map"; }
  ObjectType GetObjectType() const override { return 2; }
  void GetDbgInfo(DbgInfo& info) const override;
  // A change set: `added` through Add, then `removed` through Remove;
  // entries named by neither stay. A saved state (persistence) is a whole
  // map and replaces the contents, each entry that leaves told as a removal.
  void LoadValue(SerializationType type, const Protocol::Value& cell) override;
  // Every entry into `added`.
  void SaveValue(SerializationType type, Protocol::Value* cell) const override;
  // "dm::Map": entries x (key + value + 1) bytes, and for texts as keys
  // their reserved characters; what the values refer to is not followed.
  void GetMemoryProfile(MemoryProfile& profile) const override;

 private:
  // "[map <key,value> id:N] ", the start of every "dm.map" line.
  std::ostream& WriteTag(std::ostream& os) const;
  // A "dm.map" line at level 7: the tag, the event, the key as the caller
  // gave it and, with `withSize`, the entry count.
  void LogChange(const char* event, const K& key, bool withSize) const;

  Container _items;
  std::optional<Position> _resumePosition;
  uint32_t _layoutStamp = 0;
  bool _erasedSinceGrowth = false;
};

}  // namespace veldrin::dm
