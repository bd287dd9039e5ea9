/*
 * Sorts the points once per axis on first use, then finds those inside an edge by two binary
 * searches over that order.
 */
#include "csg/detail/point_lines.h"

#include <algorithm>

namespace veldrin::csg::detail {

namespace {

template <typename S, int D>
Point<S, D> LineKey(const Point<S, D>& location, int axis, S along) {
  // With D = 3 and axis 1, location (4, 5, 6) and along 9 give the key (4, 6, 9).
  Point<S, D> key;
  for (int i = 0, k = 0; i < D; ++i)
    if (i != axis) key[k++] = location[i];
  key[D - 1] = along;
  return key;
}

}  // namespace

template <typename S, int D>
std::pair<size_t, size_t> PointLines<S, D>::Run(const Point<S, D>& on, int axis, S lo, S hi) {
  std::vector<Entry>& line = along_[axis];
  const auto before = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  // The order is never remade, so points added after this are not found.
  if (!made_[axis]) {
    made_[axis] = true;
    line.reserve(points_.size());
    for (const auto& point : points_) {
      const Point<S, D>& at = point->location;
      // A NaN equals nothing, itself included; in the list it would break the ordering the sort
      // needs.
      if (at == at) line.push_back(Entry{LineKey(at, axis, at[axis]), point.get()});
    }
    std::sort(line.begin(), line.end(), before);
  }
  const Entry from{LineKey(on, axis, lo), nullptr};
  const Entry to{LineKey(on, axis, hi), nullptr};
  // upper_bound skips points at lo and lower_bound stops before those at hi, which keeps both ends
  // out.
  const size_t first = std::upper_bound(line.begin(), line.end(), from, before) - line.begin();
  const size_t last = std::lower_bound(line.begin() + first, line.end(), to, before) - line.begin();
  return {first, std::max(first, last)};
}

#define VELDRIN_CSG_INSTANCE(S, D) template class PointLines<S, D>;
#include "csg/instances.def"

}  // namespace veldrin::csg::detail
