#include "lib/lua/free_thread.h"

#include <atomic>

namespace veldrin::lua {

namespace {

// The runtime's own functions, the same for every state of the process.
std::atomic<lua_CFunction> resumeFunction{nullptr};
std::atomic<lua_CFunction> wrapFunction{nullptr};

// The registry's list of spare threads, under this address.
const char kSpareThreadsKey = 0;
// Calls nest rarely; a deeper nesting makes threads that the collector
// takes back.
constexpr size_t kSpareThreadsKept = 4;

void PushSpareThreads(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kSpareThreadsKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, static_cast<int>(kSpareThreadsKept), 0);
  lua_pushlightuserdata(L, const_cast<char*>(&kSpareThreadsKey));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pushes a thread with an empty stack onto `L`, which keeps it while it runs.
lua_State* TakeSpareThread(lua_State* L) {
  PushSpareThreads(L);
  const int count = static_cast<int>(lua_objlen(L, -1));
  if (count > 0) {
    lua_rawgeti(L, -1, count);
    lua_pushnil(L);
    lua_rawseti(L, -3, count);
  } else {
    lua_newthread(L);
  }
  lua_remove(L, -2);
  return lua_tothread(L, -1);
}

// Takes the thread at `index` off `L`, and keeps it for the next call.
void GiveBackSpareThread(lua_State* L, int index) {
  lua_State* T = lua_tothread(L, index);
  lua_settop(T, 0);
  PushSpareThreads(L);
  const size_t count = lua_objlen(L, -1);
  if (count < kSpareThreadsKept) {
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, static_cast<int>(count) + 1);
  }
  lua_pop(L, 1);
  lua_remove(L, index);
}

int AbsoluteIndex(lua_State* L, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// Moves what the call left on `T` above `base` to the top of `L`.
void BringBack(lua_State* T, int base, lua_State* L) {
  const int count = lua_gettop(T) - base;
  if (count > 0) {
    lua_checkstack(L, count);
    lua_xmove(T, L, count);
  }
}

}  // namespace

void NoteCoroutineLibrary(lua_State* L) {
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "resume");
    if (lua_iscfunction(L, -1)) resumeFunction = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    // A wrap function is a closure of one C function, whatever it wraps.
    lua_getfield(L, -1, "wrap");
    if (luaL_loadstring(L, "") == 0 && lua_pcall(L, 1, 1, 0) == 0 && lua_iscfunction(L, -1)) {
      wrapFunction = lua_tocfunction(L, -1);
    }
  }
  lua_settop(L, top);
}

namespace detail {

bool IsResuming(lua_State* L) {
  const lua_CFunction resume = resumeFunction.load(std::memory_order_relaxed);
  if (!resume) return false;
  lua_Debug frame;
  if (lua_getstack(L, 0, &frame) == 0) return false;
  lua_getinfo(L, "f", &frame);
  const lua_CFunction innermost = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  return innermost &&
         (innermost == resume || innermost == wrapFunction.load(std::memory_order_relaxed));
}

int ProtectedCallOnSpareThread(lua_State* L, int nargs, int nresults, int errfunc) {
  const int handler = errfunc == 0 ? 0 : AbsoluteIndex(L, errfunc);
  const int function = lua_gettop(L) - nargs;
  lua_State* T = TakeSpareThread(L);
  // Beneath the function, the thread is where the results land.
  lua_insert(L, function);
  lua_checkstack(T, nargs + 2);
  if (handler != 0) {
    lua_pushvalue(L, handler);
    lua_xmove(L, T, 1);
  }
  lua_xmove(L, T, nargs + 1);
  const int status = lua_pcall(T, nargs, nresults, handler == 0 ? 0 : 1);
  BringBack(T, handler == 0 ? 0 : 1, L);
  GiveBackSpareThread(L, function);
  return status;
}

}  // namespace detail
}  // namespace veldrin::lua
