/*
 * Builds rays and answers nearest-point and ray-to-ray distance queries. Construction, copying and
 * Set pass the direction through Normalized, which works on its own copy of the argument. The
 * fields are public and can be written directly, so the queries divide by squared direction
 * lengths instead of assuming 1.
 */
#include "csg/ray3.h"

#include <ostream>

#include "csg/util.h"

namespace veldrin::csg {
namespace {

// Dot products are taken in double and rounded to single precision.
float Dot(const Point3& a, const Point3& b) { return static_cast<float>(a.Dot(b)); }

Point3 Normalized(Point3 p) {
  p.Normalize();
  return p;
}

}  // namespace

Ray3::Ray3() : origin(0, 0, 0), direction(1, 0, 0) {}

Ray3::Ray3(const Point3& o, const Point3& d) : origin(o), direction(Normalized(d)) {}

Ray3::Ray3(const Ray3& other) : origin(other.origin), direction(Normalized(other.direction)) {}

Ray3& Ray3::operator=(const Ray3& other) {
  if (this == &other) return *this;
  origin = other.origin;
  direction = Normalized(other.direction);
  return *this;
}

void Ray3::Set(const Point3& o, const Point3& d) {
  origin = o;
  direction = Normalized(d);
}

bool Ray3::operator==(const Ray3& other) const {
  return origin == other.origin && direction == other.direction;
}

Point3 Ray3::GetClosestPoint(const Point3& p) const {
  const float t = Dot(p - origin, direction);
  // Written as a negation so that a NaN projection also returns the origin.
  if (!(t > 0)) return origin;
  const float h = t / Dot(direction, direction);
  return origin + direction * static_cast<double>(h);
}

float Ray3::GetClosestApproach(const Ray3& other, float& s, float& t) const {
  const Point3& u = direction;
  const Point3& v = other.direction;
  const Point3 w = origin - other.origin;
  const float a = Dot(u, u);
  const float b = Dot(u, v);
  const float c = Dot(v, v);
  const float d = Dot(u, w);
  const float e = Dot(v, w);
  const float denominator = a * c - b * b;

  float sN, sD, tN, tD;
  if (IsZero(denominator)) {
    // Parallel: hold this ray at its origin.
    sN = 0;
    sD = c;
    tN = e;
    tD = c;
  } else {
    sN = e * b - d * c;
    tN = e * a - d * b;
    sD = tD = denominator;
    // The nearest point on this line lies behind the origin, so s is held at 0 and t is solved
    // again for that point.
    if (sN < 0) {
      sN = 0;
      tN = e;
      tD = c;
    }
  }

  if (tN >= 0) {
    t = tN / tD;
    s = sN / sD;
  } else {
    // The other ray is held at its origin and s solved again. Rays from (0,0,0) along x and
    // (2,3,0) along y give d = -2 and e = -3, hence t = 0, s = 2 and a result of 9.
    t = 0;
    s = -d >= 0 ? -d / a : 0;
  }
  const Point3 between = w + u * static_cast<double>(s) - v * static_cast<double>(t);
  return static_cast<float>(between.LengthSquared());
}

std::ostream& operator<<(std::ostream& out, const Ray3& ray) {
  return out << "[" << ray.origin << ", " << ray.direction << "]";
}

}  // namespace veldrin::csg
