// The game's modules from each mod's start-up script, in a server host with
// the fixture mods and two more written by the tests.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/startup_modules.h"
#include "lib/lua/om/tests/om_lua_host_fixture.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::DataStore;
using ::veldrin::om::ModList;

// The module events go to `calls` as "<event> <sender>".
const char* const kListenToModules = R"(
local function name(sender)
  if sender == veldrin then return 'veldrin' end
  return type(sender) == 'table' and sender.side or tostring(sender)
end
for _, event in ipairs({'init', 'required_loaded', 'new_game', 'shut_down'}) do
  veldrin.events.listen('veldrin:' .. event, function(sender, args)
    table.insert(calls, event .. ' ' .. name(sender) .. (type(args) == 'table' and '' or ' no args'))
  end)
end
)";

// Each test gets its own mod list, a factory that counts the stores it hands out, and listeners
// for the module events. The two extra mods fail in different ways, so the tests can check that a
// bad start-up script leaves the other modules running.
class StartupModulesTest : public testing::OmLuaHostTest {
 protected:
  void SetUp() override {
    OmLuaHostTest::SetUp();
    log::categories.lua.code.level = 3;
    // A mod whose script returns no table, and one whose script fails.
    lua::testing::WriteModFile(root_, "numbers", "manifest.json",
                               R"({"info": {"version": 3}, "server_init_script": "numbers.main"})");
    lua::testing::WriteModFile(root_, "numbers", "main.lua", "return 5");
    lua::testing::WriteModFile(root_, "failing", "manifest.json",
                               R"({"info": {"version": 3}, "server_init_script": "failing.main"})");
    lua::testing::WriteModFile(root_, "failing", "main.lua", "error('no start')");
    lua::testing::InstallFixtureMods(root_);
    modList_ = root_entity_->AddComponent<ModList>();
    // made_ counts the saved states CreateGame had to create, as opposed to those it found in the
    // mod list.
    factory_ = [this] {
      ++made_;
      return store_->AllocObject<DataStore>();
    };
    // The listeners go in before a test calls CreateGame, or the init events would pass unheard.
    ASSERT_EQ(Run(kListenToModules), "");
  }
  void TearDown() override {
    // The mod list holds Lua values, so this reference goes before the base fixture takes down
    // what it set up.
    modList_.reset();
    OmLuaHostTest::TearDown();
  }

  std::shared_ptr<ModList> modList_;
  DataStoreFactory factory_;
  int made_ = 0;
};

TEST_F(StartupModulesTest, AStartUpScriptThatIsMissingIsNamedAsMissing) {
  lua::testing::WriteModFile(root_, "missing", "manifest.json",
                             R"({"info": {"version": 3}, "server_init_script": "missing.main"})");
  // The manifest was written after SetUp had installed the mods, so the resource manager starts
  // afresh before the game looks for it.
  res::ResourceManager::GetInstance().Reset();
  CreateGame(*host_, modList_, factory_, "missing");
  EXPECT_EQ(MessagesWith("module missing failed to load missing.main: script missing/main.lua "
                         "not found")
                .size(),
            1u);
  EXPECT_TRUE(MessagesWith("module \"missing\" returned non-table type").empty());
  // A script that runs and returns no table is still told apart.
  EXPECT_EQ(MessagesWith("module \"numbers\" returned non-table type.  ignoring").size(), 1u);
}

TEST_F(StartupModulesTest, GameCreatesEveryModuleThenStartsTheMainOne) {
  CreateGame(*host_, modList_, factory_, "fixture");

  // The fixture module is heard as "server", the value of its side field. The mods numbers and
  // failing have no init entry, and required_loaded comes once, after the inits and before
  // new_game.
  EXPECT_EQ(List("calls"), "init veldrin, init server, required_loaded veldrin, new_game server");
  EXPECT_EQ(MessagesWith("creating module ").front(), "creating module veldrin...");
  // The four are veldrin, fixture, numbers and failing: a module is announced before its script is
  // known to work.
  EXPECT_EQ(MessagesWith("creating module ").size(), 4u);
  EXPECT_EQ(MessagesWith("module \"numbers\" returned non-table type.  ignoring").size(), 1u);
  const auto failed = MessagesWith("module failing failed to load failing.main: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("no start"), std::string::npos);
  // Every mod with a start-up script gets its saved state first.
  EXPECT_EQ(made_, 4);
  // A store was made for numbers and failing too, yet neither leaves a global behind.
  EXPECT_EQ(Run(R"(
    assert(fixture.side == 'server' and numbers == nil and failing == nil)
    assert(tostring(fixture.__saved_variables) == '[DataStore]')
    assert(next(fixture.__saved_variables:get_data()) == nil)
    assert(strict_loads == 1)
  )"),
            "");
  // The mod list and the global give the same module object, while a script that returned 5 leaves
  // no valid entry.
  EXPECT_TRUE(modList_->GetMod("fixture") == luabind::object(luabind::globals(L)["fixture"]));
  EXPECT_FALSE(modList_->GetMod("numbers").is_valid());

  ASSERT_EQ(Run("calls = {}"), "");
  host_->Shutdown();
  EXPECT_EQ(List("calls"), "shut_down veldrin");
}

TEST_F(StartupModulesTest, SavedStateIsKeptAndAMissingMainModuleStartsNothing) {
  ASSERT_EQ(Run("saved = {kept = true}"), "");
  // The entry must be there before CreateGame, which takes it as the module's saved state.
  modList_->SetMod("fixture", luabind::globals(L)["saved"]);

  CreateGame(*host_, modList_, factory_, "nothing");

  EXPECT_EQ(List("calls"), "init veldrin, init server, required_loaded veldrin");
  // One less than the four above, because fixture already had its state.
  EXPECT_EQ(made_, 3);
  EXPECT_EQ(Run("assert(fixture.__saved_variables == saved)"), "");
  ASSERT_EQ(Run("calls = {}"), "");
  host_->Shutdown();
  EXPECT_EQ(List("calls"), "shut_down veldrin");
}

TEST_F(StartupModulesTest, ModWithoutAStartUpScriptGetsNoModule) {
  lua::testing::WriteModFile(root_, "quiet", "manifest.json", R"({"info": {"version": 3}})");
  lua::testing::InstallFixtureMods(root_);
  // CreateModule is called directly here, so no game exists and the later shutdown has nothing to
  // announce.
  EXPECT_FALSE(CreateModule(*host_, modList_, "quiet", factory_).is_valid());
  EXPECT_EQ(made_, 0);
  EXPECT_EQ(MessagesWith("quiet"), std::vector<std::string>{"creating module quiet..."});
  // Without a game, shutting down says nothing.
  host_->Shutdown();
  EXPECT_EQ(List("calls"), "");
}

}  // namespace
}  // namespace veldrin::lua::om
