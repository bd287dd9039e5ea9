#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::lua::ai {

// The AI's picture of one entity at one point of its planning. A value that
// was never written reads through to the live world; a written one
// overrides it in this state only.
class EntityState {
 public:
  // What the entity's storage holds, loaded from its "brindlemoor:storage"
  // component on first use and only then.
  class Storage {
   public:
    explicit Storage(std::weak_ptr<om::Entity> entity) : entity_(std::move(entity)) {}

    void Load(lua_State* L);
    bool IsFull(lua_State* L);
    luabind::object GetItems(lua_State* L);
    void AddItem(lua_State* L, const std::weak_ptr<om::Entity>& item);
    void RemoveItem(lua_State* L, int id);
    void CopyFrom(lua_State* L, const Storage& other);
    std::string ToString() const;

    int32_t GetCapacity() const { return capacity_; }
    int32_t GetItemCount() const { return numItems_; }
    bool IsLoaded() const;

   private:
    friend class EntityState;

    std::weak_ptr<om::Entity> entity_;
    luabind::object items_;
    int32_t capacity_ = 0;
    int32_t numItems_ = 0;
  };

  explicit EntityState(std::weak_ptr<om::Entity> entity);

  std::weak_ptr<om::Entity> GetEntity() const { return entity_; }
  luabind::object GetLocation(lua_State* L) const;
  void SetLocation(lua_State* L, const luabind::object& value);
  luabind::object GetCarrying(lua_State* L) const;
  void SetCarrying(lua_State* L, const luabind::object& value);
  luabind::object GetSelfReserved(lua_State* L);
  luabind::object GetSelfRegionReserved(lua_State* L);
  Storage& GetStorage(lua_State*) { return storage_; }
  bool GetLocationChanged(lua_State*) const { return locationChanged_; }
  bool GetCarryingChanged(lua_State*) const { return carryingChanged_; }
  void CopyFrom(lua_State* L, const EntityState& other);

  // "ptr:(<address>)" and, for a state, its fields; runs Lua in L. Script
  // failures show as "<error: ...>" in the text.
  static std::string ToString(const EntityState* state, lua_State* L);

 private:
  luabind::object location_;
  luabind::object carrying_;
  Storage storage_;
  luabind::object selfReserved_;
  luabind::object selfRegionReserved_;
  std::weak_ptr<om::Entity> entity_;
  bool locationChanged_ = false;
  bool carryingChanged_ = false;
};

// A new table in L with the pairs of `table` (none for a value that is no
// table); `count`, when given, gets the number of pairs.
luabind::object CopyTable(lua_State* L, const luabind::object& table, int32_t* count);

// "[EntityState ...]", or the texts for a gone entity or script host.
std::ostream& operator<<(std::ostream& out, const EntityState& state);
std::ostream& operator<<(std::ostream& out, const EntityState::Storage& storage);

}  // namespace veldrin::lua::ai
