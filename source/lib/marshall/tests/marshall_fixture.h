#pragma once

#include <memory>
#include <string>

#include <luabind/object.hpp>

#include "dm/store.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::marshall::testing {

// A real host and the server's store bound to its callback thread, as the
// simulation binds them.
class MarshallTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The value of a Lua expression, evaluated in the host's main state.
  luabind::object Eval(const std::string& expression);
  // Runs a chunk that may read the global `value`, and returns what it
  // returns as a boolean (a failed check fails the test).
  bool Check(const luabind::object& value, const std::string& chunk);

  std::unique_ptr<dm::Store> store_;
};

}  // namespace veldrin::marshall::testing
