#include "csg/edge_tools.h"

#include <algorithm>

#include "csg/assert_sites.h"
#include "csg/detail/edge_joints.h"
#include "csg/detail/point_lines.h"

namespace veldrin::csg {

namespace {

template <typename S, int D>
void AddTo(Point<S, D>& sum, const Point<S, D>& p) {
  for (int i = 0; i < D; ++i) sum[i] = detail::Add(sum[i], p[i]);
}

template <typename S>
S Sign(S v) {
  return v < 0 ? S(-1) : v > 0 ? S(1) : S(0);
}

// Strictly inside the edge on every axis it runs along, on it elsewhere.
template <typename S, int D>
bool RunsThrough(const Edge<S, D>& e, const Point<S, D>& p) {
  for (int i = 0; i < D; ++i) {
    const S a = e.min->location[i], b = e.max->location[i];
    if (e.normal[i] == 0) {
      const bool between = (a < p[i] && p[i] < b) || (b < p[i] && p[i] < a);
      if (!between) return false;
      continue;
    }
    if (!(a == b)) core::FailAssertion("min[i] == max[i]", kEdgeRunsThrough);
    if (!(p[i] == a)) return false;
  }
  return true;
}

// Where FixNormals finds the points an edge runs through.
constexpr int kNoPoints = -1;  // flat on an axis its normal is 0 on: none
constexpr int kEveryPoint = -2;
// kNoPoints; the axis of a straight edge, fixed on every other axis, whose
// points are one run of its line; or kEveryPoint for anything else (a
// diagonal, a NaN, ends apart on an axis of the normal), which is tested
// against every point as it comes, with its check.
template <typename S, int D>
int WhereInside(const Edge<S, D>& e) {
  int axis = kNoPoints;
  bool flat = false;
  for (int i = 0; i < D; ++i) {
    const S a = e.min->location[i], b = e.max->location[i], n = e.normal[i];
    if (!(a == a) || !(b == b) || !(n == n)) return kEveryPoint;
    if (!(n == 0)) {
      if (!(a == b)) return kEveryPoint;
    } else if (a == b) {
      flat = true;
    } else if (axis == kNoPoints) {
      axis = i;
    } else {
      return kEveryPoint;
    }
  }
  if (flat) return kNoPoints;
  return axis == kNoPoints ? kEveryPoint : axis;
}

template <typename S, int D>
uint32_t LocationHash(const Point<S, D>& p) {
  // Odd weights, one per axis.
  static constexpr uint64_t kWeights[3] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                           0x165667B19E3779F9ull};
  uint64_t h = 0;
  for (int i = 0; i < D; ++i) h += detail::Bits(p[i]) * kWeights[i];
  return detail::MixHash(h);
}

}  // namespace

template <typename S, int D>
void EdgeMap<S, D>::AddEdge(const Point<S, D>& min, const Point<S, D>& max,
                            const Point<S, D>& normal) {
  EdgePoint<S, D>* pmax = AddPoint(max, normal);
  EdgePoint<S, D>* pmin = AddPoint(min, normal);
  edges.push_back(Edge<S, D>{pmin, pmax, normal});
}

template <typename S, int D>
void EdgeMap<S, D>::IndexNewPoints() {
  if (indexed_ > points.size()) {
    index_.Reset(points.size());
    indexed_ = 0;
  }
  for (; indexed_ < points.size(); ++indexed_) {
    const Point<S, D>& location = points[indexed_]->location;
    // A NaN coordinate equals nothing, not even itself: no look-up finds it.
    if (!(location == location)) continue;
    index_.FindOrInsert(LocationHash(location), static_cast<uint32_t>(indexed_),
                        [&](uint32_t id) { return points[id]->location == location; });
  }
}

template <typename S, int D>
EdgePoint<S, D>* EdgeMap<S, D>::AddPoint(const Point<S, D>& location, const Point<S, D>& normal) {
  IndexNewPoints();
  const uint32_t next = static_cast<uint32_t>(points.size());
  if (location == location) {
    const uint32_t id = index_.FindOrInsert(LocationHash(location), next, [&](uint32_t id) {
      return points[id]->location == location;
    });
    if (id != next) {
      AddTo(points[id]->accumulated_normals, normal);
      return points[id].get();
    }
  }
  points.push_back(std::make_unique<EdgePoint<S, D>>(EdgePoint<S, D>{location, normal}));
  indexed_ = points.size();
  return points.back().get();
}

template <typename S, int D>
void EdgeMap<S, D>::FixNormals() {
  // Edge by edge, so each point still takes the normals in edge order.
  detail::PointLines<S, D> lines(points);
  for (const Edge<S, D>& e : edges) {
    const int where = WhereInside(e);
    if (where == kNoPoints) continue;
    if (where == kEveryPoint) {
      for (const auto& point : points)
        if (RunsThrough(e, point->location)) AddTo(point->accumulated_normals, e.normal);
      continue;
    }
    const S a = e.min->location[where], b = e.max->location[where];
    lines.ForEachInside(
        e.min->location, where, std::min(a, b), std::max(a, b),
        [&](EdgePoint<S, D>& point) { AddTo(point.accumulated_normals, e.normal); });
  }
  for (const auto& point : points)
    for (int i = 0; i < D; ++i) point->accumulated_normals[i] = Sign(point->accumulated_normals[i]);
}

template <typename S, int D>
void EdgeMap<S, D>::MergeEdges() {
  detail::JoinContinuingEdges(edges);
}

#define VELDRIN_CSG_INSTANCE(S, D) template class EdgeMap<S, D>;
#include "csg/instances.def"

}  // namespace veldrin::csg
