/*
 * Implements the walks over the integer cells of a box or a region. Both iterators round real
 * boxes outward with ToInt and move through them with Step, which counts like an odometer. The
 * region iterator adds a layer on top: Load prepares one box, and Advance steps inside it or loads
 * the next, passing over cells that CoveredByEarlier finds in a box already walked. The end is
 * only a flag, so an iterator compares equal to a default-made one as soon as it is finished.
 */
#include "csg/iterators.h"

#include <type_traits>

#include "csg/assert_sites.h"

namespace veldrin::csg {

namespace {

// The fixed places of the checks, per class.
struct Checks {
  core::AssertSite dereference;
  core::AssertSite advance;
  core::AssertSite index;
  // The condition quoted when the index check fails; null for boxes, which make no such check.
  const char* indexText;
};

// Left empty: the sites are given for each instantiated class in the specialisations below.
template <typename S, int D>
constexpr Checks kRegionChecks = {};
template <>
constexpr Checks kRegionChecks<int, 3> = {kRegionIterator3Dereference, kRegionIterator3Advance,
                                          kRegionIterator3Index,
                                          "_cube < _region.GetContents().size()"};
template <>
constexpr Checks kRegionChecks<double, 3> = {kRegionIterator3fDereference, kRegionIterator3fAdvance,
                                             kRegionIterator3fIndex,
                                             "_cube < _region.GetContents().size()"};
template <>
constexpr Checks kRegionChecks<int, 2> = {kRegionIterator2Dereference, kRegionIterator2Advance,
                                          kRegionIterator2Index,
                                          "_rect < _region.GetContents().size()"};
template <>
constexpr Checks kRegionChecks<double, 2> = {kRegionIterator2fDereference, kRegionIterator2fAdvance,
                                             kRegionIterator2fIndex,
                                             "_rect < _region.GetContents().size()"};

template <int D>
constexpr Checks kBoxChecks = {};
template <>
constexpr Checks kBoxChecks<3> = {kBoxIterator3Dereference, kBoxIterator3Advance, {}, nullptr};
template <>
constexpr Checks kBoxChecks<2> = {kBoxIterator2Dereference, kBoxIterator2Advance, {}, nullptr};

// The callers test the condition again after this, so that a step past the end changes nothing
// should the report return.
void Check(bool ok, const char* text, const core::AssertSite& site) {
  if (!ok) core::FailAssertion(text, site);
}

// Axes from the fastest to the slowest.
template <int D>
constexpr int kOrder[D] = {};
template <>
constexpr int kOrder<3>[3] = {2, 0, 1};
template <>
constexpr int kOrder<2>[2] = {0, 1};

// A box without a cell on some axis yields nothing, whatever the sign of
// its area.
template <int D>
bool HasCells(const Cube<int, D>& box) {
  for (int i = 0; i < D; ++i)
    if (!(box.min[i] < box.max[i])) return false;
  return true;
}

// One step in visiting order; false once the box is exhausted, leaving the
// slowest axis at max.
template <int D>
bool Step(const Cube<int, D>& box, Point<int, D>& p) {
  // In the box (0,0,0) to (2,1,2), (0,0,1) steps to (1,0,0): z reaches its max, returns to 0 and
  // carries into x. From (1,0,1) both z and x wrap, y reaches 1, and the walk is over.
  for (int k = 0; k < D; ++k) {
    const int axis = kOrder<D>[k];
    ++p[axis];
    if (p[axis] < box.max[axis]) return true;
    if (k + 1 < D) p[axis] = box.min[axis];
  }
  return false;
}

template <typename S, int D>
const Region<S, D>& EmptyRegion() {
  // Gives the end iterator a real region to point at, since operator++ asks the region for its
  // size before it looks at the finished flag.
  static const Region<S, D> empty;
  return empty;
}

}  // namespace

template <typename S, int D>
BoxPointIterator<S, D>::BoxPointIterator(const Cube<S, D>& box)
    : _finished(false), _box(ToInt(box)) {
  _current = _box.min;
  if constexpr (std::is_same_v<S, double> && D == 2) {
    // A real rectangle steps through an axis without extent once: a
    // zero-width one yields its column, a zero-height one its row.
    _finished = _box.min == _box.max;
  } else {
    _finished = !HasCells(_box);
  }
}

template <typename S, int D>
const Point<int, D>& BoxPointIterator<S, D>::operator*() const {
  Check(!_finished, "!_finished", kBoxChecks<D>.dereference);
  return _current;
}

template <typename S, int D>
void BoxPointIterator<S, D>::operator++() {
  Check(!_finished, "!_finished", kBoxChecks<D>.advance);
  if (_finished) return;
  _finished = !Step(_box, _current);
}

template <typename S, int D>
RegionPointIterator<S, D>::RegionPointIterator() : _region(&EmptyRegion<S, D>()) {}

template <typename S, int D>
RegionPointIterator<S, D>::RegionPointIterator(const Region<S, D>& region)
    : _finished(false), _region(&region) {
  if (region.IsEmpty() || region.GetContents().empty()) {
    _finished = true;
    return;
  }
  // Rounding outward can make neighbours share cells: spans 0 to 1.5 and 1.5 to 3 become 0 to 2
  // and 1 to 3, both holding cell 1. A single box changed by rounding turns the overlap test on
  // for the whole walk.
  if constexpr (!std::is_same_v<S, int>) {
    for (const Cube<S, D>& box : region.GetContents()) {
      if (!(ToFloat(ToInt(box)) == box)) {
        _mayOverlap = true;
        break;
      }
    }
  }
  // Leading boxes that hold no cell are passed over like any later one.
  Load(0);
  // False, because a box without cells must not be stepped: the walk goes straight on to the next
  // box.
  if (!HasCells(_converted) || CoveredByEarlier()) Advance(false);
}

// Needs an index below the number of boxes. It leaves _current at the box's min without testing
// it, so the caller must still check that the box has cells and that this first one is not
// covered.
template <typename S, int D>
void RegionPointIterator<S, D>::Load(size_t index) {
  _index = index;
  const auto& boxes = _region->GetContents();
  _converted = ToInt(boxes[index]);
  _converted.tag = 0;
  _current = _converted.min;
  _earlier.clear();
  if (_mayOverlap) {
    for (size_t j = 0; j < index; ++j) {
      const Cube<int, D> earlier = ToInt(boxes[j]);
      if (earlier.Intersects(_converted)) _earlier.push_back(earlier);
    }
  }
}

template <typename S, int D>
bool RegionPointIterator<S, D>::CoveredByEarlier() const {
  for (const Cube<int, D>& earlier : _earlier)
    if (earlier.Contains(_current)) return true;
  return false;
}

template <typename S, int D>
void RegionPointIterator<S, D>::Advance(bool stepFirst) {
  const size_t count = _region->GetContents().size();
  for (;;) {
    // HasCells must come before Step: in a box from (3,0) to (3,2) Step would carry into y and
    // report (3,1) as a cell.
    if (stepFirst && HasCells(_converted) && Step(_converted, _current)) {
      if (!CoveredByEarlier()) return;
      continue;
    }
    // From here on a loaded box whose first cell is covered is stepped through on the next turn
    // instead of being left.
    stepFirst = true;
    // The index stays on the last box at the end, so GetBoxIndex still names a box of the region.
    if (_index + 1 >= count) {
      _finished = true;
      return;
    }
    Load(_index + 1);
    if (HasCells(_converted) && !CoveredByEarlier()) return;
  }
}

template <typename S, int D>
const Point<int, D>& RegionPointIterator<S, D>::operator*() const {
  Check(!_finished, "!_finished", kRegionChecks<S, D>.dereference);
  return _current;
}

template <typename S, int D>
void RegionPointIterator<S, D>::operator++() {
  const Checks& checks = kRegionChecks<S, D>;
  Check(!_finished, "!_finished", checks.advance);
  const bool inRange = _index < _region->GetContents().size();
  Check(inRange, checks.indexText, checks.index);
  if (_finished) return;
  // A region that lost boxes during the walk ends it here, before Advance can use the stale index.
  if (!inRange) {
    _finished = true;
    return;
  }
  Advance(true);
}

template class BoxPointIterator<int, 2>;
template class BoxPointIterator<int, 3>;
template class BoxPointIterator<double, 2>;
template class BoxPointIterator<double, 3>;
template class RegionPointIterator<int, 2>;
template class RegionPointIterator<int, 3>;
template class RegionPointIterator<double, 2>;
template class RegionPointIterator<double, 3>;

}  // namespace veldrin::csg
