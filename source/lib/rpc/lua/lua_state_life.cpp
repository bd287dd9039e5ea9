#include "lib/rpc/lua/lua_state_life.h"

#include <new>

#include "lib/lua/lua_reads.h"

namespace veldrin::rpc {
namespace {

using Token = std::shared_ptr<const void>;

// Its address is the token's key in the registry.
const char kTokenKey = 0;

// lua_close runs the finalizers of every userdata, so the token expires
// with the state.
int ReleaseToken(lua_State* L) {
  static_cast<Token*>(lua_touserdata(L, 1))->~Token();
  return 0;
}

}  // namespace

std::weak_ptr<const void> WatchLuaState(lua_State* L) {
  lua::CheckStack(L, 4);
  lua_pushlightuserdata(L, const_cast<char*>(&kTokenKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (void* held = lua_touserdata(L, -1)) {
    std::weak_ptr<const void> token = *static_cast<Token*>(held);
    lua_pop(L, 1);
    return token;
  }
  lua_pop(L, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kTokenKey));
  Token* token = new (lua_newuserdata(L, sizeof(Token))) Token(std::make_shared<char>(0));
  lua_newtable(L);
  lua_pushcfunction(L, &ReleaseToken);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return *token;
}

}  // namespace veldrin::rpc
