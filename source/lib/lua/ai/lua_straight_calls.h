#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::ai {

// Replaces a few methods of the AI's classes, once they are registered, by
// C functions that call the native method straight: frame:run(args),
// frame:run(), ai:execute(activity, args), ai:execute(activity), and
// ai:abort, ai:suspend and ai:resume with a reason or without. luabind's dispatch catches every
// error that leaves a bound call and raises it afresh, which costs a C++ unwind each time an abort
// or an unwind goes on through nested frames. Calls with other arguments
// go to luabind's overloads as before.
void InstallStraightCalls(lua_State* L);

}  // namespace veldrin::lua::ai
