// Promises in Lua: callbacks by state, outcomes as Lua values, the host's
// hold until the call settles, and what happens when the host goes first.
#include "lib/rpc/lua/lua_promise.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "lib/lua/luabind.h"
#include "lib/rpc/lua/lua_rpc.h"
#include "lib/rpc/lua/tests/rpc_lua_fixture.h"

namespace veldrin::rpc::testing {
namespace {

// Tests share one pending call, the Lua promise that wraps it and a Lua-side log. They settle the
// call from C++ and then read what the callbacks recorded.
class LuaPromiseTest : public RpcLuaTest {
 protected:
  // A promise of `call_` as `promise` in Lua; `log` collects what the
  // callbacks saw.
  std::shared_ptr<LuaPromise> MakePromise() {
    auto promise = LuaPromise::Create(L, call_, "lua [call]");
    // The promise now has two holders, this global and the returned pointer. A test that ignores
    // the return value leaves the C++ side without one.
    luabind::globals(L)["promise"] = promise;
    // A table is logged by its `msg`, `error` or `value`, in that order, so {"value":"half"} under
    // the tag "progress" becomes "progress:half". A callback called without a value logs "nil".
    Lua("log = {} function record(tag) return function(v) "
        "log[#log + 1] = tag .. ':' .. (type(v) == 'table' and (v.msg or v.error or v.value or "
        "'table') or tostring(v)) end end");
    return promise;
  }
  // Needs MakePromise first, since that creates `log`, and a live interpreter. With no callback
  // run it returns an empty string.
  std::string Log() {
    std::string text;
    Lua("joined = table.concat(log, ' ')");
    return luabind::object_cast<std::string>(Global("joined"));
  }

  ReactorDeferredPtr call_ = std::make_shared<ReactorDeferred>("call");
};

TEST_F(LuaPromiseTest, CallbacksChainAndFireByOutcome) {
  MakePromise();
  Lua(R"(
    local p = promise:done(record('done')):fail(record('fail')):always(record('always'))
    assert(p == promise)
    promise:progress(record('progress'))
  )");
  call_->Notify(std::string(R"({"value":"half"})"));
  call_->Resolve(std::string(R"({"value":"all"})"));
  EXPECT_EQ(Log(), "progress:half done:all always:nil");
  // On a resolved call a new `done` callback fires inside the registering call, while a new `fail`
  // callback stays silent.
  Lua("promise:done(record('late')) promise:fail(record('never'))");
  EXPECT_EQ(Log(), "progress:half done:all always:nil late:all");
}

// The call's last holder is the promise, and the promise's last holder lets
// go inside the call's own settling.
TEST_F(LuaPromiseTest, APromiseHoldingItsCallAloneMayGoWhileTheCallSettles) {
  std::weak_ptr<ReactorDeferred> watch = call_;
  // The raw pointer lets the test settle the call after giving up its own reference. It may dangle
  // once Resolve has returned, so from then on the test looks at `watch` alone.
  ReactorDeferred* raw = call_.get();
  MakePromise();
  Lua("promise:always(function() promise = nil collectgarbage() end)");
  call_.reset();
  raw->Resolve(std::string(R"({"value":"all"})"));
  // Collects again from outside the callback, where nothing on the running call's stack can still
  // reach the promise.
  Lua("collectgarbage()");
  EXPECT_TRUE(watch.expired());
}

TEST_F(LuaPromiseTest, FailureReachesFailCallbacksAsATable) {
  MakePromise();
  Lua("promise:fail(record('fail')):done(record('done'))");
  // The quotes must survive the trip into the Lua error table unescaped.
  call_->RejectWithMsg("x \"quoted\"");
  EXPECT_EQ(Log(), "fail:x \"quoted\"");
}

TEST_F(LuaPromiseTest, LateProgressListenerSeesTheLastValueFirst) {
  MakePromise();
  call_->Notify(std::string(R"({"value":1})"));
  call_->Notify(std::string(R"({"value":2})"));
  Lua("promise:progress(record('p'))");
  call_->Notify(std::string(R"({"value":3})"));
  // The value 1 was replaced by 2 before anyone listened, so the replay is "p:2" alone and 3 then
  // arrives live.
  EXPECT_EQ(Log(), "p:2 p:3");
}

TEST_F(LuaPromiseTest, SettledCallResolvesThePromiseAtOnceAndFreesIt) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 7);
  // Settles before the promise exists, so the host has nothing to wait for and must not keep a
  // hold on it.
  call_->ResolveWithMsg("ready");
  std::shared_ptr<LuaPromise> promise = MakePromise();
  EXPECT_FALSE(host_->HoldsLuaPromise(promise));
  EXPECT_EQ(MessagesWith("freeing lua promise").size(), 1u);
  Lua("promise:done(record('done'))");
  EXPECT_EQ(Log(), "done:ready");
  Lua("assert(tostring(promise):match('state: resolved%]$'), tostring(promise))");
}

TEST_F(LuaPromiseTest, HostHoldsThePromiseUntilTheCallSettles) {
  // The returned pointer dies with this statement; once the next line drops the global, the host's
  // hold alone keeps the promise alive.
  std::weak_ptr<LuaPromise> weak = MakePromise();
  Lua("promise:done(record('done')) promise = nil collectgarbage()");
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(host_->HoldsLuaPromise(weak.lock()));
  call_->ResolveWithMsg("kept");
  EXPECT_EQ(Log(), "done:kept");
  EXPECT_TRUE(weak.expired());
}

TEST_F(LuaPromiseTest, FailingLuaCallbackStopsTheRestWithItsOwnMessage) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.deferred, 1);
  MakePromise();
  Lua(R"(
    promise:done(function() error('boom in callback') end)
    promise:done(record('second')):always(record('always'))
  )");
  call_->ResolveWithMsg("x");
  // The error in the first callback leaves `second` and `always` unrun, though they were
  // registered before the call resolved.
  EXPECT_EQ(Log(), "");
  const auto lines = MessagesWith(" caught exception in Resolve: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("boom in callback"), std::string::npos) << lines[0];
  // The same callback fired at once makes the registering call fail.
  Lua(R"(
    local ok, message = pcall(promise.done, promise, function() error('boom at once') end)
    assert(not ok and tostring(message):find('boom at once'), tostring(message))
  )");
}

TEST_F(LuaPromiseTest, CallSettlingAfterTheHostIsGoneReachesNothing) {
  std::weak_ptr<LuaPromise> weak = MakePromise();
  Lua("promise:done(record('done')) promise:fail(record('fail'))");
  // Takes the interpreter with it, so from here the test looks at C++ objects and not at the Lua
  // log.
  host_.reset();
  EXPECT_TRUE(weak.expired());
  call_->ResolveWithMsg("too late");
  EXPECT_EQ(call_->GetStateName(), std::string("resolved"));
}

// Kept outside Lua so that it can be read after the state has closed, and outside the test because
// a plain C function pointer cannot capture a local.
int heard_calls = 0;

// The host's state closes with a call waiting, as a load's does: whether
// Lua still held the promise or not, none of its callbacks runs, then or
// when the call settles later.
TEST_F(LuaPromiseTest, AHostClosingWithACallWaitingCallsNoneOfItsCallbacks) {
  for (const bool luaHolds : {true, false}) {
    SCOPED_TRACE(luaHolds ? "held by Lua" : "held by the host alone");
    // The first pass ends by destroying the host, so the second needs a new one with the bindings
    // opened again.
    if (!host_) {
      MakeHost();
      lua::rpc::Open(L, reactor_);
    }
    heard_calls = 0;
    // The previous pass has already settled its call, and a promise over a settled call would not
    // be waiting.
    call_ = std::make_shared<ReactorDeferred>("call");
    lua_register(
        L, "heard", +[](lua_State*) {
          ++heard_calls;
          return 0;
        });
    std::weak_ptr<LuaPromise> weak = MakePromise();
    Lua("promise:done(heard):fail(heard):always(heard)");
    if (!luaHolds) Lua("promise = nil collectgarbage()");
    host_.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(heard_calls, 0);
    call_->ResolveWithMsg("loaded");
    EXPECT_EQ(heard_calls, 0);
  }
}

TEST_F(LuaPromiseTest, PromiseOutlivingTheHostIsReportedWithItsPrefix) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 5);
  // A C++ holder keeps the promise past the host, which is the leak that the host has to report.
  std::shared_ptr<LuaPromise> kept = MakePromise();
  Lua("promise = nil collectgarbage()");
  const std::string prefix = kept->GetLogPrefix();
  // Collects the check that fails while the host is destroyed, so that the test can count it.
  veldrin::testing::FailedChecks failures;
  host_.reset();
  EXPECT_EQ(failures.texts.size(), 1u);
  EXPECT_EQ(MessagesWith("lua promise is still alive! (count:1 dbg:" + prefix + ")").size(), 1u);
  // Lets go of the promise before the call settles, so the late outcome finds no listener.
  kept.reset();
  call_->ResolveWithMsg("after all");
}

TEST_F(LuaPromiseTest, DestroyLetsGoOfTheCall) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 7);
  std::weak_ptr<ReactorDeferred> call = call_;
  MakePromise();
  call_.reset();
  ASSERT_FALSE(call.expired());
  // The global `promise` still refers to the wrapper here, so the call is freed by `destroy`
  // itself and not by garbage collection.
  Lua("promise:destroy()");
  EXPECT_TRUE(call.expired());
  EXPECT_EQ(MessagesWith("destroying lua promise wrapper (refcount:1)").size(), 1u);
}

}  // namespace
}  // namespace veldrin::rpc::testing
