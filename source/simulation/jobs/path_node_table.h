#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulation/jobs/path_node.h"

namespace veldrin::simulation {

// The nodes of one search by their subspace: open addressing over a flat
// array that a new search empties by moving to the next generation, so
// neither a lookup nor a restart allocates or frees.
class PathNodeTable {
 public:
  PathNode* Find(const phys::Subspace* key) const {
    if (entries_.empty()) return nullptr;
    for (size_t i = SlotOf(key);; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.generation != generation_) return nullptr;
      if (e.key == key) return e.node;
    }
  }
  // The key must not be in the table yet.
  void Insert(const phys::Subspace* key, PathNode* node) {
    if (2 * (size_ + 1) > entries_.size()) Grow();
    Place(key, node);
    ++size_;
  }
  void Clear() {
    size_ = 0;
    if (++generation_ != 0) return;
    // Wrapped: old entries could pass for new ones.
    for (Entry& e : entries_) e.generation = 0;
    generation_ = 1;
  }
  size_t GetSize() const { return size_; }

 private:
  struct Entry {
    const phys::Subspace* key = nullptr;
    PathNode* node = nullptr;
    uint32_t generation = 0;
  };

  size_t SlotOf(const phys::Subspace* key) const {
    const uint64_t h =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask_;
  }
  void Place(const phys::Subspace* key, PathNode* node) {
    size_t i = SlotOf(key);
    while (entries_[i].generation == generation_) i = (i + 1) & mask_;
    entries_[i] = {key, node, generation_};
  }
  void Grow() {
    std::vector<Entry> old(entries_.empty() ? 64 : 2 * entries_.size());
    old.swap(entries_);
    mask_ = entries_.size() - 1;
    for (const Entry& e : old)
      if (e.generation == generation_) Place(e.key, e.node);
  }

  std::vector<Entry> entries_;
  size_t mask_ = 0;
  size_t size_ = 0;
  uint32_t generation_ = 1;
};

}  // namespace veldrin::simulation
