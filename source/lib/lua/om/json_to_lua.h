#pragma once

#include <luabind/object.hpp>

#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::dm {
class Store;
}

namespace veldrin::lua::dm {

// Object addresses of `store` in JSON that reaches the host of L become
// the live objects. Throws when L has no host. The converter looks the
// store up again at every node and declines once it is gone.
void InstallJsonToLua(lua_State* L, ::veldrin::dm::Store& store);

// The object at the address held by `node` as its Lua value; an empty
// value for anything else (any failure is logged and reported).
luabind::object JsonToLua(::veldrin::dm::Store& store, lua_State* L, const json::Node& node);

}  // namespace veldrin::lua::dm
