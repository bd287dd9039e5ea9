#include "csg/detail/merge_pass.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "csg/detail/index_table.h"

namespace veldrin::csg::detail {

namespace {

// Box k was absorbed by box j: the last live box takes slot k and the grown
// box moves to k - 1.
template <typename S, int D>
void Absorb(std::vector<Cube<S, D>>& c, size_t j, size_t k, size_t& live) {
  --live;
  if (k != live) c[k] = c[live];
  std::swap(c[j], c[k - 1]);
}

// The hash of a box's face on one axis mixes the tag, the axis, the
// plane's coordinate and the extents on the other axes, each part times
// its own odd weight. The side is left out, so a box's min face and its
// partner's max face on the same plane hash alike and one hash per face
// serves both filing and looking up. As a sum, the extents' part of every
// face of a box comes from one sum over all axes less the face's own.
struct Weights {
  uint64_t tag, plane;
  uint64_t axis[3], min[3], max[3];
};
constexpr Weights kWeights = {
    0x40B2D002CC92D33Dull,
    0x32833106536E95DFull,
    {0x3170FAB23D90FBADull, 0xF08DB22FD293056Bull, 0x4AD5CFBC1D74BD1Dull},
    {0xF3FAA8E879EAA723ull, 0xFFEC3FEE8ED2305Dull, 0x3CE1268C9C8052E3ull},
    {0x8E4EDC90253D9E31ull, 0xA93F32A9A1725103ull, 0x009F001680289E33ull}};

// The hashes of the faces, in the order min and max face of axis 0, 1, ...
template <typename S, int D>
inline void FaceHashes(const Cube<S, D>& c, uint32_t* hashes) {
  uint64_t extent[D];
  uint64_t extents = 0;
  for (int i = 0; i < D; ++i) {
    extent[i] = Bits(c.min[i]) * kWeights.min[i] + Bits(c.max[i]) * kWeights.max[i];
    extents += extent[i];
  }
  const uint64_t tag = Bits(c.tag) * kWeights.tag;
  for (int axis = 0; axis < D; ++axis) {
    const uint64_t shared = tag + kWeights.axis[axis] + (extents - extent[axis]);
    hashes[2 * axis] = MixHash(shared + Bits(c.min[axis]) * kWeights.plane);
    hashes[2 * axis + 1] = MixHash(shared + Bits(c.max[axis]) * kWeights.plane);
  }
}

// Every axis of positive extent (which also rules out NaN): two such boxes
// join exactly when they share a whole face, so the faces find partners.
template <typename S, int D>
bool Proper(const Cube<S, D>& c) {
  for (int i = 0; i < D; ++i)
    if (!(c.min[i] < c.max[i])) return false;
  return true;
}

// The faces of the live boxes by hash. A box keeps one handle while the
// pass moves it between slots, so a move rewrites two small arrays and
// leaves the table alone; only a box that changes shape re-files its
// faces. The table stores handle * 2D + face, face = 2 * axis + side
// (side 0: the box's min face, 1: its max face), and the hash of each
// filed face is kept beside it.
template <typename S, int D>
class FaceIndex {
 public:
  static constexpr size_t kFaces = 2 * D;
  // Ids must stay below the table's kNone.
  static constexpr size_t kMaxBoxes = IndexTable::kNone / kFaces;

  explicit FaceIndex(const std::vector<Cube<S, D>>& cubes)
      : cubes_(cubes),
        handleAt_(cubes.size()),
        slotOf_(cubes.size()),
        hashes_(cubes.size() * kFaces) {
    faces_.Reset(cubes.size() * kFaces);
    for (size_t p = 0; p < cubes.size(); ++p) handleAt_[p] = slotOf_[p] = static_cast<uint32_t>(p);
  }

  // Files the faces of the box in slot p, hashed as it stands now unless
  // FirstPartner(p) just hashed them.
  void Add(size_t p, bool hashed = false) {
    if (!hashed) HashFaces(p);
    const uint32_t first = FirstId(p);
    for (uint32_t id = first; id < first + kFaces; ++id) faces_.Insert(hashes_[id], id);
  }
  void Remove(size_t p) {
    const uint32_t first = FirstId(p);
    for (uint32_t id = first; id < first + kFaces; ++id) faces_.Erase(hashes_[id], id);
  }
  // The box in slot `from` now stands in slot `to`, whose box left; the
  // faces filed stay as they are.
  void Move(size_t from, size_t to) {
    handleAt_[to] = handleAt_[from];
    slotOf_[handleAt_[to]] = static_cast<uint32_t>(to);
  }
  void Swap(size_t a, size_t b) {
    std::swap(handleAt_[a], handleAt_[b]);
    slotOf_[handleAt_[a]] = static_cast<uint32_t>(a);
    slotOf_[handleAt_[b]] = static_cast<uint32_t>(b);
  }

  // The lowest slot below k whose filed box takes box k, which is not
  // filed itself. A partner's max face lies on box k's min face, or its min
  // face on k's max face, so it is filed under the hash of one of k's
  // faces; the other boxes filed there (boxes overlapping k, hash
  // collisions) fail the trial merge or stand too late.
  size_t FirstPartner(size_t k) {
    const Cube<S, D>& box = cubes_[k];
    HashFaces(k);
    size_t best = k;
    auto consider = [&](uint32_t id) {
      const size_t p = slotOf_[id / kFaces];
      if (p >= best) return;
      Cube<S, D> trial = cubes_[p];
      if (trial.Merge(box)) best = p;
    };
    const uint32_t first = FirstId(k);
    // The faces' slots lie far apart: start fetching them all at once.
    for (uint32_t id = first; id < first + kFaces; ++id) faces_.Prefetch(hashes_[id]);
    for (uint32_t id = first; id < first + kFaces; ++id) faces_.ForEach(hashes_[id], consider);
    return best;
  }

 private:
  uint32_t FirstId(size_t p) const { return handleAt_[p] * static_cast<uint32_t>(kFaces); }

  void HashFaces(size_t p) { FaceHashes(cubes_[p], &hashes_[FirstId(p)]); }

  const std::vector<Cube<S, D>>& cubes_;
  std::vector<uint32_t> handleAt_;  // by slot
  std::vector<uint32_t> slotOf_;    // by handle
  std::vector<uint32_t> hashes_;    // by id
  IndexTable faces_;
};

// The unmixed sums behind FaceHashes, min faces at even places: equal for a
// face and its partner, and 64 bits wide, so that other faces rarely meet.
template <typename S, int D>
inline void FaceKeys(const Cube<S, D>& c, uint64_t* keys) {
  uint64_t extent[D];
  uint64_t extents = 0;
  for (int i = 0; i < D; ++i) {
    extent[i] = Bits(c.min[i]) * kWeights.min[i] + Bits(c.max[i]) * kWeights.max[i];
    extents += extent[i];
  }
  const uint64_t tag = Bits(c.tag) * kWeights.tag;
  for (int axis = 0; axis < D; ++axis) {
    const uint64_t shared = tag + kWeights.axis[axis] + (extents - extent[axis]);
    keys[2 * axis] = shared + Bits(c.min[axis]) * kWeights.plane;
    keys[2 * axis + 1] = shared + Bits(c.max[axis]) * kWeights.plane;
  }
}

// Whether some box's max face and another's min face have the same key, as
// they do for every pair that Merge joins (same tag, axis, plane and
// extents). Without such a pair no box takes another and the pass would
// leave the boxes as they are: planes of boxes that meet only at their
// edges, a checkerboard's faces, are common in meshing.
template <typename S, int D>
bool MayMerge(const std::vector<Cube<S, D>>& c) {
  // Sorted boxes that join mostly stand side by side: a cheap first look.
  for (size_t k = 1; k < c.size(); ++k) {
    Cube<S, D> trial = c[k - 1];
    if (trial.Merge(c[k])) return true;
  }
  // The min faces' keys in an open-addressed set at most half full, zero
  // marking a free slot (a key of zero is filed as one: a false match
  // costs only the pass); the max faces' keys after the set, for the look-ups.
  size_t capacity = 16;
  while (capacity < 2 * D * c.size()) capacity *= 2;
  const size_t mask = capacity - 1;
  std::unique_ptr<uint64_t[]> slots(new uint64_t[capacity + D * c.size()]);
  std::memset(slots.get(), 0, capacity * sizeof(uint64_t));
  uint64_t* const maxes = slots.get() + capacity;
  auto slotOf = [&](uint64_t key) {
    size_t i = MixHash(key) & mask;
    while (slots[i] != 0 && slots[i] != key) i = (i + 1) & mask;
    return i;
  };
  uint64_t keys[2 * D];
  size_t next = 0;
  for (const Cube<S, D>& box : c) {
    FaceKeys(box, keys);
    for (int axis = 0; axis < D; ++axis) {
      const uint64_t key = keys[2 * axis] ? keys[2 * axis] : 1;
      slots[slotOf(key)] = key;
      maxes[next++] = keys[2 * axis + 1] ? keys[2 * axis + 1] : 1;
    }
  }
  for (size_t i = 0; i < next; ++i)
    if (slots[slotOf(maxes[i])] == maxes[i]) return true;
  return false;
}

}  // namespace

template <typename S, int D>
size_t GreedyMergeByScan(std::vector<Cube<S, D>>& c) {
  size_t live = c.size();
  size_t k = 1;
  while (k < live) {
    size_t j = 0;
    while (j < k && !c[j].Merge(c[k])) ++j;
    if (j == k) {
      ++k;
      continue;
    }
    Absorb(c, j, k, live);
    k = k > 1 ? k - 1 : 1;
  }
  return live;
}

template <typename S, int D>
size_t GreedyMerge(std::vector<Cube<S, D>>& c) {
  // Few boxes are quicker to scan than to index.
  constexpr size_t kIndexFrom = 32;
  if (c.size() < kIndexFrom || c.size() > FaceIndex<S, D>::kMaxBoxes ||
      !std::all_of(c.begin(), c.end(), Proper<S, D>))
    return GreedyMergeByScan(c);
  if (!MayMerge(c)) return c.size();
  // The index holds the boxes in the slots below k, the only ones that box
  // k is offered to.
  FaceIndex<S, D> index(c);
  index.Add(0);
  size_t live = c.size();
  size_t k = 1;
  while (k < live) {
    const size_t j = index.FirstPartner(k);
    if (j == k) {
      index.Add(k, true);
      ++k;
      continue;
    }
    // The grown box leaves the index: it is offered again from k - 1. The
    // box from the end moves to slot k, not filed; the one from k - 1 is
    // filed and moves to j.
    index.Remove(j);
    c[j].Merge(c[k]);
    const size_t last = live - 1;
    Absorb(c, j, k, live);
    if (k != last) index.Move(last, k);
    index.Swap(j, k - 1);
    if (k > 1)
      --k;
    else
      index.Add(0);  // k stays 1: the grown box stands below it
  }
  return live;
}

#define VELDRIN_CSG_INSTANCE(S, D)                             \
  template size_t GreedyMerge<S, D>(std::vector<Cube<S, D>>&); \
  template size_t GreedyMergeByScan<S, D>(std::vector<Cube<S, D>>&);
#include "csg/instances.def"

}  // namespace veldrin::csg::detail
