/*
 * Checks the objects of a loaded save for entity containers and mob parents that cannot stand, and
 * returns the first problem as text, or an empty string. Both checks take their objects in id
 * order, refuse the direct faults while collecting, then reduce the links to a map from one entity
 * id to the next one up and let FindRing search it. The direct checks must come first: they leave
 * each entity one holder and no link to itself, which the ring texts rely on.
 */
#include "om/loaded_containers.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "dm/map_iterator.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::om {
namespace {

// The loaded objects of `type`, by id: the same file always names the
// same one.
template <typename T>
std::vector<const T*> LoadedOfType(const dm::Store::ObjectMap& loaded) {
  std::vector<std::pair<dm::ObjectId, const T*>> found;
  for (const auto& [id, object] : loaded) {
    // The type number is what makes the static_cast below valid; null objects are skipped.
    if (object && object->GetObjectType() == T::kObjectType)
      found.emplace_back(id, static_cast<const T*>(object.get()));
  }
  // Ids are the map's keys and so differ; the pointers never decide the order.
  std::sort(found.begin(), found.end());
  std::vector<const T*> objects;
  for (const auto& entry : found) objects.push_back(entry.second);
  return objects;
}

std::string Refusal(const dm::Object& object, const std::string& problem) {
  return "could not load object " + std::to_string(object.GetObjectId()) + ": " + problem;
}

// ": a ring of entities 3, 5, 7".
std::string RingText(const std::vector<int>& ring) {
  std::string text = ": a ring of entities ";
  for (size_t i = 0; i < ring.size(); ++i) text += (i ? ", " : "") + std::to_string(ring[i]);
  return text;
}

// The first of `starts` that `up` leads back to itself, with the ring
// from there in `up`'s order; an empty ring when none does. Every walk
// ends: an id is walked once.
std::vector<int> FindRing(const absl::flat_hash_map<int, int>& up, const std::vector<int>& starts) {
  // `done` holds the ids of finished walks, `onPath` those of the present one. Meeting a done id
  // ends a walk without news, while meeting an id of its own path closes a ring.
  absl::flat_hash_set<int> done;
  absl::flat_hash_set<int> onRing;
  for (const int start : starts) {
    std::vector<int> path;
    absl::flat_hash_set<int> onPath;
    for (int at = start; !done.contains(at);) {
      if (onPath.contains(at)) {
        // Only the path from the first visit on is the ring; what came before merely leads into
        // it. With 1 to 2, 2 to 3 and 3 to 2, the walk from 1 has the path 1, 2, 3 and marks 2 and
        // 3.
        const auto first = std::find(path.begin(), path.end(), at);
        onRing.insert(first, path.end());
        break;
      }
      path.push_back(at);
      onPath.insert(at);
      const auto next = up.find(at);
      if (next == up.end()) break;
      at = next->second;
    }
    // Added only after the walk: an id marked done on the way would end the loop before the test
    // above could see the ring.
    done.insert(path.begin(), path.end());
  }
  // A second pass, because a ring may have been found from a start outside it. It takes the
  // earliest start that is on a ring, in the example 2, and gives 2, 3. Every id on a ring has an
  // entry in `up`, so at() finds it.
  for (const int start : starts) {
    if (!onRing.contains(start)) continue;
    std::vector<int> ring{start};
    for (int at = up.at(start); at != start; at = up.at(at)) ring.push_back(at);
    return ring;
  }
  return {};
}

// Where a container holds an entity.
struct Holding {
  const EntityContainer* container;
  const char* map;
};

// What is wrong with what the container holds, named; empty when nothing.
// `holders` gathers who holds which entity, over every container.
std::string ProblemOf(const EntityContainer& container,
                      absl::flat_hash_map<int, Holding>& holders) {
  const std::shared_ptr<Entity> self = container.GetEntityPtr();
  // Children are looked at before attached items, so with faults in both maps the children's is
  // the one reported.
  const std::pair<const char*, const EntityContainer::EntityMap*> maps[] = {
      {"children", &container.GetChildren()}, {"attached_items", &container.GetAttachedItems()}};
  for (const auto& [name, map] : maps) {
    std::vector<std::pair<int, std::shared_ptr<Entity>>> held;
    for (const auto& [id, weak] : *map) {
      // Entries whose entity is gone are no problem and are left out. The lock is kept in `held`,
      // so the entity lives through the checks.
      if (std::shared_ptr<Entity> child = weak.lock()) held.emplace_back(id, std::move(child));
    }
    std::sort(held.begin(), held.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, child] : held) {
      const std::string where = "entity container " + std::to_string(container.GetObjectId()) +
                                " " + name + " entry " + std::to_string(id);
      const std::string entity = "entity " + std::to_string(child->GetObjectId());
      // Comes before the use of `holders`: from here on the entry's key is known to be the
      // entity's id.
      if (child->GetObjectId() != id) return where + " holds " + entity;
      if (child == self) return where + " holds the container's own " + entity;
      // The first holder stays recorded. If containers 10 and 20 both hold entity 7, the refusal
      // falls on 20, which comes later, and its text names the entity of 10.
      const auto [found, added] = holders.try_emplace(id, Holding{&container, name});
      if (added) continue;
      // Either the same entity stands in both maps of this container, or another container has it;
      // the latter is named by its entity, if it has one.
      if (found->second.container == &container)
        return where + " names " + entity + " a second time";
      const std::shared_ptr<Entity> other = found->second.container->GetEntityPtr();
      return where + " names " + entity + ", which the container of entity " +
             (other ? std::to_string(other->GetObjectId()) : std::string("(none)")) + " holds too";
    }
  }
  return "";
}

// A ring of containers each holding the next, named from the one of the
// lowest id; empty when there is none.
std::string FindContainerRing(const std::vector<const EntityContainer*>& containers,
                              const absl::flat_hash_map<int, Holding>& holders) {
  absl::flat_hash_map<int, int> holderOf;
  for (const auto& [id, holding] : holders) {
    // A container without an entity cannot be held by another, so it ends a walk up and needs no
    // link.
    if (const std::shared_ptr<Entity> holder = holding.container->GetEntityPtr())
      holderOf[id] = holder->GetObjectId();
  }
  std::vector<int> starts;
  absl::flat_hash_map<int, const EntityContainer*> containerOf;
  for (const EntityContainer* container : containers) {
    if (const std::shared_ptr<Entity> self = container->GetEntityPtr()) {
      starts.push_back(self->GetObjectId());
      // With two containers on one entity the first, of the lower id, is kept.
      containerOf.try_emplace(self->GetObjectId(), container);
    }
  }
  std::vector<int> ring = FindRing(holderOf, starts);
  if (ring.empty()) return "";
  // `ring` runs from held to holder; named, it runs from holder to held.
  std::reverse(ring.begin() + 1, ring.end());
  // If 3 is in 7, 7 in 5 and 5 in 3, FindRing gives 3, 7, 5 and the reversal 3, 5, 7: 3 holds 5. A
  // second id always exists, since ProblemOf has refused a container that holds its own entity.
  const int held = ring[1];
  const Holding& holding = holders.at(held);
  const EntityContainer& container = *containerOf.at(ring[0]);
  return Refusal(container, "entity container " + std::to_string(container.GetObjectId()) + " " +
                                holding.map + " entry " + std::to_string(held) + " holds entity " +
                                std::to_string(held) +
                                ", whose containers lead back to the container's own entity " +
                                std::to_string(ring[0]) + RingText(ring));
}

}  // namespace

std::string FindDamagedContainer(const dm::Store::ObjectMap& loaded) {
  const std::vector<const EntityContainer*> containers = LoadedOfType<EntityContainer>(loaded);
  absl::flat_hash_map<int, Holding> holders;
  for (const EntityContainer* container : containers) {
    const std::string problem = ProblemOf(*container, holders);
    if (!problem.empty()) return Refusal(*container, problem);
  }
  // Reached only when every container passed, so `holders` is complete and has one holder for each
  // entity.
  return FindContainerRing(containers, holders);
}

std::string FindParentRing(const dm::Store::ObjectMap& loaded) {
  absl::flat_hash_map<int, int> parentOf;
  absl::flat_hash_map<int, const Mob*> mobOf;
  std::vector<int> starts;
  for (const Mob* mob : LoadedOfType<Mob>(loaded)) {
    const std::shared_ptr<Entity> self = mob->GetEntityPtr();
    const std::shared_ptr<Entity> parent = mob->GetParent().lock();
    // A mob without an entity or a living parent cannot be part of a ring.
    if (!self || !parent) continue;
    const std::string field = "mob " + std::to_string(mob->GetObjectId()) + " field parent";
    // Refused at once, so a ring found later has at least two ids and ring[1] exists.
    if (parent == self) {
      return Refusal(*mob,
                     field + " names the mob's own entity " + std::to_string(self->GetObjectId()));
    }
    // One entity with two mobs leaves the walk to the first.
    if (!mobOf.try_emplace(self->GetObjectId(), mob).second) continue;
    parentOf[self->GetObjectId()] = parent->GetObjectId();
    starts.push_back(self->GetObjectId());
  }
  // Here the ring already runs from child to parent and is not reversed. If 4 and 9 are each
  // other's parent and the mob of 4 comes first, the text says that it names entity 9, with the
  // ring 4, 9.
  const std::vector<int> ring = FindRing(parentOf, starts);
  if (ring.empty()) return "";
  const Mob& mob = *mobOf.at(ring[0]);
  return Refusal(mob, "mob " + std::to_string(mob.GetObjectId()) + " field parent names entity " +
                          std::to_string(ring[1]) +
                          ", whose parents lead back to the mob's own entity " +
                          std::to_string(ring[0]) + RingText(ring));
}

}  // namespace veldrin::om
