/*
 * Follows an entity container's children and attached items and gives each added entity a place
 * under this render entity's group node. Both traces feed OnChildAdded, which asks the services
 * for a render entity only when the child has none or has a parked one. Additions are the only
 * changes handled here.
 */
#include "client/renderer/render_entity_container.h"

#include "client/renderer/component_field.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "core/log.h"
#include "dm/map_trace.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_node.h"
#include "om/components/entity_container.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

constexpr int kRenderTraceCategory = 2;

}  // namespace

RenderEntityContainer::RenderEntityContainer(RenderEntity& entity,
                                             const std::shared_ptr<om::EntityContainer>& container)
    : _entity(entity) {
  using EntityMap = om::EntityContainer::EntityMap;
  // Captures a bare `this`, so the traces that call it must not outlive this object; both are held
  // as members. The handler is attached before PushObjectState, so it is in place when that runs.
  const auto added = [this](const int&, const std::weak_ptr<om::Entity>& item) {
    OnChildAdded(item);
  };
  _childrenTrace = ComponentField<EntityMap>(*container, "children")
                       .TraceChanges("RenderEntityContainer children", kRenderTraceCategory)
                       ->OnAdded(added)
                       ->PushObjectState();
  _attachedItemsTrace =
      ComponentField<EntityMap>(*container, "attached_items")
          .TraceChanges("RenderEntityContainer attached items", kRenderTraceCategory)
          ->OnAdded(added)
          ->PushObjectState();
}

RenderEntityContainer::~RenderEntityContainer() = default;

void RenderEntityContainer::GetMemoryProfile(dm::MemoryProfile& profile) const {
  profile["RenderEntityContainer"][this] = sizeof(*this);
}

// An expired item, or a render entity without a group node, leaves nothing to do.
void RenderEntityContainer::OnChildAdded(const std::weak_ptr<om::Entity>& item) {
  const std::shared_ptr<om::Entity> child = item.lock();
  if (!child) return;
  LOG(renderer.entity_container, 5) << "adding child entity to container " << child->GetObjectId();
  const std::shared_ptr<game_engine::RenderNode> group = _entity.GetGroupNode();
  if (!group) return;
  RenderServices& services = _entity.GetServices();
  // A child already drawn under another parent is left there. For a parked one with on-screen
  // flags, the call below moves the registered render entity under `group` instead of making a
  // second.
  const std::shared_ptr<RenderEntity> existing = services.GetRenderEntity(child);
  // A parked render entity comes out of the parking group.
  if (!existing ||
      existing->GetParent() == services.GetProcess().engine->GetUnparentedRoot(group)) {
    services.CreateRenderEntity(group, child, _entity.GetFlags());
  }
}

}  // namespace veldrin::client
