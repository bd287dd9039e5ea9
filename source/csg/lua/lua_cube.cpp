/*
 * Binds the box types to Lua: three-dimensional boxes with real or int corners, a flat rectangle
 * and a line segment. One template, RegisterCubeClass, gives each of them the same members through
 * small free functions that forward to the Cube methods, and RegisterCubeTypes then adds members
 * that only some of them have. The result is a luabind scope, which registers nothing until the
 * caller puts it into a module. The each_point functions stay outside that scope, as raw Lua
 * functions for the finished class tables.
 */
#include "csg/lua/lua_cube.h"

#include <string>

#include "csg/assert_sites.h"
#include "csg/json.h"
#include "csg/lua/lua_iterators.h"
#include "csg/lua/type_names.h"
#include "csg/lua/value_members.h"
#include "csg/region.h"
#include "csg/rotated.h"

namespace veldrin::lua::csg {

namespace {

namespace geo = ::veldrin::csg;
using geo::Cube;
using geo::Point;
using geo::Region;
using Cube3 = Cube<double, 3>;
using Point3 = Point<double, 3>;

constexpr const char* kSource = "source/csg/lua/lua_cube";

template <typename C>
C MakeCube3(const Point3& a, const Point3& b, int tag) {
  return C::Construct(a, b, tag);
}

// Real boxes stay real: rounded outward to whole numbers.
template <int D>
Cube<double, D> ToIntegral(const Cube<double, D>& c) {
  return geo::RoundOutward(c);
}
Cube3 ToFloatCube(const Cube<int, 3>& c) { return geo::ToFloat(c); }

// Fills the cube it is called on and returns nothing, so a script needs an existing cube first.
template <typename C>
void Load(C& c, const luabind::object& value) {
  LoadFromLua(c, value);
}
template <typename C>
typename C::Area GetArea(const C& c) {
  return c.GetArea();
}
template <typename C>
typename C::Point GetSize(const C& c) {
  return c.GetSize();
}
// The result is real even for an int box, because the middle of 0 to 3 is 1.5.
template <typename C>
Point<double, C::Dimension> GetCentroid(const C& c) {
  return c.GetCentroid();
}
template <typename C>
typename C::Point GetClosestPoint(const C& c, const typename C::Point& p) {
  return c.GetClosestPoint(p);
}
template <typename C>
typename C::Point GetFurthestPoint(const C& c, const typename C::Point& p) {
  return c.GetFurthestPoint(p);
}
template <typename C>
bool ContainsPoint(const C& c, const typename C::Point& p) {
  return c.Contains(p);
}
template <typename C>
bool ContainsCube(const C& c, const C& o) {
  return c.Contains(o);
}
template <typename C>
bool ContainsInclusive(const C& c, const typename C::Point& p) {
  return c.ContainsInclusive(p);
}
// Plain difference in the box's own scalar type, with no clamping: a box whose max.x lies below
// its min.x has a negative width.
template <typename C>
typename C::Scalar Width(const C& c) {
  return c.max.x - c.min.x;
}
template <typename C>
typename C::Scalar Height(const C& c) {
  // A line has no second coordinate: the point's index check, as a
  // script's mistake.
  if constexpr (C::Dimension < 2) {
    // The condition is a constant false, so this call refuses every line; the return after it only
    // gives the branch a value. The branch is chosen at compile time, which keeps max.y from being
    // compiled for a one-dimensional point.
    CheckArgument(false, "offset >= 0 && offset < C", geo::kPointIndexConst);
    return 0;
  } else {
    return c.max.y - c.min.y;
  }
}
template <typename C>
void GrowByPoint(C& c, const typename C::Point& p) {
  c.Grow(p);
}
template <typename C>
void GrowByCube(C& c, const C& o) {
  c.Grow(o);
}
// Changes the box in place, as grow does; translated, inflated, intersected and scaled take it
// const and return a new box.
template <typename C>
void Translate(C& c, const typename C::Point& p) {
  c.Translate(p);
}
template <typename C>
C Translated(const C& c, const typename C::Point& p) {
  return c.Translated(p);
}
template <typename C>
C Inflated(const C& c, const typename C::Point& p) {
  return c.Inflated(p);
}
template <typename C>
bool Intersects(const C& c, const C& o) {
  return c.Intersects(o);
}
template <typename C>
C Intersected(const C& c, const C& o) {
  return c.Intersected(o);
}
template <typename C>
Region<typename C::Scalar, C::Dimension> GetBorder(const C& c) {
  return c.GetBorder();
}
template <typename C>
double DistanceToCube(const C& c, const C& o) {
  return c.DistanceTo(o);
}
template <typename C>
double DistanceToPoint(const C& c, const typename C::Point& p) {
  return c.DistanceTo(p);
}
template <typename C>
C Scaled(const C& c, double factor) {
  return c.Scaled(factor);
}

// Cuts the one-unit slab of the box that lies against the side the normal points to. For x from 0
// to 4, a normal of (1, 0, 0) gives x from 3 to 4, and (-1, 0, 0) gives 0 to 1; y, z and the tag
// stay as they are.
Cube3 GetFace(const Cube3& c, const Point3& normal) {
  int dim = -1;
  // Stops at the first nonzero coordinate, so a slanted normal such as (0, 2, 5) counts as y. Only
  // the sign matters, not the length.
  for (int i = 0; i < 3 && dim < 0; ++i)
    if (normal.At(i) != 0) dim = i;
  // A zero normal leaves dim at -1 and must be refused before dim is used as an index.
  VELDRIN_CHECK_ARGUMENT(dim >= 0, kSource);
  Cube3 face = c;
  if (normal.At(dim) > 0) {
    face.min.At(dim) = c.max.At(dim) - 1;
  } else {
    face.max.At(dim) = c.min.At(dim) + 1;
  }
  return face;
}

// The axis comes as a one-letter string, "x", "y" or "z", which becomes 0, 1 or 2 by its distance
// from 'x'.
Cube3 Extruded(const Cube3& c, const std::string& dimString, int below, int above) {
  VELDRIN_CHECK_ARGUMENT(dimString.length() == 1, kSource);
  const int dim = dimString[0] - 'x';
  // Stops characters after 'z'. Those before 'x' give a negative number, such as -23 for 'a', pass
  // this check and end in the default case, which throws.
  VELDRIN_CHECK_ARGUMENT(dim < 3, kSource);
  switch (dim) {
    case 0:
      return c.ExtrudedX(below, above);
    case 1:
      return c.ExtrudedY(below, above);
    case 2:
      return c.ExtrudedZ(below, above);
    default:
      throw core::Exception("dimension out of bounds");
  }
}

Cube3 RotatedCube(const Cube3& c, int degrees) { return geo::Rotated(c, degrees); }

// Drops y and makes z the second coordinate: (0, 5, 2) to (4, 9, 8) becomes (0, 2) to (4, 8). The
// rectangle's height is therefore the box's extent along z.
Cube<double, 2> ProjectOntoXzPlane(const Cube3& c) {
  return Cube<double, 2>(Point<double, 2>(c.min.x, c.min.z), Point<double, 2>(c.max.x, c.max.z),
                         c.tag);
}

// Returns the class still open, so that the caller can add members before it is registered.
template <typename S, int D>
luabind::class_<Cube<S, D>> RegisterCubeClass(const char* name) {
  using C = Cube<S, D>;
  using P = typename C::Point;
  luabind::class_<C> bound(name);
  AddTypeMembers(bound);
  AddValueMembers(bound);
  bound.def(luabind::constructor<>())
      .def(luabind::constructor<const C&>())
      .def(luabind::constructor<const P&>())
      .def(luabind::constructor<const P&, int>())
      .def(luabind::constructor<const P&, const P&>())
      .def(luabind::constructor<const P&, const P&, int>())
      .def_readwrite("min", &C::min)
      .def_readwrite("max", &C::max)
      .def_readwrite("tag", &C::tag);
  if constexpr (std::is_same_v<S, int>) {
    bound.def("to_int", &ToFloatCube);
  } else {
    bound.def("to_int", &ToIntegral<D>);
  }
  // Names bound twice, such as contains, are overloads that luabind tells apart by argument type.
  // Each has a wrapper with its own name, so taking its address needs no cast.
  bound.def("load", &Load<C>)
      .def("get_area", &GetArea<C>)
      .def("get_size", &GetSize<C>)
      .def("get_centroid", &GetCentroid<C>)
      .def("get_closest_point", &GetClosestPoint<C>)
      .def("get_furthest_point", &GetFurthestPoint<C>)
      .def("contains", &ContainsPoint<C>)
      .def("contains", &ContainsCube<C>)
      .def("contains_inclusive", &ContainsInclusive<C>)
      .def("width", &Width<C>)
      .def("height", &Height<C>)
      .def("grow", &GrowByPoint<C>)
      .def("grow", &GrowByCube<C>)
      .def("translate", &Translate<C>)
      .def("translated", &Translated<C>)
      .def("inflated", &Inflated<C>)
      .def("intersects", &Intersects<C>)
      .def("intersected", &Intersected<C>)
      .def("get_border", &GetBorder<C>)
      .def("distance_to", &DistanceToCube<C>)
      .def("distance_to", &DistanceToPoint<C>)
      .def("scaled", &Scaled<C>);
  return bound;
}

}  // namespace

int EachPointOfCube3(lua_State* L) { return PushEachPoint<Cube<double, 3>>(L); }
int EachPointOfRect2(lua_State* L) { return PushEachPoint<Cube<double, 2>>(L); }

luabind::scope RegisterCubeTypes(lua_State*) {
  luabind::class_<Cube3> cube3 = RegisterCubeClass<double, 3>("Cube3");
  cube3.def("get_face", &GetFace)
      .def("extruded", &Extruded)
      .def("rotated", &RotatedCube)
      .def("project_onto_xz_plane", &ProjectOntoXzPlane);
  luabind::class_<Cube<int, 3>> cube3i = RegisterCubeClass<int, 3>("Cube3i");
  cube3i.def("to_float", &ToFloatCube);
  luabind::class_<Cube<double, 2>> rect2 = RegisterCubeClass<double, 2>("Rect2");
  luabind::class_<Cube<double, 1>> line1 = RegisterCubeClass<double, 1>("Line1");
  // The commas are luabind's operator that joins registrations into one scope, not the built-in
  // one that would drop all but the last.
  return luabind::def("construct_cube3", &MakeCube3<Cube3>), cube3, cube3i, rect2, line1;
}

}  // namespace veldrin::lua::csg
