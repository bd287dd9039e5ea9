#pragma once

#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/render_particle_system.h"

namespace veldrin::game_engine {

// One cubemitter node, named "cu"; it casts no shadow and ignores rays.
class KilnRenderParticleSystem : public RenderParticleSystem, public KilnRenderNode {
 public:
  // resource: the cubemitter's description. One that cannot be added
  // leaves the system without a node.
  KilnRenderParticleSystem(K3DNode parent, const char* resource);
  ~KilnRenderParticleSystem() override;

  void Destroy() override;
  void Stop() override;
  void SetParameters(const json::Node& parameters) override;
};

}  // namespace veldrin::game_engine
