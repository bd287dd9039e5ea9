#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dm/caching_std_allocator.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::simulation {

// The entities a breadth-first search has considered since its start, by
// object id. Made for a walk that notes every entity it meets and is
// emptied on every restart: a note is one probe into a table of ids that a
// restart empties by moving on to a new round, without touching it; the
// entities are kept weakly, in the order they were first noted. Both
// blocks come from the given allocator and are kept across restarts.
class BfsVisitedEntities {
 public:
  explicit BfsVisitedEntities(dm::CachingStdAllocator<char> allocator);

  // Forgets every entity.
  void Clear();
  // The entity under its id; one noted before under that id is replaced
  // only when it is another object.
  void Note(int32_t id, const std::shared_ptr<om::Entity>& entity);
  // Null when the id was not noted since the last clear, or was forgotten.
  const std::weak_ptr<om::Entity>* Find(int32_t id) const;
  void Forget(int32_t id);
  // Starts loading the slot a note of the id reads.
  void Prefetch(int32_t id) const {
    if (!_slots.empty()) __builtin_prefetch(&_slots[SlotOf(id)]);
  }
  // The ids noted and not forgotten, ascending.
  std::vector<int32_t> GetIdsAscending() const;
  size_t GetCount() const { return _count; }

 private:
  struct Slot {
    int32_t id;
    // The round the slot was filled in; older rounds count as empty.
    uint32_t round;
    uint32_t index;
  };
  struct Seen {
    int32_t id;
    bool forgotten;
    std::weak_ptr<om::Entity> entity;
  };
  using SlotAllocator = dm::CachingStdAllocator<Slot>;
  using SeenAllocator = dm::CachingStdAllocator<Seen>;

  size_t SlotOf(int32_t id) const { return size_t((uint32_t(id) * 0x9E3779B1u) >> _shift); }
  // The slot holding the id, or the empty one where it would go.
  Slot& Probe(int32_t id) const;
  void Grow();

  mutable std::vector<Slot, SlotAllocator> _slots;
  std::vector<Seen, SeenAllocator> _seen;
  uint32_t _round = 1;
  // The slot index is the top bits of the mixed id.
  int _shift = 32;
  size_t _count = 0;
};

}  // namespace veldrin::simulation
