#pragma once

#include <cstdint>
#include <string>

#include "kiln3d/frustum.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

namespace LightNodeParams {
constexpr int32_t Radius1F = 500;
constexpr int32_t Radius2F = 501;
constexpr int32_t FovF = 502;
constexpr int32_t ColorF3 = 503;
constexpr int32_t ColorMultiplierF = 504;
constexpr int32_t AmbientColorF3 = 505;
constexpr int32_t ShadowMapCountI = 506;
constexpr int32_t ShadowSplitLambdaF = 507;
constexpr int32_t ShadowMapBiasF = 508;
constexpr int32_t LightingContextStr = 509;
constexpr int32_t ShadowContextStr = 510;
constexpr int32_t DirectionalI = 511;
constexpr int32_t ImportanceI = 512;
constexpr int32_t ShadowMapQualityI = 513;
constexpr int32_t FaceDirtyF = 514;
}  // namespace LightNodeParams

struct LightNodeTpl : SceneNodeTpl {
  LightNodeTpl(const std::string& name_, CountedResourceRef<> material_,
               const std::string& lightingContext_, const std::string& shadowContext_)
      : SceneNodeTpl(SceneNodeTypes::Light, name_, std::move(material_)),
        lightingContext(lightingContext_),
        shadowContext(shadowContext_) {}
  std::string lightingContext;
  std::string shadowContext;
  float radius1 = 0.0f;
  float radius2 = 100.0f;
  float fov = 90.0f;
  Vec3f color{1.0f, 1.0f, 1.0f};
  float colorMultiplier = 1.0f;
  Vec3f ambientColor;
  uint32_t shadowMapCount = 0;
  float shadowSplitLambda = 0.5f;
  float shadowMapBias = 0.005f;
  bool directional = false;
  int32_t importance = 0;
  int32_t shadowMapQuality = 0;
};

// A spot (field of view below 180), omni or directional light. The renderer
// reads and writes its public fields in its light and shadow passes.
class LightNode : public SceneNode {
 public:
  explicit LightNode(const LightNodeTpl& tpl);
  ~LightNode() override;

  // The registry's functions of type 5.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  int32_t getParamI(int32_t param) override;
  void setParamI(int32_t param, int32_t value) override;
  float getParamF(int32_t param, int32_t compIdx) override;
  void setParamF(int32_t param, int32_t compIdx, float value) override;
  std::string getParamStr(int32_t param) override;
  void setParamStr(int32_t param, const std::string& value) override;
  void onPostUpdate() override;
  void onAttach(SceneNode& parentNode) override;

  void rebuildFrustums();
  // A size of 0 leaves the light without a buffer.
  void createShadowBuffer(uint32_t size);
  // The light's extent on screen, 0 to 1; the whole screen when the camera
  // is inside the light's volume.
  void computeScreenRect(const Matrix4f& viewProj, float& x, float& y, float& width,
                         float& height) const;
  bool isSpot() const { return fov < 180.0f; }

  Frustum frustum;
  Matrix4f viewMatrix;
  Frustum faceFrustums[6];
  Matrix4f faceViewMatrices[6];
  Vec3f position;
  Vec3f direction;
  std::string lightingContext;
  std::string shadowContext;
  float radius1;
  float radius2;
  float fov;
  const bool directional;
  Vec3f color;
  Vec3f ambientColor;
  float colorMultiplier;
  uint32_t shadowMapCount;
  uint32_t shadowBuffer = 0;
  int32_t importance;
  float shadowSplitLambda;
  float shadowMapBias;
  int32_t shadowMapQuality;
  int32_t shadowMapSize = 0;
  bool faceDirty[6] = {};
  float shadowSplitDists[5] = {};
  Matrix4f shadowMatrices[4];

 private:
  void registerShadowListener();
  void unregisterShadowListener();
  void onShadowCasterChanged(const SceneNode& changed);
  void recreateShadowBuffer();

  bool _listening = false;
  // Made with shadow maps: listens from its attachment on, whatever count a
  // missing map size leaves.
  bool _listenOnAttach = false;
  // A light placed at the origin never moves there: its first update builds them.
  bool _frustaBuilt = false;
};

}  // namespace Kiln3D
