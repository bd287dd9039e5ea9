/*
 * Creates debug drawings that follow a region guard, and decides which entities the debug setting
 * selects.
 */
#include "client/renderer/debug_region_node.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "game_engine/debug_shapes_node.h"
#include "game_engine/game_engine.h"
#include "game_engine/scene.h"
#include "om/entity.h"
#include "om/local_to_world.h"

namespace veldrin::client {

namespace {

// Gives each node in the shared default scene a name of its own.
std::atomic<uint32_t> sDebugRegionCounter{1};

}  // namespace

std::shared_ptr<game_engine::DebugShapesNode> CreateDebugRegionNode(
    game_engine::GameEngine& engine, const std::weak_ptr<om::Entity>& entity,
    const std::shared_ptr<om::DeepRegion3Guard>& guard, const csg::Color4& colour) {
  const std::string name = "debug region " + std::to_string(sDebugRegionCounter++);
  const auto root = engine.GetScene("default")->GetRootNode();
  std::shared_ptr<game_engine::DebugShapesNode> node = root->AddDebugShapesNode(name.c_str());
  const std::weak_ptr<game_engine::DebugShapesNode> weakNode = node;
  // The callback holds weak pointers, so it keeps neither the node nor the entity alive and does
  // nothing once either is gone.
  guard->OnChanged([weakNode, entity, colour](const csg::Region3& region) {
    const auto shapes = weakNode.lock();
    const auto owner = entity.lock();
    if (!shapes || !owner) return;
    const csg::Region3 world = om::LocalToWorld(region, owner);
    shapes->Clear();
    shapes->AddRegion(world, csg::Point3(0.5, 0, 0.5), colour);
    shapes->Commit();
  });
  // Comes after the registration, so that the callback is in place to receive the pushed state.
  guard->PushObjectState();
  return node;
}

// An expired entity matches no positive value but is still selected by a negative one, which never
// looks at the pointer.
bool SelectsEntity(int value, const std::weak_ptr<om::Entity>& entity) {
  if (value > 0) {
    const auto live = entity.lock();
    return live && int(live->GetObjectId()) == value;
  }
  return value < 0;
}

}  // namespace veldrin::client
