// Native code calls kept functions on the thread that keeps them; while
// that thread is in the middle of a script's resume, the call runs on a
// spare thread and its results come back.
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/free_thread.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

// The thread that keeps the functions, as the script host's callback
// thread does.
lua_State* keeper = nullptr;

// call_kept(name, ...): calls the global `name` on the keeping thread,
// protected, with the global `handler` as its message handler, and returns
// "ok" and its results, or "failed" and the handled error.
int CallKept(lua_State* L) {
  const int nargs = lua_gettop(L) - 1;
  const int top = lua_gettop(keeper);
  lua_getglobal(keeper, "handler");
  lua_getglobal(keeper, lua_tostring(L, 1));
  for (int i = 2; i <= nargs + 1; ++i) {
    lua_pushvalue(L, i);
    if (L != keeper) lua_xmove(L, keeper, 1);
  }
  const int status = lua_pcall(keeper, nargs, LUA_MULTRET, top + 1);
  const int results = lua_gettop(keeper) - top - 1;
  lua_pushstring(keeper, status == 0 ? "ok" : "failed");
  lua_insert(keeper, top + 2);
  lua_remove(keeper, top + 1);
  if (L != keeper) lua_xmove(keeper, L, results + 1);
  return results + 1;
}

class FreeThreadTest : public testing::LuaRuntimeTest {
 protected:
  FreeThreadTest() {
    NoteCoroutineLibrary(L);
    keeper = L;
    lua_register(L, "call_kept", &CallKept);
    Run("function handler(e) return 'handled: ' .. tostring(e) end "
        "function where() ran_on = coroutine.running() end "
        "function kept() where() end "
        "function sum(a, b) where() return a + b, a * b end "
        "function boom() where() error('boom', 0) end "
        "function resumer(kind, f) "
        "  if kind == 'resume' then "
        "    local co = coroutine.create(f) "
        "    local done, a, b, c = coroutine.resume(co) "
        "    assert(done, a) "
        "    return co, a, b, c "
        "  end "
        "  local co "
        "  local a, b, c = coroutine.wrap(function() co = coroutine.running() return f() end)() "
        "  return co, a, b, c "
        "end");
  }
  ~FreeThreadTest() override { keeper = nullptr; }
};

// Each way a script resumes: the call inside the coroutine runs neither on
// the coroutine nor on the thread beneath it that is resuming.
TEST_F(FreeThreadTest, ACallOnAThreadThatIsResumingRunsOnASpareThread) {
  for (const char* kind : {"resume", "wrap"}) {
    SCOPED_TRACE(kind);
    Run((std::string("co, status, a, b = resumer('") + kind +
         "', function() return call_kept('sum', 3, 4) end) "
         "assert(status == 'ok' and a == 7 and b == 12, tostring(status) .. tostring(a)) "
         "assert(type(ran_on) == 'thread' and ran_on ~= co, tostring(ran_on)) "
         "co, status, a = resumer('" +
         kind +
         "', function() return call_kept('boom') end) "
         "assert(status == 'failed' and a == 'handled: boom', tostring(a)) "
         "assert(type(ran_on) == 'thread' and ran_on ~= co)")
            .c_str());
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

// The keeping thread's own calls, and calls from native code while no
// script resumes, stay where they are.
TEST_F(FreeThreadTest, AThreadThatIsNotResumingKeepsItsCalls) {
  Run("local s = call_kept('kept') assert(s == 'ok', s) assert(ran_on == nil, tostring(ran_on))");
  lua_getglobal(L, "kept");
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  lua_getglobal(L, "ran_on");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
}

// A call from the spare thread that resumes again, and calls once more:
// each level runs on a thread of its own and finds its way back.
TEST_F(FreeThreadTest, NestedResumesEachFindASpareThread) {
  Run("function deeper() "
      "  where() local outer = ran_on "
      "  local co, status, a = resumer('resume', function() return call_kept('sum', 1, 2) end) "
      "  assert(status == 'ok' and a == 3) "
      "  assert(ran_on ~= outer and ran_on ~= co) "
      "  return 'deep' "
      "end "
      "for i = 1, 10 do "
      "  local co, status, a = resumer('wrap', function() return call_kept('deeper') end) "
      "  assert(status == 'ok' and a == 'deep', tostring(a)) "
      "end");
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
}  // namespace veldrin::lua
