// The set group of listed_trace_wrappers.h.
#include <memory>
#include <string>

#include "dm/set.h"
#include "lib/lua/dm/listed_trace_wrappers.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "om/om_containers.h"

// Expanded inside the data model's namespace, where the rows' names are
// written.
namespace veldrin::dm {
namespace {

void RegisterRows(lua_State* L) {
#define VELDRIN_LISTED_SET(T) lua::dm::RegisterSetTraceWrapper<SetTrace<Set<T>>>(L);
#define VELDRIN_DM_SET VELDRIN_LISTED_SET
#define VELDRIN_OM_SET VELDRIN_LISTED_SET
#include "dm/container_types.def"
#undef VELDRIN_LISTED_SET
}

}  // namespace
}  // namespace veldrin::dm

namespace veldrin::lua::dm {

void RegisterListedSetTraceWrappers(lua_State* L) { ::veldrin::dm::RegisterRows(L); }

}  // namespace veldrin::lua::dm
