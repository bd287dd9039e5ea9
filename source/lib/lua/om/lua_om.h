#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::om {

// Fills `_veldrin.om` of this state: the trace wrappers of the object
// model's own containers, then Component, Mob, Entity, the data store
// classes and the boxed regions. Once per state: the convertors go to the
// host of L.
void Open(lua_State* L);

}  // namespace veldrin::lua::om
