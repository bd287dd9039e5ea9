#pragma once

#include <memory>

#include "csg/point.h"
#include "game_engine/billboard.h"
#include "game_engine/legacy_game_engine/kiln_render_node.h"

namespace veldrin::game_engine {

class KilnMaterial;

// A HUD rectangle, in screen space or around its node in world space, drawn
// with a private clone of the described material.
class KilnBillboard : public Billboard, public KilnRenderNode {
 public:
  // As the HUD rectangle nodes take them; truncated in screen space.
  struct Rect {
    float width;
    float height;
    float xOffset;
    float yOffset;
  };

  // material: {"name": ..., "samplers": [...], "inputs": [{"name", "value"}]}.
  KilnBillboard(K3DNode parent, bool screenSpace, const json::Node& material, const char* name,
                const Rect& rect, const csg::Point<double, 4>& colour);
  ~KilnBillboard() override;

  void Destroy() override;
  std::shared_ptr<Material> GetMaterial() const override;

 private:
  // Handed back to the engine once, by Destroy.
  std::shared_ptr<KilnMaterial> _material;
};

}  // namespace veldrin::game_engine
