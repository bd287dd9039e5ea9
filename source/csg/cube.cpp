/*
 * Implements the box operations that the header only declares: ordering, distances, growing and
 * merging, set operations with regions, and ray tests. Boxes are half-open, so code that needs the
 * last cell takes max - 1, while code that joins or measures between boxes uses max itself. Set
 * operations cut or clip boxes and collect the pieces in a Region. The ray tests share one
 * template, and the region test runs it on each box. Explicit instantiations at the end provide
 * the templates to other files.
 */
#include "csg/cube.h"

#include <cmath>
#include <ostream>

#include "csg/detail/cube_difference.h"
#include "csg/ray3.h"
#include "csg/region.h"
#include "csg/util.h"

namespace veldrin::csg {
namespace {

// The largest single-precision value, held in a double: the ray tests'
// "no limit".
constexpr double kFarAway = 3.4028234663852886e38;

template <typename S, int D>
double SumOfSquares(const Point<S, D>& d) {
  double sum = 0.0;
  for (int i = 0; i < D; ++i) sum += static_cast<double>(detail::Mul(d.At(i), d.At(i)));
  return sum;
}

// The axes in the order the merge test and the cube order take them:
// z before y in 3-D.
template <int D>
constexpr int OrderedAxis(int k) {
  return D == 3 ? (k == 0 ? 0 : k == 1 ? 2 : 1) : k;
}

template <typename S, int D>
bool ComesBefore(const Point<S, D>& p, const Point<S, D>& q) {
  for (int k = 0; k < D; ++k) {
    const int a = OrderedAxis<D>(k);
    if (!(p.At(a) == q.At(a))) return p.At(a) < q.At(a);
  }
  return false;
}

// Narrows the ray's parameter interval axis by axis; what remains is the stretch inside the box.
// On x, box [2, 4) with direction 1 gives 2 to 4 from origin 0, so distance 2, and -1 to 1 from
// origin 3, so distance -1. The result counts in lengths of the direction vector and is written
// only on a hit.
template <typename C>
bool RayMeetsBox(const C& cube, const Ray3& ray, double& distance) {
  double tmin = -kFarAway;
  double tmax = kFarAway;
  for (int i = 0; i < 3; ++i) {
    const double lo = static_cast<double>(cube.min.At(i));
    const double hi = static_cast<double>(cube.max.At(i));
    const double o = ray.origin.At(i);
    const double d = ray.direction.At(i);
    // A ray parallel to this pair of planes never crosses them, so it must start between them or
    // on one; dividing by d would be meaningless.
    if (IsZero(d)) {
      if (o < lo || o > hi) return false;
      continue;
    }
    double t1 = (lo - o) / d;
    double t2 = (hi - o) / d;
    if (t1 > t2) std::swap(t1, t2);
    if (t2 < tmax) tmax = t2;
    if (t1 > tmin) tmin = t1;
    if (tmax < 0 || tmin > tmax) return false;
  }
  distance = tmin;
  return true;
}

}  // namespace

template <typename S, int D>
Cube<S, D> Cube<S, D>::Construct(const Point& a, const Point& b, int tag) {
  Cube c(a, b, tag);
  for (int i = 0; i < D; ++i)
    if (b.At(i) < a.At(i)) std::swap(c.min.At(i), c.max.At(i));
  return c;
}

// operator== ignores the tag but this order does not, so boxes that compare equal can still sort
// one before the other.
template <typename S, int D>
bool Cube<S, D>::operator<(const Cube& o) const {
  if (min != o.min) return ComesBefore(min, o.min);
  if (max != o.max) return ComesBefore(max, o.max);
  return tag < o.tag;
}

template <typename S, int D>
bool Cube<S, D>::Contains(const Cube& o) const {
  return Contains(o.min) && Contains(o.max - Point::one);
}

template <typename S, int D>
csg::Point<double, D> Cube<S, D>::GetCentroid() const {
  csg::Point<double, D> c;
  for (int i = 0; i < D; ++i)
    c.At(i) = static_cast<double>(detail::Add(min.At(i), max.At(i))) * 0.5;
  return c;
}

// min is applied last, so an axis without cells yields min. For [2, 6), 9 gives 5 and 0 gives 2.
template <typename S, int D>
Point<S, D> Cube<S, D>::GetClosestPoint(const Point& p) const {
  Point r;
  for (int i = 0; i < D; ++i) {
    const S last = detail::Sub(max.At(i), S(1));
    const S clamped = p.At(i) < last ? p.At(i) : last;
    r.At(i) = min.At(i) > clamped ? min.At(i) : clamped;
  }
  return r;
}

// Compares p with the middle of the cells, both doubled so that integers need no halves. For [0,
// 4), p = 2 gives 4 > 3 and picks 0, while p = 1 gives 2 and picks 3. A tie picks the last cell.
template <typename S, int D>
Point<S, D> Cube<S, D>::GetFurthestPoint(const Point& p) const {
  Point r;
  for (int i = 0; i < D; ++i) {
    const S last = detail::Sub(max.At(i), S(1));
    const bool upperHalf =
        detail::Mul(S(2), p.At(i)) > detail::Sub(detail::Add(min.At(i), max.At(i)), S(1));
    r.At(i) = upperHalf ? min.At(i) : last;
  }
  return r;
}

template <typename S, int D>
double Cube<S, D>::DistanceToSquared(const Point& p) const {
  return SumOfSquares(p - GetClosestPoint(p));
}

template <typename S, int D>
double Cube<S, D>::DistanceTo(const Point& p) const {
  return std::sqrt(DistanceToSquared(p));
}

// Measures from face to face, not from cell to cell: [0, 2) and [5, 6) are 3 apart, whereas the
// point 5 is 4 away from [0, 2), whose last cell is 1.
template <typename S, int D>
double Cube<S, D>::DistanceToSquared(const Cube& o) const {
  Point gap;
  for (int i = 0; i < D; ++i) {
    if (max.At(i) < o.min.At(i))
      gap.At(i) = detail::Sub(o.min.At(i), max.At(i));
    else if (o.max.At(i) < min.At(i))
      gap.At(i) = detail::Sub(min.At(i), o.max.At(i));
  }
  return SumOfSquares(gap);
}

template <typename S, int D>
double Cube<S, D>::DistanceTo(const Cube& o) const {
  return std::sqrt(DistanceToSquared(o));
}

template <typename S, int D>
Cube<S, D> Cube<S, D>::Inflated(const Point& d) const {
  const Cube r(min - d, max + d, 0);
  for (int i = 0; i < D; ++i)
    if (!(r.min.At(i) < r.max.At(i))) return zero;
  return r;
}

template <typename S, int D>
Cube<S, D> Cube<S, D>::Scaled(double s) const {
  return Cube(min.Scaled(s), max.Scaled(s), 0);
}

template <typename S, int D>
Cube<S, D> Cube<S, D>::Extruded(int axis, int a, int b) const {
  Cube r = *this;
  r.min.At(axis) = detail::Sub(r.min.At(axis), static_cast<S>(a));
  r.max.At(axis) = detail::Add(r.max.At(axis), static_cast<S>(b));
  return r;
}

template <typename S, int D>
void Cube<S, D>::Grow(const Point& p) {
  for (int i = 0; i < D; ++i) {
    if (p.At(i) < min.At(i)) min.At(i) = p.At(i);
    if (max.At(i) < p.At(i)) max.At(i) = p.At(i);
  }
}

// There is no check for an empty o: its corners still stretch this box.
template <typename S, int D>
void Cube<S, D>::Grow(const Cube& o) {
  Grow(o.min);
  Grow(o.max);
}

template <typename S, int D>
bool Cube<S, D>::Merge(const Cube& o) {
  if (tag != o.tag) return false;
  if constexpr (D == 1) {
    if (min.x == o.max.x) {
      min.x = o.min.x;
      return true;
    }
    if (max.x == o.min.x) {
      max.x = o.max.x;
      return true;
    }
    return false;
  } else {
    for (int i = 0; i < D; ++i)
      if (o.max.At(i) < min.At(i) || max.At(i) < o.min.At(i)) return false;
    for (int k = 0; k < D; ++k) {
      const int axis = OrderedAxis<D>(k);
      const bool below = min.At(axis) == o.max.At(axis);
      const bool above = !below && max.At(axis) == o.min.At(axis);
      if (!below && !above) continue;
      // The first face that coincides decides.
      for (int j = 0; j < D; ++j) {
        // Stopping at the first touching face loses nothing for boxes with volume: boxes that
        // merely touch on this axis have different extents there, so they could not share a whole
        // face on another axis. On success only this box changes, and o is left to the caller.
        if (j == axis) continue;
        if (!(min.At(j) == o.min.At(j) && max.At(j) == o.max.At(j))) return false;
      }
      if (below)
        min.At(axis) = o.min.At(axis);
      else
        max.At(axis) = o.max.At(axis);
      return true;
    }
    return false;
  }
}

template <typename S, int D>
Region<S, D> Cube<S, D>::operator-(const Cube& rhs) const {
  // SlabsOutside requires an overlap, so boxes that miss each other must leave here. Otherwise
  // each slab is cut from what the earlier axes left, so none overlap: [0, 4) x [0, 4) minus [1,
  // 2) x [1, 2) gives two slabs 4 high beside the hole, then two 1 wide below and above it.
  if (!Intersects(rhs)) return Region<S, D>(*this);
  Cube slabs[2 * D];
  const int count = detail::SlabsOutside(*this, rhs, slabs);
  Region<S, D> result;
  for (int i = 0; i < count; ++i) result.AddUnique(slabs[i]);
  return result;
}

template <typename S, int D>
Region<S, D> Cube<S, D>::operator-(const Region<S, D>& rhs) const {
  Region<S, D> result(*this);
  result.Subtract(rhs);
  return result;
}

template <typename S, int D>
Region<S, D> Cube<S, D>::operator&(const Region<S, D>& r) const {
  Region<S, D> result;
  // Clipping to a box that lies elsewhere gives a zero extent, the kind of box a region never
  // takes in.
  for (const Cube& c : r.GetContents()) result.AddUnique(*this & c);
  return result;
}

template <typename S, int D>
Region<S, D> Cube<S, D>::GetBorder() const {
  Region<S, D> result(*this);
  const Cube inner = Inflated(-Point::one);
  // Inflated returns zero when an axis collapses, as [0, 2) does by shrinking to [1, 1). A
  // surviving inner box has positive extents and cannot equal zero, so the test is unambiguous.
  if (inner != zero) result.Subtract(inner);
  return result;
}

template <typename S, int D>
std::ostream& operator<<(std::ostream& out, const Cube<S, D>& c) {
  return out << "(" << c.min << " - " << c.max << ")";
}

template <int D>
Cube<double, D> ToFloat(const Cube<int, D>& c) {
  return Cube<double, D>(ToFloat(c.min), ToFloat(c.max), c.tag);
}

template <int D>
Cube<double, D> RoundOutward(const Cube<double, D>& c) {
  Cube<double, D> r = c;
  for (int i = 0; i < D; ++i) {
    r.min.At(i) = std::floor(c.min.At(i));
    r.max.At(i) = std::ceil(c.max.At(i));
  }
  return r;
}

bool RayIntersectsCube(const Cube<int, 3>& cube, const Ray3& ray, double& distance) {
  return RayMeetsBox(cube, ray, distance);
}

bool RayIntersectsCube(const Cube<double, 3>& cube, const Ray3& ray, double& distance) {
  return RayMeetsBox(cube, ray, distance);
}

// The smallest entry wins, so a box around the origin, with its negative entry, beats those ahead.
// The local d keeps the caller's distance untouched on a miss.
bool RayIntersectsRegion(const Region<int, 3>& region, const Ray3& ray, double& distance) {
  double nearest = kFarAway;
  for (const Cube<int, 3>& cube : region.GetContents()) {
    double d;
    if (RayIntersectsCube(cube, ray, d) && d < nearest) nearest = d;
  }
  if (nearest == kFarAway) return false;
  distance = nearest;
  return true;
}

// The member definitions are visible only here and the header declares the class instances extern,
// so each scalar and dimension pair in use must be instantiated here or linking fails.
#define VELDRIN_CSG_INSTANCE(S, D) \
  template class Cube<S, D>;       \
  template std::ostream& operator<< <S, D>(std::ostream&, const Cube<S, D>&);
#include "csg/instances.def"

// These two templates depend on the dimension alone, so they are instantiated once per dimension,
// apart from the scalar list.
#define VELDRIN_CSG_DIMENSION(D)                            \
  template Cube<double, D> ToFloat<D>(const Cube<int, D>&); \
  template Cube<double, D> RoundOutward<D>(const Cube<double, D>&);
VELDRIN_CSG_DIMENSION(1)
VELDRIN_CSG_DIMENSION(2)
VELDRIN_CSG_DIMENSION(3)
#undef VELDRIN_CSG_DIMENSION

}  // namespace veldrin::csg
