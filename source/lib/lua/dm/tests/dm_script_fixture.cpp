/*
 * Sets up a script host, a store with a synchronous and a buffered tracer, and the Lua libraries,
 * so that a test can run script text against real data-model objects. Run reports script errors as
 * text, while CodeErrors reads those that were only logged. Setup goes from host to store to
 * libraries, and teardown releases the store before the host. The German variant wraps the same
 * steps in another locale.
 */
#include "lib/lua/dm/tests/dm_script_fixture.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "lib/marshall/lua_maps.h"
#include "type_registry/register_all_types.h"

namespace veldrin::lua::dm::testing {

namespace {

// The find in fails is a plain one, so pattern characters in the expected text count literally,
// and error level 2 blames the caller's line. Because note counts with select('#'), nil arguments
// are kept: note(1, nil) then note('a') make heard() return "1,nil a", after which the record is
// empty.
const char* const kHelpers = R"(
function fails(text, f, ...)
  local ok, message = pcall(f, ...)
  if ok then error('no error, expected: ' .. text, 2) end
  if not tostring(message):find(text, 1, true) then
    error('error "' .. tostring(message) .. '", expected: ' .. text, 2)
  end
  return true
end
seen = {}
function note(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  seen[#seen + 1] = table.concat(parts, ',')
end
function heard()
  local text = table.concat(seen, ' ')
  seen = {}
  return text
end
)";

}  // namespace

void DmScriptTest::SetUp() {
  ConfigFixture::SetUp();
  lua::testing::LoadRuntimeOnce();
  // The game's converters, so that the maps take what the game stores.
  if (!type_registry::AllTypesRegistered()) type_registry::RegisterAllTypes();
  log_ = std::make_unique<veldrin::testing::LogFile>();
  Load(core::Config::GetInstance());
  // Delivery failures are logged at level 1.
  codeLevel_ = log::categories.lua.code.level;
  // The old level is kept in codeLevel_ because this setting is global and would outlast the test.
  log::categories.lua.code.level = 1;
  host_ = std::make_unique<ScriptHost>("server");
  L = host_->GetInterpreter();
  store_ = std::make_unique<::veldrin::dm::Store>(1, "game");
  // The store works on the host's callback thread, so the host has to exist first.
  store_->SetInterpreter(host_->GetCallbackThread());
  store_->AddTracer(std::make_shared<::veldrin::dm::TracerSync>("sim objects"), kSync);
  buffered_ = std::make_shared<::veldrin::dm::TracerBuffered>("sim lua", *store_);
  store_->AddTracer(buffered_, kBuffered);
  ::veldrin::dm::RegisterLuaMapAllocators(*store_);
  csg::Open(L);
  math::Open(L);
  dm::Open(L);
  ASSERT_EQ(Run(kHelpers), "");
}

void DmScriptTest::TearDown() {
  // Lua's values in the store's objects go before the state.
  buffered_.reset();
  store_.reset();
  host_.reset();
  log::categories.lua.code.level = codeLevel_;
  Load(core::Config::GetInstance());
  log_.reset();
  ConfigFixture::TearDown();
}

std::string DmScriptTest::Run(const std::string& code) {
  // A failed load and a failed call each leave exactly one error value on the stack, so one pop
  // serves both.
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* text = lua_tostring(L, -1);
    // Copied before the pop, after which Lua may free the string. An error value that is neither
    // string nor number, such as a table, gives "(no text)".
    std::string error = text ? text : "(no text)";
    lua_pop(L, 1);
    return error;
  }
  return "";
}

std::vector<std::string> DmScriptTest::CodeErrors() const {
  std::vector<std::string> found;
  for (const auto& entry : log_->Entries()) {
    // Matches the level that SetUp lets through for this category.
    if (entry.category == "lua.code" && entry.level == 1) found.push_back(entry.message);
  }
  return found;
}

void GermanDmScriptTest::SetUp() {
  // FAIL returns at once, so without the locale the base setup does not run. Installing it first
  // means the host and libraries are already created under it.
  if (!german_.Install()) FAIL() << "the locale de_DE.UTF-8 is missing (scripts/setup makes it)";
  DmScriptTest::SetUp();
}

void GermanDmScriptTest::TearDown() {
  DmScriptTest::TearDown();
  // Restored last, so the base teardown still runs in the German locale.
  german_.Restore();
}

}  // namespace veldrin::lua::dm::testing
