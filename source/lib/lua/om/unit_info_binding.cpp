// UnitInfo: five texts; a new player id raises its event.
#include <memory>
#include <string>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/unit_info.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::UnitInfo", veldrin::om::UnitInfo)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::UnitInfo;
using UnitInfoRef = std::weak_ptr<UnitInfo>;

// A unit that is gone has no name to show.
std::string UnitInfoText(UnitInfoRef ref) {
  const std::shared_ptr<UnitInfo> unit = ref.lock();
  return unit ? ToText(*unit) : std::string("[UnitInfo]");
}

UnitInfoRef SetPlayerId(UnitInfoRef ref, const std::string& playerId) {
  LockOrThrow(ref, Once([] { return NativeReferenceError("unit_info", "set_player_id"); }))
      ->SetPlayerId(playerId);
  return ref;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<UnitInfo>(lua_State* L) {
  auto bound = RegisterObjectClass<UnitInfo, ObjectForm::kComponent>(L, "UnitInfo", &UnitInfoText);
  AddComponentMembers<UnitInfo>(bound, {"player_id"});
  bound.def("set_player_id", &SetPlayerId);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
