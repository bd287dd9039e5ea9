#include "lib/lua/ai/kept_names.h"

#include <cstring>
#include <iterator>

namespace veldrin::lua::ai {
namespace {

// Indexed by KeptName.
const char* const kTexts[] = {
    nullptr,
    "brindlemoor",
    "ai",
    "process_action_arguments",
    "start_thinking",
    "should_start_thinking",
    "set_think_output",
    "get_thread_data",
    "brindlemoor:unwind_to_frame",
};
constexpr int kCount = static_cast<int>(std::size(kTexts)) - 1;

// Its address keys the table in the registry.
const char kNamesKey = 0;

}  // namespace

void PushKeptValue(lua_State* L, const void* key, int type, void (*make)(lua_State*)) {
  lua_pushlightuserdata(L, const_cast<void*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) == type) return;
  lua_pop(L, 1);
  make(L);
  lua_pushlightuserdata(L, const_cast<void*>(key));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

int PushKeptNames(lua_State* L) {
  PushKeptValue(L, &kNamesKey, LUA_TTABLE, [](lua_State* S) {
    lua_createtable(S, kCount, 0);
    for (int i = 1; i <= kCount; ++i) {
      lua_pushstring(S, kTexts[i]);
      lua_rawseti(S, -2, i);
    }
  });
  return lua_gettop(L);
}

void PushKeptName(lua_State* L, int names, KeptName name) {
  lua_rawgeti(L, names, static_cast<int>(name));
}

void PushKeptText(lua_State* L, int names, const char* text) {
  // A kept name's own text is found by its address alone.
  for (int i = 1; i <= kCount; ++i) {
    if (kTexts[i] == text) {
      lua_rawgeti(L, names, i);
      return;
    }
  }
  // A null text is pushed as Lua pushes it: nil.
  for (int i = 1; i <= kCount; ++i) {
    if (text && kTexts[i][0] == text[0] && std::strcmp(kTexts[i], text) == 0) {
      lua_rawgeti(L, names, i);
      return;
    }
  }
  lua_pushstring(L, text);
}

const char* KeptNameText(KeptName name) { return kTexts[static_cast<int>(name)]; }

}  // namespace veldrin::lua::ai
