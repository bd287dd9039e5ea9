#pragma once

#include "game_engine/font.h"
#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// A font material. Its loaded data goes with the object (the resource
// pass loads it again for the next user); the resource entry stays.
class KilnFont : public Font {
 public:
  explicit KilnFont(const char* name);
  ~KilnFont() override;

  // The colour reaches the overlay from 0 to 1, as DrawOverlay's does.
  void DrawText(const csg::Point2& position, const csg::Color3& colour, float size,
                const char* text) override;

 private:
  K3DRes _resource = 0;
};

}  // namespace veldrin::game_engine
