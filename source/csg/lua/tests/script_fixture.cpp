/*
 * Builds a new script host for each test and gives the test body one call, Run, to execute Lua
 * text in it. SetUp loads the helper chunk through that same call, so a helper that does not
 * compile ends the test before its body. TearDown drops the host before the log file.
 */
#include "csg/lua/tests/script_fixture.h"

#include <gtest/gtest.h>

#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua::csg::testing {

namespace {

// The functions are globals because a local would end with the chunk that Run executes, before a
// later test script could call it.
const char* const kHelpers = R"(
function near(a, b, tolerance)
  return math.abs(a - b) <= (tolerance or 1e-9)
end
function fails(text, f, ...)
  local ok, message = pcall(f, ...)
  if ok then error('no error, expected: ' .. text, 2) end
  if not tostring(message):find(text, 1, true) then
    error('error "' .. tostring(message) .. '", expected: ' .. text, 2)
  end
  return true
end
function walk(step, state, control)
  local seen = {}
  for p in step, state, control do seen[#seen + 1] = tostring(p) end
  return table.concat(seen, ' ')
end
)";

}  // namespace

void ScriptTest::SetUp() {
  ConfigFixture::SetUp();
  lua::testing::LoadRuntimeOnce();
  log_ = std::make_unique<veldrin::testing::LogFile>();
  Load(core::Config::GetInstance());
  host_ = std::make_unique<ScriptHost>("server");
  L = host_->GetInterpreter();
  csg::Open(L);
  math::Open(L);
  ASSERT_EQ(Run(kHelpers), "");
}

void ScriptTest::TearDown() {
  host_.reset();
  Load(core::Config::GetInstance());
  log_.reset();
  ConfigFixture::TearDown();
}

std::string ScriptTest::Run(const std::string& code) {
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    // The text belongs to Lua and may go once the message is popped, so it is copied first. An
    // error value such as a table has no text and gives null here.
    const char* text = lua_tostring(L, -1);
    std::string error = text ? text : "(no text)";
    lua_pop(L, 1);
    return error;
  }
  return "";
}

void GermanScriptTest::SetUp() {
  // The locale goes in before the host is built, so opening the libraries already runs under it.
  if (!german_.Install()) FAIL() << "the locale de_DE.UTF-8 is missing (scripts/setup makes it)";
  ScriptTest::SetUp();
}

void GermanScriptTest::TearDown() {
  ScriptTest::TearDown();
  german_.Restore();
}

}  // namespace veldrin::lua::csg::testing
