// Reads of script values from native code: the slot given, whether it is
// counted from the bottom or the top of the stack.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/lua_reads.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

class LuaReadsTest : public testing::LuaRuntimeTest {
 protected:
  // Leaves `expression` on the stack above a marker string, so that a read
  // of the wrong slot reads the marker.
  void PushOverMarker(const char* expression) {
    lua_pushstring(L, "marker");
    Run((std::string("value = ") + expression).c_str());
    lua_getglobal(L, "value");
  }

  std::string TopText() {
    const char* text = lua_tostring(L, -1);
    return text ? text : "(not a text)";
  }
};

struct ReadCase {
  const char* name;
  const char* value;
};

// A hooked table goes through the protected read, a plain one is read raw.
const ReadCase kReadCases[] = {
    {"hooked", "setmetatable({}, { __index = function(_, key) return 'hook ' .. key end })"},
    {"plain", "{ key = 'hook key', [1] = 'hook 1' }"},
};

TEST_F(LuaReadsTest, ReadsTheValueAtATopRelativeSlot) {
  for (const ReadCase& read : kReadCases) {
    SCOPED_TRACE(read.name);
    PushOverMarker(read.value);
    const int top = lua_gettop(L);
    ReadField(L, -1, "key");
    EXPECT_EQ(TopText(), "hook key");
    lua_pop(L, 1);
    ReadElement(L, -1, 1);
    EXPECT_EQ(TopText(), "hook 1");
    lua_pop(L, 1);
    lua_pushstring(L, "key");
    IndexedRead(L, -2);
    EXPECT_EQ(TopText(), "hook key");
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), top);
    lua_settop(L, 0);
  }
}

TEST_F(LuaReadsTest, AHookThatRaisesAtATopRelativeSlotIsThrownWithItsText) {
  PushOverMarker("setmetatable({}, { __index = function(_, key) error('no ' .. key, 0) end })");
  try {
    ReadField(L, -1, "update");
    ADD_FAILURE() << "the hook's error was not thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "no update");
  }
  EXPECT_EQ(lua_gettop(L), 2);
}

TEST_F(LuaReadsTest, ComparesTheValuesAtTopRelativeSlots) {
  Run("local same = function() return true end\n"
      "a = setmetatable({}, { __eq = same })\n"
      "b = setmetatable({}, { __eq = same })");
  lua_pushstring(L, "marker");
  lua_getglobal(L, "a");
  lua_getglobal(L, "b");
  EXPECT_TRUE(ProtectedEqual(L, -2, -1));
  EXPECT_FALSE(ProtectedEqual(L, -3, -1));
  EXPECT_EQ(lua_gettop(L), 3);
}

}  // namespace
}  // namespace veldrin::lua
