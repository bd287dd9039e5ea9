// ModList: Lua values by name. Walks go in name order, each step from the
// name it gave last, so a loop body may add or remove mods and the walk
// neither repeats nor skips one.
#include <memory>
#include <optional>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/mod_list.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::ModList", veldrin::om::ModList)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::ModList;

constexpr size_t kMods = 0;
constexpr uint32_t kModMembers = kAddItem | kGetItem | kContainsItem | kNumItems | kTraceItems;

using Mods = detail::FieldType<ModList, kMods>;

// The first name after `after` (the first of all without one); a scan,
// since the table keeps no order and mod lists are short.
std::optional<std::string> NextName(const Mods& mods, const std::optional<std::string>& after) {
  std::optional<std::string> next;
  for (const auto& [name, value] : mods.GetContainer()) {
    if (after && name <= *after) continue;
    if (!next || name < *next) next = name;
  }
  return next;
}

int PushMod(lua_State* L, const Mods& mods, const std::string& name) {
  detail::PushValue(L, name);
  detail::PushValue(L, mods.GetOrDefault(name, luabind::object()));
  return 2;
}

// Upvalues: the mod list's Lua value and the name given last (nil first).
int StepMods(lua_State* L) {
  return detail::ProtectMemberCall(L, [L] {
    const auto ref = luabind::object_cast<std::weak_ptr<ModList>>(
        luabind::object(luabind::from_stack(L, lua_upvalueindex(1))));
    const std::shared_ptr<ModList> list = ref.lock();
    if (!list) return 0;
    std::optional<std::string> last;
    if (lua_type(L, lua_upvalueindex(2)) == LUA_TSTRING) {
      size_t size = 0;
      const char* text = lua_tolstring(L, lua_upvalueindex(2), &size);
      last.emplace(text, size);
    }
    const Mods& mods = detail::FieldOf<ModList, kMods>(*list);
    const std::optional<std::string> next = NextName(mods, last);
    if (!next) return 0;
    lua_pushlstring(L, next->data(), next->size());
    lua_replace(L, lua_upvalueindex(2));
    return PushMod(L, mods, *next);
  });
}

int EachMod(lua_State* L) {
  return detail::ProtectMemberCall(L, [L] {
    LockOrThrow(detail::SelfOf<ModList>(L),
                Once([] { return NativeReferenceError("mod_list", "each_mod"); }));
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    lua_pushcclosure(L, &StepMods, 2);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 1);
    return 3;
  });
}

int FirstMod(lua_State* L) {
  return detail::ProtectMemberCall(L, [L] {
    const auto list = LockOrThrow(detail::SelfOf<ModList>(L),
                                  NativeReferenceError("mod_list", "first_mod").c_str());
    const Mods& mods = detail::FieldOf<ModList, kMods>(*list);
    const std::optional<std::string> first = NextName(mods, std::nullopt);
    return first ? PushMod(L, mods, *first) : 0;
  });
}

}  // namespace

template <>
luabind::scope RegisterLuaType<ModList>(lua_State* L) {
  auto bound = RegisterObjectClass<ModList, ObjectForm::kComponent>(L, "ModList");
  AddComponentMembers<ModList>(bound);
  AddContainerField<ModList, kMods>(bound, "mod", kModMembers);
  return std::move(bound);
}

template <>
void AddLuaIteration<ModList>(lua_State* L, const luabind::object& classTable) {
  lua_pushcfunction(L, &EachMod);
  classTable["each_mod"] = luabind::object(luabind::from_stack(L, -1));
  lua_pushcfunction(L, &FirstMod);
  classTable["first_mod"] = luabind::object(luabind::from_stack(L, -1));
  lua_pop(L, 2);
}

}  // namespace veldrin::lua::om
