#pragma once

#include <cstdint>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/frustum.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

class TextureResource;

namespace CameraNodeParams {
constexpr int32_t OutTexResI = 601;
constexpr int32_t OutBufIndexI = 602;
constexpr int32_t LeftPlaneF = 603;
constexpr int32_t RightPlaneF = 604;
constexpr int32_t BottomPlaneF = 605;
constexpr int32_t TopPlaneF = 606;
constexpr int32_t NearPlaneF = 607;
constexpr int32_t FarPlaneF = 608;
constexpr int32_t ViewportXI = 609;
constexpr int32_t ViewportYI = 610;
constexpr int32_t ViewportWidthI = 611;
constexpr int32_t ViewportHeightI = 612;
constexpr int32_t OrthoI = 613;
constexpr int32_t OccCullingI = 614;
constexpr int32_t FieldOfViewF = 615;
}  // namespace CameraNodeParams

// The defaults: a 45-degree vertical view with a 4:3 aspect at near 0.1.
struct CameraNodeTpl : SceneNodeTpl {
  explicit CameraNodeTpl(const std::string& name_)
      : SceneNodeTpl(SceneNodeTypes::Camera, name_, {}) {}
  CountedResourceRef<> outputTex;
  float leftPlane = -0.055228457f;
  float rightPlane = 0.055228457f;
  float bottomPlane = -0.041421354f;
  float topPlane = 0.041421354f;
  float nearPlane = 0.1f;
  float farPlane = 1000.0f;
  int32_t outputBufferIndex = 0;
  bool orthographic = false;
};

struct ScreenPos {
  float x;
  float y;  // grows downwards
  float depth;
  float w;  // negative behind the camera
};

// A viewpoint: view matrix, projection from its six planes, view frustum
// and viewport, updated with its scene.
class CameraNode : public SceneNode {
 public:
  explicit CameraNode(const CameraNodeTpl& tpl);
  ~CameraNode() override;

  // The registry's functions of type 6.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  int32_t getParamI(int32_t param) override;
  void setParamI(int32_t param, int32_t value) override;
  float getParamF(int32_t param, int32_t compIdx) override;
  void setParamF(int32_t param, int32_t compIdx, float value) override;
  void onPostUpdate() override;

  // Degrees; marks the camera for the next update.
  void setupView(float fov, float aspect, float nearPlane, float farPlane);
  // In viewport pixels, without the viewport's position.
  ScreenPos worldToScreen(const Vec3f& point) const;

  const Matrix4f& getViewMat() const { return _viewMat; }
  const Matrix4f& getProjMat() const { return _projMat; }
  const Frustum& getFrustum() const { return _frustum; }
  const Vec3f& getAbsPos() const { return _absPos; }
  Resource* getOutputTex() const { return _outputTex.get(); }
  int32_t getOutputBufferIndex() const { return _outputBufferIndex; }
  bool isOrthographic() const { return _orthographic; }
  int32_t viewportX() const { return _vpX; }
  int32_t viewportY() const { return _vpY; }
  int32_t viewportWidth() const { return _vpWidth; }
  int32_t viewportHeight() const { return _vpHeight; }

 private:
  // False, and nothing set, for planes that give no finite projection.
  bool buildProjection(Matrix4f& proj) const;
  void setPlane(float& plane, float value);

  CountedResourceRef<> _outputTex;
  Matrix4f _viewMat;
  Matrix4f _projMat;
  Frustum _frustum;
  Vec3f _absPos;
  int32_t _vpX = 0, _vpY = 0, _vpWidth = 320, _vpHeight = 240;
  float _leftPlane, _rightPlane, _bottomPlane, _topPlane, _nearPlane, _farPlane;
  int32_t _outputBufferIndex;
  bool _orthographic;
  int32_t _occSet = -1;  // no occlusion query set
  // Warned once until the planes give a projection again.
  bool _degenerateWarned = false;
};

}  // namespace Kiln3D
