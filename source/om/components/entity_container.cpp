/*
 * Moves entities into and out of two maps, one for plain children and one for items on bones, and
 * keeps each entity's Mob in step. Both ways of adding share AddChildToMap, which first has the
 * old container run RemoveChild and then sets bone, parent, destruction trace and map entry. The
 * trace of a contained entity calls RemoveChild when that entity is destroyed. Traces are not
 * saved, so OnLoadObject installs them again.
 */
#include "om/components/entity_container.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "dm/map_iterator.h"
#include "dm/map_trace.h"
#include "dm/trace.h"
#include "lib/json/node.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::om {

namespace {

constexpr const char* kSourceFile = "source/om/components/entity_container";

// Ordered by id, so that debug output does not follow the table's order.
json::Node LiveEntries(const EntityContainer::EntityMap& map) {
  // Holds strong pointers, so the entities stay alive until their addresses are encoded; expired
  // entries are left out.
  std::vector<std::pair<int, std::shared_ptr<Entity>>> live;
  for (const auto& [id, entity] : map) {
    if (std::shared_ptr<Entity> locked = entity.lock()) live.emplace_back(id, std::move(locked));
  }
  std::sort(live.begin(), live.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Node entries;
  for (const auto& [id, entity] : live) {
    json::Node address = json::Encode(entity->GetObjectAddress());
    address.SetName(std::to_string(id));
    entries.AppendChild(std::move(address));
  }
  return entries;
}

}  // namespace

void EntityContainer::AddChild(const std::weak_ptr<Entity>& child) {
  AddChildToMap(children_, child, "");
}

void EntityContainer::AddChildToBone(const std::weak_ptr<Entity>& child, const std::string& bone) {
  AddChildToMap(attachedItems_, child, bone);
}

void EntityContainer::AddChildToMap(EntityMap& map, const std::weak_ptr<Entity>& child,
                                    const std::string& bone) {
  const std::shared_ptr<Entity> entity = child.lock();
  const std::shared_ptr<Entity> self = GetEntityPtr();
  if (!entity || !self) return;
  // The notices of the move may remove this container from its entity.
  const std::shared_ptr<EntityContainer> held = Held();
  const int childId = entity->GetObjectId();
  // An entity cannot contain itself; the attempt is reported before its Mob or any map has
  // changed.
  if (childId == self->GetObjectId()) {
    core::FailAssertion("childId != GetEntityRef().lock()->GetObjectId()", kSourceFile, __LINE__);
    return;
  }
  const std::shared_ptr<Mob> mob = entity->AddComponent<Mob>();
  // Out of the old place first, even when that is this container.
  if (const std::shared_ptr<Entity> parent = mob->GetParent().lock()) {
    if (const std::shared_ptr<EntityContainer> old = parent->GetComponent<EntityContainer>())
      old->RemoveChild(childId);
  }
  // Bone and parent are set after the removal above, which clears both and would otherwise wipe
  // the new values. A bone that already matches is not written again.
  if (mob->GetBone() != bone) mob->SetBone(bone);
  mob->SetParent(GetEntityRef());
  InstallLifetimeTrace(entity);
  // Added last, so code reacting to the new entry finds the Mob and the trace already in place.
  map.Add(childId, entity);
}

void EntityContainer::InstallLifetimeTrace(const std::weak_ptr<Entity>& child) {
  const std::shared_ptr<Entity> entity = child.lock();
  if (!entity) return;
  // The callback captures the id by value, because the weak pointer can no longer give it once the
  // entity is gone.
  const int id = entity->GetObjectId();
  std::shared_ptr<dm::Trace> trace = entity->TraceObjectChanges("entity container lifetime", 0);
  // The container owns the trace, so the callback cannot outlive it.
  trace->SetDestroyedCallback([this, id] { RemoveChild(id); });
  // Replaces an earlier trace under the same id, so a child has one at most.
  lifetimes_[id] = std::move(trace);
}

std::shared_ptr<EntityContainer> EntityContainer::Held() const {
  return GetStore().FetchObject<EntityContainer>(GetObjectId());
}

void EntityContainer::RemoveChild(int id) {
  // A notice of the removal may destroy this container's entity, and a
  // child's end calls in here with nothing else holding the container.
  const std::shared_ptr<EntityContainer> held = Held();
  std::shared_ptr<Entity> entity;
  if (children_.Contains(id)) {
    // Locked before the entry is removed, since the Mob is still to be cleared below. An entity
    // that is already gone gives null, and then just the entry and the trace go.
    entity = children_.Get(id).lock();
    children_.Remove(id);
  } else if (attachedItems_.Contains(id)) {
    entity = attachedItems_.Get(id).lock();
    attachedItems_.Remove(id);
  }
  // Dropped even when neither map held the id; erasing an unknown id does nothing.
  lifetimes_.erase(id);
  if (!entity) return;
  const std::shared_ptr<Mob> mob = entity->GetComponent<Mob>();
  if (!mob) return;
  if (!mob->GetBone().empty()) mob->SetBone("");
  mob->SetParent({});
}

void EntityContainer::OnLoadObject(dm::SerializationType type) {
  Component::OnLoadObject(type);
  if (type != dm::Persistence) return;
  for (const EntityMap* map : {&children_, &attachedItems_}) {
    for (const auto& [id, entity] : *map) InstallLifetimeTrace(entity);
  }
}

void EntityContainer::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  node.Set("children", LiveEntries(children_));
  node.Set("attached_items", LiveEntries(attachedItems_));
}

void EntityContainer::GetContainedMemoryProfile(dm::MemoryProfile& profile) const {
  using Entry = std::pair<const int, std::shared_ptr<dm::Trace>>;
  // An estimate from counts, without the traces themselves. With 8-byte pointers and a 24-byte
  // entry, 10 traces in 15 buckets give 10 * 32 + 15 * 8 = 440 bytes.
  profile[kMemoryKey][static_cast<const void*>(this)] +=
      lifetimes_.size() * (sizeof(Entry) + sizeof(void*)) +
      lifetimes_.bucket_count() * sizeof(void*);
}

std::ostream& operator<<(std::ostream& out, const EntityContainer&) {
  return out << "[EntityContainer]";
}

std::shared_ptr<dm::MapTrace<EntityContainer::EntityMap>> EntityContainer::TraceChildren(
    const char* reason, int category) {
  return children_.TraceChanges(reason, category);
}

}  // namespace veldrin::om
