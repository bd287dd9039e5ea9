#pragma once

#include <memory>

#include "client/renderer/render_component.h"

namespace veldrin::dm {
class Trace;
}
namespace veldrin::om {
class Entity;
class EntityContainer;
}  // namespace veldrin::om

namespace veldrin::client {

class RenderEntity;

// Sees that every child and attached item of an entity container is drawn
// under the container's group node. Draws nothing itself; an item that
// leaves is placed by its own mob renderer.
class RenderEntityContainer : public RenderComponent {
 public:
  RenderEntityContainer(RenderEntity& entity,
                        const std::shared_ptr<om::EntityContainer>& container);
  ~RenderEntityContainer() override;

  void GetMemoryProfile(dm::MemoryProfile& profile) const override;
  void OnChildAdded(const std::weak_ptr<om::Entity>& item);

 private:
  RenderEntity& _entity;
  std::shared_ptr<dm::Trace> _childrenTrace;
  std::shared_ptr<dm::Trace> _attachedItemsTrace;
};

}  // namespace veldrin::client
