#pragma once

#include <iosfwd>

#include "csg/point.h"
#include "csg/quaternion.h"

namespace veldrin::csg {

class Matrix4;

// Where an entity or a node is, how it is turned and how it is scaled.
class Transform {
 public:
  Transform() = default;
  Transform(const Point<double, 3>& position, const Quaternion& orientation)
      : position(position), orientation(orientation) {}

  // Rotation, then translation, then the scale on the three diagonal
  // elements only (not whole columns). Fills `matrix` and returns it.
  Matrix4& GetMatrix(Matrix4& matrix) const;

  Point<double, 3> position{0, 0, 0};
  Quaternion orientation;
  Point<double, 3> scale{1, 1, 1};
};

// Points interpolated linearly, the orientation spherically.
Transform Interpolate(const Transform& a, const Transform& b, double t);

// "(position: (x, y, z) orientation: [w,x,y,z])"; the scale is not written.
std::ostream& operator<<(std::ostream& out, const Transform& transform);

}  // namespace veldrin::csg
