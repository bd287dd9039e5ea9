// The boxed group of listed_trace_wrappers.h.
#include <memory>
#include <string>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "lib/json/node.h"
#include "lib/lua/dm/listed_trace_wrappers.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/marshall/lua_maps.h"
#include "om/om_containers.h"

// Expanded inside the data model's namespace, where the rows' names are
// written.
namespace veldrin::dm {
namespace {

void RegisterRows(lua_State* L) {
#define VELDRIN_LISTED_BOXED(T, N) lua::dm::RegisterBoxedTraceWrapper<BoxedTrace<Boxed<T, N>>>(L);
#define VELDRIN_DM_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_LUA_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_OM_BOXED VELDRIN_LISTED_BOXED
#include "dm/container_types.def"
#undef VELDRIN_LISTED_BOXED
}

}  // namespace
}  // namespace veldrin::dm

namespace veldrin::lua::dm {

void RegisterListedBoxedTraceWrappers(lua_State* L) { ::veldrin::dm::RegisterRows(L); }

}  // namespace veldrin::lua::dm
