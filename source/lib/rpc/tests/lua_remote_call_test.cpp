// A client script's call served by a Lua module of the server, over a real
// socket pair: the promise hears the server's answer, failure and session.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "lib/rpc/lua/lua_module_router.h"
#include "lib/rpc/lua/lua_rpc.h"
#include "lib/rpc/tests/wire.h"

namespace veldrin::rpc::testing {
namespace {

// The base class's host_ and L play the server, and client_ is a second interpreter for the
// caller. Each has its own rpc table bound to its own end of wire_, so the two scripts share no
// Lua state and meet only through messages.
class LuaRemoteCallTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();  // the server's
    std::filesystem::create_directories(root_ / "mods");
    std::filesystem::copy(VELDRIN_RPC_FIXTURE_MODS, root_ / "mods",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    lua::testing::InstallFixtureMods(root_);
    // The aliasing constructor with an empty owner gives a shared_ptr that points at the reactor
    // but never deletes it; the reactor stays a member of wire_.
    lua::rpc::Open(L,
                   std::shared_ptr<CoreReactor>(std::shared_ptr<CoreReactor>(), &wire_.serverCore));
    wire_.serverCore.AddRouter(std::make_shared<LuaModuleRouter>(host_.get(), "server"));
    client_ = std::make_unique<lua::ScriptHost>("client");
    clientL_ = client_->GetInterpreter();
    lua::rpc::Open(clientL_,
                   std::shared_ptr<CoreReactor>(std::shared_ptr<CoreReactor>(), &wire_.clientCore));
    wire_.clientCore.AddRouter(std::make_shared<LuaModuleRouter>(client_.get(), "client"));
  }
  // The client's interpreter goes first, while wire_, a member that outlives TearDown, still holds
  // the reactor its script uses.
  void TearDown() override {
    client_.reset();
    ScriptHostTest::TearDown();
  }

  // Returns an empty string on success, otherwise the Lua error. A failed load and a failed run
  // both leave their message on top of the stack, so one branch reads and pops it for either.
  std::string RunOnClient(const std::string& code) {
    if (luaL_loadstring(clientL_, code.c_str()) != 0 || lua_pcall(clientL_, 0, 0, 0) != 0) {
      std::string error = lua_tostring(clientL_, -1);
      lua_pop(clientL_, 1);
      return error;
    }
    return "";
  }
  // A global stays nil until a promise callback assigns it, which makes this a condition to pump
  // on.
  bool ClientHas(const char* global) {
    return luabind::type(luabind::globals(clientL_)[global]) != LUA_TNIL;
  }

  Wire wire_;
  std::unique_ptr<lua::ScriptHost> client_;
  lua_State* clientL_ = nullptr;
};

TEST_F(LuaRemoteCallTest, ClientScriptReachesAServerModule) {
  // local_answer is asserted in the same chunk, before anything is pumped, so a function of the
  // client's own module has to settle its promise at once.
  ASSERT_EQ(RunOnClient(R"(
    _veldrin.call('rpcmod:echo', 3, 'four'):done(function(r) echoed = r end)
    _veldrin.call('rpcmod:fails'):fail(function(e) failed = e.error end)
    _veldrin.call('rpcmod:client_only'):done(function(r) local_answer = r.result end)
    assert(local_answer == 'client', 'the client serves its own functions')
  )"),
            "");
  ASSERT_TRUE(wire_.PumpUntil([this] { return ClientHas("echoed") && ClientHas("failed"); }));
  EXPECT_EQ(RunOnClient(R"(
    assert(echoed[1] == 'player_1' and echoed[2] == 2, tostring(echoed[1]))
    assert(echoed[3] == 3 and echoed[4] == 'four')
    assert(failed == 'lua runtime error', tostring(failed))
  )"),
            "");
  // Three calls but two requests: client_only never crossed the wire.
  EXPECT_EQ(wire_.requestsSeen, 2);
  EXPECT_EQ(wire_.router->GetPendingCount(), 0u);
}

TEST_F(LuaRemoteCallTest, ServerAnswerArrivingAfterTheClientHostIsGoneReachesNothing) {
  ASSERT_EQ(RunOnClient("_veldrin.call('rpcmod:answer_later'):done(function() end)"), "");
  ASSERT_TRUE(wire_.PumpUntil([this] { return wire_.requestsSeen == 1; }));
  // Destroys the interpreter that holds the done function while its call is still waiting for an
  // answer.
  client_.reset();
  // The server's handler kept its future; it answers now.
  ASSERT_EQ(Run("kept_future:resolve('late') kept_future = nil"), "");
  wire_.PumpUntil([this] { return wire_.repliesSeen == 1; });
  EXPECT_EQ(wire_.repliesSeen, 1);
}

// JSON has no infinity: an answer that holds one, from the server or from
// the client's own module, settles the promise with the writer's error. A
// NaN is written as the number the conversion puts in its place.
TEST_F(LuaRemoteCallTest, AnAnswerHoldingAnInfinitySettlesThePromiseWithTheError) {
  ASSERT_EQ(RunOnClient(R"(
    outcomes = {}
    function note(name)
      return function(r) outcomes[name] = r end
    end
    _veldrin.call('rpcmod:answer_later'):done(note('server done')):fail(note('server'))
  )"),
            "");
  // kept_future exists on the server only once the request has been handled, so resolving it has
  // to wait for this.
  ASSERT_TRUE(wire_.PumpUntil([this] { return wire_.requestsSeen == 1; }));
  ASSERT_EQ(Run("kept_future:resolve({ 1, math.huge })"), "");
  // The server keeps its future in one global, so the first call is resolved before the second is
  // made.
  ASSERT_EQ(RunOnClient("_veldrin.call('rpcmod:answer_later'):done(note('nan'))"), "");
  ASSERT_TRUE(wire_.PumpUntil([this] { return wire_.requestsSeen == 2; }));
  ASSERT_EQ(Run("kept_future:resolve({ 0/0 })"), "");
  // The assert raises an error until both outcomes are there, so an empty result ends the pumping.
  ASSERT_TRUE(wire_.PumpUntil(
      [this] { return RunOnClient("assert(outcomes.server and outcomes.nan)").empty(); }));
  ASSERT_EQ(RunOnClient(R"(
    _veldrin.call('rpcmod:client_infinity'):done(note('client done')):fail(note('client'))
  )"),
            "");
  EXPECT_EQ(RunOnClient(R"(
    local expected = 'Writing a number that is not finite'
    assert(not outcomes['server done'] and not outcomes['client done'])
    assert(outcomes.server.error == expected, tostring(outcomes.server.error))
    assert(outcomes.client.error == expected, tostring(outcomes.client.error))
    assert(outcomes.nan[1] == -123456789, tostring(outcomes.nan[1]))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::rpc::testing
