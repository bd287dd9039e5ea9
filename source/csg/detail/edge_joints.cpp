#include "csg/detail/edge_joints.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "csg/detail/index_table.h"

namespace veldrin::csg::detail {

namespace {

// The axis the edge runs along; D for an edge of no length.
template <typename S, int D>
int RunAxis(const Edge<S, D>& e) {
  for (int i = 0; i < D; ++i)
    if (!(e.min->location[i] == e.max->location[i])) return i;
  return D;
}

using Handles = absl::InlinedVector<uint32_t, 2>;

void Drop(Handles& handles, uint32_t handle) {
  *std::find(handles.begin(), handles.end(), handle) = handles.back();
  handles.pop_back();
}

// The edges of the pass by end point: those that start there and those
// that end there. Points are numbered once, so the pass looks them up in
// arrays. An edge keeps one handle while the pass moves it between slots;
// only a join rewrites its entries.
template <typename S, int D>
class Joints {
 public:
  explicit Joints(std::vector<Edge<S, D>>& edges)
      : edges_(edges),
        slotOf_(edges.size()),
        handleAt_(edges.size()),
        axisOf_(edges.size()),
        minOf_(edges.size()),
        maxOf_(edges.size()) {
    IndexTable numbers;
    numbers.Reset(edges.size());
    std::vector<const EdgePoint<S, D>*> numbered;
    const auto number = [&](const EdgePoint<S, D>* point) {
      const uint32_t next = static_cast<uint32_t>(numbered.size());
      const uint32_t found =
          numbers.FindOrInsert(MixHash(reinterpret_cast<uintptr_t>(point)), next,
                               [&](uint32_t id) { return numbered[id] == point; });
      if (found == next) {
        numbered.push_back(point);
        ends_.emplace_back();
      }
      return found;
    };
    for (uint32_t h = 0; h < edges.size(); ++h) {
      slotOf_[h] = handleAt_[h] = h;
      axisOf_[h] = RunAxis(edges[h]);
      minOf_[h] = number(edges[h].min);
      maxOf_[h] = number(edges[h].max);
      ends_[minOf_[h]].starting.push_back(h);
      ends_[maxOf_[h]].ending.push_back(h);
    }
  }

  // The first slot j < i whose edge the edge in slot i continues, i when
  // there is none; `atMin` tells which of its ends grows. For one j the
  // min end is tried first.
  size_t FindPartner(size_t i, bool& atMin) const {
    const uint32_t current = handleAt_[i];
    const Point<S, D>& normal = edges_[i].normal;
    size_t best = i;
    // A shared corner and an equal normal are not enough in 3-D, where
    // all four sides of a face carry the face's normal.
    const auto offer = [&](const Handles& handles, bool min) {
      for (uint32_t h : handles) {
        const size_t j = slotOf_[h];
        if (j < best && axisOf_[h] == axisOf_[current] && edges_[j].normal == normal) {
          best = j;
          atMin = min;
        }
      }
    };
    offer(ends_[maxOf_[current]].starting, true);
    offer(ends_[minOf_[current]].ending, false);
    return best;
  }

  // The edge in slot i joins the one in slot j, at j's min or max end; the
  // last of the n live edges takes slot i and the grown one slot i - 1.
  void Join(size_t j, size_t i, bool atMin, size_t n) {
    const uint32_t gone = handleAt_[i];
    const uint32_t kept = handleAt_[j];
    Drop(ends_[minOf_[gone]].starting, gone);
    Drop(ends_[maxOf_[gone]].ending, gone);
    Edge<S, D>& grown = edges_[j];
    if (atMin) {
      Drop(ends_[minOf_[kept]].starting, kept);
      grown.min = edges_[i].min;
      minOf_[kept] = minOf_[gone];
      ends_[minOf_[kept]].starting.push_back(kept);
    } else {
      Drop(ends_[maxOf_[kept]].ending, kept);
      grown.max = edges_[i].max;
      maxOf_[kept] = maxOf_[gone];
      ends_[maxOf_[kept]].ending.push_back(kept);
    }
    axisOf_[kept] = RunAxis(grown);
    Move(n - 1, i);
    Swap(j, i - 1);
  }

 private:
  struct Ends {
    Handles starting;
    Handles ending;
  };

  void Move(size_t from, size_t to) {
    edges_[to] = edges_[from];
    handleAt_[to] = handleAt_[from];
    slotOf_[handleAt_[to]] = static_cast<uint32_t>(to);
  }
  void Swap(size_t a, size_t b) {
    std::swap(edges_[a], edges_[b]);
    std::swap(handleAt_[a], handleAt_[b]);
    slotOf_[handleAt_[a]] = static_cast<uint32_t>(a);
    slotOf_[handleAt_[b]] = static_cast<uint32_t>(b);
  }

  std::vector<Edge<S, D>>& edges_;
  // By handle, but handleAt_ by slot.
  std::vector<uint32_t> slotOf_;
  std::vector<uint32_t> handleAt_;
  std::vector<int> axisOf_;
  std::vector<uint32_t> minOf_;  // the number of the edge's min point
  std::vector<uint32_t> maxOf_;
  std::vector<Ends> ends_;  // by point number
};

}  // namespace

template <typename S, int D>
void JoinContinuingEdges(std::vector<Edge<S, D>>& edges) {
  Joints<S, D> joints(edges);
  size_t n = edges.size();
  size_t i = 1;
  while (i < n) {
    bool atMin = false;
    const size_t j = joints.FindPartner(i, atMin);
    if (j == i) {
      ++i;
      continue;
    }
    joints.Join(j, i, atMin, n);
    --n;
    --i;
    if (i == 0) i = 1;
  }
  edges.resize(n);
}

#define VELDRIN_CSG_INSTANCE(S, D) template void JoinContinuingEdges(std::vector<Edge<S, D>>&);
#include "csg/instances.def"

}  // namespace veldrin::csg::detail
