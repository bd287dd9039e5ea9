#include "lib/marshall/lua_text.h"

#include <gtest/gtest.h>

#include "lib/marshall/tests/marshall_fixture.h"

namespace veldrin::marshall {
namespace {

class LuaTextTest : public testing::MarshallTest {};

TEST_F(LuaTextTest, ValuesAreNamedAndPrintedAsLogLinesShowThem) {
  EXPECT_EQ(LuaTypeName(Eval("nil")), "LUA_TNIL");
  EXPECT_EQ(LuaTypeName(Eval("false")), "LUA_TBOOLEAN");
  EXPECT_EQ(LuaTypeName(Eval("coroutine.create(function() end)")), "LUA_TTHREAD");
  EXPECT_EQ(LuaTypeName(luabind::object()), "invalid lua object");

  EXPECT_EQ(LuaToString(Eval("2.5")), "2.5");
  EXPECT_EQ(LuaToString(Eval("setmetatable({}, {__tostring = function() return 'me' end})")), "me");
  EXPECT_EQ(LuaToString(luabind::object()), "*invalid luabind object*");
  // In another state's thread, with the value pushed there.
  EXPECT_EQ(LuaToString(store_->GetInterpreter(), Eval("'text'")), "text");
}

// A log line's text of a value, when a script dropped tostring under a
// raising "__index" on the globals, is the hook's error.
TEST_F(LuaTextTest, AMissingTostringUnderARaisingIndexPrintsTheError) {
  const luabind::object value = Eval("2.5");
  Eval(
      "(function() tostring = nil setmetatable(_G, {__index = function(_, k) "
      "error('strict ' .. k, 0) end}) end)()");
  const int top = lua_gettop(L);
  EXPECT_EQ(LuaToString(value), "strict tostring");
  EXPECT_EQ(lua_gettop(L), top);
}

}  // namespace
}  // namespace veldrin::marshall
