#pragma once

// The geometry value types by name only, for code that names them without
// using them (type tables, pointers and references).
namespace veldrin::csg {

template <typename S, int D>
class Point;
template <typename S, int D>
class Cube;
template <typename S, int D>
class Region;
class Color3;
class Color4;
class Quaternion;
class Ray3;
class Transform;

// The names scripts know them by: real ones plain, integer ones "i".
using Point1 = Point<double, 1>;
using Point2 = Point<double, 2>;
using Point3 = Point<double, 3>;
using Point4 = Point<double, 4>;
using Point1i = Point<int, 1>;
using Point2i = Point<int, 2>;
using Point3i = Point<int, 3>;

using Line1 = Cube<double, 1>;
using Rect2 = Cube<double, 2>;
using Cube3 = Cube<double, 3>;
using Cube1i = Cube<int, 1>;
using Cube2i = Cube<int, 2>;
using Cube3i = Cube<int, 3>;

using Region1 = Region<double, 1>;
using Region2 = Region<double, 2>;
using Region3 = Region<double, 3>;
using Region1i = Region<int, 1>;
using Region2i = Region<int, 2>;
using Region3i = Region<int, 3>;

}  // namespace veldrin::csg
