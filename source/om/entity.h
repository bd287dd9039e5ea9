#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/static_string.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/record.h"
#include "dm/set.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::om {

class Component;
class DataStore;
class Entity;
class Mob;
class Terrain;
class UnitInfo;

// The native components of an entity by class name. Its loads (a save or a
// replica update) tell the entity, whose caches must not outlive a key.
class ComponentMap : public dm::Map<core::StaticString, std::shared_ptr<Component>,
                                    core::StaticString::Hash, core::StaticString::ToStaticString> {
 public:
  explicit ComponentMap(Entity& owner) : owner_(owner) {}
  void LoadValue(dm::SerializationType type, const Protocol::Value& cell) override;

 private:
  Entity& owner_;
};

// The names of the template's components that a script removed (only
// names the template lists are kept). A save holds them as texts: an entry
// of another kind is damage and fails the load, as other damaged cells do;
// a save's name the template does not list is dropped, which also bounds
// the set's linear lookups by the template.
class RemovedComponentSet : public dm::Set<std::string> {
 public:
  explicit RemovedComponentSet(Entity& owner) : owner_(owner) {}
  void LoadValue(dm::SerializationType type, const Protocol::Value& cell) override;

 private:
  Entity& owner_;
};

using LuaComponentMap = dm::Map<core::StaticString, std::shared_ptr<DataStore>,
                                core::StaticString::Hash, core::StaticString::ToStaticString>;

// The game object: a record of native components (by class name) and Lua
// components (by the name Lua gave them), with the uri of its template, a
// debug text and the owning player. Always held by a shared pointer made by
// its store's allocator; everything but the simulation holds it weakly.
class Entity : public dm::Record, public std::enable_shared_from_this<Entity> {
 public:
  static constexpr const char* GetObjectClassNameStatic() { return "entity"; }
  static constexpr int GetObjectTypeStatic() { return 1001; }

  Entity();
  ~Entity() override;

  const char* GetObjectClassName() const override { return "entity"; }
  dm::ObjectType GetObjectType() const override { return 1001; }
  void InitializeRecordFields(int& fieldCount) override;
  // Only a missing player ("player_1") and a missing list of removed
  // components (none) are filled; any other missing field
  // fails the load.
  bool InitializeMissingRecordOnLoad(dm::Object& field) override;
  // Drops components kept under a key that is not their class name, fills
  // the Mob cache and, after a save game older than the entity's own
  // player, migrates its unit information and single items.
  void OnLoadObject(dm::SerializationType type) override;
  void GetDebugJson(json::Node& node) const override;
  void GetMemoryProfile(dm::MemoryProfile& profile) const override;

  const std::string& GetUri() const { return *uri_; }
  void SetUri(const std::string& uri) { uri_ = uri; }
  const std::string& GetDebugText() const { return *debugText_; }
  void SetDebugText(const std::string& text) { debugText_ = text; }
  const std::string& GetPlayerId() const { return *playerId_; }
  // A change raises "veldrin:entity:player_id_changed" on the entity and
  // then globally, when the store has a Lua state.
  void SetPlayerId(const std::string& playerId);

  // After a save game was loaded: the template is gone, or the entity was
  // transient.
  bool IsObsoletePostLoad() const;

  bool IsInitializingComponents() const { return initializingComponents_; }
  void SetInitializingComponents(bool value) { initializingComponents_ = value; }

  // Native components. Names are class names ("mob"), compared exactly.
  std::shared_ptr<Component> GetComponent(const char* name) const;
  template <typename T>
  std::shared_ptr<T> GetComponent() const;
  // The same without taking a reference, for a hot path that only reads
  // the component before anything can remove it; null when there is none.
  template <typename T>
  T* PeekComponent() const;
  // The existing component, or a new one of the entity's store.
  template <typename T>
  std::shared_ptr<T> AddComponent();
  // Null for a name that no component class has.
  std::shared_ptr<Component> AddComponent(const char* name);
  // A native or a Lua component of that name.
  bool HasComponent(const char* name) const;
  // The native component of that name, and the cache that points at it.
  void RemoveComponent(const char* name);
  // Also the Lua component of that name, whose destructor runs first.
  void RemoveComponent(lua_State* L, const char* name);
  template <typename T>
  void CacheComponent(const std::shared_ptr<T>& component);
  // Every Lua component's destructor, in name order.
  void CallLuaDestructors(lua_State* L);

  void AddLuaComponent(const char* name, const std::shared_ptr<DataStore>& dataStore);
  std::shared_ptr<DataStore> GetLuaComponent(const char* name) const;

  // Components of the template that a script removed: saved with the
  // entity, so that a load does not make them again.
  const RemovedComponentSet& GetRemovedComponents() const { return removedComponents_; }
  void NoteComponentRemoved(const std::string& name) { removedComponents_.Insert(name); }
  void NoteComponentAdded(const std::string& name) { removedComponents_.Remove(name); }

  const ComponentMap& GetComponents() const { return components_; }
  const LuaComponentMap& GetLuaComponents() const { return luaComponents_; }
  // The fields themselves, for traces.
  ComponentMap& GetComponentsField() { return components_; }
  LuaComponentMap& GetLuaComponentsField() { return luaComponents_; }
  dm::Boxed<std::string, 5>& GetPlayerIdField() { return playerId_; }

  // The cached components whose key is gone or holds another object.
  void DropStaleCaches();

 private:
  template <typename T>
  static constexpr bool kCached =
      std::is_same_v<T, Mob> || std::is_same_v<T, Terrain> || std::is_same_v<T, UnitInfo>;
  // A cached component and its address, good while the component lives.
  template <typename T>
  struct Cached {
    std::weak_ptr<T> owner;
    T* raw = nullptr;

    Cached& operator=(const std::shared_ptr<T>& component) {
      owner = component;
      raw = component.get();
      return *this;
    }
    std::shared_ptr<T> lock() const { return owner.lock(); }
    void reset() { *this = nullptr; }
    T* Peek() const { return owner.expired() ? nullptr : raw; }
  };
  template <typename T>
  Cached<T>* CacheOf() const;
  std::shared_ptr<Component> FindComponent(core::StaticString name) const;
  // The map's mob, noting its absence for PeekComponent.
  Mob* PeekUncachedMob() const;

  // Not fields: neither saved nor replicated.
  mutable Cached<Mob> mobCache_;
  mutable Cached<Terrain> terrainCache_;
  mutable Cached<UnitInfo> unitInfoCache_;
  bool initializingComponents_ = false;
  // The component map had no mob when it bore this stamp; every change of
  // the map stamps it anew. In what would be padding.
  mutable bool noMobKnown_ = false;
  // The saved entity had no player of its own: the older form, whose
  // player, names and single items the load migrates. Set by the load only.
  bool savedWithoutPlayer_ = false;
  mutable int32_t noMobStamp_ = 0;

  dm::Boxed<std::string, 5> debugText_;
  dm::Boxed<std::string, 5> playerId_;
  dm::Boxed<std::string, 5> uri_;
  ComponentMap components_;
  LuaComponentMap luaComponents_;
  RemovedComponentSet removedComponents_;
};

// Through Mob parent links.
std::shared_ptr<Entity> GetTopmostAncestor(std::shared_ptr<Entity> entity);
// The entity of object id 1 in its store.
bool IsRootEntity(const std::shared_ptr<Entity>& entity);
bool IsRootEntity(const std::weak_ptr<Entity>& entity);
bool IsInWorld(const std::shared_ptr<Entity>& entity);

// "(42 text)": the id, the debug text or else the uri, and the store name
// when it is not "game".
std::ostream& operator<<(std::ostream& out, const Entity& entity);
// "(invalid entity reference)" for none.
std::ostream& operator<<(std::ostream& out, const Entity* entity);
// "(invalid Entity)" for none.
std::ostream& operator<<(std::ostream& out, const std::shared_ptr<Entity>& entity);
std::ostream& operator<<(std::ostream& out, const std::weak_ptr<Entity>& entity);

template <typename T>
Entity::Cached<T>* Entity::CacheOf() const {
  if constexpr (std::is_same_v<T, Mob>) {
    return &mobCache_;
  } else if constexpr (std::is_same_v<T, Terrain>) {
    return &terrainCache_;
  } else {
    static_assert(std::is_same_v<T, UnitInfo>, "only mob, terrain and unit_info are cached");
    return &unitInfoCache_;
  }
}

namespace detail {
// Whether `object` is a T and no subclass of it; a template, so that the
// class of `object` need only be complete where a look-up is made.
template <typename T, typename C>
bool IsExactly(const C& object) {
  return typeid(object) == typeid(T);
}
}  // namespace detail

template <typename T>
std::shared_ptr<T> Entity::GetComponent() const {
  if constexpr (kCached<T>) {
    if (std::shared_ptr<T> cached = CacheOf<T>()->lock()) return cached;
  }
  // Checked: a map changed behind the loads' back may hold another class
  // under the name.
  static const core::StaticString kName(T::kClassName);
  std::shared_ptr<Component> found = FindComponent(kName);
  if (!found || !detail::IsExactly<T>(*found)) return nullptr;
  return std::static_pointer_cast<T>(std::move(found));
}

template <typename T>
T* Entity::PeekComponent() const {
  if constexpr (kCached<T>) {
    if (T* cached = CacheOf<T>()->Peek()) return cached;
  }
  if constexpr (std::is_same_v<T, Mob>) {
    // Parents such as the root are asked for a mob they lack at every move.
    if (noMobKnown_ && components_.GetLastModified() == noMobStamp_) return nullptr;
    return PeekUncachedMob();
  } else {
    // The entity's own map holds it.
    return GetComponent<T>().get();
  }
}

template <typename T>
std::shared_ptr<T> Entity::AddComponent() {
  if (std::shared_ptr<T> existing = GetComponent<T>()) return existing;
  std::shared_ptr<T> component = GetStore().template AllocObject<T>();
  component->SetEntityPtr(shared_from_this());
  components_.Add(core::StaticString(T::kClassName), component);
  CacheComponent(component);
  return component;
}

template <typename T>
void Entity::CacheComponent(const std::shared_ptr<T>& component) {
  if constexpr (kCached<T>) *CacheOf<T>() = component;
}

}  // namespace veldrin::om
