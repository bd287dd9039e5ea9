/*
 * Joins the client to its render entities: it passes creation, lookup and removal on to the maps,
 * records which entity a scene node belongs to, and relays frame, tick and debug-shapes events.
 * Those events go through the client's slots if the host was given them, else through its own, and
 * subscribing and firing make the same choice so that they meet. Off-screen render entities owned
 * by scripts are tracked weakly beside the maps, so that DestroyRenderEntities can reach both
 * kinds.
 */
#include "client/renderer/render_host.h"

#include <algorithm>
#include <utility>

#include "client/core/client_slots.h"
#include "client/renderer/render_entity.h"
#include "core/assert.h"
#include "game_engine/game_engine.h"
#include "game_engine/scene.h"
#include "om/entity.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::client {

RenderHost::RenderHost(const RenderProcess& process, lua::ScriptHost* scriptHost,
                       ClientSlots* slots)
    : _process(process), _scriptHost(scriptHost), _slots(slots) {}

// Clears the maps while all members still exist, since render entities call back into the host as
// they go.
RenderHost::~RenderHost() { _maps.Clear(); }

core::Guard RenderHost::RegisterRenderNodeEntity(
    const std::shared_ptr<game_engine::RenderNode>& node, const std::weak_ptr<om::Entity>& entity) {
  const game_engine::K3DNode handle = node->GetNode();
  (*_nodeEntities)[handle] = entity;
  // The guard holds the registry weakly and the handle by value, so it needs neither the host nor
  // the node when it is dropped; with the registry gone it does nothing.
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
  if (_slots) return _slots->OnRenderFrameStart(std::move(callback));
  return _renderFrameStart.Register(std::move(callback));
}

core::Guard RenderHost::OnServerTick(IntCallback callback) {
  if (_slots) {
    return _slots->OnServerTick(
        [callback = std::move(callback)](const int& tick) { callback(tick); });
  }
  return _serverTick.Register(std::move(callback));
}

core::Guard RenderHost::OnShowDebugShapesChanged(IntCallback callback) {
  if (_slots) {
    return _slots->OnShowDebugShapesChanged(
        [callback = std::move(callback)](const int& value) { callback(value); });
  }
  // A late subscriber is told the current value at once; before the first SetShowDebugShapes there
  // is none to tell.
  if (_showDebugShapesValue) callback(*_showDebugShapesValue);
  return _showDebugShapes.Register(std::move(callback));
}

void RenderHost::FireRenderFrameStart(const FrameStartInfo& info) {
  if (_slots) {
    _slots->FireRenderFrameStart(info);
  } else {
    _renderFrameStart.Fire(info);
  }
}

void RenderHost::FireServerTick(int tick) {
  if (_slots) {
    _slots->FireServerTick(tick);
  } else {
    _serverTick.Fire(tick);
  }
}

void RenderHost::SetShowDebugShapes(int entityId) {
  if (_slots) {
    _slots->SetShowDebugShapes(entityId);
    return;
  }
  // Stored before firing, so a callback that subscribes during the fire starts with the new value.
  _showDebugShapesValue = entityId;
  _showDebugShapes.Fire(entityId);
}

void RenderHost::CreateRootRenderEntity(const std::shared_ptr<om::Entity>& root) {
  // A headless client has no engine, and so nothing to draw into.
  game_engine::GameEngine* engine = _process.engine;
  if (!engine) return;
  const std::shared_ptr<game_engine::Scene> scene = engine->GetScene("default");
  if (!scene) return;
  // Registered in the maps, which keep it until the root goes.
  _maps.Create(scene->GetRootNode(), root, 0);
}

// Turns the absolute deadline into whole milliseconds left: 7.9 ms ahead gives 7, and 3 ms past
// gives 0 rather than -3. Without a deadline `ms` stays empty and the maps work through the whole
// queue.
void RenderHost::CreateRenderEntities(std::optional<Deadline> deadline) {
  std::optional<int> ms;
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    ms = std::max<int>(0, static_cast<int>(left.count()));
  }
  _maps.CreateRenderEntities(ms);
}

// Reaches registered render entities only; off-screen ones are not in the maps and stay.
void RenderHost::DestroyRenderEntity(const om::Entity& entity) {
  _maps.Remove(entity.GetStoreId(), entity.GetObjectId());
}

void RenderHost::CreateDebugShapesNode(const std::shared_ptr<game_engine::RenderNode>& root) {
  // An empty root lets go of the previous node, after which UpdateDebugShapes ignores its lists.
  _debugShapesNode = root ? root->AddDebugShapesNode("renderer debug shapes") : nullptr;
}

void RenderHost::UpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes& shapes) {
  if (_debugShapesNode) _debugShapesNode->Decode(shapes.shapelist());
}

std::shared_ptr<RenderEntity> RenderHost::CreateUnmanagedRenderEntity(
    const std::shared_ptr<game_engine::RenderNode>& parent,
    const std::shared_ptr<om::Entity>& entity) {
  std::shared_ptr<RenderEntity> renderEntity =
      _maps.Create(parent, entity, RenderEntity::kOffscreen);
  // Expired references are swept on each creation, so the list does not grow with render entities
  // scripts have already dropped.
  _unmanaged.erase(std::remove_if(_unmanaged.begin(), _unmanaged.end(),
                                  [](const auto& held) { return held.expired(); }),
                   _unmanaged.end());
  _unmanaged.push_back(renderEntity);
  return renderEntity;
}

void RenderHost::DestroyRenderEntities() {
  // Registered ones go by being released from the maps. Unmanaged ones have other holders, so they
  // need an explicit Destroy.
  _maps.Clear();
  // The list is exchanged for an empty one first, so a teardown that reaches the host cannot
  // disturb this loop.
  for (const std::weak_ptr<RenderEntity>& held : std::exchange(_unmanaged, {})) {
    if (const std::shared_ptr<RenderEntity> renderEntity = held.lock()) renderEntity->Destroy();
  }
}

// The count is static, not per host, and registered render entities still count until
// DestroyRenderEntities has run.
void RenderHost::CheckNoRenderEntities() { ASSERT(RenderEntity::GetTotalObjectCount() == 0); }

}  // namespace veldrin::client
