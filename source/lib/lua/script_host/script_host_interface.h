#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua {

// What Lua sees of the host: `_veldrin.lua.ScriptHost` and its methods, the
// engine value classes Guard and StaticString, and a few free functions
// below `_veldrin`. L must have luabind opened.
void BindScriptHostInterface(lua_State* L);

}  // namespace veldrin::lua
