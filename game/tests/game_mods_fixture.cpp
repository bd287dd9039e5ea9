/*
 * Builds the Lua world the game tests run in: the mods are copied under the test's root folder, a
 * host is made over them and the two server modules become globals. Update, Expect and Eval then
 * work on the host of the latest LoadModules. Store tests add a data store bound to that host.
 */
#include "game/tests/game_mods_fixture.h"

#include <filesystem>

#include <luabind/luabind.hpp>

#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/tracer.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/json_to_lua.h"
#include "lib/lua/om/lua_om.h"
#include "om/components/register_object_types.h"
#include "resources/resource_manager.h"

namespace veldrin::game::testing {

void GameModsTest::SetUp() { ScriptHostTest::SetUp(); }

void GameModsTest::LoadModules(std::vector<std::string> settings) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ / "mods");
  // Existing files are kept, so a mod file written by a test beforehand wins over the stock one,
  // and a repeated call does not fail on files already copied.
  fs::copy(GameModsFolder(), root_ / "mods",
           fs::copy_options::recursive | fs::copy_options::skip_existing);
  MakeHost(std::move(settings));
  res::ResourceManager::GetInstance().Reset();
  luabind::globals(L)["veldrin"] = host_->Require("veldrin.server");
  luabind::globals(L)["brindlemoor"] = host_->Require("brindlemoor.server");
}

void GameModsTest::Update(int now) {
  luabind::object update = luabind::globals(L)["veldrin"]["update"];
  luabind::call_function<void>(update, now);
}

void GameModsTest::Expect(const std::string& code) {
  const std::string error = Run(code);
  EXPECT_EQ(error, "") << code;
}

std::string GameModsTest::Eval(const std::string& expression) {
  // The result goes through a global because Run returns just the error text. An error is returned
  // as text too, so it shows up in the caller's comparison.
  const std::string error = Run("__eval = tostring(" + expression + ")");
  if (!error.empty()) return "error: " + error;
  lua_getglobal(L, "__eval");
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  return text;
}

std::vector<std::string> GameModsTest::Lines() const { return log_->Messages(); }

void GameStoreTest::SetUp() {
  GameModsTest::SetUp();
  threadName_ = log::GetCurrentThreadName();
  // The server's thread name makes controllers' tables weak, as in play.
  log::SetCurrentThreadName("server");
  AddTestMods();
  LoadModules(Settings());
  store_ = MakeStore(1, true);
  lua::csg::Open(L);
  lua::math::Open(L);
  lua::dm::Open(L);
  lua::om::Open(L);
  lua::dm::InstallJsonToLua(L, *store_);
}

void GameStoreTest::TearDown() {
  // The store was given the host's callback thread, so it goes before the base class tears the
  // host down.
  store_.reset();
  GameModsTest::TearDown();
  log::SetCurrentThreadName(threadName_);
}

std::unique_ptr<dm::Store> GameStoreTest::MakeStore(int id, bool traced) {
  auto store = std::make_unique<dm::Store>(id, "game");
  store->SetInterpreter(host_->GetCallbackThread());
  if (traced) store->AddTracer(std::make_shared<dm::TracerSync>("sim objects"), 4);
  ::veldrin::om::RegisterObjectTypes(*store);
  return store;
}

}  // namespace veldrin::game::testing
