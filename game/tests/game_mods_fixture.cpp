#include "game/tests/game_mods_fixture.h"

#include <filesystem>

#include <luabind/luabind.hpp>

#include "resources/resource_manager.h"

namespace veldrin::game::testing {

void GameModsTest::SetUp() { ScriptHostTest::SetUp(); }

void GameModsTest::LoadModules(std::vector<std::string> settings) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ / "mods");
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
  const std::string error = Run("__eval = tostring(" + expression + ")");
  if (!error.empty()) return "error: " + error;
  lua_getglobal(L, "__eval");
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  return text;
}

std::vector<std::string> GameModsTest::Lines() const { return log_->Messages(); }

}  // namespace veldrin::game::testing
