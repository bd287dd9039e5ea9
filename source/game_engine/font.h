#pragma once

#include "csg/forward.h"

namespace veldrin::game_engine {

// A material holding a font texture, drawing text overlays.
class Font {
 public:
  virtual ~Font() = default;
  // At most 64 characters are drawn.
  virtual void DrawText(const csg::Point2& position, const csg::Color3& colour, float size,
                        const char* text) = 0;
};

}  // namespace veldrin::game_engine
