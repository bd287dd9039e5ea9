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

}  // namespace
}  // namespace veldrin::marshall
