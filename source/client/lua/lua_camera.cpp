/*
 * Binds the engine's camera, light and material classes to Lua through plain functions, which
 * luabind exposes as methods with the object as first argument. Nearly all pass straight on to the
 * engine object, and no state is kept here. Setting a texture takes more: it uses the Lua state to
 * reach the client's resources, turns the script's path into the engine's name for it and then
 * calls the material. The registrations are returned as one scope for the caller to open.
 */
#include "client/lua/lua_camera.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "client/lua/client_parts.h"
#include "client/lua/lua_client.h"
#include "client/renderer/render_host.h"
#include "csg/point.h"
#include "csg/quaternion.h"
#include "game_engine/camera.h"
#include "game_engine/light.h"
#include "game_engine/material.h"
#include "lib/lua/register.h"
#include "resources/exception.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::client {
namespace {

using game_engine::Camera;
using game_engine::Light;
using game_engine::Material;
using game_engine::RenderNode;

csg::Point3 GetPosition(Camera& camera) { return camera.GetPosition(); }

// The offset is added in the coordinates of the camera's position and is not turned with its
// orientation: from (1, 2, 3), an offset of (0, 5, 0) leads to (1, 7, 3).
void Translate(Camera& camera, const csg::Point3& offset) {
  camera.SetPosition(camera.GetPosition() + offset);
}

// GetBasis fills all three axes in one call, in the order forward, up, left; the two not asked for
// are dropped.
csg::Point3 GetForward(Camera& camera) {
  csg::Point3 forward, up, left;
  camera.GetBasis(forward, up, left);
  return forward;
}

csg::Point3 GetLeft(Camera& camera) {
  csg::Point3 forward, up, left;
  camera.GetBasis(forward, up, left);
  return left;
}

void LookAt(Camera& camera, const csg::Point3& target) { camera.LookAt(target); }
void SetOrientation(Camera& camera, const csg::Quaternion& rotation) {
  camera.SetOrientation(rotation);
}
csg::Quaternion GetOrientation(Camera& camera) { return camera.GetOrientation(); }
csg::Point2 WorldToScreen(Camera& camera, const csg::Point3& point) {
  return camera.WorldToScreen(point);
}
// Named apart from the light's setter, because an overloaded name would give luabind's def no
// single function type to deduce. Both are set_fov in Lua.
void SetCameraFov(Camera& camera, float fov) { camera.SetFov(fov); }
void SetIsOrthographic(Camera& camera, bool on) { camera.SetIsOrthographic(on); }
void RotateToCenterOnScreenCoord(Camera& camera, const csg::Point2& window) {
  camera.RotateToCenterOnScreenCoord(window);
}

void SetActive(Light& light, bool on) { light.SetActive(on); }
void SetRadius1(Light& light, float radius) { light.SetRadius1(radius); }
void SetRadius2(Light& light, float radius) { light.SetRadius2(radius); }
void SetLightFov(Light& light, float degrees) { light.SetFov(degrees); }
void SetColor(Light& light, const csg::Point3& colour) { light.SetColor(colour); }
csg::Point3 GetColor(Light& light) { return light.GetColor(); }
void SetAmbientColor(Light& light, const csg::Point3& colour) { light.SetAmbientColor(colour); }
csg::Point3 GetAmbientColor(Light& light) { return light.GetAmbientColor(); }
void SetColorMultiplier(Light& light, float factor) { light.SetColorMultiplier(factor); }
void SetShadowSplitLambda(Light& light, float lambda) { light.SetShadowSplitLambda(lambda); }
void SetShadowMapBias(Light& light, float bias) { light.SetShadowMapBias(bias); }
void SetShadowMapCount(Light& light, int count) { light.SetShadowMapCount(count); }
void SetImportance(Light& light, int importance) { light.SetImportance(importance); }
void SetShadowMapQuality(Light& light, int quality) { light.SetShadowMapQuality(quality); }

std::string MaterialText(Material&) { return "[Material]"; }

void SetVectorParameter(Material& material, const std::string& name, float x, float y, float z,
                        float w) {
  material.SetUniform(name.c_str(), x, y, z, w);
}

// The texture as the engine names resources: canonical, from the root; a
// path that resolves nowhere is kept as the script gave it.
std::string TexturePath(lua_State* L, const std::string& path) {
  // The render side's resources: those the engine loads the texture from.
  res::ResourceManager* resources =
      GetClientParts(L, "set_texture_parameter").renderHost.GetProcess().resources;
  // Checked outside the try, so a client without resources raises an error instead of falling back
  // to the script's raw path.
  if (!resources) throw std::logic_error("set_texture_parameter: the client has no resources");
  try {
    return "/" + resources->ConvertToCanonicalPath(path);
  } catch (const res::InvalidFilePath&) {
    // Only an invalid path ends here; other exceptions go on to the caller.
    return path;
  }
}

// luabind fills in L itself, so a script passes five values after the material: sampler, path,
// frames, rate and loops.
void SetAnimatedTexture(Material& material, lua_State* L, const std::string& sampler,
                        const std::string& path, int frames, float rate, int loops) {
  material.SetSampler(sampler.c_str(), TexturePath(L, path).c_str(), frames, rate, loops);
}

void SetTexture(Material& material, lua_State* L, const std::string& sampler,
                const std::string& path) {
  // The short form shares the path handling of the long one and sends frames, rate and loops as 0.
  SetAnimatedTexture(material, L, sampler, path, 0, 0, 0);
}

}  // namespace

luabind::scope CameraLightMaterialClasses() {
  using luabind::bases;
  using luabind::class_;
  // RenderNode has to be registered with luabind before this scope is opened, since Camera and
  // Light name it as their base.
  class_<Camera, bases<RenderNode>, std::shared_ptr<Camera>> camera(ClassName("Camera"));
  camera.def("get_position", &GetPosition)
      .def("translate", &Translate)
      .def("get_forward", &GetForward)
      .def("get_left", &GetLeft)
      .def("look_at", &LookAt)
      .def("set_orientation", &SetOrientation)
      .def("get_orientation", &GetOrientation)
      .def("world_to_screen", &WorldToScreen)
      .def("set_fov", &SetCameraFov)
      .def("set_is_orthographic", &SetIsOrthographic)
      .def("rotate_to_center_on_screen_coord", &RotateToCenterOnScreenCoord);

  class_<Light, bases<RenderNode>, std::shared_ptr<Light>> light(ClassName("Light"));
  light.def("set_active", &SetActive)
      .def("set_radius_1", &SetRadius1)
      .def("set_radius_2", &SetRadius2)
      .def("set_fov", &SetLightFov)
      .def("set_color", &SetColor)
      .def("get_color", &GetColor)
      .def("set_ambient_color", &SetAmbientColor)
      .def("get_ambient_color", &GetAmbientColor)
      .def("set_color_multiplier", &SetColorMultiplier)
      .def("set_shadow_split_lambda", &SetShadowSplitLambda)
      .def("set_shadow_map_bias", &SetShadowMapBias)
      .def("set_shadow_map_count", &SetShadowMapCount)
      .def("set_importance", &SetImportance)
      .def("set_shadow_map_quality", &SetShadowMapQuality);

  class_<Material, std::shared_ptr<Material>> material(ClassName("Material"));
  // The two set_texture_parameter overloads are told apart by their arguments: two after the
  // material give SetTexture, five give SetAnimatedTexture.
  material.def("__tostring", &MaterialText)
      .def("set_vector_parameter", &SetVectorParameter)
      .def("set_texture_parameter", &SetTexture)
      .def("set_texture_parameter", &SetAnimatedTexture);

  // This is luabind's comma operator, which chains the three scopes; the built-in one would drop
  // Camera and Light.
  return std::move(camera), std::move(light), std::move(material);
}

}  // namespace veldrin::lua::client
