/*
 * Anchors a table in the Lua registry, adds threads to it as keys, and lists them by walking those
 * keys.
 */
#include "lib/lua/script_host/thread_registry.h"

#include <stdexcept>

namespace veldrin::lua {

ThreadRegistry::ThreadRegistry(lua_State* L) : L_(L) {
  lua_newtable(L_);
  lua_newtable(L_);
  lua_pushstring(L_, "k");
  lua_setfield(L_, -2, "__mode");
  lua_setmetatable(L_, -2);
  threads_ = luaL_ref(L_, LUA_REGISTRYINDEX);
}

void ThreadRegistry::Register(lua_State* thread) {
  lua_rawgeti(L_, LUA_REGISTRYINDEX, threads_);
  if (thread == L_) {
    lua_pushthread(L_);
  } else {
    if (!lua_checkstack(thread, 1)) throw std::runtime_error("no stack space to register a thread");
    // A thread can push only itself, so the value takes a slot on its own stack before moving to
    // L_.
    lua_pushthread(thread);
    lua_xmove(thread, L_, 1);
  }
  lua_pushboolean(L_, 1);
  lua_rawset(L_, -3);
  lua_pop(L_, 1);
}

std::vector<lua_State*> ThreadRegistry::GetThreads() const {
  std::vector<lua_State*> threads;
  // Room for the table, a key and its value.
  if (!lua_checkstack(L_, 3)) throw std::runtime_error("no stack space to list the threads");
  lua_rawgeti(L_, LUA_REGISTRYINDEX, threads_);
  lua_pushnil(L_);
  while (lua_next(L_, -2) != 0) {
    threads.push_back(lua_tothread(L_, -2));
    // Drops the value; lua_next needs the key to continue.
    lua_pop(L_, 1);
  }
  lua_pop(L_, 1);
  return threads;
}

}  // namespace veldrin::lua
