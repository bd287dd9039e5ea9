// The AI's kept names: each pushes its own text, any other text pushes
// itself, and the table is made once per Lua state.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/lua/ai/kept_names.h"
#include "lib/lua/ai/tests/ai_fixture.h"

namespace veldrin::lua::ai {
namespace {

using KeptNamesTest = testing::AiTest;

// The Lua string on top, popped.
std::string PopText(lua_State* L) {
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string copy = text ? std::string(text, length) : "<not a string>";
  lua_pop(L, 1);
  return copy;
}

TEST_F(KeptNamesTest, EveryTextPushesItselfKeptOrNot) {
  const int top = lua_gettop(L);
  const int names = PushKeptNames(L);
  EXPECT_EQ(names, top + 1);
  const std::vector<KeptName> kept = {KeptName::kBrindlemoor,
                                      KeptName::kAi,
                                      KeptName::kProcessActionArguments,
                                      KeptName::kStartThinking,
                                      KeptName::kShouldStartThinking,
                                      KeptName::kSetThinkOutput,
                                      KeptName::kGetThreadData,
                                      KeptName::kUnwindToFrame};
  for (KeptName name : kept) {
    const std::string text = KeptNameText(name);
    SCOPED_TRACE(text);
    PushKeptName(L, names, name);
    EXPECT_EQ(PopText(L), text);
    // Found by its own address, and the same text from another address is
    // the kept name too.
    PushKeptText(L, names, KeptNameText(name));
    EXPECT_EQ(PopText(L), text);
    PushKeptText(L, names, text.c_str());
    EXPECT_EQ(PopText(L), text);
    // Near misses are pushed as they read.
    for (const std::string& other :
         {text + "x", text.substr(0, text.size() - 1),
          std::string(1, static_cast<char>(text[0] ^ 0x20)) + text.substr(1)}) {
      PushKeptText(L, names, other.c_str());
      EXPECT_EQ(PopText(L), other);
    }
  }
  PushKeptText(L, names, "");
  EXPECT_EQ(PopText(L), "");
  PushKeptText(L, names, nullptr);
  EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
  lua_pop(L, 1);
  EXPECT_EQ(lua_gettop(L), names);
  lua_settop(L, top);
}

TEST_F(KeptNamesTest, OneTableAStateItsCoroutinesShare) {
  const int top = lua_gettop(L);
  PushKeptNames(L);
  PushKeptNames(L);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  // A coroutine shares its state's table.
  lua_State* thread = lua_newthread(L);
  PushKeptNames(thread);
  lua_xmove(thread, L, 1);
  EXPECT_TRUE(lua_rawequal(L, -1, -3));
  lua_settop(L, top);
}

}  // namespace
}  // namespace veldrin::lua::ai
