#pragma once

namespace veldrin::core {
class Config;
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
};

}  // namespace veldrin::client
