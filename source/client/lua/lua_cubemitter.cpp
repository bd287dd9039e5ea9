/*
 * Describes to luabind the C++ classes through which a script steers a cubemitter. A script starts
 * at a `Cubemitter`, goes through its getters to the particle and emission data, and changes
 * things with the setters found there. No cubemitter is touched here: the function only builds a
 * scope, and the classes appear in a Lua state once the caller opens that scope in a module.
 */
#include "client/lua/lua_cubemitter.h"

#include <memory>

#include "client/lua/cubemitter_node.h"
#include "lib/lua/register.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::client::CubemitterNode", veldrin::client::CubemitterNode)
VELDRIN_LUA_TYPE_NAME("class veldrin::client::CubemitterParticleData",
                      veldrin::client::CubemitterParticleData)
VELDRIN_LUA_TYPE_NAME("class veldrin::client::CubemitterEmissionData",
                      veldrin::client::CubemitterEmissionData)
VELDRIN_LUA_TYPE_NAME("class veldrin::client::CubemitterDataCurve<float>",
                      veldrin::client::CubemitterDataCurve<float>)
VELDRIN_LUA_TYPE_NAME("class veldrin::client::CubemitterData<float>",
                      veldrin::client::CubemitterData<float>)

namespace veldrin::lua::client {

luabind::scope CubemitterClasses() {
  using ::veldrin::client::CubemitterData;
  using ::veldrin::client::CubemitterDataCurve;
  using ::veldrin::client::CubemitterEmissionData;
  using ::veldrin::client::CubemitterNode;
  using ::veldrin::client::CubemitterParticleData;
  using Curve = CubemitterDataCurve<float>;
  using Value = CubemitterData<float>;

  // Named, because `def` extends this object in place and returns a reference to it.
  auto cubemitter = RegisterType<CubemitterNode, std::shared_ptr<CubemitterNode>>("Cubemitter");
  cubemitter.def("destroy", &CubemitterNode::Destroy)
      .def("stop", &CubemitterNode::Stop)
      .def("set_transform", &CubemitterNode::SetTransform)
      .def("get_particle_data", &CubemitterNode::GetParticleData)
      .def("get_emission_data", &CubemitterNode::GetEmissionData);
  auto particle = RegisterType<CubemitterParticleData, std::shared_ptr<CubemitterParticleData>>(
      "CubemitterParticleData");
  particle.def("get_speed_curve", &CubemitterParticleData::GetSpeedCurve)
      .def("get_velocity_curve", &CubemitterParticleData::GetVelocityCurve);
  auto emission = RegisterType<CubemitterEmissionData, std::shared_ptr<CubemitterEmissionData>>(
      "CubemitterEmissionData");
  emission.def("set_rate", &CubemitterEmissionData::SetRate)
      .def("set_angle", &CubemitterEmissionData::SetAngle)
      .def("set_origin", &CubemitterEmissionData::SetOrigin);
  // Only the float instantiations are bound; another element type would need its own type name and
  // registration.
  auto curve = RegisterType<Curve, std::shared_ptr<Curve>>("CubemitterDataCurveF");
  curve.def("set_start", &Curve::SetStart).def("set_lifetime_z", &Curve::SetLifetimeZ);
  auto value = RegisterType<Value, std::shared_ptr<Value>>("CubemitterDataF");
  value.def("as_constant", &Value::AsConstant).def("as_rectangle", &Value::AsRectangle);
  // These commas are luabind's operator, which joins the five classes into one scope; the built-in
  // comma would keep only the last.
  return std::move(cubemitter), std::move(particle), std::move(emission), std::move(curve),
         std::move(value);
}

}  // namespace veldrin::lua::client
