#pragma once

#include <vector>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua {

// The threads of a host's state that the host knows: its main state, its
// callback thread and the coroutines scripts register. Kept as keys of a
// Lua table with weak keys, so that a coroutine Lua collects leaves it and
// is never touched again.
class ThreadRegistry {
 public:
  explicit ThreadRegistry(lua_State* L);

  void Register(lua_State* thread);
  // The registered threads that are still alive.
  std::vector<lua_State*> GetThreads() const;

 private:
  lua_State* L_;
  int threads_ = LUA_NOREF;  // registry reference of the table
};

}  // namespace veldrin::lua
