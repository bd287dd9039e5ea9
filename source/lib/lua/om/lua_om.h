#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::om {

// Fills `_veldrin.om` of this state: the trace wrappers of the object
// model's own containers, then Component, Entity, DataObject, DataStore,
// DataStoreRefWrapper and Mob. Once per state.
void Open(lua_State* L);

}  // namespace veldrin::lua::om
