#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {

// Texts the AI hands to Lua on every think, kept per Lua state as Lua
// strings in one registry table: pushing one reads an array slot, where
// pushing the text would hash it and search Lua's string table each time.
enum class KeptName : int {
  kBrindlemoor = 1,
  kAi,
  kProcessActionArguments,
  kStartThinking,
  kShouldStartThinking,
  kSetThinkOutput,
  kGetThreadData,
  kUnwindToFrame,
};

// Pushes the value kept in L's registry under the address `key`; `make`
// pushes it first when the registry holds no value of `type` there.
void PushKeptValue(lua_State* L, const void* key, int type, void (*make)(lua_State*));

// Pushes the table of kept names, made on a state's first use. Returns its
// stack index.
int PushKeptNames(lua_State* L);

// With the table of kept names at `names`, pushes the name.
void PushKeptName(lua_State* L, int names, KeptName name);

// Pushes `text` as a Lua string: the kept one when the text is a kept
// name, else a new push of the text.
void PushKeptText(lua_State* L, int names, const char* text);

// The text of a kept name; PushKeptText finds it without comparing texts.
const char* KeptNameText(KeptName name);

}  // namespace veldrin::lua::ai
