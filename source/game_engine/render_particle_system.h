#pragma once

#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// One cubemitter.
class RenderParticleSystem : public virtual RenderNode {
 public:
  // No new particles; the living ones finish.
  virtual void Stop() = 0;
  // The engine's cubemitter description.
  virtual void SetParameters(const json::Node& parameters) = 0;
};

}  // namespace veldrin::game_engine
