// Coroutines created with coroutine.create(f, true) run on a C stack of
// their own and may be suspended beneath native calls.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

using CoroutineTest = testing::LuaRuntimeTest;

// Suspends its coroutine and goes on after the resume: the native frame,
// with the string it owns, survives the suspension.
int WaitHere(lua_State* L) {
  const std::string kept = std::string("kept ") + luaL_checkstring(L, 1);
  lua_pushstring(L, "waiting");
  const int resumed = lua_yield(L, 1);
  const std::string given = resumed > 0 ? lua_tostring(L, -resumed) : "nothing";
  lua_pushstring(L, (kept + ", given " + given).c_str());
  return 1;
}

// Calls its argument through a protected call, so that a suspension in it
// has a native protected call beneath.
int CallProtected(lua_State* L) {
  lua_pushvalue(L, 1);
  if (lua_pcall(L, 0, 1, 0) != 0) {
    lua_pushstring(L, (std::string("caught: ") + lua_tostring(L, -1)).c_str());
  }
  return 1;
}

int ThrowRuntimeError(lua_State*) { throw std::runtime_error("native failure"); }

class CStackCoroutineTest : public CoroutineTest {
 protected:
  CStackCoroutineTest() {
    lua_register(L, "wait_here", &WaitHere);
    lua_register(L, "call_protected", &CallProtected);
    lua_register(L, "throw_runtime_error", &ThrowRuntimeError);
  }
};

TEST_F(CStackCoroutineTest, SuspendsBeneathANativeCallAndGoesOn) {
  Run(R"(
    local co = coroutine.create(function(a) return 'done ' .. wait_here(a) end, true)
    local ok, value = coroutine.resume(co, 'x')
    assert(ok and value == 'waiting', tostring(value))
    assert(coroutine.status(co) == 'suspended')
    ok, value = coroutine.resume(co, 'y')
    assert(ok and value == 'done kept x, given y', tostring(value))
    assert(coroutine.status(co) == 'dead')
  )");
}

TEST_F(CStackCoroutineTest, YieldsThroughProtectedCallsMetamethodsAndIterators) {
  Run(R"(
    local lazy = setmetatable({}, {__index = function(t, k) return coroutine.yield(k) end})
    local co = coroutine.wrap(function()
      local a = call_protected(function() return coroutine.yield('in pcall') end)
      local b = lazy.key
      local c = ''
      for w in string.gmatch('p q', '%a') do c = c .. coroutine.yield(w) end
      local d = call_protected(function() coroutine.yield('before error') error('late', 0) end)
      return a .. b .. c .. d
    end, true)
    assert(co() == 'in pcall')
    assert(co('A') == 'key')
    assert(co('B') == 'p')
    assert(co('C') == 'q')
    assert(co('D') == 'before error')
    assert(co() == 'ABCDcaught: late')
  )");
}

TEST_F(CStackCoroutineTest, PlainCoroutineStillRefusesToYieldAcrossNativeCalls) {
  Run(R"(
    local co = coroutine.create(function()
      return call_protected(function() coroutine.yield() end)
    end)
    local ok, message = coroutine.resume(co)
    assert(ok and message:find('caught: attempt to yield across metamethod/C%-call boundary'), message)
  )");
}

TEST_F(CStackCoroutineTest, ErrorAfterResumeEndsOnlyTheCoroutine) {
  Run(R"(
    local co = coroutine.create(function() wait_here('x') error('broken') end, true)
    assert(coroutine.resume(co))
    local ok, message = coroutine.resume(co)
    assert(not ok and message:find('broken'), message)
    assert(coroutine.status(co) == 'dead')
    ok, message = coroutine.resume(co)
    assert(not ok and message == 'cannot resume dead coroutine', message)
  )");
}

TEST_F(CStackCoroutineTest, ForeignExceptionReachesTheResumerUnchanged) {
  Run("co = coroutine.create(function() wait_here('x') throw_runtime_error() end, true)");
  lua_getglobal(L, "co");
  lua_State* co = lua_tothread(L, -1);
  lua_pushstring(L, "x");
  ASSERT_EQ(lua_resume(co, 0), LUA_YIELD);
  lua_settop(co, 0);
  EXPECT_THROW(lua_resume(co, 0), std::runtime_error);
  Run("assert(coroutine.status(co) == 'dead')");
}

TEST_F(CStackCoroutineTest, NativeResumerGetsYieldedValues) {
  Run("co = coroutine.create(function(a, b) local c = wait_here(a + b) return c .. '!' end, true)");
  lua_getglobal(L, "co");
  lua_State* co = lua_tothread(L, -1);
  lua_pushinteger(co, 2);
  lua_pushinteger(co, 3);
  ASSERT_EQ(lua_resume(co, 2), LUA_YIELD);
  ASSERT_EQ(lua_gettop(co), 1);
  EXPECT_STREQ(lua_tostring(co, 1), "waiting");
  lua_settop(co, 0);
  lua_pushstring(co, "z");
  ASSERT_EQ(lua_resume(co, 1), 0);
  ASSERT_EQ(lua_gettop(co), 1);
  EXPECT_STREQ(lua_tostring(co, 1), "kept 5, given z!");
}

TEST_F(CStackCoroutineTest, NestedCoroutinesSuspendIndependently) {
  Run(R"(
    local inner = coroutine.create(function() return 'inner ' .. wait_here('i') end, true)
    local outer = coroutine.create(function()
      local _, v = coroutine.resume(inner)
      local w = wait_here(v)
      local _, r = coroutine.resume(inner, 'to inner')
      return w .. ' / ' .. r
    end, true)
    local _, v = coroutine.resume(outer)
    assert(v == 'waiting')
    local ok, r = coroutine.resume(outer, 'to outer')
    assert(ok and r == 'kept waiting, given to outer / inner kept i, given to inner', r)
  )");
}

TEST_F(CStackCoroutineTest, ManySuspendedCoroutinesAndCollectingThem) {
  Run(R"(
    local cos = {}
    for i = 1, 2000 do
      cos[i] = coroutine.create(function() return wait_here(i) end, true)
      assert(coroutine.resume(cos[i]))
    end
    for i = 1, 2000, 2 do
      local _, r = coroutine.resume(cos[i], 'r')
      assert(r == 'kept ' .. i .. ', given r')
    end
    cos = nil
    collectgarbage()
  )");
  // Closing the state also drops coroutines that are still suspended (the
  // native frame owns no heap memory here: its destructors never run).
  Run("left = coroutine.create(function() wait_here('n') end, true) coroutine.resume(left)");
}

}  // namespace
}  // namespace veldrin::lua
