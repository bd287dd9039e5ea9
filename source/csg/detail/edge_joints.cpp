#include "csg/detail/edge_joints.h"

#include <algorithm>
#include <cstdint>
#include <utility>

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

// The handles of the edges that start (or end) at each point, one run per
// point in a flat array. A join takes an edge away from one point and puts
// the joined edge in its place at another, so no run outgrows its start.
class Runs {
 public:
  // pointOf[h] is the point of edge h; points are numbered below `points`.
  Runs(const std::vector<uint32_t>& pointOf, size_t points)
      : begin_(points + 1), size_(points), handles_(pointOf.size()) {
    for (uint32_t p : pointOf) ++begin_[p + 1];
    for (size_t p = 1; p <= points; ++p) begin_[p] += begin_[p - 1];
    for (uint32_t h = 0; h < pointOf.size(); ++h) {
      const uint32_t p = pointOf[h];
      handles_[begin_[p] + size_[p]++] = h;
    }
  }

  template <typename Visit>
  void ForEach(uint32_t point, Visit&& visit) const {
    for (uint32_t k = begin_[point], end = k + size_[point]; k < end; ++k) visit(handles_[k]);
  }
  void Replace(uint32_t point, uint32_t handle, uint32_t by) { handles_[Find(point, handle)] = by; }
  void Drop(uint32_t point, uint32_t handle) {
    handles_[Find(point, handle)] = handles_[begin_[point] + --size_[point]];
  }

 private:
  uint32_t Find(uint32_t point, uint32_t handle) const {
    uint32_t k = begin_[point];
    while (handles_[k] != handle) ++k;
    return k;
  }

  std::vector<uint32_t> begin_;  // by point, and one past the last
  std::vector<uint32_t> size_;
  std::vector<uint32_t> handles_;
};

// Numbers the points of the edges, in the order they are met.
template <typename S, int D>
size_t NumberPoints(const std::vector<Edge<S, D>>& edges, std::vector<uint32_t>& minOf,
                    std::vector<uint32_t>& maxOf) {
  IndexTable numbers;
  numbers.Reset(edges.size());
  std::vector<const EdgePoint<S, D>*> numbered;
  const auto number = [&](const EdgePoint<S, D>* point) {
    const uint32_t next = static_cast<uint32_t>(numbered.size());
    const uint32_t found = numbers.FindOrInsert(MixHash(reinterpret_cast<uintptr_t>(point)), next,
                                                [&](uint32_t id) { return numbered[id] == point; });
    if (found == next) numbered.push_back(point);
    return found;
  };
  for (size_t h = 0; h < edges.size(); ++h) {
    minOf[h] = number(edges[h].min);
    maxOf[h] = number(edges[h].max);
  }
  return numbered.size();
}

// The edges of the pass by end point. An edge keeps one handle while the
// pass moves it between slots; only a join rewrites its entries.
template <typename S, int D>
class Joints {
 public:
  explicit Joints(std::vector<Edge<S, D>>& edges)
      : edges_(edges),
        slotOf_(edges.size()),
        handleAt_(edges.size()),
        axisOf_(edges.size()),
        minOf_(edges.size()),
        maxOf_(edges.size()),
        points_(NumberPoints(edges, minOf_, maxOf_)),
        starting_(minOf_, points_),
        ending_(maxOf_, points_) {
    for (uint32_t h = 0; h < edges.size(); ++h) {
      slotOf_[h] = handleAt_[h] = h;
      axisOf_[h] = RunAxis(edges[h]);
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
    const auto offer = [&](bool min) {
      return [&, min](uint32_t h) {
        const size_t j = slotOf_[h];
        if (j < best && axisOf_[h] == axisOf_[current] && edges_[j].normal == normal) {
          best = j;
          atMin = min;
        }
      };
    };
    starting_.ForEach(maxOf_[current], offer(true));
    ending_.ForEach(minOf_[current], offer(false));
    return best;
  }

  // The edge in slot i joins the one in slot j, at j's min or max end; the
  // last of the n live edges takes slot i and the grown one slot i - 1.
  void Join(size_t j, size_t i, bool atMin, size_t n) {
    const uint32_t gone = handleAt_[i];
    const uint32_t kept = handleAt_[j];
    Edge<S, D>& grown = edges_[j];
    if (atMin) {
      ending_.Drop(maxOf_[gone], gone);
      starting_.Replace(minOf_[gone], gone, kept);
      starting_.Drop(minOf_[kept], kept);
      minOf_[kept] = minOf_[gone];
      grown.min = edges_[i].min;
    } else {
      starting_.Drop(minOf_[gone], gone);
      ending_.Replace(maxOf_[gone], gone, kept);
      ending_.Drop(maxOf_[kept], kept);
      maxOf_[kept] = maxOf_[gone];
      grown.max = edges_[i].max;
    }
    axisOf_[kept] = RunAxis(grown);
    Move(n - 1, i);
    Swap(j, i - 1);
  }

 private:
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
  size_t points_;
  Runs starting_;  // the edges by their min point
  Runs ending_;    // by their max point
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
