/*
 * Declares the Light interface over an engine light node that already exists, with each setting
 * passed on to that node.
 */
#pragma once

#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/light.h"

namespace veldrin::game_engine {

// Over a directional or an animated light node made by its parent.
class KilnLight : public Light, public KilnRenderNode {
 public:
  // Takes the handle of a node made beforehand and attaches it; unlike KilnCamera, it creates
  // none.
  explicit KilnLight(K3DNode node);
  ~KilnLight() override = default;

  void SetActive(bool active) override;
  void SetRadius1(float radius) override;
  void SetRadius2(float radius) override;
  void SetFov(float fov) override;
  void SetColor(const csg::Point<double, 3>& colour) override;
  void SetAmbientColor(const csg::Point<double, 3>& colour) override;
  void SetColorMultiplier(float multiplier) override;
  void SetShadowSplitLambda(float lambda) override;
  void SetShadowMapBias(float bias) override;
  void SetShadowMapCount(int count) override;
  void SetImportance(int importance) override;
  void SetShadowMapQuality(int quality) override;
  // Read from the node on each call, so the components have only float precision.
  csg::Point<double, 3> GetColor() const override;
  csg::Point<double, 3> GetAmbientColor() const override;
};

}  // namespace veldrin::game_engine
