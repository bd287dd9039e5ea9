#pragma once

#include "csg/forward.h"

namespace veldrin::game_engine {

// A material of the 3-D engine as the game sees it.
class Material {
 public:
  virtual ~Material() = default;
  // One screen-space quad drawn with the frame's overlays; colour alpha 1.
  virtual void DrawOverlay(const csg::Rect2& rect, const csg::Color3& colour) = 0;
  // False when the material has no such uniform.
  virtual bool SetUniform(const char* name, float a, float b, float c, float d) = 0;
  // frameCount 0 binds the one texture; more bind that many frames named
  // from the texture's stem, the frame index and its extension.
  virtual bool SetSampler(const char* sampler, const char* texture, int frameCount,
                          float frameSetting, int intSetting) = 0;
};

}  // namespace veldrin::game_engine
