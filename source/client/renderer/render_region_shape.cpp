/*
 * Shows and hides the debug outline of a component's region. The constructor registers for the
 * debug-shapes setting, and each change of it runs OnShowDebugShapes, which builds or drops a
 * pair: the region trace and the node drawn from it.
 */
#include "client/renderer/render_region_shape.h"

#include "client/renderer/debug_region_node.h"
#include "game_engine/debug_shapes_node.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/vertical_pathing_region.h"

namespace veldrin::client {

namespace {

// The two overloads let OnShowDebugShapes treat either kind of Held the same way; the weak one
// gives null once the component is gone.
template <typename C>
std::shared_ptr<C> Take(const std::shared_ptr<C>& held) {
  return held;
}
template <typename C>
std::shared_ptr<C> Take(const std::weak_ptr<C>& held) {
  return held.lock();
}

}  // namespace

template <typename C>
RenderRegionShape<C>::RenderRegionShape(const std::weak_ptr<om::Entity>& entity,
                                        const std::shared_ptr<C>& component,
                                        const RendererServices& services)
    : _engine(services.process.engine), _entity(entity), _component(component) {
  _showDebugShapesGuard =
      services.onShowDebugShapesChanged([this](int value) { OnShowDebugShapes(value); });
}

template <typename C>
RenderRegionShape<C>::~RenderRegionShape() {
  // Ends the callback first, as it captures this and writes the members about to go.
  _showDebugShapesGuard.Clear();
}

template <typename C>
void RenderRegionShape<C>::GetMemoryProfile(dm::MemoryProfile& profile) const {
  profile[Traits::kProfileName][this] = sizeof(*this);
}

template <typename C>
void RenderRegionShape<C>::OnShowDebugShapes(int value) {
  if (!SelectsEntity(value, _entity)) {
    _regionGuard.reset();
    _debugNode.reset();
    return;
  }
  const std::shared_ptr<C> component = Take(_component);
  if (!component) return;
  _regionGuard = component->TraceRegion("debug rendering", 2);
  _debugNode = CreateDebugRegionNode(*_engine, _entity, _regionGuard, Traits::Colour());
}

// The member bodies are visible here alone, so each component type needs its line here to link.
template class RenderRegionShape<om::RegionCollisionShape>;
template class RenderRegionShape<om::MovementGuardShape>;
template class RenderRegionShape<om::MovementModifierShape>;
template class RenderRegionShape<om::VerticalPathingRegion>;

}  // namespace veldrin::client
