#pragma once

// The Lua C API as the engine sees it: the published Lua 5.1 headers and our
// runtime's extensions. Every function of it is one of the engine's
// forwarders (dynload_lua.cpp).
#include <lua_extras.h>
#include <lua.hpp>

// With LUA_COMPAT_OPENLIB the name is a macro for luaL_openlib, which the
// runtime does not export; luaI_openlib is the function it offers.
#undef luaI_openlib
extern "C" void luaI_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup);
