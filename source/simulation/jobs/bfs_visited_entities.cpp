/*
 * Keeps a set of ids with weakly held entities as an open-addressed table of slots pointing into
 * an append-only list. A slot counts as filled only when its stamp equals the current round, so
 * emptying the table is one increment. Noting, finding and forgetting share one probe, and
 * forgetting marks the list element instead of removing it, which keeps the stored indices right.
 */
#include "simulation/jobs/bfs_visited_entities.h"

#include <algorithm>

namespace veldrin::simulation {

BfsVisitedEntities::BfsVisitedEntities(dm::CachingStdAllocator<char> allocator)
    : _slots(SlotAllocator(allocator)), _seen(SeenAllocator(allocator)) {}

// Round 0 is reserved for slots that were never filled, so the counter must skip it when it wraps.
void BfsVisitedEntities::Clear() {
  _seen.clear();
  _count = 0;
  if (++_round != 0) return;
  // After 2^32 rounds the old stamps could match again.
  for (Slot& slot : _slots) slot.round = 0;
  _round = 1;
}

// Needs a non-empty table whose size is a power of two, since the mask wraps the linear walk. The
// walk ends because Note keeps at least half of the slots empty.
BfsVisitedEntities::Slot& BfsVisitedEntities::Probe(int32_t id) const {
  const size_t mask = _slots.size() - 1;
  size_t at = SlotOf(id);
  for (;; at = (at + 1) & mask) {
    Slot& slot = _slots[at];
    if (slot.round != _round || slot.id == id) return slot;
  }
}

// Rebuilds the table from the list, forgotten elements included, as their slots must still lead to
// them. A size of 64 takes six halvings, so the shift becomes 26 and the top six bits give slots 0
// to 63.
void BfsVisitedEntities::Grow() {
  const size_t size = std::max<size_t>(64, _slots.size() * 2);
  _slots.assign(size, Slot{0, 0, 0});
  _round = 1;
  _shift = 32;
  for (size_t s = size; s > 1; s >>= 1) --_shift;
  for (size_t i = 0; i < _seen.size(); ++i) {
    Slot& slot = Probe(_seen[i].id);
    slot = Slot{_seen[i].id, _round, uint32_t(i)};
  }
}

void BfsVisitedEntities::Note(int32_t id, const std::shared_ptr<om::Entity>& entity) {
  // At most half full, so that probes stay short.
  if ((_seen.size() + 1) * 2 > _slots.size()) Grow();
  // Probed only after a possible Grow, which replaces the slots. With 64 slots the 33rd id
  // triggers it, as 33 * 2 exceeds 64.
  Slot& slot = Probe(id);
  if (slot.round == _round) {
    Seen& seen = _seen[slot.index];
    if (seen.forgotten) {
      seen.forgotten = false;
      ++_count;
    }
    // Compared without touching the reference counts.
    if (entity.owner_before(seen.entity) || seen.entity.owner_before(entity)) seen.entity = entity;
    return;
  }
  // The index is the position the push below fills, so the slot must be written first.
  slot = Slot{id, _round, uint32_t(_seen.size())};
  _seen.push_back(Seen{id, false, entity});
  ++_count;
}

// The pointer leads into the list: a Clear, or a Note that appends, can invalidate it.
const std::weak_ptr<om::Entity>* BfsVisitedEntities::Find(int32_t id) const {
  if (_slots.empty()) return nullptr;
  const Slot& slot = Probe(id);
  if (slot.round != _round) return nullptr;
  const Seen& seen = _seen[slot.index];
  return seen.forgotten ? nullptr : &seen.entity;
}

void BfsVisitedEntities::Forget(int32_t id) {
  if (_slots.empty()) return;
  const Slot& slot = Probe(id);
  if (slot.round != _round) return;
  Seen& seen = _seen[slot.index];
  if (seen.forgotten) return;
  // The slot stays: a later note of the id finds it again.
  seen.forgotten = true;
  seen.entity.reset();
  --_count;
}

std::vector<int32_t> BfsVisitedEntities::GetIdsAscending() const {
  std::vector<int32_t> ids;
  ids.reserve(_count);
  for (const Seen& seen : _seen)
    if (!seen.forgotten) ids.push_back(seen.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace veldrin::simulation
