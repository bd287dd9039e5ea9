#pragma once

#include "csg/assert_sites.h"
#include "csg/cube.h"

namespace veldrin::csg::detail {

// The slabs of box outside rhs, for boxes that intersect: per axis in turn
// the part below rhs, then the part above it, then the rest is clipped to
// rhs on that axis. Writes at most 2 * D boxes with box's tag, flat ones
// left out; returns their number.
template <typename S, int D>
int SlabsOutside(const Cube<S, D>& box, const Cube<S, D>& rhs, Cube<S, D>* out) {
  int count = 0;
  // What is left of box, clipped to rhs on the axes done so far.
  Cube<S, D> lhs = box;
  for (int i = 0; i < D; ++i) {
    ASSERT_SITE(lhs.min[i] < rhs.max[i] && rhs.min[i] < lhs.max[i], kCubeSlabsIntersect);
    const S lo = lhs.min.At(i);
    const S hi = lhs.max.At(i);
    if (lo < rhs.min.At(i)) {
      out[count] = lhs;
      out[count].max.At(i) = rhs.min.At(i);
      if (!IsFlat(out[count])) ++count;
      lhs.min.At(i) = rhs.min.At(i);
    }
    if (rhs.max.At(i) < hi) {
      out[count] = lhs;
      out[count].min.At(i) = rhs.max.At(i);
      if (!IsFlat(out[count])) ++count;
      lhs.max.At(i) = rhs.max.At(i);
    }
  }
  return count;
}

}  // namespace veldrin::csg::detail
