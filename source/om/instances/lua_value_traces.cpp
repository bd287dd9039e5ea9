// The traces of the containers of Lua values, instantiated once.
#include "lib/marshall/lua_cells.h"
#include "lib/marshall/lua_maps.h"

#include <memory>
#include <string>

#include "dm/boxed_trace_impl.h"
#include "dm/map_trace_impl.h"

namespace veldrin::dm {

#define VELDRIN_LUA_BOXED(T, N) VELDRIN_DM_BOXED_TRACE_INSTANCES(T, N)
#define VELDRIN_LUA_MAP(...) VELDRIN_DM_MAP_TRACE_INSTANCES(__VA_ARGS__)
#include "dm/container_types.def"

}  // namespace veldrin::dm
