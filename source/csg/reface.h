#pragma once

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::csg {

// Turns a region designed to face (0, 0, -1) so that it faces `normal`,
// about the vertical line through the centre of the cell at the origin.
// Any normal but the four horizontal unit vectors throws
// std::invalid_argument.
Region<int, 3> Reface(const Region<int, 3>& region, const Point<int, 3>& normal);

// Onto coordinate planes; the tag is dropped. The YZ projection puts z
// first.
Cube<int, 2> ProjectOntoXY(const Cube<int, 3>& c);
Cube<int, 2> ProjectOntoXZ(const Cube<int, 3>& c);
Cube<int, 2> ProjectOntoYZ(const Cube<int, 3>& c);
Point<int, 2> ProjectOntoXY(const Point<int, 3>& p);
Point<int, 2> ProjectOntoXZ(const Point<int, 3>& p);
Point<int, 2> ProjectOntoYZ(const Point<int, 3>& p);

}  // namespace veldrin::csg
