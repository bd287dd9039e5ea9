#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {

// Puts plain C functions in place of luabind's for the two context members
// an action calls on every think, `set_cost` and `set_think_output`, of the
// Lua classes "AIContext" and "LuaAIContext". A call in its common form
// (the context and a number; the context and a table; the context alone)
// goes straight to the context; any other call is luabind's own, with its
// overload choice and its error texts. Runs once the classes are
// registered.
void InstallDirectContextCalls(lua_State* L);

}  // namespace veldrin::lua::ai
