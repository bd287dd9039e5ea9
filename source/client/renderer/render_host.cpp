#include "client/renderer/render_host.h"

#include <utility>

namespace veldrin::client {

RenderHost::RenderHost(lua::ScriptHost* scriptHost) : _scriptHost(scriptHost) {}

RenderHost::~RenderHost() { _maps.Clear(); }

core::Guard RenderHost::RegisterRenderNodeEntity(
    const std::shared_ptr<game_engine::RenderNode>& node, const std::weak_ptr<om::Entity>& entity) {
  const game_engine::K3DNode handle = node->GetNode();
  (*_nodeEntities)[handle] = entity;
  return core::Guard([weak = std::weak_ptr<NodeEntities>(_nodeEntities), handle] {
    if (const std::shared_ptr<NodeEntities> nodes = weak.lock()) nodes->erase(handle);
  });
}

std::weak_ptr<om::Entity> RenderHost::GetNodeEntity(game_engine::K3DNode node) const {
  const auto found = _nodeEntities->find(node);
  return found == _nodeEntities->end() ? std::weak_ptr<om::Entity>() : found->second;
}

std::shared_ptr<RenderEntity> RenderHost::GetRenderEntity(
    const std::shared_ptr<om::Entity>& entity) {
  return _maps.Get(entity);
}

std::shared_ptr<RenderEntity> RenderHost::CreateRenderEntity(
    const std::shared_ptr<game_engine::RenderNode>& parent,
    const std::shared_ptr<om::Entity>& entity, uint32_t flags) {
  return _maps.Create(parent, entity, flags);
}

core::Guard RenderHost::OnRenderFrameStart(FrameStartCallback callback) {
  return _renderFrameStart.Register(std::move(callback));
}

core::Guard RenderHost::OnServerTick(IntCallback callback) {
  return _serverTick.Register(std::move(callback));
}

core::Guard RenderHost::OnShowDebugShapesChanged(IntCallback callback) {
  if (_showDebugShapesValue) callback(*_showDebugShapesValue);
  return _showDebugShapes.Register(std::move(callback));
}

void RenderHost::SetShowDebugShapes(int entityId) {
  _showDebugShapesValue = entityId;
  _showDebugShapes.Fire(entityId);
}

}  // namespace veldrin::client
