// The runtime's own behaviour as the engine relies on it, reached through
// the forwarders: errors as lua_exception, the extra entry points, the
// collector suspension, the sampling hook and the number conversions.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

using RuntimeTest = testing::LuaRuntimeTest;

int ThrowLogicError(lua_State*) { throw std::logic_error("not a Lua error"); }
int ThrowCrash(lua_State*) { throw new CrashException(); }
struct Unrelated {};  // no standard exception, not thrown by pointer
int ThrowInt(lua_State*) { throw 42; }
int ThrowUnrelated(lua_State*) { throw Unrelated{}; }
int RaiseFormatted(lua_State* L) { return luaL_error(L, "bad %s #%d (%.1f)", "value", 3, 2.5); }

bool sawLuaException = false;
int RaiseAndLook(lua_State* L) {
  lua_pushstring(L, "the value");
  try {
    lua_error(L);
  } catch (const lua_exception& error) {
    sawLuaException = error.L == L && std::string(lua_tostring(L, -1)) == "the value";
    throw;
  }
  return 0;
}

TEST_F(RuntimeTest, LuaErrorIsALuaExceptionWithTheValueOnTop) {
  lua_pushcfunction(L, &RaiseAndLook);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_TRUE(sawLuaException);
  EXPECT_STREQ(lua_tostring(L, -1), "the value");
}

TEST_F(RuntimeTest, ProtectedCallsLetForeignExceptionsPass) {
  for (lua_CFunction thrower : {&ThrowLogicError, &ThrowCrash}) {
    lua_pushcfunction(L, thrower);
    bool passed = false;
    try {
      lua_pcall(L, 0, 0, 0);
    } catch (const std::logic_error&) {
      passed = true;
    } catch (CrashException* crash) {
      delete crash;
      passed = true;
    }
    EXPECT_TRUE(passed);
    lua_settop(L, 0);
  }
}

// No caller knows such an exception: it ends its protected call as a Lua
// error that names its type, and the state goes on as after any error.
TEST_F(RuntimeTest, ProtectedCallsEndOtherExceptionsAsLuaErrors) {
  const struct {
    lua_CFunction thrower;
    const char* text;
  } cases[] = {
      {&ThrowInt, "unhandled C++ exception of type 'int'"},
      {&ThrowUnrelated,
       "unhandled C++ exception of type 'veldrin::lua::(anonymous namespace)::Unrelated'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    lua_pushcfunction(L, c.thrower);
    lua_setglobal(L, "throw");
    lua_pushstring(L, c.text);
    lua_setglobal(L, "text");
    const int top = lua_gettop(L);
    Run(R"(
      -- a call depth left behind would end this loop in a stack overflow
      for i = 1, 300 do
        local ok, message = pcall(throw)
        assert(not ok and message == text, message)
      end
      local ok, message = xpcall(function() local x = throw() end, debug.traceback)
      assert(not ok and message:find(text, 1, true) == 1, message)
      assert(message:find('stack traceback', 1, true), message)
      for _, own_stack in ipairs({false, true}) do
        local co = coroutine.create(function() throw() end, own_stack)
        ok, message = coroutine.resume(co)
        assert(not ok and message == text and coroutine.status(co) == 'dead', message)
      end
      local function deep(n) if n == 0 then return pcall(throw) end return (deep(n - 1)) end
      assert(deep(150) == false)
      assert(select(2, pcall(string.rep, 'x', 3)) == 'xxx')
    )");
    EXPECT_EQ(lua_gettop(L), top);
    lua_pushcfunction(L, c.thrower);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), c.text);
    lua_settop(L, top);
  }
}

TEST_F(RuntimeTest, LuaErrorFormatsByPrintfRulesAfterThePosition) {
  lua_register(L, "raise", &RaiseFormatted);
  EXPECT_EQ(RunForError("\n raise()"), "[string \"...\"]:2: bad value #3 (2.5)");
}

TEST_F(RuntimeTest, SuspendedCollectorKeepsGarbageUntilResumedOrAskedFor) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  const int base = lua_gc(L, LUA_GCCOUNT, 0);
  lua_gc(L, LUA_GCSUSPEND, 1);
  Run("for i = 1, 20000 do local t = {i, i} end");
  const int suspended = lua_gc(L, LUA_GCCOUNT, 0);
  EXPECT_GT(suspended, base + 1000);  // kilobytes
  lua_gc(L, LUA_GCSUSPEND, 0);
  Run("for i = 1, 20000 do local t = {i, i} end");
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), suspended);
  // An explicit collection still runs while suspended.
  lua_gc(L, LUA_GCSUSPEND, 1);
  Run("for i = 1, 20000 do local t = {i, i} end");
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), base + 100);
}

struct AllocRecord {
  int calls = 0;
  lua_State* state = nullptr;
};

void* RecordingAlloc(void* ud, void* block, size_t oldSize, size_t newSize, lua_State* L) {
  auto* record = static_cast<AllocRecord*>(ud);
  ++record->calls;
  record->state = L;
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  void* moved = std::realloc(block, newSize);
  (void)oldSize;
  return moved;
}

TEST_F(RuntimeTest, SecondAllocatorServesBlocksWhileInstalled) {
  // Blocks change hands between allocators here, so both use the C heap.
  lua_State* state = lua_newstate(
      [](void*, void* block, size_t, size_t newSize) -> void* {
        if (newSize == 0) {
          std::free(block);
          return nullptr;
        }
        return std::realloc(block, newSize);
      },
      nullptr);
  AllocRecord record;
  lua_setalloc2f(state, &RecordingAlloc, &record);
  void* ud = nullptr;
  EXPECT_EQ(lua_getalloc2f(state, &ud), &RecordingAlloc);
  EXPECT_EQ(ud, &record);
  luaL_openlibs(state);
  EXPECT_GT(record.calls, 10);
  EXPECT_EQ(record.state, state);
  lua_setalloc2f(state, nullptr, nullptr);
  const int calls = record.calls;
  lua_newtable(state);
  EXPECT_EQ(record.calls, calls);
  lua_close(state);
}

std::vector<int> gcHookCalls;
int RecordGcHook(lua_State*, int running) {
  gcHookCalls.push_back(running);
  return 0;
}

TEST_F(RuntimeTest, GcHookBracketsCollectionWork) {
  gcHookCalls.clear();
  lua_setGChook(L, &RecordGcHook);
  lua_gc(L, LUA_GCCOLLECT, 0);
  ASSERT_EQ(gcHookCalls.size(), 2u);
  EXPECT_NE(gcHookCalls[0], 0);
  EXPECT_EQ(gcHookCalls[1], 0);
  Run("for i = 1, 20000 do local t = {i} end");
  EXPECT_GT(gcHookCalls.size(), 2u);
  lua_setGChook(L, nullptr);
}

int samples = 0;
int sampledPeriods = 0;
// Periods reported after the first sample, and when the first and the last
// sample came: the time between them is what those periods must add up to,
// whatever the scheduler did before the first or after the last.
int periodsAfterFirst = 0;
std::chrono::steady_clock::time_point firstSample, lastSample;
void SampleHook(lua_State*, lua_Debug* ar) {
  if (ar->event == LUA_HOOKSAMPLE) {
    const auto now = std::chrono::steady_clock::now();
    if (samples == 0)
      firstSample = now;
    else
      periodsAfterFirst += ar->currentline;
    lastSample = now;
    ++samples;
    sampledPeriods += ar->currentline;
  }
}

TEST_F(RuntimeTest, SamplingHookIsCalledPerPeriodOfExecution) {
  // At least 30 ms of Lua work each: the periods add up to the time it
  // took. The second spends it in a function without jumps that a C
  // function calls, so only its calls bring the clock check round.
  const char* works[] = {
      "local t0 = os.clock() while os.clock() - t0 < 0.03 do end",
      "local s = string.rep('a', 400000) local t0 = os.clock() "
      "repeat s:gsub('.', function(c) return c end) until os.clock() - t0 >= 0.03",
  };
  for (const char* work : works) {
    SCOPED_TRACE(work);
    samples = 0;
    sampledPeriods = 0;
    periodsAfterFirst = 0;
    lua_sethook(L, &SampleHook, LUA_MASKSAMPLE, 2);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKSAMPLE);
    EXPECT_EQ(lua_gethookcount(L), 2);
    const auto start = std::chrono::steady_clock::now();
    Run(work);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    lua_sethook(L, nullptr, 0, 0);
    const auto periods = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 2;
    EXPECT_GE(samples, 3);
    EXPECT_GE(sampledPeriods, samples);
    EXPECT_LE(sampledPeriods, periods + 1);
    const auto between =
        std::chrono::duration_cast<std::chrono::milliseconds>(lastSample - firstSample).count() / 2;
    EXPECT_LE(periodsAfterFirst, between + 1);
    EXPECT_GE(periodsAfterFirst, between - 1);
  }
}

TEST_F(RuntimeTest, RuntimeCallsItsOwnFunctions) {
  // Without -Bsymbolic the runtime's internal calls would land on the
  // forwarders; the functions below call lua_* of the runtime internally.
  Run("local t = {} for i = 1, 100 do t[i] = 101 - i end "
      "table.sort(t, function(a, b) return a < b end) assert(t[1] == 1) "
      "assert(select('#', string.find('abc', 'b')) == 2)");
}

// Numbers that an integer cannot hold, where the runtime converts them
// itself: table keys, integer arguments and integer formats. The results
// are the processor's conversion (the type's lowest value) without the
// undefined cast; a sanitized run of the old runtime reported each row.
TEST_F(RuntimeTest, NumbersNoIntegerHoldsConvertToTheLowestValue) {
  const char* const rows[] = {
      "local t = {} t[1e300] = 1 t[-1e300] = 2 assert(t[1e300] == 1 and t[-1e300] == 2)",
      "local t = {[2^40] = 3} assert(next(t) == 2^40 and t[2^40] == 3)",
      "local t = {[2^31] = 4} assert(t[2^31] == 4 and t[-2^31] == nil)",
      "assert(string.rep('ab', 0/0) == '' and string.rep('ab', 1e300) == '')",
      "assert(string.sub('abc', 0/0) == 'abc' and string.sub('abc', 2, 1/0) == '')",
      "assert(string.format('%d', 1e300) == '-9223372036854775808')",
      "assert(string.format('%d', 0/0) == '-9223372036854775808')",
      "assert(string.format('%x %x', -1, 2^63) == 'ffffffffffffffff 8000000000000000')",
      "assert(string.format('%c', 65.9) == 'A')",
      "assert(select('#', pcall(select, 0/0, 1)) == 2)",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    Run(row);
  }
}

}  // namespace
}  // namespace veldrin::lua
