#include "client/lua/client_parts.h"

#include <new>
#include <utility>

#include "lib/lua/lua_headers.h"
#include "lib/lua/lua_reads.h"

namespace veldrin::lua::client {
namespace {

using Parts = std::weak_ptr<const ::veldrin::client::ClientParts>;

// Its address is the parts' key in the registry.
const char kPartsKey = 0;

// Emptied rather than destroyed: lua_close may run this finalizer before
// those of objects that still look the parts up.
int ReleaseParts(lua_State* L) {
  static_cast<Parts*>(lua_touserdata(L, 1))->reset();
  return 0;
}

}  // namespace

void SetClientParts(lua_State* L, Parts parts) {
  CheckStack(L, 4);
  lua_pushlightuserdata(L, const_cast<char*>(&kPartsKey));
  new (lua_newuserdata(L, sizeof(Parts))) Parts(std::move(parts));
  lua_newtable(L);
  lua_pushcfunction(L, &ReleaseParts);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

Parts FindClientParts(lua_State* L) {
  CheckStack(L, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kPartsKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const auto* held = static_cast<const Parts*>(lua_touserdata(L, -1));
  Parts parts = held ? *held : Parts();
  lua_pop(L, 1);
  return parts;
}

}  // namespace veldrin::lua::client
