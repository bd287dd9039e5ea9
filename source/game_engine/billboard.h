#pragma once

#include <memory>

#include "game_engine/render_node.h"

namespace veldrin::game_engine {

class Material;

// A coloured rectangle drawn with a private copy of its material.
class Billboard : public virtual RenderNode {
 public:
  // The private copy: its uniforms touch no other user of the material.
  virtual std::shared_ptr<Material> GetMaterial() const = 0;
};

}  // namespace veldrin::game_engine
