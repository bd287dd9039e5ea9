#pragma once

#include "csg/point.h"
#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// A light node; each setting is one parameter of the engine's light.
// Colours are (r, g, b).
class Light : public virtual RenderNode {
 public:
  virtual void SetActive(bool active) = 0;
  virtual void SetRadius1(float radius) = 0;
  virtual void SetRadius2(float radius) = 0;
  virtual void SetFov(float fov) = 0;
  virtual void SetColor(const csg::Point<double, 3>& colour) = 0;
  virtual void SetAmbientColor(const csg::Point<double, 3>& colour) = 0;
  virtual void SetColorMultiplier(float multiplier) = 0;
  virtual void SetShadowSplitLambda(float lambda) = 0;
  virtual void SetShadowMapBias(float bias) = 0;
  // 0 to 4; the engine refuses more.
  virtual void SetShadowMapCount(int count) = 0;
  virtual void SetImportance(int importance) = 0;
  virtual void SetShadowMapQuality(int quality) = 0;
  virtual csg::Point<double, 3> GetColor() const = 0;
  virtual csg::Point<double, 3> GetAmbientColor() const = 0;
};

}  // namespace veldrin::game_engine
