#pragma once

#include <cstdint>
#include <string>

#include "kiln3d/animated_light_resource.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

class LightNode;

namespace SceneNodeTypes {
constexpr int32_t AnimatedLight = 21;
}  // namespace SceneNodeTypes

struct AnimatedLightNodeTpl : SceneNodeTpl {
  AnimatedLightNodeTpl(const std::string& name_, AnimatedLightResource* resource)
      : SceneNodeTpl(SceneNodeTypes::AnimatedLight, name_, {}), animatedLight(resource) {}
  CountedResourceRef<AnimatedLightResource> animatedLight;
};

// Drives its child omni light "ln" from the resource's curves: colour,
// intensity and radii over a loop of the resource's duration.
class AnimatedLightNode : public SceneNode {
 public:
  explicit AnimatedLightNode(const AnimatedLightNodeTpl& tpl);
  // A light moved out of this node is removed at the next advance.
  ~AnimatedLightNode() override;

  // The registry's functions of type 21; nothing loads from scene graphs.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  // The shadow map count goes to the light.
  void setParamI(int32_t param, int32_t value) override;
  void onPostUpdate() override;

  void setLight(NodeHandle light) { _lightHandle = light; }
  // Null once the light is gone.
  LightNode* light() const;
  void advance(float dt);
  // The lights of removed nodes that lived elsewhere; the advance walk
  // starts with them.
  static void removeOrphanedLights();
  // False once a light that does not loop passed its duration.
  bool isActive() const { return _active; }
  float elapsed() const { return _elapsed; }

 private:
  void updateLight(LightNode& light);

  NodeHandle _lightHandle = 0;
  CountedResourceRef<AnimatedLightResource> _resource;
  bool _active = true;
  float _totalTime = 0.0f;  // seconds
  float _elapsed = 0.0f;    // into the current loop
};

}  // namespace Kiln3D
