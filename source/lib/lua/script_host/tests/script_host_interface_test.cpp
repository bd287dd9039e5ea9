/*
 * Checks the C++ classes that scripts see from the Lua side: type queries, log levels and lines,
 * the clock and the exit call. Most tests run a chunk and compare its error text, so a failed Lua
 * assert shows up as a message; results are also read back through globals.
 */
#include <luabind/luabind.hpp>

#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/static_string.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

using ScriptHostInterfaceTest = ScriptHostTest;

TEST_F(ScriptHostInterfaceTest, ClassesKnowTheirTypes) {
  MakeHost();
  core::Guard guard;
  int released = 0;
  // The inner guard makes the release visible. The global below holds the address of `guard`, so
  // `guard:destroy()` in the script acts on this very object: the function runs once and the guard
  // is empty afterwards.
  guard += core::Guard([&] { ++released; });
  luabind::globals(L)["guard"] = &guard;
  luabind::globals(L)["text"] = core::StaticString("abc");
  EXPECT_EQ(Run(R"(
    local Host, Guard, Static = _veldrin.lua.ScriptHost, _veldrin.core.Guard, _veldrin.core.StaticString
    assert(_host:get_type_id() == Host:get_type_id())
    assert(guard:get_type_id() == Guard:get_type_id())
    assert(text:get_type_id() == Static:get_type_id())
    assert(Host:get_type_id() ~= Guard:get_type_id() and Guard:get_type_id() ~= Static:get_type_id())
    assert(Host.get_type_id() == Host:get_type_id())
    assert(_host:get_type_name() == 'class veldrin::lua::ScriptHost', _host:get_type_name())
    assert(Host.get_type_name() == _host:get_type_name())
    assert(tostring(_host) == '[ScriptHost]')
    assert(tostring(guard) == '[Guard]', tostring(guard))
    assert(tostring(text) == 'abc')
    assert(text:__get_userdata_type_id() == 6 and text.__get_userdata_type_id() == 6)
    guard:destroy()
  )"),
            "");
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(guard.Empty());
}

TEST_F(ScriptHostInterfaceTest, ModLogLevelsFollowTheCategoryPrefixes) {
  // A level can be set on the category itself or through `log_level` beneath it. 'a.b.c' finds no
  // entry of its own and takes 7 from 'a'; 'x' gets the default, because the setting is for 'x.y'
  // and counts only downwards.
  MakeHost({"logging.mods.a=7", "logging.mods.x.y.log_level=4"});
  const int fallback = static_cast<int>(log::GetDefaultLevel());
  const std::pair<const char*, int> cases[] = {
      {"a.b.c", 7}, {"a", 7}, {"x.y.z", 4}, {"x", fallback}, {".a", fallback}, {"", fallback},
  };
  for (const auto& [category, level] : cases) {
    SCOPED_TRACE(category);
    EXPECT_EQ(Run(std::string("level = _host:get_log_level('") + category + "')"), "");
    lua_getglobal(L, "level");
    EXPECT_EQ(lua_tointeger(L, -1), level);
    lua_pop(L, 1);
  }
}

TEST_F(ScriptHostInterfaceTest, ModLogLinesNeedAModAndAText) {
  MakeHost();
  // A nil mod or text drops the line without raising, so the whole chunk succeeds.
  EXPECT_EQ(Run("_host:log('fixture', 0, 'hello from a mod') "
                "_host:log(nil, 0, 'no mod') _host:log('fixture', 0, nil)"),
            "");
  std::vector<std::string> lines;
  for (const std::string& message : log_->Messages()) {
    // Searches the full messages, because the mod's name stands in the prefix that Texts cuts off.
    if (message.find("mod fixture |") != std::string::npos) lines.push_back(message);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("hello from a mod"), std::string::npos);
  EXPECT_TRUE(MessagesWith("no mod").empty());
}

TEST_F(ScriptHostInterfaceTest, RealtimeIsTheMillisecondClockInSeconds) {
  MakeHost();
  // The reading made in Lua must lie between two readings of the same clock, so no tolerance is
  // needed.
  const double before = perfmon::GetCurrentTime() / 1000.0;
  ASSERT_EQ(Run("now = _host:get_realtime()"), "");
  const double after = perfmon::GetCurrentTime() / 1000.0;
  lua_getglobal(L, "now");
  EXPECT_GE(lua_tonumber(L, -1), before);
  EXPECT_LE(lua_tonumber(L, -1), after);
  lua_pop(L, 1);
}

using ScriptHostInterfaceDeathTest = ScriptHostTest;

TEST_F(ScriptHostInterfaceDeathTest, ExitEndsTheProcessWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MakeHost();
  // If exiting raised an event through the module, this trigger would end the process with 9
  // instead of 3.
  ASSERT_EQ(Run("veldrin = { events = { trigger = function() os.exit(9) end } }"), "");
  EXPECT_EXIT(Run("_host:exit(3)"), ::testing::ExitedWithCode(3), "");
}

TEST_F(ScriptHostInterfaceTest, ExitRefusesACodeTheProcessCannotKeep) {
  MakeHost();
  // Too large, negative, beyond the integer range, fractional and not a number. How Lua prints 0/0
  // differs between platforms, so that case matches only the end of the message.
  const std::pair<const char*, const char*> cases[] = {
      {"256", "exit code 256 is not"},
      {"-1", "exit code -1 is not"},
      {"1e20", "exit code 1e+20 is not"},
      {"3.5", "exit code 3.5 is not"},
      {"0/0", "is not a whole number from 0 to 255"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    const std::string error = Run(std::string("_host:exit(") + code + ")");
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
  // The state goes on after each refusal.
  EXPECT_EQ(Run("x = 1"), "");
}

}  // namespace
}  // namespace veldrin::lua::testing
