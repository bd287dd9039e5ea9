#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/static_string.h"
#include "csg/point.h"
#include "dm/caching_std_allocator.h"
#include "om/entity_filter.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::simulation {

// Remembers, per entity, whether it passes a filter (as a rule a Lua
// function), so that searches testing the same entities over and over call
// the filter only when its answer may have changed. It installs no traces:
// a move or a new owner is noticed when the entity is next considered.
// A movement guard may take it as its filter. Always owned by a shared
// pointer. Server thread only.
class FilterResultCache : public om::EntityFilter,
                          public std::enable_shared_from_this<FilterResultCache> {
 public:
  static constexpr int32_t INVALIDATE_ON_MOVE = 1;
  static constexpr int32_t INVALIDATE_ON_PLAYER_ID_CHANGED = 2;

  using FilterFn = std::function<bool(const std::shared_ptr<om::Entity>&)>;

  // The entries come from the simulation's caching allocator (the heap
  // without a simulation). The first cache of the process reads
  // "track_filter_queries".
  explicit FilterResultCache(int32_t flags);
  FilterResultCache(const FilterResultCache&) = delete;
  FilterResultCache& operator=(const FilterResultCache&) = delete;

  // A new filter makes every answer worthless.
  std::shared_ptr<FilterResultCache> SetFilterFn(const std::string& name, FilterFn filter);
  std::shared_ptr<FilterResultCache> ClearCache();
  std::shared_ptr<FilterResultCache> ClearCacheEntry(int32_t id);
  // False for a null entity and one without a mob. Throws
  // std::bad_function_call when no filter was set, and whatever the filter
  // throws.
  bool ConsiderEntity(const std::shared_ptr<om::Entity>& entity) override;

  // Starts loading the entry of an entity about to be considered.
  void PrefetchEntry(int32_t id) const { _entries.prefetch(id); }

  int32_t GetFlags() const { return _flags; }
  const std::string& GetName() const { return _name; }
  size_t GetEntryCount() const { return _entries.size(); }

 private:
  // The slot a hit reads: the key, the answer and the place it was given
  // for, in 32 bytes. The owner, checked by fewer caches, lives apart.
  struct Entry {
    explicit Entry(int32_t id) : _id(id) {}
    int32_t _id;
    mutable bool _result = false;
    mutable csg::Point3 _location;
  };
  static_assert(sizeof(Entry) <= 32, "a hit's slot must stay within half a cache line");
  struct EntryHash {
    using is_transparent = void;
    size_t operator()(int32_t id) const { return absl::Hash<int32_t>()(id); }
    size_t operator()(const Entry& entry) const { return (*this)(entry._id); }
  };
  struct EntryEq {
    using is_transparent = void;
    static int32_t IdOf(int32_t id) { return id; }
    static int32_t IdOf(const Entry& entry) { return entry._id; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return IdOf(a) == IdOf(b);
    }
  };
  using EntryMap = absl::flat_hash_set<Entry, EntryHash, EntryEq, dm::CachingStdAllocator<Entry>>;
  using PlayerIdMap =
      absl::flat_hash_map<int32_t, core::StaticString, absl::Hash<int32_t>, std::equal_to<int32_t>,
                          dm::CachingStdAllocator<std::pair<const int32_t, core::StaticString>>>;

  int32_t _flags;
  FilterFn _filterFn;
  EntryMap _entries;
  // Only with INVALIDATE_ON_PLAYER_ID_CHANGED; an id has one exactly when
  // it has an entry.
  PlayerIdMap _playerIds;
  std::string _name;
};

namespace detail {
// The query tracking switch and its statistics are process-wide; tests
// start them afresh.
void ResetFilterQueryTracking();
}  // namespace detail

}  // namespace veldrin::simulation
