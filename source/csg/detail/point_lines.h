#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "csg/edge_tools.h"

namespace veldrin::csg::detail {

// The points of an edge map along the lines parallel to each axis: for one
// axis, sorted by their other coordinates and then by that one, so that
// the points strictly inside a straight edge are one run. The order for an
// axis is made when first asked for. Points with a NaN coordinate lie on no
// line; they lie inside no edge either.
template <typename S, int D>
class PointLines {
 public:
  // The points must outlive this and keep their locations.
  explicit PointLines(const std::vector<std::unique_ptr<EdgePoint<S, D>>>& points)
      : points_(points) {}

  // Calls visit(point) for each point that equals `on` on every axis but
  // `axis` and lies strictly between lo and hi on it, in line order.
  template <typename Visit>
  void ForEachInside(const Point<S, D>& on, int axis, S lo, S hi, Visit&& visit) {
    const std::pair<size_t, size_t> run = Run(on, axis, lo, hi);
    const std::vector<Entry>& line = along_[axis];
    for (size_t k = run.first; k < run.second; ++k) visit(*line[k].point);
  }

 private:
  // A point under its location with the coordinate along the axis moved
  // last, so that the keys sort line by line.
  struct Entry {
    Point<S, D> key;
    EdgePoint<S, D>* point;
  };

  std::pair<size_t, size_t> Run(const Point<S, D>& on, int axis, S lo, S hi);

  const std::vector<std::unique_ptr<EdgePoint<S, D>>>& points_;
  std::vector<Entry> along_[D];
  bool made_[D] = {};
};

}  // namespace veldrin::csg::detail
