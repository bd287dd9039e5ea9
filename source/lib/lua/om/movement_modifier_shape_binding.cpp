// MovementModifierShape: the two modifiers and the region they apply to.
#include <memory>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/movement_modifier_shape.h"

// Binds MovementModifierShape to Lua as a weakly held component with generated members alone.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::MovementModifierShape",
                      veldrin::om::MovementModifierShape)

namespace veldrin::lua::om {

template <>
luabind::scope RegisterLuaType<::veldrin::om::MovementModifierShape>(lua_State* L) {
  using ::veldrin::om::MovementModifierShape;
  auto bound = RegisterObjectClass<MovementModifierShape, ObjectForm::kComponent>(
      L, "MovementModifierShape");
  // Works from the class's Fields() table: a boxed field added there gets its getter, setter and
  // traces with no change here.
  AddComponentMembers<MovementModifierShape>(bound);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
