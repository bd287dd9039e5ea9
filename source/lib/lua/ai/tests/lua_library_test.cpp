// The native side's reach into the game's AI threads, AI library and AI
// component.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/tests/ai_fixture.h"

namespace veldrin::lua::ai {
namespace {

using LuaLibraryTest = testing::AiTest;

// CallForLua takes its hook as a plain function, which cannot capture a counter, so the count is
// kept here. Each run sets it back to 0.
int hookCalls = 0;
void CountHook(lua_State*) { ++hookCalls; }

// How CallingForLua calls CallForLua: without a hook, with one, or with a hook and a place to hand
// a Lua error back to. The value travels as an integer upvalue.
enum class Hook { kNone, kHooked, kHookedHandingBack };

// A C function made of CallForLua: the body is the callable at upvalue 1,
// upvalue 2 the Hook. Handed back, a Lua error is thrown on from here.
int CallingForLua(lua_State* L) {
  // The closure holds only the address of the callable and does not own it, so the callable must
  // outlive every call of the closure.
  const auto* body =
      static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, lua_upvalueindex(1)));
  const auto hook = static_cast<Hook>(lua_tointeger(L, lua_upvalueindex(2)));
  if (hook != Hook::kHookedHandingBack) {
    return CallForLua(L, *body, hook == Hook::kHooked ? &CountHook : nullptr);
  }
  lua_exception seen{};
  // A return of 0 means nothing was handed back, and the function ends with no results for Lua.
  if (CallForLua(L, *body, &CountHook, &seen) == 0) return 0;
  EXPECT_EQ(seen.L, L);
  // The exception leaves the C function and is caught by the lua_pcall in the test, which must
  // still find the original error value on the stack.
  throw seen;
}

// Other code may have drawn ids before, so the first one is checked only to be positive and the
// next to be one higher.
TEST_F(LuaLibraryTest, IdsCountUpAcrossCallers) {
  const int32_t first = NextObjectId();
  EXPECT_GE(first, 1);
  EXPECT_EQ(NextObjectId(), first + 1);
}

// Both helpers serve log lines, so a bad value, an absent library or a failing Lua function has to
// come back as text and not as an error.
TEST_F(LuaLibraryTest, TextsOfValuesForLogLines) {
  const int top = lua_gettop(L);
  ASSERT_EQ(Run("args = {b = 1, a = 2}"), "");
  // The names come out in sorted order without their values: {b = 1, a = 2} gives "{a,b}".
  EXPECT_EQ(FormatArgs(L, Global("args")), "{a,b}");
  EXPECT_EQ(LuaValueToString(Global("args")).rfind("table: ", 0), 0u);
  EXPECT_EQ(LuaValueToString(luabind::object()), "*invalid luabind object*");
  // An empty value never reaches Lua, even with no library to call.
  ASSERT_EQ(Run("saved = brindlemoor brindlemoor = nil"), "");
  EXPECT_EQ(FormatArgs(L, luabind::object()), "(invalid args)");
  // The library's global is nil at this point, so a valid table makes the lookup fail and the
  // failure is returned as "<error: ...". The global is restored before the next step.
  EXPECT_EQ(FormatArgs(L, Global("args")).rfind("<error: ", 0), 0u);
  ASSERT_EQ(Run("brindlemoor = saved function brindlemoor.ai:format_args() error('bad') end"), "");
  EXPECT_NE(FormatArgs(L, Global("args")).find("bad"), std::string::npos);
  ASSERT_EQ(Run("setmetatable(args, {__tostring = function() error('no text') end})"), "");
  EXPECT_NE(LuaValueToString(Global("args")).find("<error: "), std::string::npos);
  // Covers the failing calls too: none of them may leave an error value on the stack.
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaLibraryTest, RaisedErrorsCarryTheirText) {
  EXPECT_EQ(Protected([](lua_State* S) { RaiseLuaError(S, "plain failure"); }), "plain failure");
}

// Walks through the ways of getting no frame, then a real one, then an answer of the wrong kind.
// No answer gives a null pointer, while a wrong answer throws.
TEST_F(LuaLibraryTest, FramesComeFromTheAiComponentOnly) {
  // The walker is made with a second argument and the rock without one; only the walker is able to
  // supply frames.
  auto walker = Make("walker", "walker");
  auto rock = Make("rock");
  EXPECT_EQ(CreateExecutionFrame(rock, "test:walk", "x", luabind::object()), nullptr);
  EXPECT_EQ(CreateExecutionFrame(std::weak_ptr<::veldrin::om::Entity>(), "test:walk", "x",
                                 luabind::object()),
            nullptr);
  // No frame from the controller is an empty pointer too.
  EXPECT_EQ(CreateExecutionFrame(walker, "test:walk", "req", luabind::object()), nullptr);
  ASSERT_EQ(Run(R"(
    stack = _veldrin.ai.ExecutionFrameStack()
    index = _veldrin.ai.ActionIndex()
    function make_frame(activity, text, args)
      made = _veldrin.ai.ExecutionFrame(nil, nil, stack, walker, index, activity, text)
      return made
    end)"),
            "");
  // `made` keeps the Lua side's frame, so its id can be compared with that of the native pointer
  // below.
  const std::shared_ptr<ExecutionFrame> frame =
      CreateExecutionFrame(walker, "test:walk", "req", luabind::newtable(L));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetActivity(), "test:walk");
  // The debug name is the request text followed by the frame's id: "req" with id 12 would read
  // "req f:12".
  EXPECT_EQ(frame->GetDebugName(), "req f:" + std::to_string(frame->GetId()));
  EXPECT_EQ(Run("assert(made:get_id() == " + std::to_string(frame->GetId()) + ")"), "");
  ASSERT_EQ(Run("function make_frame() return 'not a frame' end"), "");
  EXPECT_ANY_THROW(CreateExecutionFrame(walker, "test:walk", "req", luabind::object()));
  // The three requests for the walker were noted; those for the rock and for the expired entity
  // ended before reaching Lua.
  EXPECT_EQ(List("ai_calls").size(), 3u);
}

// Follows one AI thread from running through suspended to dead, and tries the thread helpers from
// inside and from outside it.
TEST_F(LuaLibraryTest, ThreadCallsReachTheThreadsModule) {
  // The test's main state is not an AI thread, so there is no current thread to return.
  EXPECT_EQ(luabind::type(GetCurrentThread(L)), LUA_TNIL);
  std::string seen;
  // The body runs up to SuspendThread, and OnAiThread returns with it parked there. `seen` is
  // captured by reference and must live until the body is resumed.
  ASSERT_EQ(OnAiThread([&](lua_State* S) {
              const luabind::object thread = GetCurrentThread(S);
              const int32_t id = GetThreadId(thread);
              seen = std::to_string(id) + (ThreadIsRunning(thread, S) ? " running" : " idle");
              EXPECT_EQ(GetThreadStatus(thread, S), "running");
              SetThreadData(thread, S, "key", luabind::object(S, 7));
              EXPECT_EQ(luabind::object_cast<int>(GetThreadData(thread, S, "key")), 7);
              EXPECT_EQ(GetThreadId(GetThread(S, id)), id);
              SuspendThread(thread, S, "waiting");
              seen += " resumed";
            }),
            "");
  const luabind::object thread = Global("thread");
  // " resumed" is still missing, which proves that the body stopped inside SuspendThread.
  EXPECT_EQ(seen, std::to_string(GetThreadId(thread)) + " running");
  EXPECT_FALSE(ThreadIsRunning(thread, L));
  EXPECT_EQ(GetThreadStatus(thread, L), "suspended");
  // Continues the body after its suspension. It has nothing left to do but extend `seen`, so the
  // thread is dead when this returns.
  ResumeThread(thread, L, "go on");
  EXPECT_EQ(seen, std::to_string(GetThreadId(thread)) + " running resumed");
  EXPECT_EQ(luabind::object_cast<std::string>(thread["resumed_with"]), "go on");
  EXPECT_EQ(GetThreadStatus(thread, L), "dead");
  // Without a coroutine in `_co` there is no status to ask for, and the answer is an empty text.
  for (const char* co : {"nil", "false"}) {
    ASSERT_EQ(Run(std::string("thread._co = ") + co), "");
    EXPECT_EQ(GetThreadStatus(thread, L), "");
  }
}

// A thread handed over as a temporary is let go of before its coroutine
// suspends: one that never comes back keeps nothing in the registry.
TEST_F(LuaLibraryTest, ASuspendedThreadHoldsNoReferenceToATemporaryThreadObject) {
  // Counts the registry entries that are the very table in the global `thread`. A luabind object
  // keeps its value through such an entry; the global itself is not one and is not counted.
  const auto heldByRegistry = [&] {
    int held = 0;
    lua_getglobal(L, "thread");
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
      // Inside the loop the value is on top, the key below it and the thread table at -3. Popping
      // only the value leaves the key that lua_next needs.
      if (lua_rawequal(L, -1, -3)) ++held;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return held;
  };
  ASSERT_EQ(OnAiThread([&](lua_State* S) { SuspendThread(GetCurrentThread(S), S, "park"); }), "");
  EXPECT_EQ(GetThreadStatus(Global("thread"), L), "suspended");
  EXPECT_EQ(heldByRegistry(), 0);
  // One the caller holds stays its own.
  ASSERT_EQ(OnAiThread([&](lua_State* S) {
              const luabind::object thread = GetCurrentThread(S);
              SuspendThread(thread, S, "park");
            }),
            "");
  // The local `thread` lives on in the suspended body, so its one reference remains. The temporary
  // above left none.
  EXPECT_EQ(heldByRegistry(), 1);
}

// An interrupt runs a callback on the state of a parked thread, which counts as running meanwhile
// and is parked again afterwards.
TEST_F(LuaLibraryTest, InterruptsRunOnTheSuspendedThread) {
  ASSERT_EQ(OnAiThread([&](lua_State* S) { SuspendThread(GetCurrentThread(S), S, "park"); }), "");
  const luabind::object thread = Global("thread");
  lua_State* ranOn = nullptr;
  bool running = false;
  InterruptThread(thread, L, [&](lua_State* S) {
    ranOn = S;
    running = ThreadIsRunning(thread, S);
  });
  ASSERT_NE(ranOn, nullptr);
  EXPECT_NE(ranOn, L);
  EXPECT_TRUE(running);
  EXPECT_EQ(GetThreadStatus(thread, L), "suspended");
  // A failure inside the callback reaches the interrupter as a Lua error.
  EXPECT_EQ(Protected([&](lua_State* S) {
              InterruptThread(thread, S, [](lua_State*) { throw std::runtime_error("broken"); });
            }),
            "c++ exception: broken");
}

TEST_F(LuaLibraryTest, AKeptInterruptClosureIsSpent) {
  ASSERT_EQ(Run(R"(
    keeper = setmetatable({}, {__index = {interrupt = function(self, fn) kept = fn end}}))"),
            "");
  int calls = 0;
  InterruptThread(Global("keeper"), L, [&](lua_State*) { ++calls; });
  EXPECT_EQ(Run("kept()"), "thread interrupt callback called after its interrupt returned");
  EXPECT_EQ(calls, 0);
  // A spent closure must also survive being garbage collected.
  ASSERT_EQ(Run("kept = nil collectgarbage()"), "");
}

// Runs each body in the three hook modes. Lua errors keep their value and call the hook once; C++
// exceptions become error texts and do not call it.
TEST_F(LuaLibraryTest, CallsForLuaRaiseEveryFailureAsALuaErrorAndLetLuaErrorsPass) {
  struct Case {
    const char* name;
    std::function<void(lua_State*)> body;
    const char* error;  // nullptr: no error; "table": the raised table itself
    int hookCalls;      // with the hook on
  };
  const Case cases[] = {
      {"returns", [](lua_State*) {}, nullptr, 0},
      {"lua error keeps its value",
       [](lua_State* S) {
         // A table is raised because it would be lost if the error were turned into text on the
         // way; its `mark` identifies it afterwards.
         lua_newtable(S);
         lua_pushstring(S, "kept");
         lua_setfield(S, -2, "mark");
         lua_error(S);
       },
       "table", 1},
      {"std::exception", [](lua_State*) { throw std::runtime_error("gears jammed"); },
       "c++ exception: gears jammed", 0},
      {"failed check", [](lua_State*) { throw new CrashException("check failed here"); },
       "check failed here", 0},
  };
  for (const Case& c : cases) {
    for (const Hook hook : {Hook::kNone, Hook::kHooked, Hook::kHookedHandingBack}) {
      SCOPED_TRACE(std::string(c.name) + " hook " + std::to_string(static_cast<int>(hook)));
      hookCalls = 0;
      const int top = lua_gettop(L);
      // The address points into `cases`, which outlives the lua_pcall below.
      lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&c.body));
      lua_pushinteger(L, static_cast<int>(hook));
      lua_pushcclosure(L, &CallingForLua, 2);
      const int status = lua_pcall(L, 0, 0, 0);
      EXPECT_EQ(hookCalls, hook == Hook::kNone ? 0 : c.hookCalls);
      if (!c.error) {
        EXPECT_EQ(status, 0);
      } else if (std::string(c.error) == "table") {
        ASSERT_EQ(status, LUA_ERRRUN);
        ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
        lua_getfield(L, -1, "mark");
        EXPECT_STREQ(lua_tostring(L, -1), "kept");
        // Removes the `mark` string and the error table; the text case has only the error itself
        // to remove.
        lua_pop(L, 2);
      } else {
        ASSERT_NE(status, 0);
        EXPECT_STREQ(lua_tostring(L, -1), c.error);
        lua_pop(L, 1);
      }
      EXPECT_EQ(lua_gettop(L), top);
    }
  }
}

// A callback can leave a value on its stack and ask for it to be raised after the interrupt ends.
// Without that request the leftover value is ignored.
TEST_F(LuaLibraryTest, AnErrorLeftByAnInterruptCallbackIsRaisedOnceItReturns) {
  struct Case {
    const char* name;
    std::function<void(lua_State*)> callback;
    const char* escapes;  // "" when the interrupt returns
  };
  const Case cases[] = {
      {"left to raise",
       [](lua_State* S) {
         lua_pushstring(S, "left behind");
         // Only records the request. The raise comes after the callback has returned, with the
         // text pushed just before as its value.
         RaiseAfterCallback();
       },
       "left behind"},
      // The request went with its raise: the next callback returns.
      {"returns", [](lua_State*) {}, ""},
      {"pushed only", [](lua_State* S) { lua_pushstring(S, "not an error"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case parks a thread of its own, so the error raised in the first cannot affect the
    // later ones.
    ASSERT_EQ(OnAiThread([&](lua_State* S) { SuspendThread(GetCurrentThread(S), S, "park"); }), "");
    const luabind::object thread = Global("thread");
    EXPECT_EQ(Protected([&](lua_State* S) { InterruptThread(thread, S, c.callback); }), c.escapes);
    // The thread's state is checked only where the interrupt returned normally; then it must be
    // parked as before.
    if (!*c.escapes) {
      EXPECT_EQ(GetThreadStatus(thread, L), "suspended");
    }
  }
}

}  // namespace
}  // namespace veldrin::lua::ai
