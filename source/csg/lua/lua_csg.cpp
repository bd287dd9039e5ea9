/*
 * Fills the _veldrin.csg table that scripts use for geometry. Open first registers the classes and
 * free functions through luabind in one expression, then fetches the finished module table and
 * adds what needs the class tables to exist: shared constants, the fast point operators and plain
 * C functions. The small functions before it are adapters with signatures that luabind or Lua can
 * call.
 */
#include "csg/lua/lua_csg.h"

#include <cmath>
#include <string>

#include "csg/adjacency.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/lua/lua_cube.h"
#include "csg/lua/lua_iterators.h"
#include "csg/lua/lua_map_types.h"
#include "csg/lua/lua_point.h"
#include "csg/lua/lua_quaternion.h"
#include "csg/lua/lua_region.h"
#include "csg/util.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"

namespace veldrin::lua::csg {
// Only to name the class of the flags.
struct AdjacencyFlagsClass {};
}  // namespace veldrin::lua::csg

VELDRIN_LUA_TYPE_NAME("enum veldrin::csg::AdjacencyFlags", veldrin::lua::csg::AdjacencyFlagsClass)

namespace veldrin::lua::csg {

namespace {

namespace geo = ::veldrin::csg;
using Point2 = geo::Point<double, 2>;
using Point3 = geo::Point<double, 3>;

// One plain function per point type gives def an unambiguous address. Both are registered under
// the same Lua name, and the argument types pick between them.
bool PointsAreAxisAligned2(const Point2& a, const Point2& b) {
  return geo::PointsAreAxisAligned(a, b);
}
bool PointsAreAxisAligned3(const Point3& a, const Point3& b) {
  return geo::PointsAreAxisAligned(a, b);
}
// Height is ignored: (0, 0, 0) and (3, 9, 4) give 25, and a distance of 5. Comparing squares
// spares scripts the root.
double GetXzDistanceSquared(const Point3& a, const Point3& b) {
  const double dz = b.z - a.z;
  const double dx = b.x - a.x;
  return dz * dz + dx * dx;
}
double GetXzDistance(const Point3& a, const Point3& b) {
  return std::sqrt(GetXzDistanceSquared(a, b));
}
// The cross product of the sides a-b and b-c, which is twice the signed area. (0,0), (1,0), (1,1)
// gives 1; the reverse order gives -1, and points on one line give 0.
double GetTriangleWinding(const Point2& a, const Point2& b, const Point2& c) {
  return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// A plain Lua function, not a bound method.
int IsColor(lua_State* L) {
  size_t length = 0;
  // Raises a Lua error when the argument is no string or number. It runs before the std::string is
  // made, so the error has no C++ object to unwind. The length is kept so that text with embedded
  // zero bytes is judged whole.
  const char* text = luaL_checklstring(L, 1, &length);
  lua_pushboolean(L, geo::IsColor(std::string(text, length)));
  return 1;
}

// Sets class[field] = value in _veldrin.csg.
template <typename T>
void SetConstant(luabind::object& module, const char* className, const char* field,
                 const T& value) {
  // The class must already be registered, since the field is set on its table.
  module[className][field] = value;
}

void SetFunction(lua_State* L, luabind::object& module, const char* className, const char* field,
                 lua_CFunction function) {
  lua_pushcfunction(L, function);
  // The object holds its own reference to the function, so the stack slot can be popped at once
  // and the stack is left as it was found.
  luabind::object value(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  module[className][field] = value;
}

}  // namespace

void Open(lua_State* L) {
  using luabind::def;
  using luabind::value;
  // Built ahead of the module expression because the enum constants are attached in a separate
  // statement; it is handed over as the last entry of the list below.
  luabind::class_<AdjacencyFlagsClass> flags("AdjacencyFlags");
  AddTypeMembers(flags);
  flags.enum_(
      "constants")[value("NONE", geo::NONE), value("FRONT", geo::FRONT), value("LEFT", geo::LEFT),
                   value("BACK", geo::BACK), value("RIGHT", geo::RIGHT),
                   value("FRONT_LEFT", geo::FRONT_LEFT), value("FRONT_RIGHT", geo::FRONT_RIGHT),
                   value("BACK_LEFT", geo::BACK_LEFT), value("BACK_RIGHT", geo::BACK_RIGHT),
                   value("ALL_EDGES", geo::ALL_EDGES), value("ALL_CORNERS", geo::ALL_CORNERS),
                   value("CENTER", geo::CENTER), value("ALL", geo::ALL)];

  luabind::module(L, "_veldrin")[luabind::namespace_(
      "csg")[RegisterCubeTypes(L), RegisterPointTypes(L), RegisterRegionTypes(L),
             RegisterMapTypes(L), RegisterEdgeTypes(L), RegisterQuaternion(L), RegisterRay3(L),
             RegisterMesh(L), RegisterIterators(L),
             def("points_are_axis_aligned", &PointsAreAxisAligned2),
             def("points_are_axis_aligned", &PointsAreAxisAligned3),
             def("get_xz_distance", &GetXzDistance),
             def("get_xz_distance_squared", &GetXzDistanceSquared),
             def("get_triangle_winding", &GetTriangleWinding), flags]];

  // Can only be fetched now: the class tables indexed from here on are created by the registration
  // above.
  luabind::object module = luabind::globals(L)["_veldrin"]["csg"];
  SetConstant(module, "Cube3", "zero", geo::Cube<double, 3>::zero);
  SetConstant(module, "Cube3", "one", geo::Cube<double, 3>::one);
  SetConstant(module, "Point3", "zero", Point3::zero);
  SetConstant(module, "Point3", "one", Point3::one);
  SetConstant(module, "Point3", "unit_x", Point3::unit_x);
  SetConstant(module, "Point3", "unit_y", Point3::unit_y);
  SetConstant(module, "Point3", "unit_z", Point3::unit_z);
  SetConstant(module, "Point2", "zero", Point2::zero);
  SetConstant(module, "Point2", "one", Point2::one);
  SetConstant(module, "Point2", "unit_x", Point2::unit_x);
  SetConstant(module, "Point2", "unit_y", Point2::unit_y);

  SetFastPointOperators(L, module);
  // These answer several values, so they are plain C functions on the
  // class tables.
  SetFunction(L, module, "Cube3", "each_point", &EachPointOfCube3);
  SetFunction(L, module, "Rect2", "each_point", &EachPointOfRect2);
  SetFunction(L, module, "Region2", "each_point", &EachPointOfRegion2);
  SetFunction(L, module, "Region3", "each_point", &EachPointOfRegion3);

  // Set as a raw C function because IsColor reads its argument from the Lua stack itself.
  SetFunction(L, module, "Color3", "is_color", &IsColor);
}

}  // namespace veldrin::lua::csg
