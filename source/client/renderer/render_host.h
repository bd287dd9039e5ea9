#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/core/render_entity_host.h"
#include "client/renderer/client_effect_services.h"
#include "client/renderer/render_entity_maps.h"
#include "client/renderer/render_services.h"
#include "core/slot.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/render_node.h"

namespace veldrin::client {

class ClientSlots;

// The client's side of its render entities: the render-entity maps, the
// node registry its scene queries read, and the slots the client fires
// for frames, server ticks and the "show debug shapes" value. The client
// owns one and fires it; render entities reach it as their services, the
// client's update handling as its render entity host.
class RenderHost : public RenderServices, public RenderEntityHost {
 public:
  // With `slots`, the frame, tick and debug-shapes subscriptions and fires
  // go through the client's slots, which the rest of the client fires;
  // without, through slots of the host's own.
  explicit RenderHost(const RenderProcess& process, lua::ScriptHost* scriptHost = nullptr,
                      ClientSlots* slots = nullptr);
  ~RenderHost() override;

  core::Guard RegisterRenderNodeEntity(const std::shared_ptr<game_engine::RenderNode>& node,
                                       const std::weak_ptr<om::Entity>& entity) override;
  std::shared_ptr<RenderEntity> GetRenderEntity(const std::shared_ptr<om::Entity>& entity) override;
  std::shared_ptr<RenderEntity> CreateRenderEntity(
      const std::shared_ptr<game_engine::RenderNode>& parent,
      const std::shared_ptr<om::Entity>& entity, uint32_t flags) override;
  core::Guard OnRenderFrameStart(FrameStartCallback callback) override;
  core::Guard OnServerTick(IntCallback callback) override;
  core::Guard OnShowDebugShapesChanged(IntCallback callback) override;
  lua::ScriptHost* GetScriptHost() override { return _scriptHost; }
  const RenderProcess& GetProcess() const override { return _process; }
  const ClientEffectServices* GetEffectServices() override {
    return _effectServices ? &*_effectServices : nullptr;
  }

  // Made under the default scene's root node.
  void CreateRootRenderEntity(const std::shared_ptr<om::Entity>& root) override;
  void CreateRenderEntities(std::optional<Deadline> deadline) override;
  void DestroyRenderEntity(const om::Entity& entity) override;
  // Each list replaces what the debug-shapes node showed; dropped while
  // there is no node.
  void UpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes& shapes) override;
  void DestroyRenderEntities() override;
  void CheckNoRenderEntities() override;

  // An off-screen render entity that the caller (a script) owns alone. The
  // teardown destroys those still held, so that what outlives the game is
  // an empty shell.
  std::shared_ptr<RenderEntity> CreateUnmanagedRenderEntity(
      const std::shared_ptr<game_engine::RenderNode>& parent,
      const std::shared_ptr<om::Entity>& entity);
  void SetScriptHost(lua::ScriptHost* scriptHost) { _scriptHost = scriptHost; }
  // For an owner that is handed the services after it made the host (the
  // client: at Initialize, and the engine with SetGameEngine).
  void SetProcess(const RenderProcess& process) { _process = process; }
  // Kept per host, so each client's effect lists reach their own client.
  void SetEffectServices(ClientEffectServices services) { _effectServices = std::move(services); }
  // The node "renderer debug shapes" of the server's debug drawing, under
  // `root`; made again for every game, released by its teardown.
  void CreateDebugShapesNode(const std::shared_ptr<game_engine::RenderNode>& root);
  void ReleaseDebugShapesNode() { _debugShapesNode.reset(); }
  const std::shared_ptr<game_engine::DebugShapesNode>& GetDebugShapesNode() const {
    return _debugShapesNode;
  }
  // Empty for a node without a registration of its own.
  std::weak_ptr<om::Entity> GetNodeEntity(game_engine::K3DNode node) const;
  void FireRenderFrameStart(const FrameStartInfo& info);
  void FireServerTick(int tick);
  void SetShowDebugShapes(int entityId);
  RenderEntityMaps& GetMaps() { return _maps; }

 private:
  RenderProcess _process;
  lua::ScriptHost* _scriptHost;
  ClientSlots* _slots;
  std::optional<ClientEffectServices> _effectServices;
  core::Slot<FrameStartInfo> _renderFrameStart{"render frame start"};
  core::Slot<int> _serverTick{"server tick"};
  core::Slot<int> _showDebugShapes{"show debug shapes"};
  std::optional<int> _showDebugShapesValue;
  std::shared_ptr<game_engine::DebugShapesNode> _debugShapesNode;
  using NodeEntities = std::unordered_map<game_engine::K3DNode, std::weak_ptr<om::Entity>>;
  // Shared with the registrations' guards, which may outlive the host.
  std::shared_ptr<NodeEntities> _nodeEntities = std::make_shared<NodeEntities>();
  std::vector<std::weak_ptr<RenderEntity>> _unmanaged;
  // Last: its render entities unsubscribe from the slots above.
  RenderEntityMaps _maps{*this};
};

}  // namespace veldrin::client
