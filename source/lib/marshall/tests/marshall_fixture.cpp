/*
 * Sets up a script host with a store for each test and runs Lua snippets in the main state L,
 * while the store uses the host's callback thread.
 */
#include "lib/marshall/tests/marshall_fixture.h"

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"

namespace veldrin::marshall::testing {

void MarshallTest::SetUp() {
  ScriptHostTest::SetUp();
  MakeHost();
  store_ = std::make_unique<dm::Store>(1, "game");
  store_->SetInterpreter(host_->GetCallbackThread());
}

void MarshallTest::TearDown() {
  // The store holds the interpreter pointer, so it goes before the base fixture is torn down.
  store_.reset();
  ScriptHostTest::TearDown();
}

luabind::object MarshallTest::Eval(const std::string& expression) {
  const std::string chunk = "return " + expression;
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    ADD_FAILURE() << lua_tostring(L, -1);
    lua_pop(L, 1);
    return luabind::object();
  }
  // The object keeps its own reference to the value, so the stack slot can be popped.
  luabind::object value(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return value;
}

bool MarshallTest::Check(const luabind::object& value, const std::string& chunk) {
  luabind::globals(L)["value"] = value;
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    ADD_FAILURE() << lua_tostring(L, -1) << " in " << chunk;
    lua_pop(L, 1);
    return false;
  }
  const bool result = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  // Clears the global so that it does not keep the checked value reachable.
  luabind::globals(L)["value"] = luabind::nil;
  return result;
}

}  // namespace veldrin::marshall::testing
