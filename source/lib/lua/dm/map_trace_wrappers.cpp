// The map group of listed_trace_wrappers.h: the data model's maps, then the
// maps of Lua values.
#include <memory>
#include <string>

#include "csg/util.h"
#include "dm/map.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "lib/lua/dm/listed_trace_wrappers.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/marshall/lua_maps.h"

// Expanded inside the data model's namespace, where the rows' names are
// written.
namespace veldrin::dm {
namespace {

void RegisterRows(lua_State* L) {
#define VELDRIN_DM_MAP(...) lua::dm::RegisterMapTraceWrapper<MapTrace<__VA_ARGS__>>(L);
#include "dm/map_types.def"
#define VELDRIN_LUA_BOXED(T, N)
#define VELDRIN_LUA_MAP(...) lua::dm::RegisterMapTraceWrapper<MapTrace<__VA_ARGS__>>(L);
#include "lib/marshall/lua_container_types.def"
}

}  // namespace
}  // namespace veldrin::dm

namespace veldrin::lua::dm {

void RegisterListedMapTraceWrappers(lua_State* L) { ::veldrin::dm::RegisterRows(L); }

}  // namespace veldrin::lua::dm
