#include "csg/edge_tools.h"

#include "csg/assert_sites.h"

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
    ASSERT_SITE(a == b, kEdgeRunsThrough);
    if (!(p[i] == a)) return false;
  }
  return true;
}

// The axis the edge runs along; D for an edge of no length.
template <typename S, int D>
int RunAxis(const Edge<S, D>& e) {
  for (int i = 0; i < D; ++i)
    if (!(e.min->location[i] == e.max->location[i])) return i;
  return D;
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
EdgePoint<S, D>* EdgeMap<S, D>::AddPoint(const Point<S, D>& location, const Point<S, D>& normal) {
  for (const auto& point : points) {
    if (point->location == location) {
      AddTo(point->accumulated_normals, normal);
      return point.get();
    }
  }
  points.push_back(std::make_unique<EdgePoint<S, D>>(EdgePoint<S, D>{location, normal}));
  return points.back().get();
}

template <typename S, int D>
void EdgeMap<S, D>::FixNormals() {
  for (const auto& point : points) {
    for (const Edge<S, D>& e : edges)
      if (RunsThrough(e, point->location)) AddTo(point->accumulated_normals, e.normal);
  }
  for (const auto& point : points)
    for (int i = 0; i < D; ++i) point->accumulated_normals[i] = Sign(point->accumulated_normals[i]);
}

template <typename S, int D>
void EdgeMap<S, D>::MergeEdges() {
  size_t n = edges.size();
  size_t i = 1;
  while (i < n) {
    Edge<S, D>& current = edges[i];
    const int axis = RunAxis(current);
    size_t j = 0;
    for (; j < i; ++j) {
      Edge<S, D>& other = edges[j];
      // A shared corner and an equal normal are not enough in 3-D, where
      // all four sides of a face carry the face's normal.
      if (!(other.normal == current.normal) || RunAxis(other) != axis) continue;
      if (other.min == current.max) {
        other.min = current.min;
        break;
      }
      if (other.max == current.min) {
        other.max = current.max;
        break;
      }
    }
    if (j == i) {
      ++i;
      continue;
    }
    --n;
    edges[i] = edges[n];
    std::swap(edges[j], edges[i - 1]);
    --i;
    if (i == 0) i = 1;
  }
  edges.resize(n);
}

#define VELDRIN_CSG_INSTANCE(S, D) template class EdgeMap<S, D>;
#include "csg/instances.def"

}  // namespace veldrin::csg
