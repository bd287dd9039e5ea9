// MovementGuardShape: the region a filter guards, traced deeply.
#include <memory>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/movement_guard_shape.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::MovementGuardShape", veldrin::om::MovementGuardShape)

namespace veldrin::lua::om {

template <>
luabind::scope RegisterLuaType<::veldrin::om::MovementGuardShape>(lua_State* L) {
  using ::veldrin::om::MovementGuardShape;
  auto bound =
      RegisterObjectClass<MovementGuardShape, ObjectForm::kComponent>(L, "MovementGuardShape");
  AddComponentMembers<MovementGuardShape>(bound);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
