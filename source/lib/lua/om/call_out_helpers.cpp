/*
 * Gives the call-out tests two Lua C functions that act on the entity passed as first argument.
 * Both resolve it through EntityAt, run inside ProtectBoundCall and return no results to Lua,
 * doing nothing when there is no entity to act on.
 */
#include "lib/lua/om/call_out_helpers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/lua/call_out.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Entity;

// Null both for a value that does not convert to an entity reference and for a reference that has
// expired, so callers need a single check.
std::shared_ptr<Entity> EntityAt(lua_State* L, int index) {
  const luabind::object value(luabind::from_stack(L, index));
  if (auto entity = luabind::object_cast_nothrow<std::weak_ptr<Entity>>(value)) {
    return entity->lock();
  }
  return nullptr;
}

int DestroyEntity(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    std::shared_ptr<Entity> entity = EntityAt(L, 1);
    if (entity) ::veldrin::om::DestroyEntity(L, entity);
    return 0;
  });
}

// The first of its Lua components by name, else of its native ones: the
// same one each run.
int RemoveComponent(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    const std::shared_ptr<Entity> entity = EntityAt(L, 1);
    if (!entity) return 0;
    std::vector<std::string> names;
    for (const auto& entry : entity->GetLuaComponents().GetContainer()) {
      names.emplace_back(entry.first.c_str());
    }
    if (names.empty()) {
      for (const auto& entry : entity->GetComponents().GetContainer()) {
        names.emplace_back(entry.first.c_str());
      }
    }
    if (names.empty()) return 0;
    // The smallest name wins whatever order the container yields: "b", "a" gives "a". It is a
    // copy, so it outlives the entry being removed.
    const std::string name = *std::min_element(names.begin(), names.end());
    ::veldrin::om::LuaRemoveComponent(L, entity, name.c_str());
    return 0;
  });
}

}  // namespace

void AddCallOutHelpers() {
  // The first call decides for the whole process: if call-outs are not watched then, later calls
  // add nothing either.
  static const bool added = [] {
    if (!detail::callOutsWatched) return false;
    AddCallOutHelper("destroy_entity", &DestroyEntity);
    AddCallOutHelper("remove_component", &RemoveComponent);
    return true;
  }();
  static_cast<void>(added);
}

}  // namespace veldrin::lua::om
