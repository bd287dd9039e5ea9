/*
 * Sets up a script host that can run AI code and takes it apart again after each test. SetUp
 * installs the mods on disk, resets the resource manager, loads the main Lua module, makes the
 * object store with its tracers, opens the native Lua modules and last runs a chunk that defines
 * the globals the tests read. The helpers then run C++ bodies inside Lua calls, either directly on
 * L or on a new AI thread, and turn a failure into text. An empty text means success, which is why
 * the tests compare against "".
 */
#include "lib/lua/ai/tests/ai_fixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/tracer.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_ai.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/register_object_types.h"
#include "om/entity_lifecycle.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::ai::testing {
namespace {

// This chunk writes into `veldrin`, so that global must exist before it runs. get_carrying looks
// up `carried` and `carrying_reads` when it is called; `carried` is nil until a test sets it.
const char* const kLibrary = R"(
brindlemoor = {
  threads = _host:require('brindlemoor.ai.threads'),
  ai = _host:require('brindlemoor.ai.library'),
  constants = {ai = {SLOW_START_ACTIVITIES = {'test:slow'}}},
}
veldrin.entities = {
  get_carrying = function(entity)
    carrying_reads = carrying_reads + 1
    return carried
  end,
}
carrying_reads = 0
ai_calls = {}
)";

// The upvalue is a bare pointer to a std::function, which Lua neither owns nor keeps alive.
// Whoever pushes this closure must keep the function in place for as long as Lua can call it.
int RunBody(lua_State* L) {
  auto* body =
      static_cast<std::function<void(lua_State*)>*>(lua_touserdata(L, lua_upvalueindex(1)));
  return ProtectBoundCall(L, [&] {
    (*body)(L);
    return 0;
  });
}

}  // namespace

void AiTest::SetUp() {
  ScriptHostTest::SetUp();
  threadName_ = log::GetCurrentThreadName();
  log::SetCurrentThreadName("server");
  codeLevel_ = log::categories.lua.code.level;
  log::categories.lua.code.level = 1;
  MakeHost();
  lua::testing::InstallFixtureMods(root_);
  // Copied after the common fixture mods and with overwriting on, so a file of the same name comes
  // from the AI set.
  std::filesystem::copy(
      VELDRIN_AI_FIXTURE_MODS, root_ / "mods",
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  res::ResourceManager::GetInstance().Reset();
  luabind::globals(L)["veldrin"] = host_->Require("veldrin.main");
  store_ = std::make_unique<::veldrin::dm::Store>(1, "game");
  store_->SetInterpreter(host_->GetCallbackThread());
  store_->AddTracer(std::make_shared<::veldrin::dm::TracerSync>("sim objects"), 4);
  buffered_ = std::make_shared<::veldrin::dm::TracerBuffered>("sim lua", *store_);
  store_->AddTracer(buffered_, 5);
  ::veldrin::om::RegisterObjectTypes(*store_);
  services_.store = store_.get();
  ::veldrin::simulation::SetSimulationServices(&services_);
  csg::Open(L);
  math::Open(L);
  dm::Open(L);
  om::Open(L);
  Open(L);
  ASSERT_EQ(Run(kLibrary), "");
}

void AiTest::TearDown() {
  // Drops what the last thread body captured while the store and the host still exist.
  threadBody_ = nullptr;
  ::veldrin::simulation::SetSimulationServices(nullptr);
  services_.store = nullptr;
  buffered_.reset();
  store_.reset();
  ScriptHostTest::TearDown();
  EXPECT_EQ(ExecutionUnit::GetUnitCount(), 0u);
  EXPECT_EQ(ExecutionFrame::GetFrameCount(), 0u);
  log::categories.lua.code.level = codeLevel_;
  log::SetCurrentThreadName(threadName_);
}

std::shared_ptr<::veldrin::om::Entity> AiTest::Make(const std::string& name, const char* global) {
  auto entity = store_->AllocObject<::veldrin::om::Entity>();
  ::veldrin::om::InitEntity(L, entity, ("brindlemoor:" + name).c_str());
  if (global) luabind::globals(L)[global] = host_->CastObjectToLua(entity);
  return entity;
}

std::string AiTest::Protected(const std::function<void(lua_State*)>& body) {
  // The closure points at this local, which is enough because lua_pcall finishes before the
  // function returns.
  std::function<void(lua_State*)> copy = body;
  lua_pushlightuserdata(L, &copy);
  lua_pushcclosure(L, &RunBody, 1);
  if (lua_pcall(L, 0, 0, 0) == 0) return "";
  const char* text = lua_tostring(L, -1);
  std::string error = text ? text : "(no text)";
  lua_pop(L, 1);
  return error;
}

std::string AiTest::OnAiThread(const std::function<void(lua_State*)>& body) {
  // Kept in a member, since a suspended thread may still be inside the body after this call
  // returns. A second call replaces the body, so the earlier thread must be done with it.
  threadBody_ = body;
  lua_pushlightuserdata(L, &threadBody_);
  lua_pushcclosure(L, &RunBody, 1);
  lua_setglobal(L, "native_body");
  return Run("thread = brindlemoor.threads:create(function() native_body() end) thread:start()");
}

std::vector<std::string> AiTest::List(const char* name) {
  std::vector<std::string> texts;
  const luabind::object list = luabind::globals(L)[name];
  // A list a failed statement never made reads as empty: the walk of a
  // value that is no table would read freed memory.
  if (luabind::type(list) != LUA_TTABLE) return texts;
  for (luabind::iterator it(list), end; it != end; ++it) {
    // Lua's own tostring lets a list hold numbers or booleans as well as strings.
    texts.push_back(luabind::object_cast<std::string>(luabind::globals(L)["tostring"](*it)));
  }
  return texts;
}

}  // namespace veldrin::lua::ai::testing
