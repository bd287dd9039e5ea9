#include "lib/lua/om/lua_om.h"

#include <memory>

#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/set.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/lua/om/boxed_region_binding.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/all_components.h"
#include "om/entity.h"
#include "om/om_containers.h"

namespace veldrin::dm {
namespace {

// Expanded inside the data model's namespace, where the rows' names are
// written.
void RegisterObjectModelTraceWrappers(lua_State* L) {
#define VELDRIN_OM_BOXED(T, N) lua::dm::RegisterBoxedTraceWrapper<BoxedTrace<Boxed<T, N>>>(L);
#define VELDRIN_OM_MAP(...) lua::dm::RegisterMapTraceWrapper<MapTrace<__VA_ARGS__>>(L);
#define VELDRIN_OM_SET(T) lua::dm::RegisterSetTraceWrapper<SetTrace<Set<T>>>(L);
#include "om/om_container_types.def"
}

}  // namespace
}  // namespace veldrin::dm

namespace veldrin::lua::om {

void Open(lua_State* L) {
  ::veldrin::dm::RegisterObjectModelTraceWrappers(L);
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "om")[RegisterLuaType<::veldrin::om::Component>(L), RegisterLuaType<::veldrin::om::Mob>(L),
            RegisterLuaType<::veldrin::om::Entity>(L), RegisterLuaType<::veldrin::om::DataStore>(L),
            RegisterBoxedRegionClasses(L)]];
}

}  // namespace veldrin::lua::om
