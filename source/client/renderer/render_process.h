#pragma once

namespace veldrin::audio {
class AudioManager;
}
namespace veldrin::core {
class System;
}
namespace veldrin::game_engine {
class GameEngine;
class GeometryCreationUtils;
}  // namespace veldrin::game_engine
namespace veldrin::res {
class ResourceManager;
}

namespace veldrin::client {

// The services the process has once, as the render side takes them from
// the client. Each outlives every render entity. A headless client has no
// engine: nothing is drawn, so nothing asks for it.
struct RenderProcess {
  res::ResourceManager* resources = nullptr;
  game_engine::GameEngine* engine = nullptr;
  game_engine::GeometryCreationUtils* geometry = nullptr;
  audio::AudioManager* audio = nullptr;
  const core::System* system = nullptr;
};

}  // namespace veldrin::client
