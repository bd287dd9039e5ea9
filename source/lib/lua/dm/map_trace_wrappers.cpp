// The map group of listed_trace_wrappers.h.
#include <memory>
#include <string>

#include "csg/util.h"
#include "dm/map.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "lib/lua/dm/listed_trace_wrappers.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/marshall/lua_maps.h"
#include "om/om_containers.h"

// Expanded inside the data model's namespace, where the rows' names are
// written.
namespace veldrin::dm {
namespace {

void RegisterRows(lua_State* L) {
#define VELDRIN_LISTED_MAP(...) lua::dm::RegisterMapTraceWrapper<MapTrace<__VA_ARGS__>>(L);
#define VELDRIN_DM_MAP VELDRIN_LISTED_MAP
#define VELDRIN_LUA_MAP VELDRIN_LISTED_MAP
#define VELDRIN_OM_MAP VELDRIN_LISTED_MAP
#include "dm/container_types.def"
#undef VELDRIN_LISTED_MAP
}

}  // namespace
}  // namespace veldrin::dm

namespace veldrin::lua::dm {

void RegisterListedMapTraceWrappers(lua_State* L) { ::veldrin::dm::RegisterRows(L); }

}  // namespace veldrin::lua::dm
