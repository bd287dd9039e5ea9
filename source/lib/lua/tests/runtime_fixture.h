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

// A chunk that collects, checks that the coroutines kept as keys of the
// weak-keyed global `ended` are gone, and fills the freed memory with
// strings of every pooled size (the global `litter`), whose bytes are no
// address: a state or stack read from its freed block reads these.
extern const char* const kCollectEndedAndLitter;

}  // namespace veldrin::lua::testing
