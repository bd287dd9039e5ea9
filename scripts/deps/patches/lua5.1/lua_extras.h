/*
** Extensions of this Lua 5.1.5 runtime beyond the published C API.
** Shared by the runtime and the code that loads it.
*/
#ifndef lua_extras_h
#define lua_extras_h

#include <stddef.h>

#include "lua.h"

/* lua_gc: data 1 suspends the automatic collection, data 0 resumes it.
** Explicit collections and steps still run while it is suspended. */
#define LUA_GCSUSPEND 8

/* lua_sethook: with this mask the hook is called about every `count'
** milliseconds (at least 1) of Lua execution, with the event
** LUA_HOOKSAMPLE and, in `currentline', the number of periods that have
** passed since the previous call. */
#define LUA_MASKSAMPLE 32
#define LUA_HOOKSAMPLE 5

/* Called in place of the state's allocation function while installed;
** performs the allocation itself. */
typedef void* (*lua_Alloc2)(void* ud, void* ptr, size_t osize, size_t nsize, lua_State* L);

/* Called with 1 when a collection step or a full collection starts and
** with 0 when it ends. */
typedef int (*lua_GCHook)(lua_State* L, int running);

LUA_API lua_Alloc2(lua_getalloc2f)(lua_State* L, void** ud);
LUA_API void(lua_setalloc2f)(lua_State* L, lua_Alloc2 f, void* ud);
LUA_API void(lua_setGChook)(lua_State* L, lua_GCHook hook);
/* Every finalizer (__gc) runs protected: an error it raises is dropped
** and the collection goes on with the next one. While `handler' is set it
** is the message handler of those calls, so it sees the error where it was
** raised, as lua_pcall's handler does. */
LUA_API void(lua_setgcerrorf)(lua_State* L, lua_CFunction handler);

/* Raises a Lua error whose message is the position of the calling Lua
** function ("chunk:line:", as luaL_where) followed by `msg'. */
LUALIB_API int(luaL_error_fn)(lua_State* L, const char* msg);

#ifdef __cplusplus
/* The native exception by which lua_error raises a Lua error; the error
** value is on top of the Lua stack while it travels. It is deliberately
** not a std::exception: handlers for those must not intercept it. The
** runtime's protected calls catch it, let standard exceptions and those
** thrown by pointer pass, and end any other C++ exception as a Lua error
** that names its type; code that catches a lua_exception to look at the
** error rethrows it unchanged. */
struct __attribute__((visibility("default"))) lua_exception {
  lua_State* L;
  int status;
};
#endif

#endif
