/*
 * Binds points, transforms and colours to Lua and computes the spatial hashes of int points.
 * RegisterPointClass gives the point types a common set of members and adds, at compile time,
 * those that depend on the dimension or on real coordinates. The scope from RegisterPointTypes has
 * to be registered first; SetFastPointOperators then replaces __add and __sub in the class tables
 * with raw Lua functions that read both operands straight from their luabind instances. A point's
 * hash ends in SpatialHash, real points being turned into int ones on the way.
 */
#include "csg/lua/lua_point.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "csg/assert_sites.h"
#include "csg/color.h"
#include "csg/json.h"
#include "csg/lua/type_names.h"
#include "csg/lua/value_members.h"
#include "csg/rotated.h"
#include "csg/transform.h"
#include "csg/util.h"
#include "lib/lua/csg_arguments.h"

namespace veldrin::lua::csg {

namespace {

namespace geo = ::veldrin::csg;
using geo::Color3;
using geo::Color4;
using geo::Point;
using geo::Transform;
using Point2 = Point<double, 2>;
using Point3 = Point<double, 3>;

// The hash's final step: h sign-extended to 64 bits, modulo 2^31 - 1.
int Reduce(int32_t h) {
  // The modulo runs on the unsigned value, so the result is between 0 and 2147483646 and fits an
  // int. For h = -1 the widened value is 2^64 - 1, which leaves 3.
  return static_cast<int>(static_cast<uint64_t>(static_cast<int64_t>(h)) % 2147483647u);
}

// Multiplies as unsigned, since signed overflow is undefined, and keeps the low 32 bits. With a =
// 100 and factor 73856093 the product 7385609300 wraps to 3090642004, which reads as -1204325292.
int32_t WrappingProduct(int a, uint32_t factor) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * factor);
}

// Also a template argument of FastOperator, as Subtract is, so both must keep the form of two
// const references in and a value out.
template <typename P>
P Add(const P& a, const P& b) {
  return a + b;
}
template <typename P>
P Subtract(const P& a, const P& b) {
  return a - b;
}
template <typename P>
P Negate(const P& a) {
  return -a;
}
template <typename P>
bool Equal(const P& a, const P& b) {
  return a == b;
}
template <typename P>
bool Less(const P& a, const P& b) {
  return a < b;
}
template <typename P>
P Multiply(const P& a, double amount) {
  return a * amount;
}

// The assertion site that Divide reports, chosen by dimension. The general case names the
// three-dimensional one, so another dimension that gets a division needs its own specialization.
template <int D>
constexpr const core::AssertSite& kDivideSite = geo::kPoint3Divide;
template <>
constexpr const core::AssertSite& kDivideSite<2> = geo::kPoint2Divide;

template <typename P>
P Divide(const P& a, double amount) {
  // Refuses 0 and -0.0 before dividing. A NaN amount compares unequal to 0 and goes through.
  CheckArgument(amount != 0, "amount != 0", kDivideSite<P::Dimension>);
  return a / amount;
}

template <typename P>
double Length(const P& p) {
  return p.Length();
}
template <typename P>
double LengthSquared(const P& p) {
  return p.LengthSquared();
}
template <typename P>
double DistanceTo(const P& a, const P& b) {
  return a.DistanceTo(b);
}
template <typename P>
double DistanceToSquared(const P& a, const P& b) {
  return a.DistanceToSquared(b);
}
template <typename P>
bool IsAdjacentTo(const P& a, const P& b) {
  return a.IsAdjacentTo(b);
}
// Works on the point itself and returns nothing, like normalize and translate; scaled and
// translated return a new point.
template <typename P>
void Scale(P& p, double amount) {
  p.Scale(amount);
}
template <typename P>
void Normalize(P& p) {
  p.Normalize();
}
template <typename P>
void Translate(P& p, const P& offset) {
  p.Translate(offset);
}
template <typename P>
typename P::Scalar Dot(const P& a, const P& b) {
  return a.Dot(b);
}
template <typename P>
P Scaled(const P& p, double amount) {
  return p.Scaled(amount);
}
template <typename P>
P Translated(const P& p, const P& offset) {
  return p + offset;
}
template <typename P>
std::string KeyValue(const P& p) {
  return ToText(p);
}

// Picks the SpatialHash overload by dimension. The choice is made at compile time, so y and z are
// not touched for points that lack them.
template <int D>
int HashOf(const Point<int, D>& p) {
  if constexpr (D == 1) {
    return SpatialHash(p.x);
  } else if constexpr (D == 2) {
    return SpatialHash(p.x, p.y);
  } else {
    return SpatialHash(p.x, p.y, p.z);
  }
}
template <typename S, int D>
int Hash(const Point<S, D>& p) {
  // A coordinate no int holds would share the hash of the saturated cell.
  if constexpr (std::is_same_v<S, double>) {
    return HashOf(lua::ToIntArgument(p, "hash"));
  } else {
    return HashOf(p);
  }
}

// Goes through an int point and back, so a script gets its own real point class with converted
// coordinates. The text passed along is the script's name for the method.
template <typename P>
P ToIntegral(const P& p) {
  return geo::ToFloat(lua::ToIntArgument(p, "to_int"));
}
template <typename P>
P ToClosestIntegral(const P& p) {
  return geo::ToFloat(lua::ToClosestIntArgument(p, "to_closest_int"));
}

// Writes to reference parameters, which the pure_out_value policies in RegisterPointTypes turn
// into several Lua results: local x, y = p:get_xy().
void GetXy(const Point2& p, double& x, double& y) {
  x = p.x;
  y = p.y;
}
template <typename S>
void GetXyz(const Point<S, 3>& p, S& x, S& y, S& z) {
  x = p.x;
  y = p.y;
  z = p.z;
}

Point3 RotatedPoint(const Point3& p, int degrees) { return geo::Rotated(p, degrees); }
Point3 Lerp(const Point3& a, const Point3& b, double t) { return geo::Interpolate(a, b, t); }
Point2 ProjectOntoXzPlane(const Point3& p) { return Point2(p.x, p.z); }
Point3 ToFloatPoint(const Point<int, 3>& p) { return geo::ToFloat(p); }

Transform LerpTransform(const Transform& a, const Transform& b, double t) {
  return geo::Interpolate(a, b, t);
}

int Color3ToInteger(const Color3& c) { return static_cast<int>(c.ToInteger()); }
int Color4ToInteger(const Color4& c) { return static_cast<int>(c.ToInteger()); }

// The point in a luabind instance at `index`, or null.
template <typename P>
const P* PointAt(lua_State* L, int index) {
  luabind::detail::object_rep* instance = luabind::detail::get_instance(L, index);
  // Null here means that the value is no luabind object, for example a number or nil.
  if (instance == nullptr) return nullptr;
  // Asks the instance for its pointer as a P, which is null when the object is of an unrelated
  // class. The pointer belongs to the Lua value and is good only while that value stays alive, as
  // it does on the stack during a call.
  return static_cast<const P*>(
      instance->get_instance(luabind::detail::registered_class<P>::id).first);
}

// A raw Lua function for a binary operator, without luabind's overload matching. The operation is
// a template argument, so each pairing is a function of its own and needs no upvalue.
template <typename P, P (*Operation)(const P&, const P&)>
int FastOperator(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    const P* a = PointAt<P>(L, 1);
    const P* b = PointAt<P>(L, 2);
    // Both sides need the check, because Lua calls the metamethod when just one operand has it: 1
    // + p arrives with a number at index 1.
    if (a == nullptr || b == nullptr) {
      throw std::invalid_argument(
          std::string("No matching overload found, candidates: ") + IdentityOf<P>().shortText +
          " operator(" + IdentityOf<P>().shortText + ", " + IdentityOf<P>().shortText + ")");
    }
    luabind::detail::convert_to_lua(L, Operation(*a, *b));
    return 1;
  });
}

// The class table must already exist under className, so this runs after the classes are
// registered. Each push is matched by a pop, which leaves the stack as it was.
template <typename P>
void SetFastOperators(lua_State* L, luabind::object& csg, const char* className) {
  // The extra parentheses are needed: lua_pushcfunction is a macro, and the comma between the
  // template arguments would otherwise split this into two macro arguments.
  lua_pushcfunction(L, (&FastOperator<P, &Add<P>>));
  csg[className]["__add"] = luabind::object(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  lua_pushcfunction(L, (&FastOperator<P, &Subtract<P>>));
  csg[className]["__sub"] = luabind::object(luabind::from_stack(L, -1));
  lua_pop(L, 1);
}

// Returns the class still open, so that RegisterPointTypes can add members such as rotated or
// to_float to a single type.
template <typename S, int D>
luabind::class_<Point<S, D>> RegisterPointClass(const char* name) {
  using P = Point<S, D>;
  luabind::class_<P> bound(name);
  AddTypeMembers(bound);
  AddValueMembers(bound);
  bound.def(luabind::constructor<>()).def(luabind::constructor<const P&>());
  // Constructor, set and coordinates follow the dimension: a Point1 takes one number and has only
  // x, a Point3 takes three.
  if constexpr (D == 1) {
    bound.def(luabind::constructor<S>()).def("set", &P::Set).def_readwrite("x", &P::x);
  } else if constexpr (D == 2) {
    bound.def(luabind::constructor<S, S>())
        .def("set", &P::Set)
        .def_readwrite("x", &P::x)
        .def_readwrite("y", &P::y);
  } else {
    bound.def(luabind::constructor<S, S, S>())
        .def("set", &P::Set)
        .def_readwrite("x", &P::x)
        .def_readwrite("y", &P::y)
        .def_readwrite("z", &P::z);
  }
  bound.def("length", &Length<P>)
      .def("length_squared", &LengthSquared<P>)
      .def("distance_to", &DistanceTo<P>)
      .def("distance_to_squared", &DistanceToSquared<P>)
      .def("is_adjacent_to", &IsAdjacentTo<P>)
      .def("scale", &Scale<P>)
      .def("normalize", &Normalize<P>)
      .def("translate", &Translate<P>)
      .def("dot", &Dot<P>)
      .def("scaled", &Scaled<P>)
      .def("translated", &Translated<P>)
      .def("key_value", &KeyValue<P>)
      .def("hash", &Hash<S, D>)
      .def("__add", &Add<P>)
      .def("__sub", &Subtract<P>)
      .def("__unm", &Negate<P>)
      .def("__eq", &Equal<P>)
      .def("__lt", &Less<P>);
  if constexpr (std::is_same_v<S, double>) {
    bound.def("to_int", &ToIntegral<P>).def("to_closest_int", &ToClosestIntegral<P>);
    // Only real points of two or more dimensions get the * and / operators here; Point1 and
    // Point3i have scaled instead.
    if constexpr (D >= 2) bound.def("__mul", &Multiply<P>).def("__div", &Divide<P>);
  }
  return bound;
}

}  // namespace

// FNV-1a over the four bytes of x, reduced to the same range as the other overloads. It is a
// different scheme from theirs, so the hash of x alone need not equal that of (x, 0).
int SpatialHash(int x) {
  uint64_t h = 14695981039346656037ull;
  const uint32_t bits = static_cast<uint32_t>(x);
  // Takes the bytes by shifting, lowest first, so the result does not depend on the machine's byte
  // order. The 64-bit product is meant to wrap.
  for (int i = 0; i < 4; ++i) {
    h ^= (bits >> (8 * i)) & 0xFFu;
    h *= 1099511628211ull;
  }
  return static_cast<int>(h % 2147483647u);
}

// Multiplies each coordinate by its own factor, so that (1, 2) and (2, 1) are not simply mixed
// alike, and joins the products by exclusive or. (1, 0) gives 73856093 and (-1, 0) gives
// 2073627558.
int SpatialHash(int x, int y) {
  return Reduce(WrappingProduct(x, 73856093u) ^ WrappingProduct(y, 19349669u));
}

// A z of 0 adds nothing to the exclusive or, so (x, y, 0) has the same hash as (x, y).
int SpatialHash(int x, int y, int z) {
  return Reduce(WrappingProduct(x, 73856093u) ^ WrappingProduct(y, 19349669u) ^
                WrappingProduct(z, 83492791u));
}

// The names have to match those in RegisterPointTypes. A point class left out here still works,
// through the __add and __sub that RegisterPointClass binds.
void SetFastPointOperators(lua_State* L, luabind::object& csg) {
  SetFastOperators<Point<double, 1>>(L, csg, "Point1");
  SetFastOperators<Point2>(L, csg, "Point2");
  SetFastOperators<Point3>(L, csg, "Point3");
  SetFastOperators<Point<int, 3>>(L, csg, "Point3i");
}

luabind::scope RegisterPointTypes(lua_State*) {
  using luabind::pure_out_value;
  luabind::class_<Point<double, 1>> point1 = RegisterPointClass<double, 1>("Point1");
  luabind::class_<Point2> point2 = RegisterPointClass<double, 2>("Point2");
  // Placeholder _1 is the point itself; _2 and _3 are the output parameters, which the script does
  // not pass.
  point2.def("get_xy", &GetXy, pure_out_value(_2) + pure_out_value(_3));
  luabind::class_<Point3> point3 = RegisterPointClass<double, 3>("Point3");
  point3
      .def("get_xyz", &GetXyz<double>, pure_out_value(_2) + pure_out_value(_3) + pure_out_value(_4))
      .def("rotated", &RotatedPoint)
      .def("lerp", &Lerp)
      .def("project_onto_xz_plane", &ProjectOntoXzPlane);
  luabind::class_<Point<int, 3>> point3i = RegisterPointClass<int, 3>("Point3i");
  point3i.def("to_float", &ToFloatPoint)
      .def("get_xyz", &GetXyz<int>, pure_out_value(_2) + pure_out_value(_3) + pure_out_value(_4));

  luabind::class_<Transform> transform("Transform");
  AddTypeMembers(transform);
  AddValueMembers(transform);
  transform.def(luabind::constructor<>())
      .def(luabind::constructor<const Point3&, const geo::Quaternion&>())
      .def_readwrite("position", &Transform::position)
      .def_readwrite("orientation", &Transform::orientation)
      .def("lerp", &LerpTransform);

  luabind::class_<Color3> color3("Color3");
  AddTypeMembers(color3);
  AddValueMembers(color3);
  color3.def(luabind::constructor<>())
      .def(luabind::constructor<int>())
      .def(luabind::constructor<int, int, int>())
      .def(luabind::constructor<const std::string&>())
      .def_readwrite("r", &Color3::r)
      .def_readwrite("g", &Color3::g)
      .def_readwrite("b", &Color3::b)
      .def("to_integer", &Color3ToInteger);

  luabind::class_<Color4> color4("Color4");
  AddTypeMembers(color4);
  AddValueMembers(color4);
  color4.def(luabind::constructor<>())
      .def(luabind::constructor<int>())
      .def(luabind::constructor<int, int, int, int>())
      .def(luabind::constructor<const std::string&>())
      .def_readwrite("r", &Color4::r)
      .def_readwrite("g", &Color4::g)
      .def_readwrite("b", &Color4::b)
      .def_readwrite("a", &Color4::a)
      .def("to_integer", &Color4ToInteger);

  // Luabind's comma operator chains the classes into one scope, so a class missing from this list
  // would never reach Lua.
  return point1, point2, point3, point3i, transform, color3, color4;
}

}  // namespace veldrin::lua::csg
