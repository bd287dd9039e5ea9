#include "om/entity.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <luabind/object.hpp>

#include "core/log.h"
#include "dm/map_iterator.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "om/component_requests.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/record_class.h"
#include "om/entity_lifecycle.h"
#include "om/entity_log.h"
#include "protocols/store.pb.h"
#include "resources/resource_manager.h"

namespace veldrin::om {

namespace {

constexpr const char* kTransientUri = "brindlemoor:object:transient";

using Adder = std::shared_ptr<Component> (*)(Entity&);

template <typename T>
std::shared_ptr<Component> AddTyped(Entity& entity) {
  return entity.AddComponent<T>();
}

struct ComponentClass {
  const char* name;
  Adder add;
};

const ComponentClass kComponentClasses[] = {
#define VELDRIN_OM_COMPONENT(Class) {Class::kClassName, &AddTyped<Class>},
#include "om/components/component_types.def"
};

// Compared by the interned pointer, so a name's case matters.
Adder FindAdder(core::StaticString name) {
  for (const ComponentClass& entry : kComponentClasses) {
    if (core::StaticString(entry.name) == name) return entry.add;
  }
  return nullptr;
}

// The cache is kept only while the map holds that very object under the
// class's name.
template <typename Cache>
void DropIfStale(Cache& cache, const ComponentMap& components) {
  const auto cached = cache.lock();
  using T = typename decltype(cached)::element_type;
  if (!cached) return;
  const std::shared_ptr<Component> held =
      components.GetOrDefault(core::StaticString(T::kClassName), nullptr);
  if (held.get() != static_cast<Component*>(cached.get())) cache.reset();
}

// Saves and peers name the keys, and the typed lookups trust them: a
// component kept under another class's name fails the load before the map
// changes, as other damaged cells do.
void RefuseMisplacedComponents(const ComponentMap& map, dm::SerializationType type,
                               const Protocol::Value& cell) {
  if (!cell.HasExtension(Protocol::Map::extension)) return;
  const dm::Store& store = map.GetStore();
  for (const Protocol::Map::Entry& entry : cell.GetExtension(Protocol::Map::extension).added()) {
    core::StaticString key;
    dm::LoadImpl<core::StaticString>::LoadValue(store, type, entry.key(), key);
    const std::shared_ptr<dm::Object> held = store.FetchObject(dm::LoadObjectRef(entry.value()));
    if (!held || core::StaticString(held->GetObjectClassName()) == key) continue;
    throw std::runtime_error("component map " + std::to_string(map.GetObjectId()) + " holds a " +
                             held->GetObjectClassName() + " under \"" + key.c_str() + "\"");
  }
}

void RefuseDamagedNames(const Entity& owner, const Protocol::Value& cell) {
  if (!cell.HasExtension(Protocol::Set::extension)) return;
  const Protocol::Set::Update& update = cell.GetExtension(Protocol::Set::extension);
  for (const auto* entries : {&update.added(), &update.removed()}) {
    for (const Protocol::Value& entry : *entries) {
      if (!entry.HasExtension(Protocol::string)) {
        throw std::runtime_error("entity " + std::to_string(owner.GetObjectId()) +
                                 " field \"removed_components\" holds an entry that is not a text");
      }
    }
  }
}

// A saved list of removed components as the load keeps it: each name the
// entity's template lists, once. Another name has no effect and is dropped
// with a line, so the list is never longer than the template's, and no
// count of names in a file costs one linear lookup each.
Protocol::Value ListedNames(Entity& owner, const Protocol::Value& cell) {
  Protocol::Value kept = cell;
  if (!cell.HasExtension(Protocol::Set::extension)) return kept;
  absl::flat_hash_set<std::string> listed;
  const json::Node definition = GetEntityTemplateJson(owner.shared_from_this());
  if (const json::Node* components = definition.FindMember("components")) {
    if (components->GetType() == json::JSON_NODE) {
      for (const json::Node& entry : *components) listed.insert(entry.GetName());
    }
  }
  Protocol::Set::Update& update = *kept.MutableExtension(Protocol::Set::extension);
  update.clear_added();
  update.clear_removed();  // a save holds the whole list, no changes
  absl::flat_hash_set<std::string> seen;
  size_t dropped = 0;
  std::string first;
  for (const Protocol::Value& entry : cell.GetExtension(Protocol::Set::extension).added()) {
    const std::string& name = entry.GetExtension(Protocol::string);
    if (!listed.count(name)) {
      if (dropped++ == 0) first = name;
      continue;
    }
    if (seen.insert(name).second) *update.add_added() = entry;
  }
  if (dropped > 0) {
    LOG(om.entity, 1) << "entity " << owner.GetObjectId() << " field \"removed_components\": "
                      << "dropped " << dropped << " names that its template \"" << owner.GetUri()
                      << "\" does not list, the first \"" << first << "\"";
  }
  return kept;
}

}  // namespace

void RemovedComponentSet::LoadValue(dm::SerializationType type, const Protocol::Value& cell) {
  RefuseDamagedNames(owner_, cell);
  // A replica takes the server's list as it is: the server keeps only
  // names its template lists.
  if (type != dm::Persistence) {
    Set::LoadValue(type, cell);
    return;
  }
  Set::LoadValue(type, ListedNames(owner_, cell));
}

void ComponentMap::LoadValue(dm::SerializationType type, const Protocol::Value& cell) {
  RefuseMisplacedComponents(*this, type, cell);
  Map::LoadValue(type, cell);
  owner_.DropStaleCaches();
  // A replica loads the entity before its map, so the entity's own load
  // found no mob to cache; without it every move looks the mob up by name.
  // Checked: a received map may hold anything under the name.
  static const core::StaticString kMob(Mob::kClassName);
  if (auto mob = std::dynamic_pointer_cast<Mob>(GetOrDefault(kMob, nullptr)))
    owner_.CacheComponent(mob);
}

Entity::Entity() : components_(*this), removedComponents_(*this) {}

Entity::~Entity() { LOG(om.object, 9) << "destroying entity " << (IsValid() ? GetObjectId() : 0); }

void Entity::InitializeRecordFields(int& fieldCount) {
  AddRecordField("components", components_, fieldCount);
  AddRecordField("lua_components", luaComponents_, fieldCount);
  AddRecordField("debug_text", debugText_, fieldCount);
  AddRecordField("uri", uri_, fieldCount);
  AddRecordField("player_id", playerId_, fieldCount);
  AddRecordField("removed_components", removedComponents_, fieldCount);
  ENTITY_LOG(*this, 5) << "creating entity " << GetObjectId();
}

bool Entity::InitializeMissingRecordOnLoad(dm::Object& field) {
  // A save older than the field: no component was kept removed.
  if (&field == &removedComponents_) return true;
  if (&field != &playerId_) return false;
  playerId_ = "player_1";
  savedWithoutPlayer_ = true;
  return true;
}

void Entity::OnLoadObject(dm::SerializationType type) {
  // The map's own load refused components under another class's name.
  DropStaleCaches();
  mobCache_ = std::dynamic_pointer_cast<Mob>(
      components_.GetOrDefault(core::StaticString(Mob::kClassName), nullptr));

  const bool olderForm = std::exchange(savedWithoutPlayer_, false);
  if (type != dm::Persistence || !olderForm) return;
  // Saves of that form kept the player in the unit information, and the
  // names and single items only as the template gave them, which the
  // template's restore adds again.
  if (const std::shared_ptr<UnitInfo> unitInfo = GetComponent<UnitInfo>()) {
    SetPlayerId(unitInfo->GetPlayerId());
    if (unitInfo->GetCustomName().empty()) RemoveComponent(UnitInfo::kClassName);
  }
  if (const std::shared_ptr<Item> item = GetComponent<Item>()) {
    if (item->GetMaxStacks() <= 1) RemoveComponent(Item::kClassName);
  }
}

void Entity::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  if (!uri_->empty()) node.Set("uri", *uri_);
  if (!playerId_->empty()) node.Set("player_id", *playerId_);
  if (!debugText_->empty()) node.Set("debug_text", *debugText_);
  for (const auto& [key, component] : components_) {
    if (component) node.Set(key.c_str(), component->GetObjectAddress());
  }
  for (const auto& [key, dataStore] : luaComponents_) {
    if (dataStore) node.Set(key.c_str(), dataStore->GetObjectAddress());
  }
}

void Entity::GetMemoryProfile(dm::MemoryProfile& profile) const {
  dm::Record::GetMemoryProfile(profile);
  profile["om::Entity"][static_cast<const void*>(this)] = sizeof(Entity) - sizeof(dm::Record);
}

void Entity::SetPlayerId(const std::string& playerId) {
  if (playerId == *playerId_) return;
  playerId_ = playerId;
  lua_State* L = GetStore().GetInterpreter();
  if (!L) return;
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHostForObject(*this);
  luabind::object args = luabind::newtable(L);
  const luabind::object self = host->CastObjectToLua(shared_from_this());
  args["entity"] = self;
  host->AsyncTriggerOn(self, "veldrin:entity:player_id_changed", args);
  host->AsyncTrigger("veldrin:entity:player_id_changed", args);
}

bool Entity::IsObsoletePostLoad() const {
  const std::string& uri = *uri_;
  if (uri.empty()) return false;
  try {
    res::ResourceManager::GetInstance().ConvertToCanonicalPath(uri, ".json");
  } catch (const std::exception&) {
    ENTITY_LOG(*this, 1) << "could not find resource for " << uri
                         << ". The entity is obsolete post load.";
    return true;
  }
  if (uri == kTransientUri) {
    ENTITY_LOG(*this, 5) << "Entity " << GetObjectId()
                         << " is transient and is obsolete post load.";
    return true;
  }
  return false;
}

std::shared_ptr<Component> Entity::GetComponent(const char* text) const {
  return FindComponent(core::StaticString(text));
}

std::shared_ptr<Component> Entity::FindComponent(core::StaticString name) const {
  // Interned once: interning looks the text up in a shared table.
  static const core::StaticString kMob(Mob::kClassName);
  static const core::StaticString kTerrain(Terrain::kClassName);
  static const core::StaticString kUnitInfo(UnitInfo::kClassName);
  if (CountsComponentRequests()) CountComponentRequest(*this, name);
  if (name == kMob) {
    if (std::shared_ptr<Mob> mob = mobCache_.lock()) return mob;
  } else if (name == kTerrain) {
    if (std::shared_ptr<Terrain> terrain = terrainCache_.lock()) return terrain;
  } else if (name == kUnitInfo) {
    if (std::shared_ptr<UnitInfo> unitInfo = unitInfoCache_.lock()) return unitInfo;
  }
  return components_.GetOrDefault(name, nullptr);
}

Mob* Entity::PeekUncachedMob() const {
  Mob* const mob = GetComponent<Mob>().get();
  // A map not yet registered is not stamped by its changes, and a counted
  // look-up must reach FindComponent every time.
  if (!mob && components_.IsValid() && !CountsComponentRequests()) {
    noMobKnown_ = true;
    noMobStamp_ = components_.GetLastModified();
  }
  return mob;
}

std::shared_ptr<Component> Entity::AddComponent(const char* text) {
  if (std::shared_ptr<Component> existing = GetComponent(text)) return existing;
  const Adder add = FindAdder(core::StaticString(text));
  return add ? add(*this) : nullptr;
}

bool Entity::HasComponent(const char* text) const {
  const core::StaticString name(text);
  return components_.Contains(name) || luaComponents_.Contains(name);
}

void Entity::RemoveComponent(const char* text) {
  components_.Remove(core::StaticString(text));
  DropStaleCaches();
}

void Entity::RemoveComponent(lua_State* L, const char* text) {
  RemoveComponent(text);
  const core::StaticString name(text);
  if (const std::shared_ptr<DataStore> dataStore = GetLuaComponent(text)) {
    dataStore->CallLuaDestructor(L);
    luaComponents_.Remove(name);
  }
}

void Entity::CallLuaDestructors(lua_State* L) {
  // The map's order is its hash order; scripts see destruction by name.
  std::vector<std::pair<std::string, std::shared_ptr<DataStore>>> stores;
  for (const auto& [key, dataStore] : luaComponents_) stores.emplace_back(key.c_str(), dataStore);
  std::sort(stores.begin(), stores.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : stores) {
    if (entry.second) entry.second->CallLuaDestructor(L);
  }
}

void Entity::AddLuaComponent(const char* name, const std::shared_ptr<DataStore>& dataStore) {
  luaComponents_.Add(core::StaticString(name), dataStore);
}

std::shared_ptr<DataStore> Entity::GetLuaComponent(const char* name) const {
  return luaComponents_.GetOrDefault(core::StaticString(name), nullptr);
}

void Entity::DropStaleCaches() {
  DropIfStale(mobCache_, components_);
  DropIfStale(terrainCache_, components_);
  DropIfStale(unitInfoCache_, components_);
}

std::shared_ptr<Entity> GetTopmostAncestor(std::shared_ptr<Entity> entity) {
  // Scripts can link parents into a ring; the walk must end anyway.
  for (int depth = 0; depth <= Mob::kMaxAncestors; ++depth) {
    const std::shared_ptr<Mob> mob = entity->GetComponent<Mob>();
    if (!mob) break;
    std::shared_ptr<Entity> parent = mob->GetParent().lock();
    if (!parent) break;
    entity = std::move(parent);
  }
  return entity;
}

bool IsRootEntity(const std::shared_ptr<Entity>& entity) {
  return entity->IsValid() && entity->GetObjectId() == 1;
}

bool IsRootEntity(const std::weak_ptr<Entity>& entity) {
  const std::shared_ptr<Entity> locked = entity.lock();
  return locked && IsRootEntity(locked);
}

bool IsInWorld(const std::shared_ptr<Entity>& entity) {
  return IsRootEntity(GetTopmostAncestor(entity));
}

std::string EntityLogCategory(const Entity& entity) {
  std::ostringstream text;
  text << "om.entity " << entity;
  return text.str();
}

std::ostream& operator<<(std::ostream& out, const Entity& entity) {
  out << "(" << (entity.IsValid() ? entity.GetObjectId() : 0);
  if (!entity.GetDebugText().empty()) {
    out << " " << entity.GetDebugText();
  } else if (!entity.GetUri().empty()) {
    out << " " << entity.GetUri();
  }
  const dm::Store* store = dm::Store::FindStore(entity.GetStoreId());
  if (store && store->GetName() != "game") out << " (" << store->GetName() << ")";
  return out << ")";
}

std::ostream& operator<<(std::ostream& out, const Entity* entity) {
  if (!entity) return out << "(invalid entity reference)";
  return out << *entity;
}

std::ostream& operator<<(std::ostream& out, const std::shared_ptr<Entity>& entity) {
  if (!entity) return out << "(invalid Entity)";
  return out << *entity;
}

std::ostream& operator<<(std::ostream& out, const std::weak_ptr<Entity>& entity) {
  return out << entity.lock();
}

}  // namespace veldrin::om
