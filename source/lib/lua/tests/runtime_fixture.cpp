/*
 * Backs the Lua test fixture: the runtime is loaded before the first state is created, and a chunk
 * that fails hands its error back as text.
 */
#include "lib/lua/tests/runtime_fixture.h"

#include <mutex>

#include "lib/lua/dynload_lua.h"
#include "lib/lua/lua_caching_allocator.h"

namespace veldrin::lua::testing {

void LoadRuntimeOnce() {
  static std::once_flag once;
  std::call_once(
      once, [] { detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; }); });
}

LuaRuntimeTest::LuaRuntimeTest() {
  LoadRuntimeOnce();
  L = lua_newstate(&LuaCachingAllocator::LuaAllocFn, nullptr);
  luaL_openlibs(L);
}

LuaRuntimeTest::~LuaRuntimeTest() { lua_close(L); }

void LuaRuntimeTest::Run(const char* code) {
  const std::string error = RunForError(code);
  EXPECT_EQ(error, "") << "in: " << code;
}

std::string LuaRuntimeTest::RunForError(const char* code) {
  // A failed load and a failed call each leave one error value on the stack. Popping it here, and
  // asking for no results on success, keeps the stack as deep as it was before.
  if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* text = lua_tostring(L, -1);
    // Copied before the pop, after which Lua may collect the string. An error value such as a
    // table has no text and gives null.
    std::string error = text ? text : "(no text)";
    lua_pop(L, 1);
    return error;
  }
  return "";
}

const char* const kCollectEndedAndLitter = R"(
collectgarbage('collect')
collectgarbage('collect')
assert(next(ended) == nil, 'the coroutine was not collected')
litter = {}
for n = 1, 520 do
  for k = 1, 3 do litter[#litter + 1] = string.rep('x', n) .. k end
end
)";

}  // namespace veldrin::lua::testing
