/*
 * Narrows and tests wedges in the x-z plane, and answers circle and rectangle questions with free
 * functions that hold no state. A cone's constructor turns its two edge points into unit normals
 * pointing out of the wedge. Classification, intersection and the border search then measure
 * distances along those normals from the start point. No method changes a cone: an intersection
 * that mixes edges constructs a new one, which derives its own normals.
 */
#include "csg/cone2d.h"

#include <algorithm>
#include <limits>

#include "csg/assert_sites.h"
#include "csg/util.h"

namespace veldrin::csg {

namespace {

constexpr double kTolerance = 0.001;
constexpr double kOppositeDot = -0.9900000095367432;

Point<double, 2> XZ(const Point<int, 3>& p) { return Point<double, 2>(p.x, p.z); }

// (p - start) . normal, rounded to single precision.
float EdgeSide(const Point<double, 2>& p, const Point<double, 2>& start,
               const Point<double, 2>& normal) {
  return static_cast<float>((p - start).Dot(normal));
}

}  // namespace

// An early return keeps the default members, so degenerate edge points give a full cone with zero
// normals, and an empty cone gets no normals either.
Cone2::Cone2(const Point<double, 2>& start, const Point<double, 2>& left,
             const Point<double, 2>& right, bool empty)
    : _start(start), _left(left), _right(right), _empty(empty) {
  if (empty) return;
  if (left == start || right == start) return;
  Point<double, 2> a = left - start;
  Point<double, 2> b = right - start;
  a.Normalize();
  b.Normalize();
  // Both vectors have unit length, so this is the cosine of the angle between them: edges more
  // than about 172 degrees apart leave the cone full.
  if (a.Dot(b) < kOppositeDot) return;
  const Point<double, 2> nA(a.y, -a.x);
  const Point<double, 2> nB(b.y, -b.x);
  const float v = EdgeSide(right, start, nA);
  const float w = EdgeSide(left, start, nB);
  // The right point lies on the left edge line, so the sign of v cannot orient anything and both
  // normals keep their raw direction.
  if (std::abs(v) <= kTolerance) {
    _leftNormal = nA;
    _rightNormal = nB;
  } else if (std::abs(w) <= kTolerance) {
    // The left point lies on the right edge line but not the other way
    // round: the apex is all but in line with the two points (a doorway
    // seen edge-on). Such a cone constrains nothing, so it stays full.
    return;
  } else {
    // Flips each normal so that the opposite edge point gets a negative side. With start (0, 0),
    // left (0, 4) and right (4, 0), v is 4 and the left normal becomes (-1, 0), while w is -4 and
    // the right one stays (0, -1).
    _leftNormal = v < 0 ? nA : -nA;
    _rightNormal = w < 0 ? nB : -nB;
  }
  _full = false;
}

bool Cone2::Beyond(const Point<double, 2>& q, const Point<double, 2>& normal) const {
  return EdgeSide(q, _start, normal) > -kTolerance;
}

int Cone2::Classify(const Point<int, 3>& cell) const {
  ASSERT_SITE(!_empty, kConeClassifyCell);
  if (_full) return kNotExcluded;
  const Point<double, 2> q = XZ(cell);
  if (Beyond(q, _leftNormal)) return kBeyondLeft;
  if (Beyond(q, _rightNormal)) return kBeyondRight;
  return kNotExcluded;
}

int Cone2::Classify(const Cube<int, 3>& box) const {
  ASSERT_SITE(!_empty, kConeClassifyBox);
  if (_full) return kNotExcluded;
  const Point<double, 2> q0(box.min.x, box.min.z);
  const Point<double, 2> q1(box.max.x - 1, box.max.z - 1);
  // Both cells must lie beyond the same edge; one past the left and the other past the right leave
  // the box not excluded.
  if (Beyond(q1, _leftNormal) && Beyond(q0, _leftNormal)) return kBeyondLeft;
  if (Beyond(q1, _rightNormal) && Beyond(q0, _rightNormal)) return kBeyondRight;
  return kNotExcluded;
}

Cone2 Cone2::Intersect(const Cone2& other) const {
  if (_full || _empty || other._empty) return other;
  if (other._full) return Cone2(_start, _left, _right, false);
  ASSERT_SITE(other._start == _start, kConeIntersectSameStart);
  // Unlike the classification, the intersection tests in double precision.
  auto outside = [this](const Point<double, 2>& p, const Point<double, 2>& normal) {
    return (p - _start).Dot(normal) > -kTolerance;
  };
  const Point<double, 2>& l = other._left;
  const Point<double, 2>& r = other._right;
  const Cone2 empty(_start, _left, _right, true);
  if (outside(l, _leftNormal)) {
    if (outside(r, _leftNormal)) return empty;
    if (outside(r, _rightNormal)) return Cone2(_start, _left, _right, false);
    return Cone2(_start, _left, r, false);
  }
  if (!outside(r, _rightNormal)) return Cone2(_start, l, r, false);
  if (outside(l, _rightNormal)) return empty;
  // Start (0, 0), own points (0, 4) and (4, 0), other's (1, 3) and (3, -1): l is inside both edges
  // and r is 1 beyond the right one, so the result runs from (1, 3) to (4, 0).
  return Cone2(_start, l, _right, false);
}

// With the zero normals of a full cone every distance is 0, so the min corner, tested first, is
// returned.
Point<int, 2> Cone2::ClosestBorderCell(const Cube<int, 3>& box, int side) const {
  const Point<double, 2>& normal = side == 1 ? _leftNormal : _rightNormal;
  float best = std::numeric_limits<float>::max();
  Point<double, 2> answer(box.min.x, box.min.z);
  auto test = [&](int x, int z) {
    const Point<double, 2> q(x, z);
    const float distance = std::abs(static_cast<float>((q - _start).Dot(normal)));
    if (distance < best) {
      best = distance;
      answer = q;
    }
  };
  for (int x = box.min.x; x < box.max.x; ++x) {
    test(x, box.min.z);
    test(x, box.max.z - 1);
  }
  for (int z = box.min.z; z < box.max.z; ++z) {
    test(box.min.x, z);
    test(box.max.x - 1, z);
  }
  return ToInt(answer);
}

bool CircleContainsRect(const Point<int, 2>& centre, float radius, const Cube<int, 2>& rect) {
  const float r2 = radius * radius;
  const Point<int, 2> corners[] = {{rect.min.x, rect.min.y},
                                   {rect.max.x, rect.min.y},
                                   {rect.max.x, rect.max.y},
                                   {rect.min.x, rect.max.y}};
  for (const Point<int, 2>& corner : corners) {
    const float dx = static_cast<float>(corner.x - centre.x);
    const float dy = static_cast<float>(corner.y - centre.y);
    if (!(dx * dx + dy * dy <= r2)) return false;
  }
  return true;
}

bool CircleIntersectsRect(const Point<int, 2>& centre, float radius, const Cube<int, 2>& rect) {
  // A centre inside the rectangle is its own nearest point, at distance 0; a radius of 0 still
  // fails the strict test below.
  const int nx = centre.x > rect.max.x ? rect.max.x : std::max(rect.min.x, centre.x);
  const int ny = centre.y > rect.max.y ? rect.max.y : std::max(rect.min.y, centre.y);
  const float dx = static_cast<float>(centre.x - nx);
  const float dy = static_cast<float>(centre.y - ny);
  return radius * radius > dy * dy + dx * dx;
}

// A NaN v fails both comparisons and comes back unchanged.
float ClampToRange(float v, float lo, float hi) {
  if (v > hi) return hi;
  if (lo > v) return lo;
  return v;
}

}  // namespace veldrin::csg
