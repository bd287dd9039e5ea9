#pragma once

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::csg {

// Quarter turns about the y axis by whole degrees. Two-dimensional values
// stand for the x-z plane: (x, y) turns as (x, z) does.

// The angle snapped to the nearest quarter turn, halves up: 0, 90, 180 or
// 270. Worked in 64 bits, so no 32-bit angle overflows on the way.
int QuarterTurnDegrees(int degrees);

// 90 maps (x, y, z) to (z, y, -x), 180 to (-x, y, -z), 270 to (-z, y, x).
// Any other snapped angle throws std::logic_error "bad angle " + angle.
template <int D>
Point<double, D> Rotated(const Point<double, D>& point, int degrees);
// Both corners turned, the box rebuilt from them with Construct; tag kept.
template <int D>
Cube<double, D> Rotated(const Cube<double, D>& cube, int degrees);
// Every box turned and appended with AddUnique to a new region; 0 gives a
// copy.
template <int D>
Region<double, D> Rotated(const Region<double, D>& region, int degrees);
// Every box turned where it stands: count, order and churn stay.
template <int D>
void Rotate(Region<double, D>& region, int degrees);

extern template Point<double, 2> Rotated(const Point<double, 2>&, int);
extern template Point<double, 3> Rotated(const Point<double, 3>&, int);
extern template Cube<double, 2> Rotated(const Cube<double, 2>&, int);
extern template Cube<double, 3> Rotated(const Cube<double, 3>&, int);
extern template Region<double, 2> Rotated(const Region<double, 2>&, int);
extern template Region<double, 3> Rotated(const Region<double, 3>&, int);
extern template void Rotate(Region<double, 2>&, int);
extern template void Rotate(Region<double, 3>&, int);

}  // namespace veldrin::csg
