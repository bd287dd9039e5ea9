#pragma once

#include <gtest/gtest.h>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::testing {

// Loads the real runtime (once per process) and gives each test a fresh
// Lua state with the standard libraries, allocated by the caching
// allocator.
class LuaRuntimeTest : public ::testing::Test {
 protected:
  LuaRuntimeTest();
  ~LuaRuntimeTest() override;

  // Runs `code`; on failure the test fails with the error text.
  void Run(const char* code);
  // Runs `code` and returns its error text ("" when it succeeded).
  std::string RunForError(const char* code);

  lua_State* L = nullptr;
};

// Loads the real runtime once per process, settings at their defaults.
void LoadRuntimeOnce();

}  // namespace veldrin::lua::testing
