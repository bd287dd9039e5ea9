// The AI's keys: one set serves a Lua state and its coroutines while
// anything holds it. What each key names is seen where it is read.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/ai/lua_keys.h"
#include "lib/lua/ai/tests/ai_fixture.h"

namespace veldrin::lua::ai {
namespace {

using LuaKeysTest = testing::AiTest;

// The text of the string that `key` pushes on S.
std::string PushedText(lua_State* S, const LuaKeys& keys, LuaKey key) {
  const int top = lua_gettop(S);
  keys.Push(S, key);
  const std::string text = lua_type(S, -1) == LUA_TSTRING ? lua_tostring(S, -1) : "<no string>";
  lua_settop(S, top);
  return text;
}

TEST_F(LuaKeysTest, OneSetAStateAndItsCoroutines) {
  std::shared_ptr<const LuaKeys> first = LuaKeys::For(L);
  // A coroutine shares its state's set, and its pushes land on itself.
  lua_State* const thread = lua_newthread(L);
  EXPECT_EQ(LuaKeys::For(thread), first);
  EXPECT_EQ(PushedText(thread, *first, LuaKey::kRun), "run");
  lua_pop(L, 1);

  // Another state has a set of its own.
  lua_State* const other = luaL_newstate();
  luabind::open(other);
  {
    const std::shared_ptr<const LuaKeys> own = LuaKeys::For(other);
    EXPECT_NE(own, first);
    EXPECT_EQ(LuaKeys::For(other), own);
    EXPECT_EQ(PushedText(other, *own, LuaKey::kStop), "stop");
    EXPECT_EQ(LuaKeys::For(L), first);
  }
  lua_close(other);

  // Let go of, the state's set is made again for the next asker.
  first.reset();
  EXPECT_EQ(PushedText(L, *LuaKeys::For(L), LuaKey::kCost), "cost");
}

}  // namespace
}  // namespace veldrin::lua::ai
