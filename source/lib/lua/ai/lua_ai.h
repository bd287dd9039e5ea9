#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::ai {

// `_veldrin.ai` on the server's state: the AI's classes as they stand.
void Open(lua_State* L);

}  // namespace veldrin::lua::ai
