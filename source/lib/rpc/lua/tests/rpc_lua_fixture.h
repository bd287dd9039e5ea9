#pragma once

#include <memory>
#include <string>

#include "dm/store.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "lib/rpc/core_reactor.h"

namespace veldrin::rpc::testing {

// A "server" host with the fixture mods and the rpc mod installed, the
// Lua bindings opened on a core reactor of its own, and a store whose
// interpreter is the host's callback thread.
class RpcLuaTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs Lua code and fails the test with its error.
  void Lua(const std::string& code);
  luabind::object Global(const char* name);

  std::shared_ptr<CoreReactor> reactor_;
  std::unique_ptr<dm::Store> store_;
};

// "done: <text>", "fail: <text>", or "waiting".
std::string Outcome(ReactorDeferred& deferred);

// A plain call of `route` with these arguments (a JSON text).
Function MakeCall(const std::string& route, const std::string& args = "[]");

}  // namespace veldrin::rpc::testing
