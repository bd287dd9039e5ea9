#include "client/renderer/render_host.h"

#include <algorithm>
#include <utility>

#include "client/renderer/render_entity.h"
#include "core/assert.h"
#include "game_engine/game_engine.h"
#include "game_engine/scene.h"
#include "om/entity.h"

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

void RenderHost::CreateRootRenderEntity(const std::shared_ptr<om::Entity>& root) {
  game_engine::GameEngine* engine = game_engine::GameEngine::GetInstance();
  if (!engine) return;
  const std::shared_ptr<game_engine::Scene> scene = engine->GetScene("default");
  if (!scene) return;
  // Registered in the maps, which keep it until the root goes.
  _maps.Create(scene->GetRootNode(), root, 0);
}

void RenderHost::CreateRenderEntities(std::optional<Deadline> deadline) {
  std::optional<int> ms;
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    ms = std::max<int>(0, static_cast<int>(left.count()));
  }
  _maps.CreateRenderEntities(ms);
}

void RenderHost::DestroyRenderEntity(const om::Entity& entity) {
  _maps.Remove(entity.GetStoreId(), entity.GetObjectId());
}

// The server's debug shapes are not drawn yet: no debug-shapes node is
// made for them.
void RenderHost::UpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes&) {}

void RenderHost::DestroyRenderEntities() { _maps.Clear(); }

void RenderHost::CheckNoRenderEntities() { ASSERT(RenderEntity::GetTotalObjectCount() == 0); }

}  // namespace veldrin::client
