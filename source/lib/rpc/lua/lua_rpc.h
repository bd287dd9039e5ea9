#pragma once

#include <memory>
#include <string>

#include "lib/lua/lua_headers.h"

namespace veldrin::rpc {
class CoreReactor;
}

namespace veldrin::lua::rpc {

// Fills `_veldrin.rpc` (CoreReactor, LuaFuture, LuaPromise, Session), sets
// `_reactor` to the side's reactor (nil without one) and adds
// `_veldrin.call` and `_veldrin.call_obj`. The reactor is not held: the
// side keeps it alive as long as the state.
void Open(lua_State* L, const std::shared_ptr<::veldrin::rpc::CoreReactor>& reactor);

// `_veldrin.call(route, ...)` and `_veldrin.call_obj(object, route, ...)`:
// a promise of the call's outcome.
int LuaCall(lua_State* L);
int LuaCallObj(lua_State* L);

// Calls `route` (on `object` when not empty) with the values from stack
// position `firstArg` on as its arguments, and pushes the promise.
int DispatchCall(lua_State* L, int firstArg, const std::string& object, const std::string& route);

// The reactor `_reactor` names; throws std::logic_error when there is none.
::veldrin::rpc::CoreReactor* GetReactor(lua_State* L);

}  // namespace veldrin::lua::rpc
