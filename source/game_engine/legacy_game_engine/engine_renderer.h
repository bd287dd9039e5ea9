#pragma once

#include "game_engine/renderer.h"

namespace veldrin::game_engine {

// What the game engine object drives of its renderer besides the client's
// interface: the start-up on first request, the scene set-up of every
// Initialize, and the release of its engine objects at Shutdown.
class EngineRenderer : public Renderer {
 public:
  // Window, context, 3-D engine start and settings.
  virtual void Initialize() = 0;
  // Asks the engine for the scenes it draws and builds their content.
  virtual void SetupScenes() = 0;
  // Releases every engine object it holds; the renderer object stays.
  virtual void Shutdown() = 0;
};

}  // namespace veldrin::game_engine
