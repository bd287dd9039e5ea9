#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::ai {

// Replaces a few methods of the AI's classes, once they are registered, by
// C functions that call the native method straight: frame:run(args),
// frame:run(), ai:abort(reason), ai:abort(), ai:suspend(reason) and
// ai:suspend(). luabind's dispatch catches every error that leaves a bound
// call and raises it afresh, which costs a C++ unwind each time an abort
// or an unwind goes on through nested frames. Calls with other arguments
// go to luabind's overloads as before.
void InstallStraightCalls(lua_State* L);

}  // namespace veldrin::lua::ai
