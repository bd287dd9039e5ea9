#pragma once

#include "game_engine/material.h"
#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// An engine Material resource. The resource outlives the object: it stays
// until the engine is reset.
class KilnMaterial : public Material {
 public:
  // Added, not loaded; a known name gives its existing handle.
  explicit KilnMaterial(const char* name);
  // Wraps a handle held elsewhere.
  explicit KilnMaterial(K3DRes resource) : _resource(resource) {}
  ~KilnMaterial() override;

  void DrawOverlay(const csg::Rect2& rect, const csg::Color3& colour) override;
  bool SetUniform(const char* name, float a, float b, float c, float d) override;
  bool SetSampler(const char* sampler, const char* texture, int frameCount, float frameSetting,
                  int intSetting) override;

  K3DRes GetResource() const { return _resource; }

 private:
  K3DRes _resource = 0;
};

}  // namespace veldrin::game_engine
