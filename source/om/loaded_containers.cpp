#include "om/loaded_containers.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "dm/map_iterator.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::om {
namespace {

bool Holds(const EntityContainer& container, int id) {
  return container.GetChildren().Contains(id) || container.GetAttachedItems().Contains(id);
}

// What is wrong with what the container holds, named; empty when nothing.
std::string ProblemOf(const EntityContainer& container) {
  const std::shared_ptr<Entity> self = container.GetEntityPtr();
  absl::flat_hash_set<int> seen;
  const std::pair<const char*, const EntityContainer::EntityMap*> maps[] = {
      {"children", &container.GetChildren()}, {"attached_items", &container.GetAttachedItems()}};
  for (const auto& [name, map] : maps) {
    for (const auto& [id, held] : *map) {
      const std::shared_ptr<Entity> child = held.lock();
      if (!child) continue;
      const std::string where = "entity container " + std::to_string(container.GetObjectId()) +
                                " " + name + " entry " + std::to_string(id);
      const std::string entity = "entity " + std::to_string(child->GetObjectId());
      if (child->GetObjectId() != id) return where + " holds " + entity;
      if (child == self) return where + " holds the container's own " + entity;
      if (!seen.insert(id).second) return where + " names " + entity + " a second time";
      // Held by another container too: the one its mob names as parent.
      const std::shared_ptr<Mob> mob = child->GetComponent<Mob>();
      const std::shared_ptr<Entity> parent = mob ? mob->GetParent().lock() : nullptr;
      if (!parent || parent == self) continue;
      const std::shared_ptr<EntityContainer> other = parent->GetComponent<EntityContainer>();
      if (other && Holds(*other, id)) {
        return where + " names " + entity + ", which the container of entity " +
               std::to_string(parent->GetObjectId()) + " holds too";
      }
    }
  }
  return "";
}

}  // namespace

std::string FindDamagedContainer(const dm::Store::ObjectMap& loaded) {
  std::vector<dm::ObjectId> ids;
  for (const auto& [id, object] : loaded) {
    if (object && object->GetObjectType() == EntityContainer::kObjectType) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());  // the same file always names the same one
  for (const dm::ObjectId id : ids) {
    const std::string problem = ProblemOf(static_cast<const EntityContainer&>(*loaded.at(id)));
    if (!problem.empty()) return "could not load object " + std::to_string(id) + ": " + problem;
  }
  return "";
}

}  // namespace veldrin::om
