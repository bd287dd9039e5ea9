#include "client/renderer/component_renderers.h"

#include <unordered_map>
#include <utility>

#include "client/renderer/render_entity_container.h"
#include "client/renderer/render_mob.h"
#include "client/renderer/render_render_info.h"
#include "dm/object.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/render_info.h"

namespace veldrin::client {
namespace {

using Table = std::unordered_map<int, ComponentRendererFactory>;

// The type id is the class's, so the cast is safe.
template <typename Renderer, typename Component>
ComponentRendererFactory Plain() {
  return [](RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t) {
    return std::make_shared<Renderer>(entity, std::static_pointer_cast<Component>(component));
  };
}

Table& GetTable() {
  static Table table = {
      {om::EntityContainer::kObjectType, Plain<RenderEntityContainer, om::EntityContainer>()},
      {om::Mob::kObjectType,
       [](RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t flags) {
         return std::make_shared<RenderMob>(entity, std::static_pointer_cast<om::Mob>(component),
                                            flags);
       }},
      {om::RenderInfo::kObjectType, Plain<RenderRenderInfo, om::RenderInfo>()},
  };
  return table;
}

}  // namespace

void RegisterComponentRenderer(int typeId, ComponentRendererFactory factory) {
  if (!factory) {
    GetTable().erase(typeId);
    return;
  }
  GetTable()[typeId] = std::move(factory);
}

std::shared_ptr<RenderComponent> MakeComponentRenderer(RenderEntity& entity,
                                                       const std::shared_ptr<dm::Object>& component,
                                                       uint32_t flags) {
  const Table& table = GetTable();
  const auto found = table.find(component->GetObjectType());
  if (found == table.end()) return nullptr;
  return found->second(entity, component, flags);
}

}  // namespace veldrin::client
