#pragma once

// The trace wrapper classes of every container type in the data model's
// type lists (dm/set_types.def, dm/map_types.def, dm/types/boxed_types.def
// and the containers of Lua values), one group each, in the lists' order.
// A new row in a list gets its class here without an edit.
#include "lib/lua/lua_headers.h"

namespace veldrin::lua::dm {

void RegisterListedSetTraceWrappers(lua_State* L);
void RegisterListedMapTraceWrappers(lua_State* L);
void RegisterListedBoxedTraceWrappers(lua_State* L);

}  // namespace veldrin::lua::dm
