#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veldrin::csg::detail {

// Spreads a sum of weighted key parts over all 32 bits (the final mix of
// MurmurHash3), for owners whose hashes are such sums.
inline uint32_t MixHash(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h ^ (h >> 33));
}

// A coordinate as the bits a key hash is made of; -0.0 and +0.0 are one
// coordinate.
inline uint64_t Bits(int v) { return static_cast<uint32_t>(v); }
inline uint64_t Bits(double v) {
  if (v == 0.0) return 0;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// An open-addressed set of 32-bit ids under 32-bit hashes that the owner
// computes; the keys stay in the owner's own arrays and the owner's
// predicate decides which id matches. A slot is 8 bytes, the hash beside
// the id, so a look-up reads an owner's key only when the hashes agree.
// Linear probing at most half full; erasing shifts the run back, so there
// are no tombstones. Ids are below kNone.
class IndexTable {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  IndexTable() { Reset(0); }

  // Empties the table with room for `entries` ids before it grows. The
  // slot array is kept when it is already the size this asks for.
  void Reset(size_t entries) {
    const size_t capacity = CapacityFor(entries);
    size_ = 0;
    if (slots_.size() == capacity) {
      std::memset(slots_.data(), 0, capacity * sizeof(uint64_t));
    } else {
      slots_ = std::vector<uint64_t>(capacity);
      mask_ = capacity - 1;
    }
  }

  size_t size() const { return size_; }

  // Calls visit(id) for every id stored under `hash`, in no fixed order.
  template <typename Visit>
  void ForEach(uint32_t hash, Visit&& visit) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const uint64_t slot = slots_[i];
      if (slot == 0) return;
      if (HashOf(slot) == hash) visit(IdOf(slot));
    }
  }

  // Brings the slot a look-up of `hash` starts at into the cache.
  void Prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

  // The first id under `hash` for which matches(id) holds; when there is
  // none, `id` is stored under `hash` and returned.
  template <typename Matches>
  uint32_t FindOrInsert(uint32_t hash, uint32_t id, Matches&& matches) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      const uint64_t slot = slots_[i];
      if (slot == 0) break;
      if (HashOf(slot) == hash && matches(IdOf(slot))) return IdOf(slot);
    }
    slots_[i] = Slot(hash, id);
    ++size_;
    return id;
  }

  void Insert(uint32_t hash, uint32_t id) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    Place(Slot(hash, id));
    ++size_;
  }

  // Removes `id` stored under `hash`; it must be there.
  void Erase(uint32_t hash, uint32_t id) {
    const uint64_t wanted = Slot(hash, id);
    size_t hole = hash & mask_;
    while (slots_[hole] != wanted) hole = (hole + 1) & mask_;
    // Pull back every later entry of the run that may sit in the hole: one
    // whose home lies at or before the hole, cyclically.
    for (size_t i = (hole + 1) & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
      const size_t home = HashOf(slots_[i]) & mask_;
      if (((i - home) & mask_) >= ((i - hole) & mask_)) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole] = 0;
    --size_;
  }

 private:
  static constexpr size_t kMinCapacity = 16;

  static size_t CapacityFor(size_t entries) {
    size_t capacity = kMinCapacity;
    while (capacity < 2 * entries) capacity *= 2;
    return capacity;
  }
  // The id is stored plus one, so that 0 marks a free slot.
  static uint64_t Slot(uint32_t hash, uint32_t id) {
    return static_cast<uint64_t>(hash) << 32 | (static_cast<uint64_t>(id) + 1);
  }
  static uint32_t HashOf(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static uint32_t IdOf(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }

  void Place(uint64_t slot) {
    size_t i = HashOf(slot) & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }

  void Grow() {
    std::vector<uint64_t> old(2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (uint64_t slot : old)
      if (slot != 0) Place(slot);
  }

  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace veldrin::csg::detail
