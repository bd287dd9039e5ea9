#pragma once

namespace veldrin::audio {
class AudioManager;
}
namespace veldrin::core {
class Config;
class System;
}  // namespace veldrin::core
namespace veldrin::game_engine {
class GeometryCreationUtils;
}
namespace veldrin::res {
class ResourceManager;
}

namespace veldrin::client {

// What the client takes of the services the process has once: the start-up
// makes them before any client and they outlive every client.
struct ProcessServices {
  core::Config& config;
  res::ResourceManager& resources;
  // The voxel geometry the render side and client scripts build with.
  game_engine::GeometryCreationUtils& geometry;
  // Where the data folder is.
  const core::System& system;
  audio::AudioManager& audio;
};

}  // namespace veldrin::client
