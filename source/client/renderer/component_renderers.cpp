/*
 * Maps a component's type id to the factory that builds its renderer. One process-wide table,
 * built with its built-in entries on first use, is changed by RegisterComponentRenderer and read
 * by MakeComponentRenderer, with no lock around either. The factories differ in what they hand
 * over: some renderers take the render entity itself, others the plain entity together with a
 * bundle of callbacks from ServicesOf. An entry that casts the generic component relies on being
 * filed under that class's own type id.
 */
#include "client/renderer/component_renderers.h"

#include <unordered_map>
#include <utility>

#include "client/core/frame_start_info.h"
#include "client/renderer/render_destination.h"
#include "client/renderer/render_effect_list.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_entity_container.h"
#include "client/renderer/render_mob.h"
#include "client/renderer/render_region_shape.h"
#include "client/renderer/render_render_info.h"
#include "client/renderer/render_sensor_list.h"
#include "client/renderer/render_services.h"
#include "client/renderer/render_terrain.h"
#include "client/renderer/renderer_services.h"
#include "dm/object.h"
#include "om/components/destination.h"
#include "om/components/effect_list.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/render_info.h"
#include "om/components/sensor_list.h"
#include "om/components/terrain.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using Table = std::unordered_map<int, ComponentRendererFactory>;

// The type id is the class's, so the cast is safe.
template <typename Renderer, typename Component>
ComponentRendererFactory Plain() {
  // For renderers that take the render entity itself. The cast shares ownership with the caller's
  // pointer, and the creation flags are not passed on.
  return [](RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t) {
    return std::make_shared<Renderer>(entity, std::static_pointer_cast<Component>(component));
  };
}

// The debug and terrain renderers subscribe through the render entity's
// services, which outlive every render entity.
RendererServices ServicesOf(RenderServices& services) {
  // Built afresh for each renderer. The closures hold a reference to the render services, not a
  // copy, so a renderer may keep them only as long as that object lives.
  RendererServices result;
  // The renderers' frame callback takes no arguments, so a wrapper drops the FrameStartInfo.
  // Whatever the subscription returns goes back through the closure to the renderer.
  result.onRenderFrameStart = [&services](std::function<void()> callback) {
    return services.OnRenderFrameStart(
        [callback = std::move(callback)](const FrameStartInfo&) { callback(); });
  };
  result.onShowDebugShapesChanged = [&services](std::function<void(int)> callback) {
    return services.OnShowDebugShapesChanged(std::move(callback));
  };
  result.registerRenderNodeEntity = [&services](
                                        const std::shared_ptr<game_engine::RenderNode>& node,
                                        const std::shared_ptr<om::Entity>& entity) {
    return services.RegisterRenderNodeEntity(node, entity);
  };
  result.process = services.GetProcess();
  return result;
}

// Renderers made from the entity, the component and the services.
template <typename Renderer, typename Component>
ComponentRendererFactory WithServices() {
  // These renderers get the entity reference instead of the render entity, so what they need of
  // the client has to come through RendererServices.
  return [](RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t) {
    return std::make_shared<Renderer>(entity.GetEntityRef(),
                                      std::static_pointer_cast<Component>(component),
                                      ServicesOf(entity.GetServices()));
  };
}

// A function-local static is built on the first call, so even a registration made during static
// initialisation finds the built-in entries in place and can replace them.
Table& GetTable() {
  static Table table = {
      {om::EntityContainer::kObjectType, Plain<RenderEntityContainer, om::EntityContainer>()},
      {om::Mob::kObjectType,
       [](RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t flags) {
         // The one built-in entry that hands the creation flags to its renderer.
         return std::make_shared<RenderMob>(entity, std::static_pointer_cast<om::Mob>(component),
                                            flags);
       }},
      {om::RenderInfo::kObjectType, Plain<RenderRenderInfo, om::RenderInfo>()},
      {om::Terrain::kObjectType,
       [](RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t) {
         // Terrain takes the render entity's node as well as the entity, a constructor shape that
         // WithServices does not cover.
         return std::make_shared<RenderTerrain>(entity.GetNode(), entity.GetEntity(),
                                                std::static_pointer_cast<om::Terrain>(component),
                                                ServicesOf(entity.GetServices()));
       }},
      {om::Destination::kObjectType, WithServices<RenderDestination, om::Destination>()},
      {om::RegionCollisionShape::kObjectType,
       WithServices<RenderRegionCollisionShape, om::RegionCollisionShape>()},
      {om::MovementGuardShape::kObjectType,
       WithServices<RenderMovementGuardShape, om::MovementGuardShape>()},
      {om::MovementModifierShape::kObjectType,
       WithServices<RenderMovementModifierShape, om::MovementModifierShape>()},
      {om::VerticalPathingRegion::kObjectType,
       WithServices<RenderVerticalPathingRegion, om::VerticalPathingRegion>()},
      {om::SensorList::kObjectType, WithServices<RenderSensorList, om::SensorList>()},
      {om::EffectList::kObjectType,
       [](RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t) {
         return MakeEffectListRenderer(entity, component);
       }},
  };
  return table;
}

}  // namespace

// An empty factory is erased, not stored, because MakeComponentRenderer calls what it finds
// without testing it, and calling an empty std::function throws. Renderers that already exist are
// unaffected by a change here.
void RegisterComponentRenderer(int typeId, ComponentRendererFactory factory) {
  if (!factory) {
    GetTable().erase(typeId);
    return;
  }
  GetTable()[typeId] = std::move(factory);
}

// The component must not be null, since its type id is the look-up key.
std::shared_ptr<RenderComponent> MakeComponentRenderer(RenderEntity& entity,
                                                       const std::shared_ptr<dm::Object>& component,
                                                       uint32_t flags) {
  const Table& table = GetTable();
  const auto found = table.find(component->GetObjectType());
  if (found == table.end()) return nullptr;
  // The factory runs from inside the table, so it must not replace or remove its own entry while
  // running.
  return found->second(entity, component, flags);
}

}  // namespace veldrin::client
