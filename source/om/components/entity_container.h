#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <tuple>

#include <absl/container/flat_hash_map.h>

#include "dm/boxed.h"
#include "dm/map.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::dm {
class Trace;
}

namespace veldrin::om {

// The entities an entity holds: children in its frame, and items on bones
// of its model. An entity is in at most one map of one container, and the
// container forgets an entity by itself when the entity is destroyed.
class EntityContainer : public RecordClass<EntityContainer, Component> {
 public:
  using EntityMap = dm::Map<int, std::weak_ptr<Entity>>;

  // Moves the entity out of its old container first and makes this entity
  // its Mob's parent (the Mob is added when missing).
  void AddChild(const std::weak_ptr<Entity>& child);
  void AddChildToBone(const std::weak_ptr<Entity>& child, const std::string& bone);
  // From whichever map holds it; its Mob loses bone and parent.
  void RemoveChild(int id);

  const EntityMap& GetChildren() const { return children_; }
  const EntityMap& GetAttachedItems() const { return attachedItems_; }
  // The children map's trace, under the store's tracer of `category`; the
  // caller owns it.
  std::shared_ptr<dm::MapTrace<EntityMap>> TraceChildren(const char* reason, int category);

  // After a save: both maps are watched again.
  void OnLoadObject(dm::SerializationType type) override;
  void GetDebugJson(json::Node& node) const override;
  void GetContainedMemoryProfile(dm::MemoryProfile& profile) const override;

  static constexpr const char* kClassName = "entity_container";
  static constexpr int kObjectType = 1008;
  static constexpr const char* kMemoryKey = "EntityContainer";
  static auto Fields() {
    return std::make_tuple(FieldRow("attached_items", &EntityContainer::attachedItems_),
                           FieldRow("children", &EntityContainer::children_));
  }

 private:
  void AddChildToMap(EntityMap& map, const std::weak_ptr<Entity>& child, const std::string& bone);
  void InstallLifetimeTrace(const std::weak_ptr<Entity>& child);
  // This container, kept alive across notices that may end its entity.
  std::shared_ptr<EntityContainer> Held() const;

  EntityMap attachedItems_;
  EntityMap children_;
  // Not a field: neither saved nor replicated. One destruction trace per
  // contained entity, ending with the container.
  absl::flat_hash_map<int, std::shared_ptr<dm::Trace>> lifetimes_;
  [[no_unique_address]] DestructionLine<EntityContainer> destructionLine_;
};

// "[EntityContainer]".
std::ostream& operator<<(std::ostream& out, const EntityContainer& container);

}  // namespace veldrin::om
