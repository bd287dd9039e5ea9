#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::res {

// Fills `_veldrin.res`: the process's resource manager (JSON, manifests,
// animations, canonical paths, late manifests, reset) and the class
// Animation. The bindings keep no state; both sides open it.
void Open(lua_State* L);

}  // namespace veldrin::lua::res
