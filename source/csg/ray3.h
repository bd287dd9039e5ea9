#pragma once

#include <iosfwd>

#include "csg/point.h"

namespace veldrin::csg {

// A ray whose direction is kept at unit length by construction, copying
// and assignment (a direction too short to normalise becomes zero).
class Ray3 {
 public:
  Point3 origin;
  Point3 direction;

  Ray3();
  Ray3(const Point3& origin, const Point3& direction);
  Ray3(const Ray3& other);
  Ray3& operator=(const Ray3& other);

  void Set(const Point3& origin, const Point3& direction);

  bool operator==(const Ray3& other) const;
  bool operator!=(const Ray3& other) const { return !(*this == other); }

  // The point of the ray nearest to p; the origin when p lies behind it.
  Point3 GetClosestPoint(const Point3& p) const;
  // The squared distance between the closest points of the two rays
  // (parameters s >= 0 along this ray, t >= 0 along the other), in single
  // precision.
  float GetClosestApproach(const Ray3& other, float& s, float& t) const;
};

// "[origin, direction]".
std::ostream& operator<<(std::ostream& out, const Ray3& ray);

}  // namespace veldrin::csg
