/*
 * Registers the data model's classes with a Lua state in two stages: the trace wrappers register
 * themselves, then one module call commits the maps, the trace constants and the save state
 * together.
 */
#include "lib/lua/dm/lua_dm.h"

#include <memory>
#include <string>

#include "lib/lua/dm/listed_trace_wrappers.h"
#include "lib/lua/dm/object_maps.h"
#include "lib/lua/dm/trace_wrapper.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "om/store_save_state.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::dm::StoreSaveState", veldrin::dm::StoreSaveState)

namespace veldrin::lua::dm {

void Open(lua_State* L) {
  RegisterListedSetTraceWrappers(L);
  RegisterListedMapTraceWrappers(L);
  RegisterListedBoxedTraceWrappers(L);
  RegisterTraceWrapper(L);

  // A class of constants only.
  struct TraceCategoriesClass {};
  // No constructor is bound, so scripts can read the constants but not create an object.
  luabind::class_<TraceCategoriesClass> categories("TraceCategories");
  categories.enum_("constants")[luabind::value("SYNC_TRACE", 4), luabind::value("ASYNC_TRACE", 5)];
  using SaveState = ::veldrin::dm::StoreSaveState;
  luabind::class_<SaveState, std::shared_ptr<SaveState>> saveState(ClassName("SaveState"));
  AddTypeMembers(saveState);
  luabind::module(L,
                  "_veldrin")[luabind::namespace_("dm")[ObjectMapClasses(), categories, saveState]];
  // This must follow the module call, since it looks up each map's class table by name.
  SetObjectMapFunctions(L);
}

}  // namespace veldrin::lua::dm
