#include "kiln3d/animated_light_node.h"

#include <vector>

#include "kiln3d/light_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"

namespace Kiln3D {
namespace {

namespace P = LightNodeParams;
using veldrin::core::ValueCurve;

// A new table, with new picks for the random kinds.
void resample(AnimatedLightResource::Curve& curve) {
  const ValueCurve copy = *curve;
  curve->Assign(copy);
}

}  // namespace

AnimatedLightNode::AnimatedLightNode(const AnimatedLightNodeTpl& tpl)
    : SceneNode(tpl), _resource(tpl.animatedLight) {}

SceneNodeTpl* AnimatedLightNode::parsingFunc(const AttributeMap& /*attributes*/) { return nullptr; }

SceneNode* AnimatedLightNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::AnimatedLight) return nullptr;
  const auto* own = dynamic_cast<const AnimatedLightNodeTpl*>(&tpl);
  return own && own->animatedLight ? new AnimatedLightNode(*own) : nullptr;
}

LightNode* AnimatedLightNode::light() const {
  SceneNode* node = _lightHandle ? Modules::sceneMan().resolveNodeHandle(_lightHandle) : nullptr;
  return node && node->getType() == SceneNodeTypes::Light ? static_cast<LightNode*>(node) : nullptr;
}

void AnimatedLightNode::setParamI(int32_t param, int32_t value) {
  if (param != P::ShadowMapCountI) {
    SceneNode::setParamI(param, value);
    return;
  }
  if (LightNode* target = light()) target->setParamI(param, value);
}

namespace {

// Lights moved out of their animated light's subtree, left behind when it
// went. A destructor may run inside a removal that walks the light's parent,
// so they go at the next advance instead.
std::vector<NodeHandle>& orphanedLights() {
  static std::vector<NodeHandle> handles;
  return handles;
}

}  // namespace

// A light still below this node went first, with the subtree; a scene's
// clear deletes every node itself.
AnimatedLightNode::~AnimatedLightNode() {
  SceneManager* scenes = Modules::sceneManIfCreated();
  Scene* scene = scenes && _lightHandle ? scenes->sceneForNode(_lightHandle) : nullptr;
  if (!scene || scene->isClearing()) return;
  if (scene->resolveNode(_lightHandle)) orphanedLights().push_back(_lightHandle);
}

void AnimatedLightNode::removeOrphanedLights() {
  std::vector<NodeHandle> handles;
  handles.swap(orphanedLights());
  SceneManager& scenes = Modules::sceneMan();
  for (NodeHandle handle : handles) {
    if (SceneNode* light = scenes.resolveNodeHandle(handle)) scenes.removeNode(*light);
  }
}

void AnimatedLightNode::advance(float dt) {
  _totalTime += dt;
  _elapsed += dt;
  markDirty(SceneNodeDirtyKind::Ancestors);
}

void AnimatedLightNode::onPostUpdate() {
  if (_totalTime <= 0.0f || !_active) return;
  if (LightNode* target = light()) updateLight(*target);
}

void AnimatedLightNode::updateLight(LightNode& light) {
  AnimatedLightResource& res = *_resource;
  const bool shadows = light.getParamI(P::ShadowMapCountI) > 0;
  light.setParamI(P::ImportanceI, res.importance);
  light.setParamStr(P::LightingContextStr, shadows ? "OMNI_LIGHTING" : "OMNI_LIGHTING_NO_SHADOW");
  light.setParamStr(P::ShadowContextStr, shadows ? "OMNI_SHADOWMAP" : "");

  if (_elapsed >= res.duration) {
    if (!res.loops) {
      _active = false;
      return;
    }
    _elapsed -= res.duration;
    resample(res.intensityOverLifetime);
    for (auto& channel : res.colorOverLifetime) resample(channel);
  }
  const float t = _elapsed / res.duration;
  const float f = res.intensityOverLifetime->Evaluate(t);
  for (int i = 0; i < 3; ++i)
    light.setParamF(P::ColorF3, i, res.colorOverLifetime[i]->Evaluate(t) * f);
  const float inner = res.innerRadiusOverLifetime->Evaluate(t);
  const float outer = res.radiusOverLifetime->Evaluate(t);
  if (light.getParamF(P::Radius1F, 0) != inner) light.setParamF(P::Radius1F, 0, inner);
  if (light.getParamF(P::Radius2F, 0) != outer) light.setParamF(P::Radius2F, 0, outer);
  light.markDirty(0);
}

}  // namespace Kiln3D
