/*
 * Maps each light setting to a numbered parameter of one engine light node. Setters write straight
 * through to the node and the colour getters read it back, so this class keeps no state of its
 * own. Scalars use component 0, colours components 0 to 2.
 */
#include "game_engine/legacy_game_engine/kiln_light.h"

#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

// The engine knows the parameters by these numbers, so they cannot be renumbered here alone; 509
// to 511 are not used.
enum LightParam : int {
  kRadius1 = 500,
  kRadius2 = 501,
  kFov = 502,
  kColor = 503,
  kColorMultiplier = 504,
  kAmbientColor = 505,
  kShadowMapCount = 506,
  kShadowSplitLambda = 507,
  kShadowMapBias = 508,
  kImportance = 512,
  kShadowMapQuality = 513,
};

// NoDraw, NoCastShadow and NoRayQuery.
constexpr int kInactiveFlags = 7;

// One engine call per component, each narrowed from double to float: 0.1 goes out as about
// 0.100000001, so GetColour need not return exactly what was set.
void SetColour(K3DNode node, int param, const csg::Point<double, 3>& colour) {
  for (int i = 0; i < 3; ++i) k3dSetNodeParamF(node, param, i, static_cast<float>(colour.At(i)));
}

csg::Point<double, 3> GetColour(K3DNode node, int param) {
  return csg::Point<double, 3>(k3dGetNodeParamF(node, param, 0), k3dGetNodeParamF(node, param, 1),
                               k3dGetNodeParamF(node, param, 2));
}

}  // namespace

KilnLight::KilnLight(K3DNode node) { Attach(node); }

void KilnLight::SetActive(bool active) {
  // Passes a whole flag value, 0 or the three inactive flags, without reading what the node had
  // before.
  k3dSetNodeFlags(GetNode(), active ? 0 : kInactiveFlags, false);
}

void KilnLight::SetRadius1(float radius) { k3dSetNodeParamF(GetNode(), kRadius1, 0, radius); }
void KilnLight::SetRadius2(float radius) { k3dSetNodeParamF(GetNode(), kRadius2, 0, radius); }
void KilnLight::SetFov(float fov) { k3dSetNodeParamF(GetNode(), kFov, 0, fov); }
void KilnLight::SetColor(const csg::Point<double, 3>& colour) {
  SetColour(GetNode(), kColor, colour);
}
void KilnLight::SetAmbientColor(const csg::Point<double, 3>& colour) {
  SetColour(GetNode(), kAmbientColor, colour);
}
void KilnLight::SetColorMultiplier(float multiplier) {
  k3dSetNodeParamF(GetNode(), kColorMultiplier, 0, multiplier);
}
void KilnLight::SetShadowSplitLambda(float lambda) {
  k3dSetNodeParamF(GetNode(), kShadowSplitLambda, 0, lambda);
}
void KilnLight::SetShadowMapBias(float bias) {
  k3dSetNodeParamF(GetNode(), kShadowMapBias, 0, bias);
}
// The shadow map count, importance and shadow map quality go through the integer call, the other
// parameters through the float one.
void KilnLight::SetShadowMapCount(int count) {
  k3dSetNodeParamI(GetNode(), kShadowMapCount, count);
}
void KilnLight::SetImportance(int importance) {
  k3dSetNodeParamI(GetNode(), kImportance, importance);
}
void KilnLight::SetShadowMapQuality(int quality) {
  k3dSetNodeParamI(GetNode(), kShadowMapQuality, quality);
}
csg::Point<double, 3> KilnLight::GetColor() const { return GetColour(GetNode(), kColor); }
csg::Point<double, 3> KilnLight::GetAmbientColor() const {
  return GetColour(GetNode(), kAmbientColor);
}

}  // namespace veldrin::game_engine
