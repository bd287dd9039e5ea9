/*
 * Exposes quaternions, rays, vertices and meshes to Lua through luabind. Small free functions
 * adapt the engine's methods: they check arguments, turn output parameters into results and
 * convert between the doubles scripts use and the floats a vertex stores. The three Register
 * functions gather these adapters into class descriptions and return them as scopes, which take
 * effect when the caller adds them to a module. No state is kept here between calls.
 */
#include "csg/lua/lua_quaternion.h"

#include <memory>
#include <stdexcept>

#include "csg/assert_sites.h"
#include "csg/json.h"
#include "csg/lua/type_names.h"
#include "csg/lua/value_members.h"
#include "csg/mesh.h"
#include "csg/util.h"

namespace veldrin::lua::csg {

namespace {

namespace geo = ::veldrin::csg;
using geo::Color3;
using geo::Color4;
using geo::CsgVoxelVertex;
using geo::Mesh;
using geo::Quaternion;
using geo::Ray3;
using Point3 = geo::Point<double, 3>;
using Point4 = geo::Point<double, 4>;

// In a script `a * b` arrives here through "__mul" with the operands in written order. The order
// matters, because quaternion products do not commute.
Quaternion Multiply(const Quaternion& a, const Quaternion& b) { return a * b; }
Quaternion Add(const Quaternion& a, const Quaternion& b) { return a + b; }
bool Equal(const Quaternion& a, const Quaternion& b) { return a == b; }

Point3 Rotate(const Quaternion& q, const Point3& v) {
  // The check comes before the rotation, so a quaternion that is not of unit length is refused and
  // no point is computed. A script that built one from raw components can call normalize first.
  CheckArgument(q.is_unit(), "is_unit()", geo::kQuaternionRotate);
  return q.rotate(v);
}

// The blend weight is single precision.
Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t) {
  Quaternion result;
  result.lerp(a, b, t);
  return result;
}
Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t) {
  Quaternion result;
  result.slerp(a, b, t);
  return result;
}

void Normalize(Quaternion& q) { q.normalize(); }

// The quaternion itself, read-only; the result keeps its object alive.
const Quaternion& Invert(Quaternion& q) {
  // The inversion happens in place, so the script's own quaternion changes as well as the result.
  // A script that still needs the old rotation must copy it first.
  q.invert();
  return q;
}

void LookAt(Quaternion& q, const Point3& from, const Point3& to) { q.look_at(from, to); }

// The angle in degrees, by the single-precision pi.
void GetAxisAngle(const Quaternion& q, Point3& axis, double& degrees) {
  double radians = 0;
  q.get_axis_angle_positive(axis, radians);
  // The float constant is widened before the division, so the quotient is computed in double but
  // carries the float's rounding: a half turn given as the double 3.14159265 comes out near
  // 179.999995, not exactly 180.
  degrees = radians / static_cast<double>(geo::kPi) * 180.0;
}

void SwingTwistDecomposition(const Quaternion& q, const Point3& direction, Quaternion& swing,
                             Quaternion& twist) {
  q.swing_twist_decomposition(direction, swing, twist);
}

Point3 GetEulerAngle(const Quaternion& q) { return q.get_euler_angle(); }

// The getters return a fresh Point3 by value, so `v.location.x = 5` in a script changes only a
// temporary. To move a vertex, assign a whole point to `v.location`.
Point3 GetLocation(const CsgVoxelVertex& v) { return v.GetLocation(); }
void SetLocation(CsgVoxelVertex& v, const Point3& p) {
  // Narrowing to float loses digits: a script that stores 0.1 reads back about 0.1000000015, so
  // exact comparison with the assigned point can fail.
  v.location = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}
Point3 GetNormal(const CsgVoxelVertex& v) { return v.GetNormal(); }
void SetNormal(CsgVoxelVertex& v, const Point3& p) {
  v.normal = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}
Color4 GetColor(const CsgVoxelVertex& v) { return v.GetColor(); }
void SetColor(CsgVoxelVertex& v, const Color4& c) {
  // Channels are scaled from 0 to 255 down to 0 to 1: 255 is stored as 1.0 and 51 as 0.2.
  v.color = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

int AddVertex(const std::shared_ptr<Mesh>& mesh, const CsgVoxelVertex& vertex) {
  // A null mesh answers -1 here, while add_index raises an error for it. Callers have to test this
  // result themselves.
  if (!mesh) return -1;
  return static_cast<int>(mesh->AddVertex(vertex));
}

// Answers the same Lua object, so calls chain.
luabind::object AddIndex(const luabind::argument& self, int index) {
  // nil casts to a null mesh: `Mesh.add_index(nil, 1)` from a script.
  Mesh* target = luabind::object_cast<Mesh*>(self);
  if (!target) throw std::logic_error("add_index needs a mesh");
  target->AddIndex(index);
  lua_State* L = self.interpreter();
  // The object takes its own reference to the value on top of the stack, so the pop must follow
  // it. The push and the pop balance, leaving the stack as it was.
  self.push(L);
  luabind::object mesh(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return mesh;
}

}  // namespace

// Output parameters marked pure_out_value are not passed by the script but come back as results:
// `axis, degrees = q:get_axis_angle()`, and likewise swing, then twist.
luabind::scope RegisterQuaternion(lua_State*) {
  using luabind::pure_out_value;
  luabind::class_<Quaternion> bound("Quaternion");
  AddTypeMembers(bound);
  AddValueMembers(bound);
  bound.def(luabind::constructor<>())
      .def(luabind::constructor<const Point3&>())
      .def(luabind::constructor<const Point3&, float>())
      .def(luabind::constructor<const Point3&, const Point3&>())
      .def(luabind::constructor<double, double, double, double>())
      .def("__mul", &Multiply)
      .def("__add", &Add)
      .def("__eq", &Equal)
      .def_readwrite("x", &Quaternion::x)
      .def_readwrite("y", &Quaternion::y)
      .def_readwrite("z", &Quaternion::z)
      .def_readwrite("w", &Quaternion::w)
      .def("rotate", &Rotate)
      .def("lerp", &Lerp)
      .def("slerp", &Slerp)
      .def("normalize", &Normalize)
      .def("invert", &Invert, luabind::dependency(luabind::result, _1))
      .def("look_at", &LookAt)
      .def("get_axis_angle", &GetAxisAngle, pure_out_value(_2) + pure_out_value(_3))
      .def("swing_twist_decomposition", &SwingTwistDecomposition,
           pure_out_value(_3) + pure_out_value(_4))
      .def("get_euler_angle", &GetEulerAngle);
  return bound;
}

luabind::scope RegisterRay3(lua_State*) {
  luabind::class_<Ray3> bound("Ray3");
  AddTypeMembers(bound);
  AddValueMembers(bound);
  bound.def(luabind::constructor<>())
      .def(luabind::constructor<const Point3&, const Point3&>())
      .def_readwrite("origin", &Ray3::origin)
      .def_readwrite("direction", &Ray3::direction);
  return bound;
}

luabind::scope RegisterMesh(lua_State*) {
  luabind::class_<CsgVoxelVertex> vertex("Vertex");
  AddTypeMembers(vertex);
  vertex.def(luabind::constructor<const Point3&, const Point3&, const Color3&>())
      .def(luabind::constructor<const Point3&, const Point3&, const Color4&>())
      .def(luabind::constructor<const Point3&, const Point3&, const Point4&>())
      .property("location", &GetLocation, &SetLocation)
      .property("normal", &GetNormal, &SetNormal)
      .property("color", &GetColor, &SetColor);

  // Meshes are held by shared_ptr, which is what lets AddVertex take one as its argument. Changing
  // the holder means changing that signature too.
  luabind::class_<Mesh, std::shared_ptr<Mesh>> mesh("Mesh");
  AddTypeMembers(mesh);
  mesh.def(luabind::constructor<>()).def("add_vertex", &AddVertex).def("add_index", &AddIndex);
  return vertex, mesh;
}

}  // namespace veldrin::lua::csg
