#pragma once

#include <memory>

#include "game_engine/render_node.h"

namespace veldrin::game_engine {

class Material;

// One drawable piece of a render model.
class RenderMesh : public virtual RenderNode {
 public:
  // Both return this mesh, for chaining.
  virtual std::shared_ptr<RenderMesh> SetMaterial(std::shared_ptr<Material> material) = 0;
  virtual std::shared_ptr<RenderMesh> SetMaterial(const char* material) = 0;
};

}  // namespace veldrin::game_engine
