#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::om {

// Fills `_veldrin.om` of this state: Component, Mob, Entity, the data
// store classes, the boxed regions and the deep region guards. The trace
// wrappers of the object model's containers come with `_veldrin.dm`, which
// is opened first. Once per state: the convertors go to the host of L.
void Open(lua_State* L);

}  // namespace veldrin::lua::om
