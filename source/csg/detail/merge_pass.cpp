#include "csg/detail/merge_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"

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

// A face a box offers to its neighbours: which side, the tag, the axis,
// the plane's coordinate and the extents on the other axes.
template <typename S, int D>
struct Face {
  int side;  // 0: the box's min face, 1: its max face
  int tag;
  int axis;
  S coords[2 * D - 1];

  bool operator==(const Face& o) const {
    if (side != o.side || tag != o.tag || axis != o.axis) return false;
    for (int i = 0; i < 2 * D - 1; ++i)
      if (!(coords[i] == o.coords[i])) return false;
    return true;
  }
};

uint64_t Bits(int v) { return static_cast<uint32_t>(v); }
uint64_t Bits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Cheap and spread enough for the flat table: a multiply-xor chain and a
// final avalanche.
template <typename S, int D>
struct FaceHash {
  size_t operator()(const Face<S, D>& f) const {
    uint64_t h = Bits(f.side) | Bits(f.axis) << 8 | Bits(f.tag) << 32;
    for (int i = 0; i < 2 * D - 1; ++i) h = (h ^ Bits(f.coords[i])) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
  }
};

template <typename S>
S Canonical(S v) {
  return v == S(0) ? S(0) : v;  // -0.0 and +0.0 are one coordinate
}

template <typename S, int D>
Face<S, D> MakeFace(const Cube<S, D>& c, int axis, int side, S plane) {
  Face<S, D> f{side, c.tag, axis, {}};
  f.coords[0] = Canonical(plane);
  if constexpr (D > 1) {  // a 1-D face is its plane alone
    for (int i = 0, n = 1; i < D; ++i) {
      if (i == axis) continue;
      f.coords[n++] = Canonical(c.min[i]);
      f.coords[n++] = Canonical(c.max[i]);
    }
  }
  return f;
}

// Every axis of positive extent (which also rules out NaN): two such boxes
// join exactly when they share a whole face, so the faces find partners.
template <typename S, int D>
bool Proper(const Cube<S, D>& c) {
  for (int i = 0; i < D; ++i)
    if (!(c.min[i] < c.max[i])) return false;
  return true;
}

template <typename S, int D>
class FaceIndex {
 public:
  explicit FaceIndex(const std::vector<Cube<S, D>>& cubes) : cubes_(cubes) {
    faces_.reserve(cubes.size() * 2 * D);
    for (size_t p = 0; p < cubes.size(); ++p) Add(p);
  }

  void Add(size_t p) {
    ForEachFace(p, [&](const Face<S, D>& face) { faces_[face].push_back(p); });
  }
  void Remove(size_t p) {
    ForEachFace(p, [&](const Face<S, D>& face) {
      const auto found = faces_.find(face);
      Slots& slots = found->second;
      slots.erase(std::find(slots.begin(), slots.end(), p));
    });
  }

  // The lowest slot below k whose box takes box k.
  size_t FirstPartner(size_t k) const {
    const Cube<S, D>& box = cubes_[k];
    size_t best = k;
    for (int axis = 0; axis < D; ++axis) {
      // A partner's max face lies on box k's min, or its min face on k's max.
      Consider(MakeFace(box, axis, 1, box.min[axis]), k, best);
      Consider(MakeFace(box, axis, 0, box.max[axis]), k, best);
    }
    return best;
  }

 private:
  using Slots = absl::InlinedVector<size_t, 1>;

  template <typename F>
  void ForEachFace(size_t p, F f) const {
    const Cube<S, D>& box = cubes_[p];
    for (int axis = 0; axis < D; ++axis) {
      f(MakeFace(box, axis, 0, box.min[axis]));
      f(MakeFace(box, axis, 1, box.max[axis]));
    }
  }

  void Consider(const Face<S, D>& face, size_t k, size_t& best) const {
    const auto found = faces_.find(face);
    if (found == faces_.end()) return;
    for (size_t p : found->second) {
      if (p >= best) continue;
      Cube<S, D> trial = cubes_[p];
      if (trial.Merge(cubes_[k])) best = p;
    }
  }

  const std::vector<Cube<S, D>>& cubes_;
  absl::flat_hash_map<Face<S, D>, Slots, FaceHash<S, D>> faces_;
};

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
  if (c.size() < kIndexFrom || !std::all_of(c.begin(), c.end(), Proper<S, D>))
    return GreedyMergeByScan(c);
  FaceIndex<S, D> index(c);
  size_t live = c.size();
  size_t k = 1;
  while (k < live) {
    const size_t j = index.FirstPartner(k);
    if (j == k) {
      ++k;
      continue;
    }
    // Every box whose slot or shape changes leaves the index first.
    index.Remove(j);
    index.Remove(k);
    if (k != live - 1) index.Remove(live - 1);
    if (j != k - 1) index.Remove(k - 1);
    c[j].Merge(c[k]);
    const size_t lastLive = live - 1;
    Absorb(c, j, k, live);
    if (k != lastLive) index.Add(k);
    if (j != k - 1) index.Add(j);
    index.Add(k - 1);
    k = k > 1 ? k - 1 : 1;
  }
  return live;
}

#define VELDRIN_CSG_INSTANCE(S, D)                                      \
  template size_t GreedyMerge<S, D>(std::vector<Cube<S, D>>&);          \
  template size_t GreedyMergeByScan<S, D>(std::vector<Cube<S, D>>&);
#include "csg/instances.def"

}  // namespace veldrin::csg::detail
