#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace veldrin::om {
class Entity;
}
namespace veldrin::tesseract::protocol {
class UpdateDebugShapes;
}

namespace veldrin::client {

// What the client's update handling and teardown ask of its render side
// (render entities and their maps, the debug-shapes node). The render part
// implements it; without one the client renders nothing.
class RenderEntityHost {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  virtual ~RenderEntityHost() = default;
  // The render entity of the server's root entity, once it is bound.
  virtual void CreateRootRenderEntity(const std::shared_ptr<om::Entity>& root) = 0;
  // Finishes pending render entities, newest first, until `deadline`.
  virtual void CreateRenderEntities(std::optional<Deadline> deadline) = 0;
  // Before the server removes `entity`.
  virtual void DestroyRenderEntity(const om::Entity& entity) = 0;
  virtual void UpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes& shapes) = 0;
  // Teardown: every render entity released.
  virtual void DestroyRenderEntities() = 0;
  // Teardown, once the script host has closed: none may be left alive.
  virtual void CheckNoRenderEntities() = 0;
};

}  // namespace veldrin::client
