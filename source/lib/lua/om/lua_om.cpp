#include "lib/lua/om/lua_om.h"

#include <memory>

#include "lib/lua/om/boxed_region_binding.h"
#include "lib/lua/om/deep_region_guard_binding.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/all_components.h"
#include "om/entity.h"

namespace veldrin::lua::om {

void Open(lua_State* L) {
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "om")[RegisterLuaType<::veldrin::om::Component>(L), RegisterLuaType<::veldrin::om::Mob>(L),
            RegisterLuaType<::veldrin::om::Entity>(L), RegisterLuaType<::veldrin::om::DataStore>(L),
            RegisterBoxedRegionClasses(L), RegisterDeepRegionGuardClasses()]];
}

}  // namespace veldrin::lua::om
