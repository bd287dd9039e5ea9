#pragma once

#include <memory>
#include <string>

#include "dm/boxed.h"
#include "dm/record.h"

namespace veldrin::json {
class Node;
}

namespace veldrin::om {

class Entity;

using EntityRef = dm::Boxed<std::weak_ptr<Entity>, 5>;

// The base of the native components: a record whose first field, "entity",
// refers back to the entity that holds it. Weakly: the entity owns its
// components.
class Component : public dm::Record {
 public:
  Component() = default;

  int GetRecordFieldCount() const override { return 1; }
  void InitializeRecordFields(int& fieldCount) override;

  // After every component of one JSON template has been loaded.
  virtual void FinishLoadFromJson();
  // The template applied again to an existing component, on a restore.
  virtual void RefreshFromJson(const json::Node& node);

  std::weak_ptr<Entity> GetEntityRef() const { return *entity_; }
  std::shared_ptr<Entity> GetEntityPtr() const { return entity_->lock(); }
  void SetEntityPtr(const std::shared_ptr<Entity>& entity);

 protected:
  // "veldrin:<class>:<change>" to scripts, with {entity = owner}: first with
  // the entity as sender, then with the engine module. Nothing without a Lua
  // state or once the entity is gone.
  void TriggerEvent(const std::string& event) const;

 private:
  EntityRef entity_;
};

}  // namespace veldrin::om
