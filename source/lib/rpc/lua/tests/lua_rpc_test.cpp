// `_veldrin.call`, `call_obj` and `_reactor` from scripts: the calls they
// build, their failures, and promises of calls served on the same side.
#include "lib/rpc/lua/lua_rpc.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/failed_checks.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/error_record.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/lua/lua_module_router.h"
#include "lib/rpc/lua/tests/rpc_lua_fixture.h"

namespace veldrin::rpc::testing {
namespace {

// A userdata that knows its address, as entities do.
struct Addressed {
  std::string GetAddress() const { return "object://game/17"; }
};
// Has no `get_address`, so `call_obj` ends up calling nil and raises.
struct Unaddressed {};

// Script calls reach a real reactor with two routes: "record" keeps the call it was given and
// answers at once, and "later" returns a deferred that the test settles itself.
class LuaRpcTest : public RpcLuaTest {
 protected:
  void SetUp() override {
    RpcLuaTest::SetUp();
    reactor_->AddRoute("record", [this](const Function& fn) {
      // Stores a copy of the call, so tests can inspect it after the dispatch is over.
      calls_.push_back(fn);
      return json::Node();
    });
    reactor_->AddRoute("later", [this](const Function&) { return later_; });
    luabind::module(L)[luabind::class_<Addressed>("Addressed")
                           .def(luabind::constructor<>())
                           .def("get_address", &Addressed::GetAddress),
                       luabind::class_<Unaddressed>("Unaddressed").def(luabind::constructor<>())];
  }

  std::vector<Function> calls_;
  ReactorDeferredPtr later_ = std::make_shared<ReactorDeferred>("later");
};

TEST_F(LuaRpcTest, CallBuildsTheFunctionFromItsArguments) {
  // The nil in the middle must not cut the argument list short: it becomes a JSON null and 's'
  // keeps its place. A table with keys becomes an object and a sequence becomes an array.
  Lua(R"(
    p = _veldrin.call('record')
    _veldrin.call('record', 1, nil, 's')
    _veldrin.call('record', { x = 1 }, { 1, 2 })
  )");
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].args.Write(), "[]");
  EXPECT_EQ(calls_[1].args.Write(), R"([1,null,"s"])");
  EXPECT_EQ(calls_[2].args.Write(), R"([{"x":1},[1,2]])");
  for (const Function& fn : calls_) {
    // A plain call from a script carries neither a session nor a target object.
    EXPECT_EQ(fn.caller, nullptr);
    EXPECT_TRUE(fn.object.empty());
  }
  // Ids rise by one per call, so nothing else may take an id between these calls.
  EXPECT_EQ(calls_[1].call_id, calls_[0].call_id + 1);
  EXPECT_EQ(calls_[2].call_id, calls_[1].call_id + 1);
  const std::string name =
      "lua [function fn:" + std::to_string(calls_[0].call_id) + " route:record]";
  Lua("text = tostring(p)");
  const std::string text = luabind::object_cast<std::string>(Global("text"));
  // The promise is named after its call, and already reads as resolved because the route answered
  // during the dispatch.
  EXPECT_NE(text.find("'" + name + "']  state: resolved]"), std::string::npos) << text;
}

// A script's get_address that raises is reported once, by the message
// handler of the call with its traceback, and its text fails call_obj.
TEST_F(LuaRpcTest, AGetAddressThatRaisesIsReportedOnceAndFailsTheCall) {
  std::vector<lua::ErrorRecord> reports;
  host_->SetNotifyErrorCb([&](const lua::ErrorRecord& record) { reports.push_back(record); });
  Lua(R"(
    class 'Raiser'
    function Raiser:__init() end
    function Raiser:get_address() error('no address here') end
    ok, message = pcall(_veldrin.call_obj, Raiser(), 'record')
  )");
  // The callback refers to the local `reports`, and the host outlives this function, so it is
  // taken off before the vector goes away.
  host_->SetNotifyErrorCb({});
  EXPECT_FALSE(luabind::object_cast<bool>(Global("ok")));
  const std::string message = luabind::object_cast<std::string>(Global("message"));
  EXPECT_NE(message.find("no address here"), std::string::npos) << message;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].summary.find("no address here"), std::string::npos) << reports[0].summary;
  // The traceback of the raising function, line 4 of the chunk.
  EXPECT_NE(reports[0].backtrace.find("]:4: in function"), std::string::npos)
      << reports[0].backtrace;
  // The address is fetched before the dispatch, so a failure there means that no route sees the
  // call.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(LuaRpcTest, CallObjTakesAnAddressOrAUserdatasAddress) {
  // Named routes serve plain calls only: a router takes these.
  struct Recorder final : IRouter {
    // Points at the fixture's vector without owning it, and has to be set before the first call
    // arrives.
    std::vector<Function>* calls;
    // Accepts whatever it is asked, already resolved, so the script's calls do not fail for want
    // of a taker.
    ReactorDeferredPtr Call(const Function& fn) override {
      calls->push_back(fn);
      auto d = std::make_shared<ReactorDeferred>("recorded");
      d->ResolveWithMsg("ok");
      return d;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  recorder->calls = &calls_;
  reactor_->AddRouter(recorder);
  Lua(R"(
    _veldrin.call_obj('object://tmp/3', 'record', true)
    _veldrin.call_obj(Addressed(), 'record')
  )");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].object, "object://tmp/3");
  EXPECT_EQ(calls_[0].args.Write(), "[true]");
  EXPECT_EQ(calls_[1].object, "object://game/17");
}

TEST_F(LuaRpcTest, BadCallsRaiseLuaErrorsAndDispatchNothing) {
  // `fails` searches for plain text, since the bracket in "[function fn:" would otherwise be read
  // as a pattern. An empty address is refused like a value of the wrong type. Clearing `_reactor`
  // comes last because no later call in this state could be dispatched.
  Lua(R"(
    function fails(text, f, ...)
      local ok, message = pcall(f, ...)
      assert(not ok, 'no error, expected: ' .. text)
      assert(tostring(message):find(text, 1, true), tostring(message))
    end
    fails('unxpected type in argument 1 of call_obj', _veldrin.call_obj, 7, 'record')
    fails('unxpected type in argument 1 of call_obj', _veldrin.call_obj, {}, 'record')
    fails('unxpected type in argument 1 of call_obj', _veldrin.call_obj, '', 'record')
    fails('attempt to call', _veldrin.call_obj, Unaddressed(), 'record')
    fails('bad argument #1', _veldrin.call, {})
    fails('bad argument #2', _veldrin.call_obj, 'object://tmp/3', nil)
    fails('could not dispatch [function fn:', _veldrin.call, 'nowhere')
    assert(tostring(_reactor) == '[CoreReactor]', tostring(_reactor))
    _reactor = nil
    fails('could not find reactor in interpreter', _veldrin.call, 'record')
  )");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(LuaRpcTest, NumberRouteIsTakenAsItsText) {
  // The route is registered as text; the number in the script has to turn into "42" to find it.
  reactor_->AddRoute("42", [this](const Function& fn) { calls_.push_back(fn); });
  Lua("_veldrin.call(42)");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].route, "42");
}

TEST_F(LuaRpcTest, OpenWithoutAReactorLeavesItNil) {
  // A host of its own, so no reactor from the fixture can be found in its globals.
  lua::ScriptHost other("client");
  lua_State* otherL = other.GetInterpreter();
  lua::rpc::Open(otherL, nullptr);
  EXPECT_EQ(luabind::type(luabind::globals(otherL)["_reactor"]), LUA_TNIL);
  // C++ code asking for the missing reactor gets an exception, not a null.
  EXPECT_THROW(lua::rpc::GetReactor(otherL), std::logic_error);
}

TEST_F(LuaRpcTest, OpeningAgainKeepsTheBindingsAndTakesTheNewReactor) {
  // Gathers failed checks from here on, so that a complaint about classes being registered twice
  // would be seen.
  veldrin::testing::FailedChecks checks;
  lua::rpc::Open(L, nullptr);
  EXPECT_EQ(luabind::type(luabind::globals(L)["_reactor"]), LUA_TNIL);
  lua::rpc::Open(L, reactor_);
  // Chaining `done` shows that the promise class is still bound as well as the call function.
  Lua("_veldrin.call('record'):done(function() end)");
  EXPECT_EQ(calls_.size(), 1u);
  // The streamed text is evaluated when the expectation fails, and then there is at least one
  // entry to read.
  EXPECT_TRUE(checks.texts.empty()) << checks.texts[0];
}

TEST_F(LuaRpcTest, PromiseOfACallServedByALuaModuleOnTheSameSide) {
  // The router runs on the same host as the calling script, so the handler is entered while that
  // script is still inside `call`. Both outcomes are settled by the time the callbacks are
  // registered, which is why the asserts can follow directly.
  reactor_->AddRouter(std::make_shared<LuaModuleRouter>(host_.get(), "server"));
  Lua(R"(
    _veldrin.call('rpcmod:echo', 5, 'six'):done(function(r) echoed = r end)
    assert(echoed[1] == 'none' and echoed[2] == 2 and echoed[3] == 5 and echoed[4] == 'six')
    _veldrin.call('rpcmod:fails'):fail(function(e) failed = e.error end)
    assert(failed == 'lua runtime error', failed)
  )");
}

// A function of the other side's that no one forwards says whose it is;
// a route that names nothing says no more than before.
TEST_F(LuaRpcTest, ACallOfTheOtherSidesFunctionSaysWhoseItIs) {
  reactor_->AddRouter(std::make_shared<LuaModuleRouter>(host_.get(), "server"));
  // The server's router declines the client's function and nothing else takes it, so the dispatch
  // fails with the added reason. The unknown route must fail without that hint.
  Lua(R"(
    local ok, message = pcall(_veldrin.call, 'rpcmod:client_only')
    assert(not ok)
    assert(tostring(message):find('could not dispatch [function fn:', 1, true), message)
    assert(tostring(message):find(' route:rpcmod:client_only]: the route is a client\'s ' ..
                                  'function, which the server cannot call', 1, true), message)
    ok, message = pcall(_veldrin.call, 'rpcmod:nothing_such')
    assert(not ok and not tostring(message):find('the route is', 1, true), message)
  )");
}

TEST_F(LuaRpcTest, CallFromAnEndedCoroutineSettlesLater) {
  // By the time the call settles, the coroutine that registered the callbacks has ended and may
  // have been collected, so they have to run on another Lua thread. They leave their results in
  // globals for the final check.
  Lua(R"(
    coroutine.wrap(function()
      _veldrin.call('later'):progress(function(v) step = v.step end)
                            :done(function(v) answer = v.msg end)
    end)()
    collectgarbage()
  )");
  later_->Notify(std::string(R"({"step":1})"));
  later_->ResolveWithMsg("from afar");
  Lua("assert(step == 1 and answer == 'from afar', tostring(answer))");
}

}  // namespace
}  // namespace veldrin::rpc::testing
