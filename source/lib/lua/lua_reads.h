#pragma once

#include <functional>

#include "lib/lua/lua_headers.h"

// Reads of Lua values from native code that may run metamethods: a hook
// that raises must reach the caller as a native exception, never as a Lua
// error outside a protected call.
namespace veldrin::lua {

// Throws std::runtime_error when the stack cannot grow by `slots`.
void CheckStack(lua_State* L, int slots);
// Pops the error value of a failed protected call and throws it as
// std::runtime_error with its text.
[[noreturn]] void ThrowLuaError(lua_State* L);

// Replaces the key on the stack top with value[key]: a raw read for a table
// without a metatable, else a protected ordinary read. When that read
// throws, the key is gone too. `value` may count from the top.
void IndexedRead(lua_State* L, int value);
// Pushes value[name] / value[index] the same way.
void ReadField(lua_State* L, int value, const char* name);
void ReadElement(lua_State* L, int value, int index);

// Runs `work` inside a protected call on L, for native code that works on
// Lua values without one (a walk from the streamer's flush): a Lua error it
// raises (no memory, a table changed while it was walked) leaves as
// std::runtime_error with its text, and a standard exception it throws
// leaves the protected call first and is thrown again here. `work` runs in
// a stack frame of its own; L's stack is as it was.
void RunProtected(lua_State* L, const std::function<void()>& work);

// Calls the global function `name` with the value at `value` for one
// result, the read of the global protected as the call is: the globals may
// carry a script's metatable. Returns lua_pcall's code, with the result or
// the error value on top.
int CallGlobalProtected(lua_State* L, const char* name, int value);

bool HasEqualityHook(lua_State* L, int value);
// Lua's equality (with "__eq"), protected.
bool ProtectedEqual(lua_State* L, int a, int b);

}  // namespace veldrin::lua
