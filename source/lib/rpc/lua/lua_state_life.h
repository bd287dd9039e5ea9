#pragma once

#include <memory>

#include "lib/lua/lua_headers.h"

namespace veldrin::rpc {

// A token that expires when the Lua state of L closes: callbacks that
// outlive a call hold it weakly and do nothing once the state is gone. One
// token per state, made on first use.
std::weak_ptr<const void> WatchLuaState(lua_State* L);

}  // namespace veldrin::rpc
