#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client/core/frame_start_info.h"
#include "client/renderer/render_process.h"
#include "core/guard.h"

namespace veldrin::game_engine {
class RenderNode;
}
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::om {
class Entity;
}

namespace veldrin::client {

class RenderEntity;
struct ClientEffectServices;

// What render entities and their component renderers need of the client:
// its render-entity bookkeeping, the node registry of its scene queries,
// its frame, tick and debug-shapes slots, its script host and the process's
// services it was handed. Client thread only.
class RenderServices {
 public:
  using FrameStartCallback = std::function<void(const FrameStartInfo&)>;
  using IntCallback = std::function<void(int)>;

  virtual ~RenderServices() = default;

  // A scene hit on the node, or on a node below it without a registration
  // of its own, resolves to the entity until the guard is cleared.
  virtual core::Guard RegisterRenderNodeEntity(const std::shared_ptr<game_engine::RenderNode>& node,
                                               const std::weak_ptr<om::Entity>& entity) = 0;
  virtual std::shared_ptr<RenderEntity> GetRenderEntity(
      const std::shared_ptr<om::Entity>& entity) = 0;
  // An existing registered render entity is returned (and moved under the
  // parent unless that is a parking group); flags 2 makes an off-screen one.
  virtual std::shared_ptr<RenderEntity> CreateRenderEntity(
      const std::shared_ptr<game_engine::RenderNode>& parent,
      const std::shared_ptr<om::Entity>& entity, uint32_t flags) = 0;

  virtual core::Guard OnRenderFrameStart(FrameStartCallback callback) = 0;
  virtual core::Guard OnServerTick(IntCallback callback) = 0;
  // Calls back at once when a value is held.
  virtual core::Guard OnShowDebugShapesChanged(IntCallback callback) = 0;

  // Null while the client has none (renderer scripts are then skipped).
  virtual lua::ScriptHost* GetScriptHost() = 0;
  virtual const RenderProcess& GetProcess() const = 0;
  // The effect lists' services of the client these render entities belong
  // to; null without them, and effect lists are then not drawn.
  virtual const ClientEffectServices* GetEffectServices() { return nullptr; }
};

}  // namespace veldrin::client
