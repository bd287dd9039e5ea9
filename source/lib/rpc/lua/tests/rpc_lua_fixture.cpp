/*
 * Sets up and takes down a script host, a core reactor opened to Lua and a store for each test,
 * and gives tests short ways to run Lua, build a call and read how a deferred stands.
 */
#include "lib/rpc/lua/tests/rpc_lua_fixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/lua/lua_rpc.h"
#include "resources/resource_manager.h"

namespace veldrin::rpc::testing {

void RpcLuaTest::SetUp() {
  ScriptHostTest::SetUp();
  MakeHost();
  std::filesystem::create_directories(root_ / "mods");
  std::filesystem::copy(
      VELDRIN_RPC_FIXTURE_MODS, root_ / "mods",
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  lua::testing::InstallFixtureMods(root_);
  reactor_ = std::make_shared<CoreReactor>();
  lua::rpc::Open(L, reactor_);
  store_ = std::make_unique<dm::Store>(1, "game");
  store_->SetInterpreter(host_->GetCallbackThread());
}

void RpcLuaTest::TearDown() {
  // The host goes first, while the reactor and the store are still held, and the base fixture is
  // torn down last.
  host_.reset();
  store_.reset();
  reactor_.reset();
  ScriptHostTest::TearDown();
}

void RpcLuaTest::Lua(const std::string& code) {
  const std::string error = Run(code);
  EXPECT_EQ(error, "") << code;
}

luabind::object RpcLuaTest::Global(const char* name) { return luabind::globals(L)[name]; }

std::string Outcome(ReactorDeferred& deferred) {
  // Shared with the callbacks, since a deferred that is still waiting keeps them after this
  // function returns. The caller gets a copy, so a later outcome does not change a returned
  // "waiting".
  auto outcome = std::make_shared<std::string>("waiting");
  deferred.Done(
      ReactorDeferred::DoneCb([outcome](const std::string& v) { *outcome = "done: " + v; }));
  deferred.Fail(
      ReactorDeferred::FailCb([outcome](const std::string& e) { *outcome = "fail: " + e; }));
  return *outcome;
}

Function MakeCall(const std::string& route, const std::string& args) {
  json::Node parsed;
  std::string error;
  // A parse error marks the test failed but does not stop it; the call is still built from
  // whatever `parsed` holds.
  EXPECT_TRUE(json::Node::Parse(args, parsed, error)) << error;
  Function fn(nullptr, NextCallId(), route, parsed);
  return fn;
}

}  // namespace veldrin::rpc::testing
