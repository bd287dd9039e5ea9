#pragma once

#include <cmath>
#include <iosfwd>
#include <type_traits>

#include "csg/forward.h"
#include "csg/point.h"

namespace veldrin::csg {

// A half-open axis-aligned box [min, max) with a tag. Corners are taken as
// given, never reordered; a box with max <= min on some axis holds no
// point and is still a legal value. Equality ignores the tag.
template <typename S, int D>
class Cube {
 public:
  using Scalar = S;
  using Point = csg::Point<S, D>;
  // Integer areas are 32-bit and wrap.
  using Area = S;
  static constexpr int Dimension = D;

  Point min;
  Point max;
  int tag;

  constexpr Cube() : min(), max(), tag(0) {}
  constexpr Cube(const Point& min_, const Point& max_, int tag_ = 0)
      : min(min_), max(max_), tag(tag_) {}
  // The unit box [p, p + 1).
  Cube(const Point& p, int tag_ = 0) : min(p), max(p + Point::one), tag(tag_) {}

  // The box spanned by two corners in any order; no 1 is added.
  static Cube Construct(const Point& a, const Point& b, int tag = 0);

  bool operator==(const Cube& o) const { return min == o.min && max == o.max; }
  bool operator!=(const Cube& o) const { return !(*this == o); }
  // By min, then max (axes x, z, y in 3-D), then tag: the sort order of
  // the merge pass.
  bool operator<(const Cube& o) const;

  bool Contains(const Point& p) const {
    for (int i = 0; i < D; ++i)
      if (!(min.At(i) <= p.At(i) && p.At(i) < max.At(i))) return false;
    return true;
  }
  // Both the first and the last cell of o (o.max - one) lie inside.
  bool Contains(const Cube& o) const;
  bool ContainsInclusive(const Point& p) const {
    for (int i = 0; i < D; ++i)
      if (!(min.At(i) <= p.At(i) && p.At(i) <= max.At(i))) return false;
    return true;
  }
  // Strict overlap on every axis: boxes that only touch do not intersect.
  bool Intersects(const Cube& o) const {
    for (int i = 0; i < D; ++i)
      if (!(min.At(i) < o.max.At(i) && o.min.At(i) < max.At(i))) return false;
    return true;
  }

  Area GetArea() const {
    Area area = detail::Sub(max.At(0), min.At(0));
    for (int i = 1; i < D; ++i) area = detail::Mul(area, detail::Sub(max.At(i), min.At(i)));
    return area;
  }
  Point GetSize() const { return max - min; }
  csg::Point<double, D> GetCentroid() const;
  // Clamped into [min, max - 1] per axis, also for real boxes.
  Point GetClosestPoint(const Point& p) const;
  Point GetFurthestPoint(const Point& p) const;
  double DistanceTo(const Point& p) const;
  double DistanceToSquared(const Point& p) const;
  // By the gaps between the boxes; 0 where they touch or overlap.
  double DistanceTo(const Cube& o) const;
  double DistanceToSquared(const Cube& o) const;

  // The clip: never a negative extent (max is raised to min); this tag.
  Cube operator&(const Cube& o) const {
    Cube r = *this;
    r &= o;
    return r;
  }
  Cube Intersected(const Cube& o) const { return *this & o; }
  Cube& operator&=(const Cube& o) {
    for (int i = 0; i < D; ++i) {
      S& lo = min.At(i);
      S& hi = max.At(i);
      lo = lo < o.min.At(i) ? o.min.At(i) : lo;
      hi = o.max.At(i) < hi ? o.max.At(i) : hi;
      hi = hi < lo ? lo : hi;
    }
    return *this;
  }
  Cube operator+(const Point& d) const { return Cube(min + d, max + d, tag); }
  Cube Translated(const Point& d) const { return *this + d; }
  void Translate(const Point& d) {
    min.Translate(d);
    max.Translate(d);
  }
  // Tag 0; zero when some axis collapses.
  Cube Inflated(const Point& d) const;
  // Tag 0; corners not reordered.
  Cube Scaled(double s) const;
  Cube operator-() const { return Scaled(-1.0); }

  template <int A = D, std::enable_if_t<(A >= 2), int> = 0>
  Cube ExtrudedX(int a, int b) const {
    return Extruded(0, a, b);
  }
  template <int A = D, std::enable_if_t<(A >= 2), int> = 0>
  Cube ExtrudedY(int a, int b) const {
    return Extruded(1, a, b);
  }
  template <int A = D, std::enable_if_t<(A >= 3), int> = 0>
  Cube ExtrudedZ(int a, int b) const {
    return Extruded(2, a, b);
  }

  // p is a corner: an integer box grown by a point beyond it reaches p.
  void Grow(const Point& p);
  void Grow(const Cube& o);
  // Absorbs o when the two share a whole face and their tags are equal.
  bool Merge(const Cube& o);

  // The part of this box outside rhs, in slab order (axis low, axis high,
  // per axis in turn), at most 2 * D boxes with this tag.
  Region<S, D> operator-(const Cube& rhs) const;
  Region<S, D> operator-(const Region<S, D>& rhs) const;
  // This box clipped to each box of r, in r's order.
  Region<S, D> operator&(const Region<S, D>& r) const;
  // The shell one cell thick; the whole box where some extent is 2 or less.
  Region<S, D> GetBorder() const;

  static const Cube zero;
  static const Cube one;

 private:
  Cube Extruded(int axis, int a, int b) const;
};

// Not constexpr: clang does not take the points' constants, declared const
// in their class, as constant expressions. Their initialisers still are.
template <typename S, int D>
const Cube<S, D> Cube<S, D>::zero{Point::zero, Point::zero, 0};
template <typename S, int D>
const Cube<S, D> Cube<S, D>::one{Point::zero, Point::one, 0};

// "(min - max)", without the tag.
template <typename S, int D>
std::ostream& operator<<(std::ostream& out, const Cube<S, D>& c);

// Rounded outward: floor of min, ceiling of max, saturated into 32 bits.
// Inline: every move of a tracker takes its bounds through it.
template <int D>
Cube<int, D> ToInt(const Cube<double, D>& c) {
  Cube<int, D> r;
  for (int i = 0; i < D; ++i) {
    r.min.At(i) = detail::FloorToInt(c.min.At(i));
    r.max.At(i) = detail::CeilToInt(c.max.At(i));
  }
  r.tag = c.tag;
  return r;
}
template <int D>
const Cube<int, D>& ToInt(const Cube<int, D>& c) {
  return c;
}
template <int D>
Cube<double, D> ToFloat(const Cube<int, D>& c);
template <int D>
const Cube<double, D>& ToFloat(const Cube<double, D>& c) {
  return c;
}
// The real box of ToInt: whole-number corners, rounded outward.
template <int D>
Cube<double, D> RoundOutward(const Cube<double, D>& c);
template <int D>
Cube<double, D> ToIntegral(const Cube<double, D>& c) {
  return RoundOutward(c);
}

// Whether the ray meets the closed box; distance is the entry parameter
// (negative when the origin lies inside).
bool RayIntersectsCube(const Cube<int, 3>& cube, const Ray3& ray, double& distance);
bool RayIntersectsCube(const Cube<double, 3>& cube, const Ray3& ray, double& distance);
// The nearest entry over the region's boxes; distance unchanged on a miss.
bool RayIntersectsRegion(const Region<int, 3>& region, const Ray3& ray, double& distance);

namespace detail {

// Some extent is exactly zero: the boxes a region never takes in.
template <typename S, int D>
bool IsFlat(const Cube<S, D>& c) {
  for (int i = 0; i < D; ++i)
    if (detail::Sub(c.max.At(i), c.min.At(i)) == 0) return true;
  return false;
}

// Every extent is positive (a NaN extent is not): the box holds space.
// Judged per axis, so no 32-bit area can wrap it to nothing.
template <typename S, int D>
bool HasVolume(const Cube<S, D>& c) {
  for (int i = 0; i < D; ++i)
    if (!(c.min.At(i) < c.max.At(i))) return false;
  return true;
}

}  // namespace detail

}  // namespace veldrin::csg

#define VELDRIN_CSG_INSTANCE(S, D) extern template class veldrin::csg::Cube<S, D>;
#include "csg/instances.def"
