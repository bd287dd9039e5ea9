#pragma once

#include "csg/point.h"
#include "csg/quaternion.h"
#include "csg/ray3.h"

namespace veldrin::csg {

// The ray scaled, rotated and then moved, through a single-precision
// matrix: the direction comes out normalised.
Ray3 Transformed(const Ray3& ray, float scale, const Quaternion& rotation,
                 const Point<double, 3>& translation);

}  // namespace veldrin::csg
