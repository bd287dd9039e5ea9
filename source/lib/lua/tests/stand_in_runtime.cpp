// A runtime with a few entry points only, for the loader's handling of
// missing ones. Each entry records that it was called.
#include <cstdarg>
#include <cstdio>

#include <lua.hpp>

extern "C" {

int standInCalls = 0;
char standInText[64];
lua_State* const kStandInState = reinterpret_cast<lua_State*>(0x1000);

lua_State* lj_state_newstate(lua_Alloc, void*) {
  ++standInCalls;
  return kStandInState;
}

const char* lua_pushvfstring(lua_State*, const char* fmt, va_list argp) {
  ++standInCalls;
  std::vsnprintf(standInText, sizeof standInText, fmt, argp);
  return standInText;
}

int lua_gettop(lua_State*) {
  ++standInCalls;
  return 7;
}

}  // extern "C"
