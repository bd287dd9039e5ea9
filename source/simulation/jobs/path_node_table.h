#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulation/jobs/path_node.h"

namespace veldrin::simulation {

// The nodes of one search by their subspace: open addressing over a flat
// array of two-pointer entries, four to a cache line. A new search empties
// only the slots the last one filled, so neither a lookup nor a restart
// allocates or frees.
class PathNodeTable {
 public:
  PathNode* Find(const phys::Subspace* key) const {
    if (entries_.empty()) return nullptr;
    for (size_t i = SlotOf(key);; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.key == key) return e.node;
      if (!e.key) return nullptr;
    }
  }
  // A hint that `key` is looked up soon.
  void Prefetch(const phys::Subspace* key) const {
    if (!entries_.empty()) __builtin_prefetch(&entries_[SlotOf(key)]);
  }
  // The key must not be null nor in the table yet.
  void Insert(const phys::Subspace* key, PathNode* node) {
    if (2 * (used_.size() + 1) > entries_.size()) Grow();
    Place(key, node);
  }
  void Clear() {
    for (uint32_t slot : used_) entries_[slot] = Entry();
    used_.clear();
  }
  size_t GetSize() const { return used_.size(); }

 private:
  struct Entry {
    const phys::Subspace* key = nullptr;
    PathNode* node = nullptr;
  };

  size_t SlotOf(const phys::Subspace* key) const {
    const uint64_t h =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask_;
  }
  void Place(const phys::Subspace* key, PathNode* node) {
    size_t i = SlotOf(key);
    while (entries_[i].key) i = (i + 1) & mask_;
    entries_[i] = {key, node};
    used_.push_back(static_cast<uint32_t>(i));
  }
  void Grow() {
    std::vector<Entry> old(entries_.empty() ? 64 : 2 * entries_.size());
    old.swap(entries_);
    mask_ = entries_.size() - 1;
    used_.clear();
    for (const Entry& e : old)
      if (e.key) Place(e.key, e.node);
  }

  std::vector<Entry> entries_;
  // The slots in use, so that a clear touches no other.
  std::vector<uint32_t> used_;
  size_t mask_ = 0;
};

}  // namespace veldrin::simulation
