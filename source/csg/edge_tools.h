#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "csg/detail/index_table.h"
#include "csg/point.h"

namespace veldrin::csg {

// One outline edge handed to an edge callback: end points that differ on
// one axis, and a normal of -1/0/+1 components.
template <typename S, int D>
struct EdgeInfo {
  Point<S, D> min;
  Point<S, D> max;
  Point<S, D> normal;
};

// A distinct end point of an edge map; once the map is finished each
// component of the normal sum is -1, 0 or +1.
template <typename S, int D>
struct EdgePoint {
  Point<S, D> location;
  Point<S, D> accumulated_normals;
};

template <typename S, int D>
struct Edge {
  EdgePoint<S, D>* min;  // owned by the map
  EdgePoint<S, D>* max;
  Point<S, D> normal;
};

// The edges of an outline and their end points. The map owns its points,
// each allocated by itself so that the edges' pointers survive growth;
// it is moved, never copied. Building one grows with its edges: points are
// found by their location's hash, the points inside an edge by sorting
// them along their lines, and the edges to join among the few at a point.
template <typename S, int D>
class EdgeMap {
 public:
  EdgeMap() = default;
  // By exchange, so that the map moved from keeps an index of its own
  // points and stays usable.
  EdgeMap(EdgeMap&& other) noexcept { Swap(other); }
  EdgeMap& operator=(EdgeMap&& other) noexcept {
    Swap(other);
    return *this;
  }

  void AddEdge(const Point<S, D>& min, const Point<S, D>& max, const Point<S, D>& normal);
  // The point at this exact location, its normal sum raised by `normal`;
  // a new point when there is none.
  EdgePoint<S, D>* AddPoint(const Point<S, D>& location, const Point<S, D>& normal);
  // Adds the normal of every edge that runs through a point (not ending at
  // it), then keeps only the sign of each component.
  void FixNormals();
  // Joins collinear edges with equal normals that continue each other.
  void MergeEdges();

  std::vector<Edge<S, D>> edges;
  std::vector<std::unique_ptr<EdgePoint<S, D>>> points;

 private:
  void Swap(EdgeMap& other) noexcept {
    edges.swap(other.edges);
    points.swap(other.points);
    std::swap(index_, other.index_);
    std::swap(indexed_, other.indexed_);
  }
  // Files the points appended since the last call (all of them again when
  // some were taken away), each under its location unless an earlier point
  // holds that location.
  void IndexNewPoints();

  // The first point of each location, by index into points.
  detail::IndexTable index_;
  size_t indexed_ = 0;
};

#define VELDRIN_CSG_INSTANCE(S, D) extern template class EdgeMap<S, D>;
#include "csg/instances.def"

}  // namespace veldrin::csg
