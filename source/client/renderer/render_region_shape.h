/*
 * Declares one debug region renderer as a template and puts what differs by component into traits.
 * Traits::kShared picks whether the component is held by shared or weak pointer, while the name
 * and colour go into the memory profile and the outline. The setting's callback leads to
 * OnShowDebugShapes, which fills or empties _regionGuard and _debugNode together. The extern
 * declarations at the end keep users of the header from instantiating the members again.
 */
#pragma once

#include <memory>
#include <type_traits>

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
class Entity;
class MovementGuardShape;
class MovementModifierShape;
class RegionCollisionShape;
class VerticalPathingRegion;
}  // namespace veldrin::om

namespace veldrin::client {

// What tells the region renderers apart: the component, how it is held,
// the colour and the profile name.
template <typename C>
struct RegionShapeTraits;

// The debug renderer of a component with one region: while "show debug
// shapes" selects the entity it outlines the region in the traits' colour.
template <typename C>
class RenderRegionShape : public RenderComponent {
 public:
  using Traits = RegionShapeTraits<C>;
  using Held = std::conditional_t<Traits::kShared, std::shared_ptr<C>, std::weak_ptr<C>>;

  RenderRegionShape(const std::weak_ptr<om::Entity>& entity, const std::shared_ptr<C>& component,
                    const RendererServices& services);
  ~RenderRegionShape() override;
  // The registered callback holds this object's address, so a copy would have no callback of its
  // own.
  RenderRegionShape(const RenderRegionShape&) = delete;
  RenderRegionShape& operator=(const RenderRegionShape&) = delete;

  void GetMemoryProfile(dm::MemoryProfile& profile) const override;
  // Empty while hidden.
  const std::shared_ptr<game_engine::DebugShapesNode>& GetDebugNode() const { return _debugNode; }

 private:
  void OnShowDebugShapes(int value);

  // Where the debug nodes go.
  game_engine::GameEngine* _engine;
  std::weak_ptr<om::Entity> _entity;
  // Weak for three of the components, so the renderer does not keep them alive; shared for
  // VerticalPathingRegion, which therefore lives at least as long as its renderer.
  Held _component;
  // Made and dropped together with _debugNode, which is drawn from it.
  std::shared_ptr<om::DeepRegion3Guard> _regionGuard;
  std::shared_ptr<game_engine::DebugShapesNode> _debugNode;
  core::Guard _showDebugShapesGuard;
};

// The specialisations stand before any use that instantiates RenderRegionShape, because Held is
// chosen from kShared at that point.
template <>
struct RegionShapeTraits<om::RegionCollisionShape> {
  static constexpr bool kShared = false;
  static constexpr const char* kProfileName = "RenderRegionCollisionShape";
  static csg::Color4 Colour() { return csg::Color4(90, 255, 255, 128); }
};
template <>
struct RegionShapeTraits<om::MovementGuardShape> {
  static constexpr bool kShared = false;
  static constexpr const char* kProfileName = "RenderMovementGuardShape";
  static csg::Color4 Colour() { return csg::Color4(112, 8, 35, 128); }
};
template <>
struct RegionShapeTraits<om::MovementModifierShape> {
  static constexpr bool kShared = false;
  static constexpr const char* kProfileName = "RenderMovementModifierShape";
  static csg::Color4 Colour() { return csg::Color4(134, 69, 0, 128); }
};
template <>
struct RegionShapeTraits<om::VerticalPathingRegion> {
  static constexpr bool kShared = true;
  static constexpr const char* kProfileName = "RenderVerticalPathingRegion";
  // 12 of 255 is about 5 per cent opacity, far fainter than the 128, about half, of the other
  // three.
  static csg::Color4 Colour() { return csg::Color4(0, 0, 192, 12); }
};

using RenderRegionCollisionShape = RenderRegionShape<om::RegionCollisionShape>;
using RenderMovementGuardShape = RenderRegionShape<om::MovementGuardShape>;
using RenderMovementModifierShape = RenderRegionShape<om::MovementModifierShape>;
using RenderVerticalPathingRegion = RenderRegionShape<om::VerticalPathingRegion>;

// A new component type needs a specialisation above, a line here and one in the .cpp file; without
// the last its members would not link.
extern template class RenderRegionShape<om::RegionCollisionShape>;
extern template class RenderRegionShape<om::MovementGuardShape>;
extern template class RenderRegionShape<om::MovementModifierShape>;
extern template class RenderRegionShape<om::VerticalPathingRegion>;

}  // namespace veldrin::client
