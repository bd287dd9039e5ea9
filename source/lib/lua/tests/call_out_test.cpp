// The one point every call from native code into a script passes: its
// count per site, and the faults it injects for tests.
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/call_out.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

class CallOutTest : public testing::LuaRuntimeTest {
 protected:
  ~CallOutTest() override { detail::SetCallOutSwitch("count"); }

  void Switch(const char* text) { ASSERT_TRUE(detail::SetCallOutSwitch(text)) << text; }

  // Calls the global function `name` with the number `argument` from native
  // code, protected; "" or the error text.
  std::string CallGlobal(const char* name, const char* site = nullptr) {
    lua_getglobal(L, name);
    lua_pushnumber(L, 7);
    int failed = 0;
    if (site != nullptr) {
      CallOutSite named(site);
      failed = lua_pcall(L, 1, 0, 0);
    } else {
      failed = lua_pcall(L, 1, 0, 0);
    }
    std::string error = failed ? lua_tostring(L, -1) : "";
    if (failed) lua_pop(L, 1);
    return error;
  }

  double Global(const char* name) {
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
};

TEST_F(CallOutTest, CountsEachCallIntoAScriptUnderItsSite) {
  Run("calls = 0 function f() calls = calls + 1 end "
      "hooked = setmetatable({ present = 1 }, { __index = function() return 2 end }) "
      "plain = setmetatable({}, { __index = { x = 1 } })");
  Switch("count");
  EXPECT_EQ(CallGlobal("f"), "");
  EXPECT_EQ(CallGlobal("f", "test.named"), "");
  // A script's own calls are the runtime's: no call-out.
  Run("pcall(f) f()");
  lua_getglobal(L, "hooked");
  lua_getfield(L, -1, "missing");  // asks the hook
  lua_getfield(L, -2, "present");  // does not
  lua_getglobal(L, "plain");
  lua_getfield(L, -1, "x");  // a table for a hook is no script
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  const auto sites = detail::CallOutSites();
  EXPECT_EQ(sites, (std::map<std::string, uint64_t>{{"call", 2},  // one above, one by Run
                                                    {"collection", 1},
                                                    {"lookup __index", 1},
                                                    {"test.named", 1}}));
  EXPECT_EQ(Global("calls"), 4);
  EXPECT_EQ(detail::CallOutsInjected(), 0u);
}

TEST_F(CallOutTest, ARaiseFailsTheCallItIsInjectedAtAsTheScriptWould) {
  Run("calls = 0 function f() calls = calls + 1 end");
  Switch("raise:2");
  EXPECT_EQ(CallGlobal("f", "test.first"), "");
  EXPECT_EQ(CallGlobal("f", "test.second"), "a fault injected at call-out 2 (test.second)");
  EXPECT_EQ(CallGlobal("f", "test.third"), "");
  EXPECT_EQ(Global("calls"), 2);

  Switch("raise:site=test.second");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CallGlobal("f", "test.first"), "");
  EXPECT_NE(CallGlobal("f", "test.second"), "");
  EXPECT_EQ(detail::CallOutsInjected(), 1u);

  Switch("raise:1:2");  // 1, 3, 5
  int failures = 0;
  for (int i = 0; i < 6; ++i) failures += CallGlobal("f").empty() ? 0 : 1;
  EXPECT_EQ(failures, 3);
}

// The action runs first, on the call's own arguments; then the function,
// which sees what the action left.
TEST_F(CallOutTest, AnActionRunsBeforeTheFunctionOnItsArguments) {
  Run("function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end seen = n return n end "
      "weak = setmetatable({}, { __mode = 'k' }) "
      "function survivors() local n = 0 for _ in pairs(weak) do n = n + 1 end seen = n end");
  // A plain table given to a call may be the engine's own, which no script
  // is given: it stays; the table a lookup walks is emptied before its hook.
  Run("t = { 1, 2, a = 3 } "
      "walked = setmetatable({ 1, 2, a = 3 }, { __index = function(t) return count(t) end })");
  Switch("clear_container:1");
  lua_getglobal(L, "count");
  lua_getglobal(L, "t");
  ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 3);
  lua_pop(L, 1);
  Switch("clear_container:site=lookup __index");
  lua_getglobal(L, "walked");
  lua_getfield(L, -1, "missing");
  EXPECT_EQ(lua_tonumber(L, -1), 0);
  lua_pop(L, 2);

  Run("weak[{}] = true");
  Switch("collect:1");
  EXPECT_EQ(CallGlobal("survivors"), "");
  EXPECT_EQ(Global("seen"), 0);
}

TEST_F(CallOutTest, AHookedLookupRaisesWhereItsHookWould) {
  Run("asked = 0 hooked = setmetatable({}, { __index = function() asked = asked + 1 end })");
  Switch("raise:site=lookup __index");
  const std::string error = RunForError("return hooked.x");  // the runtime's lookup: none
  EXPECT_EQ(error, "");
  lua_getglobal(L, "hooked");
  lua_pushcfunction(L, [](lua_State* L) {
    lua_getfield(L, 1, "missing");
    return 1;
  });
  lua_insert(L, -2);
  ASSERT_NE(lua_pcall(L, 1, 1, 0), 0);
  // 1: the chunk; the C function is none; 2: its lookup
  EXPECT_STREQ(lua_tostring(L, -1), "a fault injected at call-out 2 (lookup __index)");
  EXPECT_EQ(Global("asked"), 1);  // only by the chunk
  lua_pop(L, 1);
}

TEST_F(CallOutTest, ACoroutineStartIsACallOutAndItsResumesAreNot) {
  Run("function body() coroutine.yield(1) return 2 end");
  Switch("raise:site=coroutine start");
  lua_State* thread = lua_newthread(L);
  lua_getglobal(thread, "body");
  ASSERT_NE(lua_resume(thread, 0), 0);
  EXPECT_STREQ(lua_tostring(thread, -1), "a fault injected at call-out 1 (coroutine start)");
  lua_pop(L, 1);

  Switch("count");
  thread = lua_newthread(L);
  lua_getglobal(thread, "body");
  ASSERT_EQ(lua_resume(thread, 0), LUA_YIELD);
  lua_settop(thread, 0);
  ASSERT_EQ(lua_resume(thread, 0), 0);
  EXPECT_EQ(detail::CallOutSites(), (std::map<std::string, uint64_t>{{"coroutine start", 1}}));
  lua_pop(L, 1);
}

// A finalizer's raise never leaves the collection, so none is injected.
TEST_F(CallOutTest, ACollectionIsNeverMadeToRaise) {
  Switch("raise:site=collection");
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(detail::CallOutsInjected(), 0u);
  Switch("make_objects:site=collection");
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(detail::CallOutsInjected(), 1u);
}

TEST(CallOutSwitchTest, ReadsEachFormAndRefusesTheRest) {
  const struct {
    const char* text;
    bool readable;
  } cases[] = {{"count", true},
               {"raise:1", true},
               {"destroy_entity:3:10", true},
               {"make_objects:site=lookup __index", true},
               {"raise:0", false},
               {"raise", false},
               {"explode:1", false},
               {"raise:1:x", false},
               {"raise:-1", false},
               {"raise:site=", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(detail::SetCallOutSwitch(c.text), c.readable) << c.text;
  detail::SetCallOutSwitch("count");
}

}  // namespace
}  // namespace veldrin::lua
