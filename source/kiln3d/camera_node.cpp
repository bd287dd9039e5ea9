/*
 * Keeps a camera's planes, viewport and output target, and derives its matrices and frustum from
 * them. A node is built from a template, which parsed attributes can fill; later changes come
 * through the numbered parameters or setupView. Changes to the planes only store values and mark
 * the node dirty, while onPostUpdate does the derived work from the absolute matrix. Until that
 * has run, worldToScreen still answers with the earlier view and projection.
 */
#include "kiln3d/camera_node.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "kiln3d/attribute_map.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/texture_resource.h"

namespace Kiln3D {

namespace {

// Takes the text by value so that it can be lowered in place. Anything but "true" or "1" counts as
// false, "yes" included.
bool isTrue(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text == "true" || text == "1";
}

}  // namespace

CameraNode::CameraNode(const CameraNodeTpl& tpl)
    : SceneNode(tpl),
      _outputTex(tpl.outputTex),
      _leftPlane(tpl.leftPlane),
      _rightPlane(tpl.rightPlane),
      _bottomPlane(tpl.bottomPlane),
      _topPlane(tpl.topPlane),
      _nearPlane(tpl.nearPlane),
      _farPlane(tpl.farPlane),
      _outputBufferIndex(tpl.outputBufferIndex),
      _orthographic(tpl.orthographic) {}

CameraNode::~CameraNode() = default;

// The caller owns the returned template. An absent attribute leaves the template's default, so
// each one is tested first.
SceneNodeTpl* CameraNode::parsingFunc(const AttributeMap& attributes) {
  auto* tpl = new CameraNodeTpl("");
  if (attributes.hasAttribute("outputTex")) {
    Resource* texture = Modules::resMan().findResource(TextureResource::kType,
                                                       attributes.attribute("outputTex", ""));
    if (texture) tpl->outputTex.reset(texture);
  }
  // Text without a leading number parses as 0, here and for the planes below, and replaces the
  // default.
  if (attributes.hasAttribute("outputBufferIndex"))
    tpl->outputBufferIndex = static_cast<int32_t>(
        std::strtol(attributes.attribute("outputBufferIndex", "0").c_str(), nullptr, 10));
  const struct {
    const char* name;
    float* field;
  } planes[] = {{"leftPlane", &tpl->leftPlane},     {"rightPlane", &tpl->rightPlane},
                {"bottomPlane", &tpl->bottomPlane}, {"topPlane", &tpl->topPlane},
                {"nearPlane", &tpl->nearPlane},     {"farPlane", &tpl->farPlane}};
  for (const auto& plane : planes)
    if (attributes.hasAttribute(plane.name))
      *plane.field = std::strtof(attributes.attribute(plane.name, "0").c_str(), nullptr);
  if (attributes.hasAttribute("orthographic"))
    tpl->orthographic = isTrue(attributes.attribute("orthographic", ""));
  return tpl;
}

SceneNode* CameraNode::factoryFunc(const SceneNodeTpl& tpl) {
  // The type tag and the real class must both fit, since the constructor reads fields the base
  // template lacks.
  if (tpl.type != SceneNodeTypes::Camera) return nullptr;
  const auto* camera = dynamic_cast<const CameraNodeTpl*>(&tpl);
  return camera ? new CameraNode(*camera) : nullptr;
}

int32_t CameraNode::getParamI(int32_t param) {
  switch (param) {
    case CameraNodeParams::OutTexResI:
      return _outputTex ? static_cast<int32_t>(_outputTex->getHandle()) : 0;
    case CameraNodeParams::OutBufIndexI:
      return _outputBufferIndex;
    case CameraNodeParams::ViewportXI:
      return _vpX;
    case CameraNodeParams::ViewportYI:
      return _vpY;
    case CameraNodeParams::ViewportWidthI:
      return _vpWidth;
    case CameraNodeParams::ViewportHeightI:
      return _vpHeight;
    case CameraNodeParams::OrthoI:
      return _orthographic ? 1 : 0;
    case CameraNodeParams::OccCullingI:
      return _occSet >= 0 ? 1 : 0;
  }
  return SceneNode::getParamI(param);
}

void CameraNode::setParamI(int32_t param, int32_t value) {
  switch (param) {
    case CameraNodeParams::OutTexResI: {
      // A handle that resolves to nothing clears the output texture. A resource that is no 2D
      // texture sets the error and leaves the former one in place.
      Resource* res = Modules::resMan().resolveResHandle(static_cast<uint32_t>(value));
      if (res) {
        auto* texture = res->getType() == TextureResource::kType
                            ? dynamic_cast<TextureResource*>(res)
                            : nullptr;
        if (!texture || texture->getTexType() != GL_TEXTURE_2D) {
          Modules::setError(
              "Invalid 2D texture resource in k3dSetNodeParamI for K3DCamera::OutTexResI", nullptr);
          return;
        }
      }
      _outputTex.reset(res);
      return;
    }
    case CameraNodeParams::OutBufIndexI:
      _outputBufferIndex = value;
      return;
    case CameraNodeParams::ViewportXI:
      _vpX = value;
      return;
    case CameraNodeParams::ViewportYI:
      _vpY = value;
      return;
    case CameraNodeParams::ViewportWidthI:
      _vpWidth = value;
      markDirty(SceneNodeDirtyKind::Ancestors);
      return;
    case CameraNodeParams::ViewportHeightI:
      _vpHeight = value;
      markDirty(SceneNodeDirtyKind::Ancestors);
      return;
    case CameraNodeParams::OrthoI:
      // Exactly 1 selects orthographic; 2 or -1 select perspective.
      _orthographic = value == 1;
      markDirty(SceneNodeDirtyKind::Ancestors);
      return;
  }
  SceneNode::setParamI(param, value);
}

float CameraNode::getParamF(int32_t param, int32_t compIdx) {
  switch (param) {
    case CameraNodeParams::LeftPlaneF:
      return _leftPlane;
    case CameraNodeParams::RightPlaneF:
      return _rightPlane;
    case CameraNodeParams::BottomPlaneF:
      return _bottomPlane;
    case CameraNodeParams::TopPlaneF:
      return _topPlane;
    case CameraNodeParams::NearPlaneF:
      return _nearPlane;
    case CameraNodeParams::FarPlaneF:
      return _farPlane;
    case CameraNodeParams::FieldOfViewF:
      // Inverse of setupView: the factor doubles the half angle and turns radians into degrees.
      // The default planes give atan(0.41421) = 22.5 degrees, so 45. The bottom plane is not
      // consulted, so the result fits planes symmetric about the axis.
      return std::atan(_topPlane / _nearPlane) * 114.59165f;
  }
  return SceneNode::getParamF(param, compIdx);
}

// FieldOfViewF has no case here and goes to the base class; setupView is what turns an angle into
// planes.
void CameraNode::setParamF(int32_t param, int32_t compIdx, float value) {
  switch (param) {
    case CameraNodeParams::LeftPlaneF:
      return setPlane(_leftPlane, value);
    case CameraNodeParams::RightPlaneF:
      return setPlane(_rightPlane, value);
    case CameraNodeParams::BottomPlaneF:
      return setPlane(_bottomPlane, value);
    case CameraNodeParams::TopPlaneF:
      return setPlane(_topPlane, value);
    case CameraNodeParams::NearPlaneF:
      return setPlane(_nearPlane, value);
    case CameraNodeParams::FarPlaneF:
      return setPlane(_farPlane, value);
  }
  SceneNode::setParamF(param, compIdx, value);
}

void CameraNode::setPlane(float& plane, float value) {
  plane = value;
  markDirty(SceneNodeDirtyKind::Ancestors);
}

void CameraNode::setupView(float fov, float aspect, float nearPlane, float farPlane) {
  _nearPlane = nearPlane;
  // fov is the full vertical angle. Top is needed before right: 45 degrees, aspect 4/3 and near
  // 0.1 give top 0.0414 and right 0.0552.
  _topPlane = std::tan(fov * 0.5f * 0.017453292f) * nearPlane;
  _bottomPlane = -_topPlane;
  _rightPlane = _topPlane * aspect;
  _leftPlane = -_rightPlane;
  _farPlane = farPlane;
  markDirty(SceneNodeDirtyKind::Ancestors);
}

// proj is overwritten before the final check, so a false result can leave unusable values in it.
// onPostUpdate passes a local matrix and copies it only on true.
bool CameraNode::buildProjection(Matrix4f& proj) const {
  const float l = _leftPlane, r = _rightPlane, b = _bottomPlane, t = _topPlane;
  const float n = _nearPlane, f = _farPlane;
  if (l == r || b == t || n == f) return false;
  for (float& e : proj.x) e = 0.0f;
  if (_orthographic) {
    proj.x[0] = 2.0f / (r - l);
    proj.x[5] = 2.0f / (t - b);
    proj.x[10] = -2.0f / (f - n);
    proj.x[12] = -(r + l) / (r - l);
    proj.x[13] = -(t + b) / (t - b);
    proj.x[14] = -(f + n) / (f - n);
    proj.x[15] = 1.0f;
  } else {
    proj.x[0] = 2.0f * n / (r - l);
    proj.x[5] = 2.0f * n / (t - b);
    proj.x[8] = (r + l) / (r - l);
    proj.x[9] = (t + b) / (t - b);
    proj.x[10] = -(f + n) / (f - n);
    // Makes clip w the distance in front of the camera, -z in view space. With near 0.1 and far
    // 1000, z = -0.1 ends at depth -1 and z = -1000 at depth 1.
    proj.x[11] = -1.0f;
    proj.x[14] = -2.0f * f * n / (f - n);
  }
  // Planes that differ can still overflow, or hold an infinity or NaN from parsed text.
  for (float e : proj.x)
    if (!std::isfinite(e)) return false;
  return true;
}

void CameraNode::onPostUpdate() {
  _absPos = Vec3f(_absoluteMatrix.x[12], _absoluteMatrix.x[13], _absoluteMatrix.x[14]);
  _viewMat = _absoluteMatrix.inverted();
  Matrix4f proj;
  // Degenerate planes keep the last good projection, and the flag limits the warning to one per
  // bad spell instead of one per update.
  if (buildProjection(proj)) {
    _projMat = proj;
    _degenerateWarned = false;
  } else if (!_degenerateWarned) {
    _degenerateWarned = true;
    Modules::log().writeWarning("Camera '%s' has degenerate planes; keeping its projection",
                                _name.c_str());
  }
  _frustum.buildViewFrustum(_viewMat, _projMat);
}

ScreenPos CameraNode::worldToScreen(const Vec3f& point) const {
  const Vec4f c = (_projMat * _viewMat) * Vec4f{point.x, point.y, point.z, 1.0f};
  const float w = c.w;
  ScreenPos pos;
  // The range -1 to 1 becomes 0 to the viewport size, with y flipped: the centre of a 320 by 240
  // viewport is (160, 120).
  pos.x = (c.x / w * 0.5f + 0.5f) * static_cast<float>(_vpWidth);
  pos.y = (1.0f - (c.y / w * 0.5f + 0.5f)) * static_cast<float>(_vpHeight);
  pos.depth = c.z / w;
  pos.w = w;
  return pos;
}

}  // namespace Kiln3D
