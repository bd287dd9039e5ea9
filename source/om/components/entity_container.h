#pragma once

#include <memory>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// The entities an entity holds: its children and the items attached to it.
class EntityContainer : public RecordClass<EntityContainer, Component> {
 public:
  using EntityMap = dm::Map<int, std::weak_ptr<Entity>>;

  static constexpr const char* kClassName = "entity_container";
  static constexpr int kObjectType = 1008;
  static constexpr const char* kMemoryKey = "EntityContainer";
  static auto Fields() {
    return std::make_tuple(FieldRow("attached_items", &EntityContainer::attachedItems_),
                           FieldRow("children", &EntityContainer::children_));
  }

 private:
  EntityMap attachedItems_;
  EntityMap children_;
};

}  // namespace veldrin::om
