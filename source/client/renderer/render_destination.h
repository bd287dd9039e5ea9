#pragma once

#include <memory>

#include "client/renderer/render_component.h"
#include "client/renderer/renderer_services.h"
#include "core/guard.h"
#include "csg/color.h"
#include "dm/memory_profile.h"
#include "om/deep_region_guard.h"

namespace veldrin::game_engine {
class DebugShapesNode;
class GameEngine;
}  // namespace veldrin::game_engine

namespace veldrin::om {
class Destination;
class Entity;
}  // namespace veldrin::om

namespace veldrin::client {

// The render component of a Destination: while "show debug shapes" selects
// the entity it outlines the region, the reserved and the adjacent region.
class RenderDestination : public RenderComponent {
 public:
  static constexpr int kSlots = 3;

  RenderDestination(const std::weak_ptr<om::Entity>& entity,
                    const std::shared_ptr<om::Destination>& destination,
                    const RendererServices& services);
  ~RenderDestination() override;
  RenderDestination(const RenderDestination&) = delete;
  RenderDestination& operator=(const RenderDestination&) = delete;

  void GetMemoryProfile(dm::MemoryProfile& profile) const override;
  // Slot 0 region, 1 reserved, 2 adjacent; empty while hidden.
  const std::shared_ptr<game_engine::DebugShapesNode>& GetRegionNode(int slot) const {
    return _regionNodes[slot];
  }

 private:
  void OnShowDebugShapes(int value);
  void ShowRegion(int slot, std::shared_ptr<om::DeepRegion3Guard> guard, const csg::Color4& colour);
  void HideRegion(int slot);

  // Where the debug nodes go.
  game_engine::GameEngine* _engine;
  std::weak_ptr<om::Entity> _entity;
  std::shared_ptr<om::Destination> _destination;
  std::shared_ptr<game_engine::DebugShapesNode> _regionNodes[kSlots];
  std::shared_ptr<om::DeepRegion3Guard> _regionGuards[kSlots];
  core::Guard _showDebugShapesGuard;
};

}  // namespace veldrin::client
