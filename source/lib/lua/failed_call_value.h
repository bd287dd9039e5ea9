#pragma once

#include <exception>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua {

// A failed Lua call that native code lets go on as a luabind::error loses
// its error value on the way: the failed call's stack is put back. Noted by
// the message handler and tied to the exception when a report passes it
// on, the value is raised again in the caller of the bound function that
// the exception leaves (RegisterLuabindExceptionHandlers), in place of
// whatever is on top of the caller's stack. All per thread.

// The failed call's value at `index` of L, as the message handler leaves
// it: a string or a number, anything else nil.
void NoteFailedCall(lua_State* L, int index);
// From inside the handler of `error`: when it is a luabind::error of the
// noted call's thread, the noted value goes on with it.
void PassOnFailedCallValue(const std::exception& error);
// From inside the handler of the exception that leaves a bound function:
// pushes the value passed on with it on L. False, and nothing pushed, for
// any other exception.
bool PushPassedOnValue(lua_State* L);

}  // namespace veldrin::lua
