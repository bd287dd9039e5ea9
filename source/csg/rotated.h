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
template <typename S, int D>
Point<S, D> Rotated(const Point<S, D>& point, int degrees);
// Both corners turned, the box rebuilt from them with Construct; tag kept.
// Integer boxes keep their cells: [0, 1) on x becomes [-1, 0) on z at 90.
template <typename S, int D>
Cube<S, D> Rotated(const Cube<S, D>& cube, int degrees);
// Every box turned and appended with AddUnique to a new region; 0 gives a
// copy.
template <typename S, int D>
Region<S, D> Rotated(const Region<S, D>& region, int degrees);
// Every box turned where it stands: count, order and churn stay.
template <typename S, int D>
void Rotate(Region<S, D>& region, int degrees);

#define VELDRIN_CSG_ROTATED(S, D)                                 \
  extern template Point<S, D> Rotated(const Point<S, D>&, int);   \
  extern template Cube<S, D> Rotated(const Cube<S, D>&, int);     \
  extern template Region<S, D> Rotated(const Region<S, D>&, int); \
  extern template void Rotate(Region<S, D>&, int);
VELDRIN_CSG_ROTATED(int, 2)
VELDRIN_CSG_ROTATED(int, 3)
VELDRIN_CSG_ROTATED(double, 2)
VELDRIN_CSG_ROTATED(double, 3)
#undef VELDRIN_CSG_ROTATED

}  // namespace veldrin::csg
