// Coroutines created with coroutine.create(f, true) run on a C stack of
// their own and may be suspended beneath native calls.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Resumes its argument and tells whether the resume threw the foreign
// exception of throw_runtime_error.
int ResumeCatchingForeign(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  bool thrown = false;
  try {
    lua_resume(co, 0);
  } catch (const std::runtime_error&) {
    thrown = true;
  }
  lua_pushboolean(L, thrown);
  return 1;
}

int CallNative(lua_State* L) {
  lua_pushvalue(L, 1);
  lua_call(L, 0, 0);
  return 0;
}

// Calls its argument beneath a native frame of 48 KiB, as engine code with
// large locals would: the call depth stays far below its limit while the C
// stack runs out.
int CallWithLargeFrame(lua_State* L) {
  volatile char frame[48 * 1024];
  frame[0] = 0;
  frame[sizeof frame - 1] = 0;
  lua_pushvalue(L, 1);
  lua_call(L, 0, 0);
  return frame[0] + frame[sizeof frame - 1];
}

// As call_with_large_frame, but writes every page of its frame, so that the
// frame's pages are committed.
int CallWithFilledFrame(lua_State* L) {
  volatile char frame[48 * 1024];
  for (size_t i = 0; i < sizeof frame; i += 1024) frame[i] = 1;
  lua_pushvalue(L, 1);
  lua_call(L, 0, 0);
  return frame[0] - 1;
}

// Runs its argument in a new plain coroutine resumed from native code, as
// the engine resumes threads: its call depth starts afresh, so only the C
// stack bounds a chain of them.
int ResumeInThread(lua_State* L) {
  lua_State* thread = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, thread, 1);
  const int status = lua_resume(thread, 0);
  if (status != 0 && status != LUA_YIELD) {
    lua_xmove(thread, L, 1);
    return lua_error(L);
  }
  return 0;
}

// What the native frames' destructors did, in order.
std::vector<std::string> released;

// Owns a registry reference to a table, as a bound object would, and gives
// it back when its frame goes.
class HeldReference {
 public:
  HeldReference(lua_State* L, std::string name) : L_(L), name_(std::move(name)) {
    lua_newtable(L);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~HeldReference() {
    luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    released.push_back(name_);
  }

 private:
  lua_State* L_;
  std::string name_;
  int ref_;
};

// Suspends its coroutine with a reference held in its frame.
int WaitHolding(lua_State* L) {
  HeldReference held(L, luaL_checkstring(L, 1));
  return lua_yield(L, 0);
}

// Calls its second argument with a reference held in its frame.
int CallHolding(lua_State* L) {
  HeldReference held(L, luaL_checkstring(L, 1));
  lua_pushvalue(L, 2);
  lua_call(L, 0, 0);
  return 0;
}

class CStackCoroutineTest : public CoroutineTest {
 protected:
  CStackCoroutineTest() { RegisterNatives(); }

  void RegisterNatives() {
    lua_register(L, "wait_here", &WaitHere);
    lua_register(L, "call_protected", &CallProtected);
    lua_register(L, "throw_runtime_error", &ThrowRuntimeError);
    lua_register(L, "resume_catching_foreign", &ResumeCatchingForeign);
    lua_register(L, "call_native", &CallNative);
    lua_register(L, "call_with_large_frame", &CallWithLargeFrame);
    lua_register(L, "call_with_filled_frame", &CallWithFilledFrame);
    lua_register(L, "resume_in_thread", &ResumeInThread);
    lua_register(L, "wait_holding", &WaitHolding);
    lua_register(L, "call_holding", &CallHolding);
  }

  // Runs `code` in a child process, so that a crash fails only this test;
  // the child reports the Lua error it got, if any. With a `threadStack`
  // size the child runs it on a thread of its own with a stack that large.
  void ExpectRunsInChild(const std::string& code, size_t threadStack = 0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          const std::string error =
              threadStack == 0 ? RunForError(code.c_str()) : RunOnThread(code, threadStack);
          std::fprintf(stderr, "%s\n", error.empty() ? "ran" : error.c_str());
          std::exit(error.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << code;
  }

  std::string RunOnThread(const std::string& code, size_t stackSize) {
    std::string error = "the thread did not start";
    std::function<void()> body = [&] { error = RunForError(code.c_str()); };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    if (pthread_create(
            &thread, &attr,
            [](void* run) -> void* {
              (*static_cast<std::function<void()>*>(run))();
              return nullptr;
            },
            &body) == 0) {
      pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
    return error;
  }
};

using CStackOverflowDeathTest = CStackCoroutineTest;

struct RecursionCase {
  const char* name;
  const char* recurse;  // defines recurse(depth), which records `deepest`
};

// Recursions through native calls that stock Lua bounds by its call depth.
const RecursionCase kCountedRecursions[] = {
    {"string.gsub callbacks",
     "function recurse(d) deepest = d string.gsub('x', 'x', function() recurse(d + 1) end) end"},
    {"nested pcall",
     "function recurse(d) deepest = d local _, e = pcall(recurse, d + 1) error(e, 0) end"},
    {"table.sort comparators",
     "function recurse(d) deepest = d table.sort({2, 1}, function() recurse(d + 1) end) end"},
    {"__tostring through tostring",
     "function recurse(d) deepest = d "
     "tostring(setmetatable({}, {__tostring = function() recurse(d + 1) end})) end"},
    {"__index functions",
     "function recurse(d) deepest = d "
     "return setmetatable({}, {__index = function() recurse(d + 1) end}).x end"},
    {"lua_call from native code",
     "function recurse(d) deepest = d call_native(function() recurse(d + 1) end) end"},
    {"plain coroutines resumed by coroutine.wrap",
     "function recurse(d) deepest = d coroutine.wrap(function() recurse(d + 1) end)() end"},
};

// An own stack holds as deep a recursion as a plain coroutine does: both end
// in the same error at the same depth.
TEST_F(CStackOverflowDeathTest, CountedRecursionEndsAsInAPlainCoroutine) {
  for (const RecursionCase& c : kCountedRecursions) {
    SCOPED_TRACE(c.name);
    ExpectRunsInChild(std::string(c.recurse) + R"(
      local function deepest_before_error(ownStack)
        deepest = 0
        local co = coroutine.create(function() recurse(1) end, ownStack)
        local ok, message = coroutine.resume(co)
        assert(not ok and message:find('C stack overflow'), tostring(message))
        return deepest
      end
      local own, plain = deepest_before_error(true), deepest_before_error(false)
      assert(own == plain, 'own stack ' .. own .. ' deep, plain coroutine ' .. plain)
    )");
  }
}

// Recursions the call depth does not bound (or not before the stack runs
// out): on an own stack its budget ends them with the same error.
const RecursionCase kStackBoundRecursions[] = {
    {"native functions with large frames",
     "function recurse(d) deepest = d call_with_large_frame(function() recurse(d + 1) end) end"},
    {"plain coroutines resumed by native code",
     "function recurse(d) deepest = d resume_in_thread(function() recurse(d + 1) end) end"},
    {"a pattern with many optional items",
     "function recurse() string.find(string.rep('a', 200000), string.rep('a?', 200000)) end"},
};

TEST_F(CStackOverflowDeathTest, DeepNativeRecursionOnAnOwnStackIsALuaError) {
  for (const RecursionCase& c : kStackBoundRecursions) {
    SCOPED_TRACE(c.name);
    ExpectRunsInChild(std::string(c.recurse) + R"(
      local co = coroutine.create(function() recurse(1) end, true)
      local ok, message = coroutine.resume(co)
      assert(not ok and message:find('C stack overflow'), tostring(message))
      assert(coroutine.status(co) == 'dead')
      -- a new coroutine gets the whole of its own stack again
      local function nest(d) if d > 0 then call_native(function() nest(d - 1) end) end end
      coroutine.wrap(function() nest(150) end, true)()
    )");
  }
}

// The overflow leaves room for the error handler, which sees the error.
TEST_F(CStackOverflowDeathTest, ErrorHandlerRunsForAnOwnStackOverflow) {
  ExpectRunsInChild(std::string(kStackBoundRecursions[0].recurse) + R"(
    local co = coroutine.create(function()
      return xpcall(function() recurse(1) end, debug.traceback)
    end, true)
    local ok, caught, message = coroutine.resume(co)
    assert(ok and not caught, tostring(caught))
    assert(message:find('C stack overflow') and message:find('stack traceback:'), message)
  )");
}

// Lua on a thread's own stack gets the same budget, whatever that stack's size.
TEST_F(CStackOverflowDeathTest, DeepNativeRecursionOnAThreadStackIsALuaError) {
  for (const size_t stackSize : {size_t(1) << 20, size_t(8) << 20}) {
    for (const RecursionCase& c : kStackBoundRecursions) {
      SCOPED_TRACE(std::string(c.name) + " on a stack of " + std::to_string(stackSize >> 10) +
                   " KiB");
      ExpectRunsInChild(std::string(c.recurse) + R"(
        local ok, message = pcall(recurse, 1)
        assert(not ok and message:find('C stack overflow'), tostring(message))
        -- the error handler has room, and the stack is whole again after
        local caught, traced = xpcall(function() recurse(1) end, debug.traceback)
        assert(not caught and traced:find('C stack overflow') and traced:find('stack traceback:'),
               traced)
        local function nest(d) if d > 0 then call_native(function() nest(d - 1) end) end end
        nest(150)
      )",
                        stackSize);
    }
  }
}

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

// A coroutine.yield with no native call beneath suspends an own-stack
// coroutine as it does a plain one: what the resumer, the debug hooks and a
// traceback of the suspended coroutine see is the same.
TEST_F(CStackCoroutineTest, PlainYieldLooksAsInAPlainCoroutine) {
  Run(R"(
    local function observe(ownStack)
      local seen = {}
      local co = coroutine.create(function(a)
        local b = coroutine.yield(a + 1)
        local c, d = coroutine.yield(b .. '!', nil)
        for w in string.gmatch('p q', '%a') do c = c .. coroutine.yield(w) end
        return c, d, select('#', coroutine.yield())
      end, ownStack)
      debug.sethook(co, function(event)
        local info = debug.getinfo(2, 'nS')
        seen[#seen + 1] = event .. ' ' .. tostring(info.name) .. ' ' .. info.what
      end, 'cr')
      for _, args in ipairs({{1}, {'x'}, {'y', 2}, {'P'}, {'Q'}, {nil, nil, n = 2}, {n = 0}}) do
        local results = {coroutine.resume(co, unpack(args, 1, args.n or #args))}
        for i = 1, 4 do results[i] = tostring(results[i]) end
        seen[#seen + 1] = table.concat(results, ',', 1, 4) .. ' ' .. coroutine.status(co)
        if coroutine.status(co) == 'suspended' then seen[#seen + 1] = debug.traceback(co) end
      end
      return table.concat(seen, '\n')
    end
    local own, plain = observe(true), observe(false)
    assert(own == plain, 'own stack:\n' .. own .. '\nplain coroutine:\n' .. plain)
  )");
}

// A size line of /proc/self/status ("VmRSS:  1234 kB"), in KiB.
long ProcStatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = key + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  }
  ADD_FAILURE() << key << " not in /proc/self/status";
  return 0;
}

struct EndingCase {
  const char* name;
  const char* once;  // makes an own-stack coroutine and ends it
};

// Every way an own-stack coroutine ends hands its stack back.
const EndingCase kEndings[] = {
    {"runs to its end after both kinds of yield",
     "local co = coroutine.create(function() wait_here('x') coroutine.yield() end, true) "
     "assert(coroutine.resume(co)) assert(coroutine.resume(co)) assert(coroutine.resume(co)) "
     "assert(coroutine.status(co) == 'dead')"},
    {"ends in a Lua error",
     "local co = coroutine.create(function() wait_here('x') error('broken') end, true) "
     "assert(coroutine.resume(co)) assert(not coroutine.resume(co))"},
    {"ends in a foreign exception",
     "local co = coroutine.create(function() wait_here('x') throw_runtime_error() end, true) "
     "assert(coroutine.resume(co)) assert(resume_catching_foreign(co))"},
    {"collected while suspended beneath a native call",
     "assert(coroutine.resume(coroutine.create(function() wait_here('x') end, true)))"},
    {"collected while suspended at a plain yield",
     "assert(coroutine.resume(coroutine.create(function() coroutine.yield() end, true)))"},
};

TEST_F(CStackCoroutineTest, EveryEndingGivesTheStackBackForReuse) {
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.name);
    const long before = ProcStatusKiB("VmSize");
    Run((std::string("for i = 1, 300 do ") + c.once +
         " if i % 20 == 0 then collectgarbage() end end collectgarbage()")
            .c_str());
    // 300 stacks kept would take 1.2 GiB of address space; the ones
    // reused are at most those suspended at once and the few pooled.
    EXPECT_LT(ProcStatusKiB("VmSize") - before, 400 * 1024);
  }
}

// A stack that goes back to be reused keeps only its top committed: one
// used deep gives the pages beneath back.
TEST_F(CStackCoroutineTest, DeeplyUsedStackGivesItsPagesBack) {
  Run(R"(
    local function nest(d)
      if d > 0 then call_with_filled_frame(function() nest(d - 1) end) else wait_here('deep') end
    end
    deep = {}
    for i = 1, 16 do
      deep[i] = coroutine.create(function() nest(40) end, true)
      assert(coroutine.resume(deep[i]))
    end
  )");
  const long held = ProcStatusKiB("VmRSS");
  Run("for i = 1, 16 do assert(coroutine.resume(deep[i], 'r')) end deep = nil");
  // 16 stacks of nearly 2 MiB each were committed
  EXPECT_GT(held - ProcStatusKiB("VmRSS"), 20 * 1024);
}

struct NoYieldCase {
  const char* name;
  const char* body;      // runs in the coroutine; returns what it saw
  const char* expected;  // part of that text
};

// A finalizer runs wherever an allocation starts a collection step, and an
// error handler wherever an error is raised: neither may suspend the
// coroutine beneath, on its own stack no more than in a plain coroutine.
const NoYieldCase kNoYieldCases[] = {
    {"finalizer run by collectgarbage",
     "local message local u = newproxy(true) getmetatable(u).__gc = function() "
     "message = select(2, pcall(coroutine.yield, 'finalizer')) end "
     "u = nil collectgarbage() return message",
     "attempt to yield across metamethod/C-call boundary"},
    {"finalizer run by the step of an allocation",
     "local message local u = newproxy(true) getmetatable(u).__gc = function() "
     "message = select(2, pcall(coroutine.yield, 'finalizer')) end "
     "u = nil for i = 1, 1e7 do if message then break end local t = {i} end "
     "return message",
     "attempt to yield across metamethod/C-call boundary"},
    {"error handler",
     "local _, message = xpcall(function() error('failed') end, "
     "function(m) return coroutine.yield('handler') end) return message",
     "error in error handling"},
    {"coroutine of its own that a finalizer resumes",
     "local seen local u = newproxy(true) getmetatable(u).__gc = function() "
     "seen = coroutine.wrap(function() coroutine.yield('inner yield') end, true)() end "
     "u = nil collectgarbage() return seen",
     "inner yield"},
};

TEST_F(CStackCoroutineTest, FinalizersAndErrorHandlersNeverSuspendTheirCoroutine) {
  for (const NoYieldCase& c : kNoYieldCases) {
    SCOPED_TRACE(c.name);
    const std::string prelude = std::string("local body = function() ") + c.body + " end\n" +
                                "local expected = [[" + c.expected + "]]\n";
    Run((prelude + R"(
      for _, ownStack in ipairs({false, true}) do
        local co = coroutine.create(body, ownStack)
        local ok, seen = coroutine.resume(co)
        local kind = ownStack and 'own stack: ' or 'plain: '
        assert(ok and coroutine.status(co) == 'dead', kind .. tostring(seen))
        assert(tostring(seen):find(expected, 1, true), kind .. tostring(seen))
      end
    )")
            .c_str());
  }
}

struct UnwindCase {
  const char* name;
  const char* suspend;  // leaves coroutines suspended in `cos`
  std::vector<std::string> released;
};

// Each coroutine is unwound innermost frame first; Lua code above its
// native frames never runs again, whatever protected calls lie between.
const UnwindCase kUnwinds[] = {
    {"directly beneath a native call",
     "cos[1] = coroutine.create(function() wait_holding('a') end, true)",
     {"a"}},
    {"beneath nested native calls and protected calls",
     "cos[1] = coroutine.create(function() call_holding('outer', function() "
     "  local ok = pcall(call_holding, 'middle', function() call_protected(function() "
     "    wait_holding('inner') end) end) "
     "  went_on = true end) end, true)",
     {"inner", "middle", "outer"}},
    {"from coroutine.wrap",
     "local f = coroutine.wrap(function() wait_holding('w') end, true) f() cos[2] = f",
     {"w"}},
    {"one of several, the others at a plain yield or finished",
     "cos[1] = coroutine.create(function() coroutine.yield() end, true) "
     "cos[2] = coroutine.create(function() wait_holding('b') end, true) "
     "cos[3] = coroutine.create(function() end, true)",
     {"b"}},
};

TEST_F(CStackCoroutineTest, SuspendedNativeFramesAreUnwoundWhenCollectedOrClosed) {
  for (const UnwindCase& c : kUnwinds) {
    for (const bool close : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (close ? ", state closed" : ", collected"));
      released.clear();
      Run((std::string("cos = {} ") + c.suspend +
           " for _, co in pairs(cos) do if type(co) == 'thread' then coroutine.resume(co) end end")
              .c_str());
      EXPECT_TRUE(released.empty());
      if (close) {
        lua_close(L);
        L = luaL_newstate();
        luaL_openlibs(L);
        RegisterNatives();
      } else {
        Run("cos = nil collectgarbage() collectgarbage() assert(went_on == nil)");
      }
      EXPECT_EQ(released, c.released);
    }
  }
}

}  // namespace
}  // namespace veldrin::lua
