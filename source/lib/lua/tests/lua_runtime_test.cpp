// The runtime's own behaviour as the engine relies on it, reached through
// the forwarders.
#include <gtest/gtest.h>

#include "core/assert.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

using RuntimeTest = testing::LuaRuntimeTest;

TEST_F(RuntimeTest, RunsScripts) {
  Run("x = string.format('%d-%s', 42, 'a'); assert(x == '42-a')");
  lua_getglobal(L, "x");
  EXPECT_STREQ(lua_tostring(L, -1), "42-a");
}

}  // namespace
}  // namespace veldrin::lua
