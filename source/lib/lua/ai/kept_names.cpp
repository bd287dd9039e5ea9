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

int PushKeptNames(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kNamesKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, kCount, 0);
    for (int i = 1; i <= kCount; ++i) {
      lua_pushstring(L, kTexts[i]);
      lua_rawseti(L, -2, i);
    }
    lua_pushlightuserdata(L, const_cast<char*>(&kNamesKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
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
