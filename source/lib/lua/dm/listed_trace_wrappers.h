#pragma once

// The trace wrapper classes of every container type of
// dm/container_types.def but the record (it has the plain TraceWrapper),
// one group per kind, in the list's order. A new row gets its class here
// without an edit.
#include "lib/lua/lua_headers.h"

namespace veldrin::lua::dm {

void RegisterListedSetTraceWrappers(lua_State* L);
void RegisterListedMapTraceWrappers(lua_State* L);
void RegisterListedBoxedTraceWrappers(lua_State* L);

}  // namespace veldrin::lua::dm
