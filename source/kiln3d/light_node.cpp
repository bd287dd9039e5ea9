/*
 * Builds lights from templates or scene attributes, keeps their volumes in step with their
 * transforms and tracks which cube faces need a new shadow map. A transform update reaches
 * onPostUpdate, which derives the view matrix, direction and position; rebuildFrustums then makes
 * one volume and, for an omni light, six face cameras. A face becomes dirty when its frustum is
 * rebuilt, its buffer or shadow context is replaced, or a changed caster touches it. Buffer and
 * scene listener both follow shadowMapCount, which createShadowBuffer itself sets to 0 when there
 * is no map size.
 */
#include "kiln3d/light_node.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kiln3d/attribute_map.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {

namespace {

// Pi / 180.
constexpr float kDegToRad = 0.017453292f;

// The camera axes (right, up, back) of each cube face in GL's face order,
// so that a face renders where a cube lookup by the light-to-point
// direction reads: face +x has right -z and up -y, and so on.
constexpr float kFaceAxes[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

// The fallback serves only a missing attribute. One that is present but not a number gives
// strtof's 0: without "fov" a light keeps 90, with "fov" set to "abc" it gets 0.
float parseFloat(const AttributeMap& attributes, const char* name, float fallback) {
  if (!attributes.hasAttribute(name)) return fallback;
  return std::strtof(attributes.attribute(name, "0").c_str(), nullptr);
}

// A renderer that exists but is not initialized counts as none, so callers need a single null
// test.
Renderer* liveRenderer() {
  Renderer* renderer = Modules::rendererIfCreated();
  return renderer && renderer->initialized() ? renderer : nullptr;
}

}  // namespace

LightNode::LightNode(const LightNodeTpl& tpl)
    : SceneNode(tpl),
      lightingContext(tpl.lightingContext),
      shadowContext(tpl.shadowContext),
      radius1(tpl.radius1),
      radius2(tpl.radius2),
      fov(tpl.fov),
      directional(tpl.directional),
      color(tpl.color),
      ambientColor(tpl.ambientColor),
      colorMultiplier(tpl.colorMultiplier),
      shadowMapCount(tpl.shadowMapCount),
      importance(tpl.importance),
      shadowSplitLambda(tpl.shadowSplitLambda),
      shadowMapBias(tpl.shadowMapBias),
      shadowMapQuality(tpl.shadowMapQuality) {
  // Must come before createShadowBuffer, which may reset shadowMapCount to 0 and so lose the fact
  // that maps were asked for.
  _listenOnAttach = !directional && shadowMapCount > 0;
  Renderer* renderer = liveRenderer();
  createShadowBuffer(renderer ? static_cast<uint32_t>(renderer->getShadowMapSize(*this)) : 0);
  _flags = SceneNodeFlags::NoRayQuery;
}

// A directional light only borrows the renderer's cascade buffer, so it must not destroy it. Once
// the renderer is gone there is no device to ask.
LightNode::~LightNode() {
  // The scene drops the listener itself; only the own buffer goes here.
  if (!directional && shadowBuffer != 0 && Modules::rendererIfCreated())
    Modules::renderDevice().destroyRenderBuffer(shadowBuffer);
}

// Returns a template made with new, which the caller owns, or null unless both context attributes
// are present. Other missing attributes keep the template's defaults.
SceneNodeTpl* LightNode::parsingFunc(const AttributeMap& attributes) {
  if (!attributes.hasAttribute("lightingContext") || !attributes.hasAttribute("shadowContext"))
    return nullptr;
  auto* tpl = new LightNodeTpl("", {}, attributes.attribute("lightingContext", ""),
                               attributes.attribute("shadowContext", ""));
  tpl->radius1 = parseFloat(attributes, "radius", tpl->radius1);
  tpl->fov = parseFloat(attributes, "fov", tpl->fov);
  tpl->color.x = parseFloat(attributes, "col_R", tpl->color.x);
  tpl->color.y = parseFloat(attributes, "col_G", tpl->color.y);
  tpl->color.z = parseFloat(attributes, "col_B", tpl->color.z);
  tpl->colorMultiplier = parseFloat(attributes, "colMult", tpl->colorMultiplier);
  tpl->ambientColor.x = parseFloat(attributes, "ambCol_R", tpl->ambientColor.x);
  tpl->ambientColor.y = parseFloat(attributes, "ambCol_G", tpl->ambientColor.y);
  tpl->ambientColor.z = parseFloat(attributes, "ambCol_B", tpl->ambientColor.z);
  tpl->shadowSplitLambda = parseFloat(attributes, "shadowSplitLambda", tpl->shadowSplitLambda);
  tpl->shadowMapBias = parseFloat(attributes, "shadowMapBias", tpl->shadowMapBias);
  if (attributes.hasAttribute("shadowMapCount")) {
    // Four maps at most: a larger count would index past the cascades.
    const long count =
        std::strtol(attributes.attribute("shadowMapCount", "0").c_str(), nullptr, 10);
    // Clamped while still signed: cast first, -1 would become 4294967295 and end up as 4 maps, not
    // 0.
    tpl->shadowMapCount = static_cast<uint32_t>(std::clamp(count, 0L, 4L));
  }
  return tpl;
}

SceneNode* LightNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::Light) return nullptr;
  // The type number alone does not prove the class; a template of another class that carries the
  // light type gives null, not a bad cast.
  const auto* light = dynamic_cast<const LightNodeTpl*>(&tpl);
  return light ? new LightNode(*light) : nullptr;
}

int32_t LightNode::getParamI(int32_t param) {
  switch (param) {
    case LightNodeParams::ShadowMapCountI:
      return static_cast<int32_t>(shadowMapCount);
    case LightNodeParams::DirectionalI:
      return directional ? 1 : 0;
    case LightNodeParams::ImportanceI:
      return importance;
    case LightNodeParams::ShadowMapQualityI:
      return shadowMapQuality;
  }
  return SceneNode::getParamI(param);
}

// The size is asked for anew with the light itself as argument, so callers store the changed field
// first.
void LightNode::recreateShadowBuffer() {
  Renderer* renderer = liveRenderer();
  createShadowBuffer(renderer ? static_cast<uint32_t>(renderer->getShadowMapSize(*this)) : 0);
}

void LightNode::setParamI(int32_t param, int32_t value) {
  switch (param) {
    case LightNodeParams::ShadowMapCountI: {
      // The upper bound matches the four shadowMatrices. A rejected value leaves count, buffer and
      // listener as they were.
      if (value < 0 || value > 4) {
        Modules::setError("Invalid value in k3dSetNodeParamI for K3DLight::ShadowMapCountI",
                          nullptr);
        return;
      }
      const auto count = static_cast<uint32_t>(value);
      // Compares with the old count, so it must run before the assignment below. Going from 0 to 2
      // registers; going from 2 to 3 keeps the existing listener.
      if (count != 0 && shadowMapCount == 0) registerShadowListener();
      if (count == 0) unregisterShadowListener();
      // Stored before the buffer is made, because createShadowBuffer reads the count and may set
      // it back to 0.
      shadowMapCount = count;
      recreateShadowBuffer();
      return;
    }
    case LightNodeParams::ImportanceI:
      importance = value;
      return;
    case LightNodeParams::ShadowMapQualityI:
      shadowMapQuality = value;
      recreateShadowBuffer();
      return;
  }
  SceneNode::setParamI(param, value);
}

float LightNode::getParamF(int32_t param, int32_t compIdx) {
  // Guards the indexing from color.x below; a component outside 0 to 2 breaks out of the switch
  // and goes to the base class.
  const bool rgb = compIdx >= 0 && compIdx <= 2;
  switch (param) {
    case LightNodeParams::Radius1F:
      return radius1;
    case LightNodeParams::Radius2F:
      return radius2;
    case LightNodeParams::FovF:
      return fov;
    case LightNodeParams::ColorF3:
      // Treats x, y and z as an array, so Vec3f must keep them adjacent and in this order.
      if (rgb) return (&color.x)[compIdx];
      break;
    case LightNodeParams::ColorMultiplierF:
      return colorMultiplier;
    case LightNodeParams::AmbientColorF3:
      if (rgb) return (&ambientColor.x)[compIdx];
      break;
    case LightNodeParams::ShadowSplitLambdaF:
      return shadowSplitLambda;
    case LightNodeParams::ShadowMapBiasF:
      return shadowMapBias;
    case LightNodeParams::FaceDirtyF:
      // Read-only through the parameters: setParamF has no case for it.
      if (compIdx >= 0 && compIdx <= 5) return faceDirty[compIdx] ? 1.0f : 0.0f;
      break;
  }
  return SceneNode::getParamF(param, compIdx);
}

void LightNode::setParamF(int32_t param, int32_t compIdx, float value) {
  const bool rgb = compIdx >= 0 && compIdx <= 2;
  switch (param) {
    case LightNodeParams::Radius1F:
    case LightNodeParams::Radius2F: {
      float& radius = param == LightNodeParams::Radius1F ? radius1 : radius2;
      // Compared first because a rebuild dirties all six faces of an omni light; setting the same
      // radius again must not cost six shadow redraws.
      const bool changed = radius != value;
      radius = value;
      if (changed) rebuildFrustums();
      markDirty(SceneNodeDirtyKind::Ancestors);
      return;
    }
    case LightNodeParams::FovF:
      fov = value;
      markDirty(SceneNodeDirtyKind::Ancestors);
      return;
    case LightNodeParams::ColorF3:
      if (!rgb) break;
      (&color.x)[compIdx] = value;
      return;
    case LightNodeParams::ColorMultiplierF:
      colorMultiplier = value;
      return;
    case LightNodeParams::AmbientColorF3:
      if (!rgb) break;
      (&ambientColor.x)[compIdx] = value;
      return;
    case LightNodeParams::ShadowSplitLambdaF:
      shadowSplitLambda = value;
      return;
    case LightNodeParams::ShadowMapBiasF:
      shadowMapBias = value;
      return;
  }
  SceneNode::setParamF(param, compIdx, value);
}

std::string LightNode::getParamStr(int32_t param) {
  if (param == LightNodeParams::LightingContextStr) return lightingContext;
  if (param == LightNodeParams::ShadowContextStr) return shadowContext;
  return SceneNode::getParamStr(param);
}

void LightNode::setParamStr(int32_t param, const std::string& value) {
  if (param == LightNodeParams::LightingContextStr) {
    lightingContext = value;
    return;
  }
  if (param == LightNodeParams::ShadowContextStr) {
    // The maps still hold what the old context drew. The comparison has to precede the assignment,
    // or it would never see a difference.
    if (value != shadowContext) std::fill(std::begin(faceDirty), std::end(faceDirty), true);
    shadowContext = value;
    return;
  }
  SceneNode::setParamStr(param, value);
}

// Reads position and _absoluteMatrix, so both must be current. A directional light has no bounded
// volume and leaves its frustum untouched.
void LightNode::rebuildFrustums() {
  if (directional) return;
  _frustaBuilt = true;
  if (isSpot()) {
    frustum.buildViewFrustum(_absoluteMatrix, fov, 1.0f, 0.1f, radius2);
    return;
  }
  const float r = radius2;
  frustum.buildBoxFrustum(_absoluteMatrix, -r, r, -r, r, r, -r);
  // Half extents of 0.1 at a near distance of 0.1 give 45 degrees to each side, so a face spans 90
  // degrees and the six together cover all directions without gaps.
  const Matrix4f projection = Matrix4f::perspective(-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, r);
  // Only the position enters the face cameras. The faces stay aligned with the world axes however
  // the light is turned, as a cube lookup by world direction needs.
  const Matrix4f translation = Matrix4f::translation(position.x, position.y, position.z);
  for (int face = 0; face < 6; ++face) {
    Matrix4f rotation;
    // Writes each axis as a matrix column. For face 0 the back axis is (-1, 0, 0), so the camera,
    // which looks along its negative back axis, faces +x.
    for (int axis = 0; axis < 3; ++axis)
      for (int row = 0; row < 3; ++row) rotation.x[axis * 4 + row] = kFaceAxes[face][axis][row];
    faceViewMatrices[face] = (translation * rotation).inverted();
    faceFrustums[face].buildViewFrustum(faceViewMatrices[face], projection);
    faceDirty[face] = true;
  }
}

void LightNode::onPostUpdate() {
  viewMatrix = _absoluteMatrix.inverted();
  Matrix4f rotation = _absoluteMatrix;
  // Elements 12 to 14 hold the translation; left in, they would shift the direction vector by the
  // light's position.
  rotation.x[12] = rotation.x[13] = rotation.x[14] = 0.0f;
  direction = (rotation * Vec3f(0.0f, 0.0f, -1.0f)).normalized();
  const Vec3f moved = _absoluteMatrix.getTrans();
  const bool changed = std::fabs(moved.x - position.x) > 1e-6f ||
                       std::fabs(moved.y - position.y) > 1e-6f ||
                       std::fabs(moved.z - position.z) > 1e-6f;
  // Stored before the rebuild, which places the face cameras at this position.
  position = moved;
  if (changed || !_frustaBuilt) rebuildFrustums();
  if (directional) return;
  // Started afresh, since addPoint only grows a box and the old volume would otherwise stay in it.
  _bBox = BoundingBox();
  for (int i = 0; i < 8; ++i) _bBox.addPoint(frustum.getCorner(i));
}

void LightNode::onAttach(SceneNode& parentNode) {
  (void)parentNode;
  // The scene is known from here on.
  if (_listenOnAttach) registerShadowListener();
}

// Needs a handle to find the scene, which is why the constructor only notes the wish and onAttach
// calls this. The _listening test prevents a second registration.
void LightNode::registerShadowListener() {
  if (_listening || _handle == 0) return;
  SceneManager* scenes = Modules::sceneManIfCreated();
  Scene* scene = scenes ? scenes->sceneForNode(_handle) : nullptr;
  if (!scene) return;
  // The callback captures this, so the registration must not outlive the light.
  scene->addShadowListener(*this,
                           [this](const SceneNode& changed) { onShadowCasterChanged(changed); });
  _listening = true;
}

void LightNode::unregisterShadowListener() {
  if (!_listening) return;
  SceneManager* scenes = Modules::sceneManIfCreated();
  if (Scene* scene = scenes ? scenes->sceneForNode(_handle) : nullptr)
    scene->removeShadowListener(*this);
  // Cleared even when no scene is found, so that a later registration is not refused.
  _listening = false;
}

// A caster dirties each face whose frustum its box touches, so one lying across a cube edge can
// dirty several. Faces already dirty skip the test.
void LightNode::onShadowCasterChanged(const SceneNode& changed) {
  for (int face = 0; face < 6; ++face)
    if (!faceDirty[face] && !faceFrustums[face].cullBox(changed.getBBox())) faceDirty[face] = true;
}

void LightNode::createShadowBuffer(uint32_t size) {
  RenderDevice* device = Modules::rendererIfCreated() ? &Modules::renderDevice() : nullptr;
  if (!directional && shadowBuffer != 0 && device) device->destroyRenderBuffer(shadowBuffer);
  // Cleared before the early returns below, so that none of them leaves a handle to a destroyed
  // buffer.
  shadowBuffer = 0;
  shadowMapSize = static_cast<int32_t>(size);
  // No map size (no omni shadows on this device, or no renderer): no maps,
  // and the count says so.
  if (size == 0 || shadowMapCount == 0) {
    shadowMapCount = 0;
    return;
  }
  Renderer* renderer = liveRenderer();
  // The option as it reads: off on a driver that cannot shadow.
  if (!renderer || Modules::config().getOption(13) != 1.0f) return;
  if (directional) {
    shadowBuffer = renderer->cascadeBuffer();
  } else {
    // The device cannot be null here: a live renderer is also a created one.
    shadowBuffer =
        device->createRenderBuffer(size, size, TextureFormats::R32F, true, 1, 0, 0, true);
    // Nothing has been drawn into the new buffer yet, so every face needs a first render.
    std::fill(std::begin(faceDirty), std::end(faceDirty), true);
  }
  if (shadowBuffer == 0) Modules::log().writeError("Failed to create shadow map");
}

// Projects the corners of a shape around the light's volume and takes their bounds. A spot uses
// the tip and four base corners of a pyramid, an omni light the eight corners of a cube.
void LightNode::computeScreenRect(const Matrix4f& viewProj, float& x, float& y, float& width,
                                  float& height) const {
  Vec3f points[8];
  int count = 0;
  const float r = radius2;
  if (isSpot()) {
    // Half the width of the pyramid's base: with radius2 10 and fov 90 it is 10 * tan(45 degrees)
    // = 10.
    const float c = r * std::tan(fov * 0.5f * kDegToRad);
    const Vec3f local[5] = {{0, 0, 0}, {-c, -c, -r}, {c, -c, -r}, {c, c, -r}, {-c, c, -r}};
    for (const Vec3f& p : local) points[count++] = _absoluteMatrix * p;
  } else {
    const float s[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto& sign : s)
      points[count++] = position + Vec3f(sign[0] * r, sign[1] * r, sign[2] * r);
  }
  float minX = std::numeric_limits<float>::max(), minY = minX;
  float maxX = -minX, maxY = -minX;
  bool behind = false;
  for (int i = 0; i < count; ++i) {
    const Vec4f q = viewProj * Vec4f{points[i].x, points[i].y, points[i].z, 1.0f};
    float px = q.x, py = q.y;
    // Avoids dividing by zero for a point in the camera's plane. Otherwise the step maps -1..1 to
    // 0..1, so 0.5 becomes 0.75.
    if (q.w != 0.0f) {
      px = q.x / q.w * 0.5f + 0.5f;
      py = q.y / q.w * 0.5f + 0.5f;
    }
    // Dividing by a negative w mirrors the point, so the bounds mean nothing and the whole screen
    // is returned.
    if (q.w < 0.0f) behind = true;
    minX = std::min(minX, px), minY = std::min(minY, py);
    maxX = std::max(maxX, px), maxY = std::max(maxY, py);
  }
  if (behind) {
    x = 0, y = 0, width = 1, height = 1;
    return;
  }
  // Clamped before the size is taken: -0.2 to 0.5 gives x 0 and width 0.5, and a light wholly off
  // one side gets width 0.
  minX = std::clamp(minX, 0.0f, 1.0f), maxX = std::clamp(maxX, 0.0f, 1.0f);
  minY = std::clamp(minY, 0.0f, 1.0f), maxY = std::clamp(maxY, 0.0f, 1.0f);
  x = minX, y = minY, width = maxX - minX, height = maxY - minY;
}

}  // namespace Kiln3D
