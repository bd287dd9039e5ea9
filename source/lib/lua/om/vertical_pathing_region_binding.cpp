// VerticalPathingRegion: the climbable region and its normal.
#include <memory>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/vertical_pathing_region.h"

// Registers VerticalPathingRegion with Lua as a component class that adds no members beyond those
// AddComponentMembers supplies. RegisterLuaType creates the class, extends it, then moves the
// finished scope out to whoever installs it in the state.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::VerticalPathingRegion",
                      veldrin::om::VerticalPathingRegion)

namespace veldrin::lua::om {

template <>
luabind::scope RegisterLuaType<::veldrin::om::VerticalPathingRegion>(lua_State* L) {
  using ::veldrin::om::VerticalPathingRegion;
  auto bound = RegisterObjectClass<VerticalPathingRegion, ObjectForm::kComponent>(
      L, "VerticalPathingRegion");
  AddComponentMembers<VerticalPathingRegion>(bound);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
