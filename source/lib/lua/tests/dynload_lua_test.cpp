// The loader and the forwarders: what they do when the runtime is present,
// partly present or missing.
#include "lib/lua/dynload_lua.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/log.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::lua {
namespace {

using veldrin::testing::LogFile;

struct LoaderCase {
  std::map<std::string, bool> settings;
  std::vector<std::string> expectedReads;
  std::vector<std::string> expectedMessages;
};

const char* const kWarning =
    " |   main |  0 |                         lua.code | lua jit disabled in 64-bit builds.  set "
    "force_lua_jit to override";
const char* const kStatus =
    " |   main |  0 |                         lua.data | lua jit is disabled";

TEST(LuaLoader, ReadsSettingsAndLogsTheJitStatus) {
  const std::vector<LoaderCase> cases = {
      {{}, {"enable_lua_jit", "enable_luabind_memory_pools"}, {kStatus}},
      {{{"enable_lua_jit", true}},
       {"enable_lua_jit", "enable_luabind_memory_pools", "force_lua_jit"},
       {kWarning, kStatus}},
      {{{"enable_lua_jit", true}, {"force_lua_jit", true}},
       {"enable_lua_jit", "enable_luabind_memory_pools", "force_lua_jit"},
       {kStatus}},
  };
  for (const LoaderCase& loaderCase : cases) {
    LogFile file;
    std::vector<std::string> reads;
    detail::LoadLuaRuntime([&](const char* key, bool fallback) {
      reads.push_back(key);
      auto found = loaderCase.settings.find(key);
      return found == loaderCase.settings.end() ? fallback : found->second;
    });
    EXPECT_EQ(reads, loaderCase.expectedReads);
    EXPECT_EQ(file.Messages(), loaderCase.expectedMessages);
    EXPECT_FALSE(IsJitEnabled());
  }
}

TEST(LuaLoader, LoadsWithTheConfiguredSettings) {
  LogFile file;
  LoadLuaDll();
  EXPECT_EQ(file.Messages(), std::vector<std::string>{kStatus});
  lua_State* L = lua_newstate(&LuaCachingAllocator::LuaAllocFn, nullptr);
  ASSERT_NE(L, nullptr);
  lua_close(L);
}

TEST(LuaLoader, LoadedRuntimeCreatesStatesThroughTheForwarders) {
  detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
  lua_State* L = lua_newstate(&LuaCachingAllocator::LuaAllocFn, nullptr);
  ASSERT_NE(L, nullptr);
  lua_pushfstring(L, "%s=%d", "answer", 42);
  EXPECT_STREQ(lua_tostring(L, -1), "answer=42");
  lua_close(L);
}

// The caching allocator is never destroyed: a Lua state that a static
// destructor closes at exit, after the exit order has destroyed the other
// singletons, still returns its memory through it. The holder is made
// first in a fresh process, before anything registers with the exit
// order, so it is destroyed after the order has run.
struct ClosedAtExit {
  ~ClosedAtExit() {
    lua_close(L);
    const bool freed = LuaCachingAllocator::GetInstance().GetAllocatedBytes() == before;
    std::_Exit(freed ? 7 : 8);
  }
  int64_t before = 0;
  lua_State* L = nullptr;
};

TEST(LuaLoader, AStateClosedByAStaticDestructorAtExitFreesThroughTheAllocator) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static ClosedAtExit state;
        detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
        state.before = LuaCachingAllocator::GetInstance().GetAllocatedBytes();
        state.L = lua_newstate(&LuaCachingAllocator::LuaAllocFn, nullptr);
        lua_newtable(state.L);
        lua_pushstring(state.L, "kept until exit");
        lua_setfield(state.L, -2, "text");
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

class StandInRuntime : public ::testing::Test {
 protected:
  StandInRuntime() : library_(dlopen(VELDRIN_STAND_IN_RUNTIME, RTLD_NOW | RTLD_LOCAL)) {
    detail::BindLuaEntries(library_);
    calls_ = static_cast<int*>(dlsym(library_, "standInCalls"));
    *calls_ = 0;
  }
  ~StandInRuntime() override { detail::BindLuaEntries(nullptr); }

  void* library_;
  int* calls_;
  veldrin::testing::FailedChecks failures_;
};

TEST_F(StandInRuntime, NewStatePrefersTheJitEntry) {
  lua_State* L = lua_newstate(nullptr, nullptr);
  EXPECT_EQ(L, reinterpret_cast<lua_State*>(0x1000));
  EXPECT_EQ(*calls_, 1);
  EXPECT_TRUE(failures_.texts.empty());
}

TEST_F(StandInRuntime, PresentEntriesAreCalledWithTheForwardersArguments) {
  EXPECT_EQ(lua_gettop(nullptr), 7);
  const char* pushed = lua_pushfstring(nullptr, "%s-%d", "a", 1);
  EXPECT_EQ(pushed, static_cast<const char*>(dlsym(library_, "standInText")));
  EXPECT_STREQ(pushed, "a-1");
  EXPECT_EQ(*calls_, 2);
}

TEST_F(StandInRuntime, MissingEntryFailsItsAssertionThenReturnsZero) {
  lua_settop(nullptr, 0);
  EXPECT_EQ(lua_tonumber(nullptr, 1), 0.0);
  EXPECT_EQ(lua_tolstring(nullptr, 1, nullptr), nullptr);
  ASSERT_EQ(failures_.texts.size(), 3u);
  EXPECT_EQ(
      failures_.texts[0].find("Assertion Failed: lua_settop_fn(source/lib/lua/dynload_lua.cpp:"),
      0u)
      << failures_.texts[0];
  EXPECT_EQ(failures_.texts[1].find("Assertion Failed: lua_tonumber_fn("), 0u)
      << failures_.texts[1];
}

TEST_F(StandInRuntime, OptionalEntriesAreSkippedQuietly) {
  LogFile file;
  EXPECT_EQ(luaL_error(nullptr, "%s", "not raised"), 0);
  lua_setGChook(nullptr, nullptr);
  EXPECT_TRUE(failures_.texts.empty());
  lua_setalloc2f(nullptr, nullptr, nullptr);
  ASSERT_EQ(failures_.texts.size(), 1u);
  EXPECT_EQ(failures_.texts[0].find("Assertion Failed: lua_setalloc2f_fn("), 0u)
      << failures_.texts[0];
  // The line is written only when "lua.code" admits level 1.
  const std::string line =
      "lua.code | could not find lua_setalloc2f entry point in lua dll.  is the jit on?";
  auto countLines = [&file, &line] {
    int count = 0;
    for (const std::string& message : file.Messages())
      count += message.find(line) != std::string::npos;
    return count;
  };
  EXPECT_EQ(countLines(), 0);
  veldrin::log::categories.lua.code.level = 1;
  lua_setalloc2f(nullptr, nullptr, nullptr);
  veldrin::log::categories.lua.code.level = 0;
  EXPECT_EQ(countLines(), 1);
}

TEST(LuaForwarders, WithoutRuntimeTheFirstStateCreationFailsItsAssertion) {
  veldrin::testing::FailedChecks failures;
  detail::BindLuaEntries(nullptr);
  EXPECT_EQ(lua_newstate(nullptr, nullptr), nullptr);
  ASSERT_EQ(failures.texts.size(), 1u);
  EXPECT_EQ(failures.texts[0].find("Assertion Failed: lua_newstate_fn("), 0u) << failures.texts[0];
}

TEST(LuaForwarders, LongErrorMessagesAreCutToTheBuffer) {
  detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
  lua_State* L = lua_newstate(&LuaCachingAllocator::LuaAllocFn, nullptr);
  lua_pushcfunction(L, [](lua_State* state) -> int {
    const std::string text(10000, 'x');
    return luaL_error(state, "%s", text.c_str());
  });
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_EQ(std::string(lua_tostring(L, -1)), std::string(4095, 'x'));
  lua_close(L);
}

}  // namespace
}  // namespace veldrin::lua
