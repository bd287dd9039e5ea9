#pragma once

#include <cstddef>
#include <vector>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::csg {

// Walks the integer cells of a box: in 3-D z fastest, then x, then y; in
// 2-D x, then y. A real box is first rounded outward to the cells it
// touches. Used as
//   for (Cube3PointIterator it(box), end; it != end; ++it) use(*it);
// The box is copied, so the iterator outlives it safely. A real rectangle
// is finished at once only when its rounded corners coincide: an axis
// without extent is walked at its min.
template <typename S, int D>
class BoxPointIterator {
 public:
  BoxPointIterator() = default;  // the end
  explicit BoxPointIterator(const Cube<S, D>& box);

  // Only the finished flags are compared.
  bool operator!=(const BoxPointIterator& o) const { return _finished != o._finished; }
  const Point<int, D>& operator*() const;
  void operator++();
  bool IsFinished() const { return _finished; }

 private:
  bool _finished = true;
  Point<int, D> _current;
  Cube<int, D> _box;
};

// Walks the cells of a region box by box in stored order. For a real
// region each cell of the union of the rounded boxes comes once: a cell
// already covered by an earlier rounded box is skipped. The region is
// referred to, not copied, and must not change while it is walked.
template <typename S, int D>
class RegionPointIterator {
 public:
  RegionPointIterator();  // the end
  explicit RegionPointIterator(const Region<S, D>& region);

  bool operator!=(const RegionPointIterator& o) const { return _finished != o._finished; }
  const Point<int, D>& operator*() const;
  void operator++();
  bool IsFinished() const { return _finished; }
  // The position in the region's boxes; a walker whose region may change
  // between steps checks it against the region's size before each step.
  size_t GetBoxIndex() const { return _index; }

 private:
  void Load(size_t index);
  bool CoveredByEarlier() const;
  // Moves on to the next cell to yield, or finishes.
  void Advance(bool stepFirst);

  bool _finished = true;
  size_t _index = 0;
  const Region<S, D>* _region;
  Cube<int, D> _converted;
  Point<int, D> _current;
  // The rounded earlier boxes that meet the current one: only they can
  // cover a cell of it. None can when every box has whole-number corners
  // (boxes of a region never overlap), so such a walk is linear in its
  // cells.
  std::vector<Cube<int, D>> _earlier;
  bool _mayOverlap = false;
};

using Cube3PointIterator = BoxPointIterator<int, 3>;
using Rect2PointIterator = BoxPointIterator<int, 2>;
using Cube3fPointIterator = BoxPointIterator<double, 3>;
using Rect2fPointIterator = BoxPointIterator<double, 2>;
using Region3PointIterator = RegionPointIterator<int, 3>;
using Region2PointIterator = RegionPointIterator<int, 2>;
using Region3fPointIterator = RegionPointIterator<double, 3>;
using Region2fPointIterator = RegionPointIterator<double, 2>;

extern template class BoxPointIterator<int, 2>;
extern template class BoxPointIterator<int, 3>;
extern template class BoxPointIterator<double, 2>;
extern template class BoxPointIterator<double, 3>;
extern template class RegionPointIterator<int, 2>;
extern template class RegionPointIterator<int, 3>;
extern template class RegionPointIterator<double, 2>;
extern template class RegionPointIterator<double, 3>;

}  // namespace veldrin::csg
