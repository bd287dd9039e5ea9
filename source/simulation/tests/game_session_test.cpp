// The simulation driven pass by pass with a loopback client: a fresh game,
// the loop's order and pause, save and load, and the save ids and files it
// refuses.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <luabind/luabind.hpp>

#include "core/config.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/reactor_deferred.h"
#include "om/components/clock.h"
#include "om/components/data_store.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/mod_list.h"
#include "om/components/register_object_types.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/game_session.h"
#include "simulation/remote_client.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int Heard(luabind::object heard, const char* event) {
  luabind::object count = heard[event];
  return count.is_valid() && luabind::type(count) == LUA_TNUMBER ? luabind::object_cast<int>(count)
                                                                 : 0;
}

// The outcome of a restart's deferred, as the route would see it.
struct LoadOutcome {
  explicit LoadOutcome(const GameSession::DeferredPtr& deferred) {
    deferred->Progress([this](const std::string& text) { progress.push_back(text); });
    deferred->Done([this](const std::string& text) { done = text; });
    deferred->Fail([this](const std::string& text) { failed = text; });
  }
  std::vector<std::string> progress;
  std::string done;
  std::string failed;
};

// The main mod of the tests: counts the new games it is told of and the
// inits of its module in its saved data.
const char* const kMainManifest =
    R"({"info": {"version": 3}, "server_init_script": "main.server"})";
const char* const kMainModule = R"(
local main = { new_games = 0 }
veldrin.events.listen('veldrin:new_game', function(sender)
  if sender == main then main.new_games = main.new_games + 1 end
end)
veldrin.events.listen('veldrin:init', function(sender)
  if sender == main then
    local data = main.__saved_variables:get_data()
    data.inits = (data.inits or 0) + 1
  end
end)
return main
)";

// Runs `code` in the server's Lua; its error text, "" when it ran.
std::string RunLua(Simulation& sim, const std::string& code) {
  lua_State* L = sim.GetScriptHost()->GetInterpreter();
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  }
  return "";
}

TEST_F(SimulationTest, AFreshGameHoldsStillUntilTheClientAcknowledges) {
  StartSimulation();
  const auto root = sim_->GetRootEntity();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetObjectId(), 1);
  EXPECT_TRUE(root->GetComponent<om::Clock>());
  EXPECT_TRUE(root->GetComponent<om::ModList>());
  EXPECT_TRUE(root->GetComponent<om::Terrain>());
  EXPECT_EQ(sim_->FindEntity(1), root);

  auto client = Connect();
  client->acknowledge = false;
  ASSERT_TRUE(PassUntil([&] { return client->endUpdates >= 3; }, client.get()));
  // The first batch announces the whole store.
  ASSERT_GE(client->types.size(), 5u);
  EXPECT_EQ(client->types[0], 1);
  EXPECT_EQ(client->types[1], 2);
  EXPECT_EQ(client->types[2], 6);
  EXPECT_EQ(client->types[3], 8);
  EXPECT_TRUE(client->GetStore()->FetchObject<om::Entity>(1));
  // Nothing ran while no update was acknowledged.
  EXPECT_TRUE(sim_->GetClients().IsWaitingForClient());
  EXPECT_EQ(sim_->GetNow(), 0);
  EXPECT_EQ(luabind::object_cast<int>(ServerField("updates")), 0);
  EXPECT_EQ(Heard(ServerField("heard"), "veldrin:gameloop:start"), 0);

  client->acknowledge = true;
  client->Pump();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() > 0; }, client.get()));
  EXPECT_FALSE(sim_->GetClients().IsWaitingForClient());
  EXPECT_EQ(sim_->GetNow(), 50);
  EXPECT_EQ(luabind::object_cast<int>(ServerField("last_now")), 50);
  // Every running step adds one tick, and the clock replicates.
  Pass(client.get());
  EXPECT_EQ(sim_->GetNow(), 100);
  EXPECT_EQ(luabind::object_cast<int>(ServerField("updates")), 2);
  EXPECT_EQ(Heard(ServerField("heard"), "veldrin:gameloop:start"), 2);
  EXPECT_EQ(Heard(ServerField("heard"), "veldrin:gameloop:end"), 2);
  Pass(client.get());
  EXPECT_EQ(client->serverNows.back(), 100u);
  EXPECT_EQ(client->intervals.back(), 50u);
  EXPECT_EQ(client->GetStore()->FetchObject<om::Entity>(1)->GetComponent<om::Clock>()->GetTime(),
            100);
  // Sequence numbers are the passes the batches went out in.
  for (size_t i = 1; i < client->sequences.size(); ++i) {
    EXPECT_EQ(client->sequences[i], client->sequences[i - 1] + 1);
  }
}

TEST_F(SimulationTest, APausedGameSendsEmptyBatchesAndStandsStill) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 100; }, client.get()));
  ASSERT_TRUE(sim_->GetWorld().SetGameSpeed(0));
  const int32_t now = sim_->GetNow();
  const int updates = luabind::object_cast<int>(ServerField("updates"));
  Pass(client.get());
  client->types.clear();
  Pass(client.get());
  Pass(client.get());
  EXPECT_EQ(sim_->GetNow(), now);
  EXPECT_EQ(luabind::object_cast<int>(ServerField("updates")), updates);
  EXPECT_EQ(client->intervals.back(), 0u);
  // Begin, tick, counts, debug shapes, end: nothing changed.
  EXPECT_EQ(client->types, (std::vector<int>{1, 2, 8, 7, 9, 1, 2, 8, 7, 9}));

  ASSERT_TRUE(sim_->GetWorld().SetGameSpeed(0.5f));
  Pass(client.get());
  EXPECT_EQ(sim_->GetNow(), now + 25);
}

TEST_F(SimulationTest, AFailingLuaUpdateIsReportedAndLeavesTheStackAsItWas) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 50; }, client.get()));
  ASSERT_EQ(RunLua(*sim_,
                   "local server = _host:require('veldrin.server')\n"
                   "function server.update(now) error('update failed at ' .. now) end"),
            "");
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  const int top = lua_gettop(L);
  const int32_t now = sim_->GetNow();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= now + 150; }, client.get()));
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_FALSE(LogTextsWith("update failed at").empty());
}

// A script error reported while an update is sent (a hook that the
// marshaller runs for a warning's text) makes its error browser entry once
// the update has gone, and the game goes on.
TEST_F(SimulationTest, AnErrorReportedWhileAnUpdateIsSentWaitsForItsEnd) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 50; }, client.get()));
  const veldrin::testing::ScopedCategoryLevel level(log::categories.convert, 1);
  const auto& browser = sim_->GetSession().GetErrorBrowser();
  ASSERT_TRUE(browser);
  const size_t entries = browser->GetEntries().GetSize();
  ASSERT_EQ(RunLua(*sim_, R"(
    kept = _veldrin.sim.alloc_number_map()
    kept:add(1, { inner = setmetatable({ __type = 'object' },
        { __index = { __tojson = function() error('no json for this one') end } }) })
  )"),
            "");
  const int32_t now = sim_->GetNow();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= now + 100; }, client.get()));
  EXPECT_FALSE(LogTextsWith("no json for this one").empty());
  EXPECT_GT(browser->GetEntries().GetSize(), entries);
}

// A speed is kept as given, a pause at zero or below; only a speed one
// step of which overflows the 32-bit clock is refused, as a number that is
// not finite is.
TEST_F(SimulationTest, GameSpeedIsKeptUnlessAStepWouldOverflowTheClock) {
  StartSimulation();
  struct Case {
    float speed;
    bool accepted;
    float stored;
  };
  const Case cases[] = {{2.0f, true, 2.0f},
                        {-1.0f, true, -1.0f},
                        {1000.0f, true, 1000.0f},
                        {4.0e7f, true, 4.0e7f},
                        {4.3e7f, false, 4.0e7f},
                        {std::numeric_limits<float>::quiet_NaN(), false, 4.0e7f},
                        {std::numeric_limits<float>::infinity(), false, 4.0e7f}};
  for (const Case& c : cases) {
    EXPECT_EQ(sim_->GetWorld().SetGameSpeed(c.speed), c.accepted) << c.speed;
    EXPECT_EQ(sim_->GetWorld().GetGameSpeed(), c.stored) << c.speed;
  }
  EXPECT_EQ(LogTextsWith("refusing game speed").size(), 3u);
  EXPECT_EQ(LogTextsWith("one step of it would overflow the game clock").size(), 1u);
  // A negative speed holds the clock, the greatest accepted one moves it
  // forward.
  auto client = Connect();
  ASSERT_TRUE(sim_->GetWorld().SetGameSpeed(-1.0f));
  const int32_t held = sim_->GetNow();
  EXPECT_FALSE(PassUntil([&] { return sim_->GetNow() != held; }, client.get(), 20));
  ASSERT_TRUE(sim_->GetWorld().SetGameSpeed(4.0e7f));
  EXPECT_TRUE(PassUntil([&] { return sim_->GetNow() > held; }, client.get()));
}

TEST_F(SimulationTest, SettingsOfTheLoop) {
  StartSimulation({"simulation.net_send_interval=20", "simulation.game_speed=2"});
  EXPECT_EQ(sim_->GetGameTickInterval(), 50);
  EXPECT_EQ(sim_->GetClients().GetNetSendInterval(), 50);
  EXPECT_FLOAT_EQ(sim_->GetBaseWalkSpeed(), 0.75f);
  sim_->GetWorld().SetGameSpeed(1);
  EXPECT_FLOAT_EQ(sim_->GetBaseWalkSpeed(), 0.375f);
}

// Three different durations, so that no one of them can stand in for another.
TEST_F(SimulationTest, TheTickCarriesTheStepAtTheGameSpeedAndTheWaitForTheNextUpdate) {
  StartSimulation({"simulation.net_send_interval=80", "simulation.game_speed=2"});
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() > 0; }, client.get()));
  Pass(client.get());
  ASSERT_FALSE(client->intervals.empty());
  EXPECT_EQ(client->intervals.back(), 100u);
  EXPECT_EQ(client->nextMessageTimes.back(), 80u);
}

TEST_F(SimulationTest, SaveAndLoadThroughTheLoop) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 150; }, client.get()));
  auto plain = sim_->GetStore()->AllocObject<om::Entity>();
  plain->SetUri("");
  auto obsolete = sim_->GetStore()->AllocObject<om::Entity>();
  obsolete->SetUri("fixture:no_such_entity");
  const dm::ObjectId plainId = plain->GetObjectId();
  const dm::ObjectId obsoleteId = obsolete->GetObjectId();
  plain.reset();
  obsolete.reset();
  ASSERT_TRUE(sim_->FindEntity(plainId));

  std::string error;
  ASSERT_TRUE(sim_->GetSession().Save("slot", error)) << error;
  EXPECT_TRUE(std::filesystem::exists(SaveFile("slot")));
  EXPECT_EQ(Heard(ServerField("heard"), "veldrin:save"), 1);
  EXPECT_EQ(LogTextsWith("Saved.").size(), 1u);
  const int32_t savedNow = sim_->GetNow();
  Pass(client.get());
  Pass(client.get());
  ASSERT_GT(sim_->GetNow(), savedNow);

  LoadOutcome outcome(sim_->GetSession().RequestLoad("slot", false));
  Pass(client.get());
  EXPECT_EQ(outcome.failed, "");
  EXPECT_NE(outcome.done.find("\"progress\":100"), std::string::npos) << outcome.done;
  EXPECT_EQ(sim_->GetNow(), savedNow);
  EXPECT_EQ(sim_->GetRootEntity()->GetObjectId(), 1);
  EXPECT_TRUE(sim_->FindEntity(plainId));
  EXPECT_FALSE(sim_->FindEntity(obsoleteId));
  EXPECT_FALSE(sim_->GetStore()->FetchObject(obsoleteId));
  // A new Lua state heard the load, and holds still for the client.
  EXPECT_EQ(Heard(ServerField("heard"), "veldrin:game_loaded"), 1);
  EXPECT_TRUE(sim_->GetClients().IsWaitingForClient() || sim_->GetNow() == savedNow + 50);
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() > savedNow; }, client.get()));
  EXPECT_EQ(sim_->GetNow(), savedNow + 50);
}

TEST_F(SimulationTest, ANewGameMakesTheModulesAndTellsTheMainModule) {
  lua::testing::WriteModFile(root_, "main", "manifest.json", kMainManifest);
  lua::testing::WriteModFile(root_, "main", "server.lua", kMainModule);
  res::ResourceManager::GetInstance().Reset();
  StartSimulation({"game.main_mod=main"});
  EXPECT_EQ(RunLua(*sim_,
                   "assert(main.new_games == 1, main.new_games)\n"
                   "assert(main.__saved_variables:get_data().inits == 1)\n"
                   "assert(fixture.side == 'server')"),
            "");
  const auto modList = sim_->GetRootEntity()->GetComponent<om::ModList>();
  for (const char* name : {"veldrin", "fixture", "main"}) {
    EXPECT_EQ(luabind::type(modList->GetMod(name)), LUA_TTABLE) << name;
  }

  // The client gets each module as the weak wrapper of its data store.
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client.get()));
  EXPECT_TRUE(LogTextsWith("unknown conversion").empty());
  const auto replica = client->GetStore()->FetchObject<om::Entity>(1)->GetComponent<om::ModList>();
  ASSERT_TRUE(replica);
  const luabind::object held = replica->GetMod("main");
  const auto wrapper = luabind::object_cast_nothrow<om::DataStoreRefWrapper>(held);
  ASSERT_TRUE(wrapper);
  const std::shared_ptr<om::DataStore> dataStore = wrapper->dataStore.lock();
  ASSERT_TRUE(dataStore);
  const luabind::object serverData = modList->GetMod("main")["__saved_variables"];
  EXPECT_EQ(dataStore->GetObjectId(),
            luabind::object_cast<std::shared_ptr<om::DataStore>>(serverData)->GetObjectId());
}

TEST_F(SimulationTest, ALoadGivesTheModulesBackTheirSavedData) {
  lua::testing::WriteModFile(root_, "main", "manifest.json", kMainManifest);
  lua::testing::WriteModFile(root_, "main", "server.lua", kMainModule);
  res::ResourceManager::GetInstance().Reset();
  StartSimulation({"game.main_mod=main"});
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 100; }, client.get()));
  ASSERT_EQ(RunLua(*sim_, "main.__saved_variables:get_data().marker = 'kept'"), "");
  std::string error;
  ASSERT_TRUE(sim_->GetSession().Save("modules", error)) << error;

  LoadOutcome outcome(sim_->GetSession().RequestLoad("modules", false));
  Pass(client.get());
  EXPECT_EQ(outcome.failed, "");
  // A new module on the restored data store: no new game, a second init.
  EXPECT_EQ(RunLua(*sim_,
                   "assert(main.new_games == 0, main.new_games)\n"
                   "local data = main.__saved_variables:get_data()\n"
                   "assert(data.marker == 'kept', tostring(data.marker))\n"
                   "assert(data.inits == 2, data.inits)"),
            "");
  EXPECT_EQ(Heard(ServerField("heard"), "veldrin:game_loaded"), 1);
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client.get()));
  EXPECT_TRUE(LogTextsWith("unknown conversion").empty());
}

// A controller of the test's own with a method, whose datastore the main
// module's saved data names.
const char* const kPingerManifest = R"({"info": {"version": 3},
  "server_init_script": "main.server", "controllers": {"pinger": "/main/pinger.lua"}})";
const char* const kPinger = R"(
local Pinger = {}
Pinger.__index = Pinger
function Pinger:ping() return 'pong' end
return function() return setmetatable({}, Pinger) end
)";
// A destroyed controller reads the same before the save and after either
// load: a table whose methods are refused, each refusal naming the
// controller and the caller's line.
const char* const kCheckFace = R"(
  local gone = main.__saved_variables:get_data().gone
  assert(type(gone) == 'table' and rawget(gone, '__destroyed') == true, tostring(gone))
  assert(gone:ping() == nil)
  assert(gone.__saved_variables:get_data().mark == 'the gone one')
)";

// Lifetime tracking is read once per process, so each case runs in a child.
// A destroyed data store that the main module's saved data still names is
// saved either way; with tracking on the load brings it back under the
// destroyed controller, with it off the load leaves it out, and a
// destroyed controller stands for it where it is named.
TEST_F(SimulationTest, LifetimeTrackingDecidesWhetherADestroyedDataStoreComesBack) {
  const std::string tracker =
      ReadBytes(std::string(VELDRIN_GAME_MODS) + "/veldrin/controllers/destroyed_controller.lua");
  ASSERT_FALSE(tracker.empty());
  const auto saveAndLoad = [&](bool tracking) -> std::string {
    lua::testing::WriteModFile(root_, "veldrin", "controllers/destroyed_controller.lua", tracker);
    lua::testing::WriteModFile(root_, "veldrin", "manifest.json", R"({"info": {"version": 3},
      "server_init_script": "veldrin.main", "client_init_script": "veldrin.main",
      "controllers": {"destroyed_controller": "/veldrin/controllers/destroyed_controller.lua"}})");
    lua::testing::WriteModFile(root_, "main", "manifest.json", kPingerManifest);
    lua::testing::WriteModFile(root_, "main", "server.lua", kMainModule);
    lua::testing::WriteModFile(root_, "main", "pinger.lua", kPinger);
    res::ResourceManager::GetInstance().Reset();
    log::categories.om.data_store.level = 9;
    StartSimulation({"game.main_mod=main", std::string("veldrin.track_controller_lifetimes=") +
                                               (tracking ? "true" : "false")});
    auto client = Connect();
    if (!PassUntil([&] { return sim_->GetNow() >= 100; }, client.get())) return "no game time";
    std::string error = RunLua(*sim_, R"(
      local ds = _veldrin.sim.create_datastore()
      ds:get_data().mark = 'the gone one'
      local pinger = ds:create_controller('main:pinger')
      main.__saved_variables:get_data().gone = pinger
      pinger:destroy()
    )");
    if (!error.empty()) return "before the save: " + error;
    const auto refusals = [&] {
      return LogTextsWith("call of \"ping\" on the destroyed controller \"main:pinger\" from ")
          .size();
    };
    error = RunLua(*sim_, kCheckFace);
    if (!error.empty() || refusals() != 1) return "before the save: " + error;
    if (!sim_->GetSession().Save("tracked", error)) return "save: " + error;
    LoadOutcome outcome(sim_->GetSession().RequestLoad("tracked", false));
    Pass(client.get());
    if (!outcome.failed.empty()) return "load: " + outcome.failed;
    error = RunLua(*sim_, kCheckFace);
    if (!error.empty()) return "after the load: " + error;
    if (refusals() != 2) return "refusals after the load: " + std::to_string(refusals());
    const bool skipped = !LogTextsWith("not restoring destroyed datastore").empty();
    const bool underDestroyed =
        !LogTextsWith("using \"veldrin:destroyed_controller\" for controller name").empty();
    if (skipped == tracking || underDestroyed != tracking) {
      return std::string("skipped: ") + (skipped ? "yes" : "no") +
             ", under the destroyed controller: " + (underDestroyed ? "yes" : "no");
    }
    return "";
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool tracking : {true, false}) {
    SCOPED_TRACE(tracking ? "tracking on" : "tracking off");
    EXPECT_EXIT(
        {
          const std::string error = saveAndLoad(tracking);
          std::fprintf(stderr, "child: %s\n", error.empty() ? "ran" : error.c_str());
          std::exit(error.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "child: ran");
  }
}

TEST_F(SimulationTest, ARestartWithoutASaveStartsAFreshGame) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 100; }, client.get()));
  // Weak: the old root's components hold values of the old game's Lua,
  // which must not be let go once that Lua is gone. The weak reference
  // keeps its block, so its address cannot come back as the new root's.
  const std::weak_ptr<om::Entity> oldRoot = sim_->GetRootEntity();
  const om::Entity* const oldRootAddress = oldRoot.lock().get();
  LoadOutcome outcome(sim_->GetSession().RequestLoad("", true));
  Pass(client.get());
  EXPECT_NE(outcome.done.find("\"progress\":100"), std::string::npos);
  EXPECT_NE(sim_->GetRootEntity().get(), oldRootAddress);
  EXPECT_EQ(sim_->GetRootEntity()->GetObjectId(), 1);
  EXPECT_EQ(sim_->GetNow(), 0);
  EXPECT_TRUE(sim_->GetClients().IsWaitingForClient() || sim_->GetNow() == 50);
  EXPECT_TRUE(PassUntil([&] { return oldRoot.expired(); }, client.get()));
}

// Saves the server's store cannot use. Each load fails, a fresh game takes
// its place, and the file stays as it was.
TEST_F(SimulationTest, DamagedSavesFailTheLoadAndStartAFreshGame) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 100; }, client.get()));
  std::string error;
  ASSERT_TRUE(sim_->GetSession().Save("good", error)) << error;
  const std::string good = ReadBytes(SaveFile("good"));
  ASSERT_GT(good.size(), 16u);

  // A store whose object 1 is no entity, and a root without its terrain.
  std::string noRoot;
  {
    dm::Store store(3, "tmp");
    om::RegisterObjectTypes(store);
    auto browser = store.AllocObject<om::ErrorBrowser>();
    const std::string path = SaveFile("no_root");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(store.Save(path, error)) << error;
  }
  {
    dm::Store store(3, "tmp");
    om::RegisterObjectTypes(store);
    auto root = store.AllocObject<om::Entity>();
    root->AddComponent<om::Clock>();
    root->AddComponent<om::ModList>();
    const std::string path = SaveFile("no_terrain");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(store.Save(path, error)) << error;
  }
  // Worlds of a root and two entities placed as `place` puts them; their
  // ids by save.
  using EntityPtr = std::shared_ptr<om::Entity>;
  std::map<std::string, std::pair<std::string, std::string>> placed;
  const auto saveWorld = [&](const char* id,
                             const std::function<void(const EntityPtr&, const EntityPtr&)>& place) {
    dm::Store store(3, "tmp");
    om::RegisterObjectTypes(store);
    auto root = store.AllocObject<om::Entity>();
    root->AddComponent<om::Clock>();
    root->AddComponent<om::ModList>();
    root->AddComponent<om::Terrain>();
    auto a = store.AllocObject<om::Entity>();
    auto b = store.AllocObject<om::Entity>();
    place(a, b);
    placed[id] = {std::to_string(a->GetObjectId()), std::to_string(b->GetObjectId())};
    const std::string path = SaveFile(id);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return store.Save(path, error);
  };
  // Puts `child` into the container of `holder` as a save holds it.
  const auto hold = [](const EntityPtr& holder, const EntityPtr& child) {
    auto container = holder->GetComponent<om::EntityContainer>();
    if (!container) container = holder->AddComponent<om::EntityContainer>();
    const_cast<om::EntityContainer::EntityMap&>(container->GetChildren())
        .Add(child->GetObjectId(), child);
  };
  // A container that holds its own entity, which no script makes.
  ASSERT_TRUE(saveWorld("inside_itself", [&](const EntityPtr& a, const EntityPtr&) { hold(a, a); }))
      << error;
  // What scripts can make: two containers holding each other, a mob whose
  // parent is its own entity, two whose parents name each other.
  ASSERT_TRUE(saveWorld("holders_ring", [&](const EntityPtr& a, const EntityPtr& b) {
    hold(a, b);
    hold(b, a);
  })) << error;
  ASSERT_TRUE(saveWorld("own_parent", [](const EntityPtr& a, const EntityPtr&) {
    a->AddComponent<om::Mob>()->SetParent(a);
  })) << error;
  ASSERT_TRUE(saveWorld("parents_ring", [](const EntityPtr& a, const EntityPtr& b) {
    a->AddComponent<om::Mob>()->SetParent(b);
    b->AddComponent<om::Mob>()->SetParent(a);
  })) << error;
  // The same made by a script in the running game and saved by it: the save
  // ends, and only its load refuses them.
  ASSERT_EQ(RunLua(*sim_, R"(
    local sim = _veldrin.sim
    ring_a, ring_b = sim.create_entity('fixture:scout'), sim.create_entity('fixture:scout')
    ring_a:add_component('entity_container'):add_child(ring_b)
    ring_b:add_component('entity_container'):add_child(ring_a)
  )"),
            "");
  ASSERT_TRUE(sim_->GetSession().Save("holders_ring_by_script", error)) << error;
  ASSERT_EQ(RunLua(*sim_, R"(
    ring_b:get_component('entity_container'):remove_child(ring_a:get_id())
    own = _veldrin.sim.create_entity('fixture:scout')
    own:add_component('mob'):set_parent(own)
  )"),
            "");
  ASSERT_TRUE(sim_->GetSession().Save("own_parent_by_script", error)) << error;
  ASSERT_EQ(RunLua(*sim_, "own:get_component('mob'):set_parent(nil)"), "");
  WriteBytes(SaveFile("truncated"), good.substr(0, good.size() / 2));
  WriteBytes(SaveFile("not_a_save"), std::string("\x05\x00\x00\x00garbage and more", 20));
  // A header of another layout: object ids would start at 0.
  WriteBytes(SaveFile("foreign_header"), std::string("\x02\x00\x00\x00\x10\x00", 6));

  // What the line says, for the saves that name it.
  const auto a = [&](const char* id) { return placed.at(id).first; };
  const auto b = [&](const char* id) { return placed.at(id).second; };
  const std::map<std::string, std::string> named = {
      {"inside_itself", " children entry " + a("inside_itself") +
                            " holds the container's own entity " + a("inside_itself")},
      {"holders_ring",
       " children entry " + b("holders_ring") + " holds entity " + b("holders_ring") +
           ", whose containers lead back to the container's own entity " + a("holders_ring") +
           ": a ring of entities " + a("holders_ring") + ", " + b("holders_ring")},
      {"own_parent", " field parent names the mob's own entity " + a("own_parent")},
      {"parents_ring", " field parent names entity " + b("parents_ring") +
                           ", whose parents lead back to the mob's own entity " +
                           a("parents_ring") + ": a ring of entities " + a("parents_ring") + ", " +
                           b("parents_ring")},
      {"holders_ring_by_script", ", whose containers lead back to the container's own entity "},
      {"own_parent_by_script", " field parent names the mob's own entity "},
  };
  const char* const ids[] = {"missing",
                             "truncated",
                             "not_a_save",
                             "foreign_header",
                             "no_root",
                             "no_terrain",
                             "inside_itself",
                             "holders_ring",
                             "own_parent",
                             "parents_ring",
                             "holders_ring_by_script",
                             "own_parent_by_script"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    const std::string before =
        std::filesystem::exists(SaveFile(id)) ? ReadBytes(SaveFile(id)) : std::string();
    ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() > 0; }, client.get()));
    const size_t failures = LogTextsWith("Failed to load: ").size();
    LoadOutcome outcome(sim_->GetSession().RequestLoad(id, false));
    Pass(client.get());
    EXPECT_EQ(outcome.done, "");
    // One line, and the deferred rejected with its text.
    const std::vector<std::string> lines = LogTextsWith("Failed to load: ");
    ASSERT_EQ(lines.size(), failures + 1);
    const std::string text = lines.back().substr(lines.back().find("Failed to load: ") + 16);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(outcome.failed.find(text), std::string::npos) << outcome.failed;
    if (const auto found = named.find(id); found != named.end()) {
      EXPECT_NE(text.find(found->second), std::string::npos) << text;
    }
    ASSERT_TRUE(sim_->GetRootEntity());
    EXPECT_EQ(sim_->GetRootEntity()->GetObjectId(), 1);
    EXPECT_TRUE(sim_->GetRootEntity()->GetComponent<om::Terrain>());
    EXPECT_EQ(sim_->GetNow(), 0);
    EXPECT_EQ(std::filesystem::exists(SaveFile(id)) ? ReadBytes(SaveFile(id)) : std::string(),
              before);
  }
  EXPECT_EQ(ReadBytes(SaveFile("good")), good);
  // The server runs on.
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 100; }, client.get()));
}

TEST_F(SimulationTest, SaveIdsFromOutsideAreOnePlainName) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 50; }, client.get()));
  const std::filesystem::path outside =
      core::Config::GetInstance().GetSaveDirectory().parent_path() / "x";
  const std::string ids[] = {"../x", outside.string(),      std::string(200, 'a'), ".",
                             "a/b",  std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::string error;
    EXPECT_FALSE(sim_->GetSession().Save(id, error));
    EXPECT_NE(error.find("invalid save id"), std::string::npos) << error;

    const auto root = sim_->GetRootEntity();
    LoadOutcome outcome(sim_->GetSession().RequestLoad(id, false));
    EXPECT_NE(outcome.failed.find("invalid save id"), std::string::npos) << outcome.failed;
    const int32_t now = sim_->GetNow();
    Pass(client.get());
    EXPECT_EQ(sim_->GetRootEntity(), root);
    EXPECT_EQ(sim_->GetNow(), now + 50);
  }
  EXPECT_FALSE(std::filesystem::exists(outside / "server_state.bin"));
  EXPECT_FALSE(std::filesystem::exists(outside));
  std::string error;
  EXPECT_TRUE(sim_->GetSession().Save(std::string(128, 'b'), error)) << error;
}

// The teardown reaches into every part; what it leaves must hold nothing
// of the game (a connected client's streamer least of all: it would point
// into the freed store), and the simulation must then go without a second
// teardown.
TEST_F(SimulationTest, ATeardownLeavesEveryPartEmpty) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client.get()));
  sim_->CreateSpatialCache("all", "everything",
                           [](const std::shared_ptr<om::Entity>&) { return true; });
  sim_->GetEntityJobScheduler(sim_->GetStore()->AllocObject<om::Entity>());
  ASSERT_NE(sim_->GetQuickPathfinder(), nullptr);
  const std::weak_ptr<om::Entity> root = sim_->GetRootEntity();

  sim_->GetSession().ShutdownGame();
  EXPECT_TRUE(root.expired());
  EXPECT_EQ(sim_->GetScriptHost(), nullptr);
  EXPECT_EQ(sim_->GetSession().GetErrorBrowser(), nullptr);
  const GameWorld& world = sim_->GetWorld();
  EXPECT_EQ(world.GetStore(), nullptr);
  EXPECT_EQ(world.GetOctTree(), nullptr);
  EXPECT_EQ(world.GetTopologyService(), nullptr);
  EXPECT_EQ(world.GetWaterTightRegionBuilder(), nullptr);
  EXPECT_EQ(world.GetRootEntity(), nullptr);
  EXPECT_TRUE(world.GetEntityMap().empty());
  EXPECT_TRUE(world.GetSpatialCaches().empty());
  EXPECT_EQ(sim_->GetJobs().GetEntityJobSchedulerCount(), 0u);
  EXPECT_EQ(sim_->GetQuickPathfinder(), nullptr) << "no root to search for";
  EXPECT_EQ(sim_->GetClients().GetBufferedReplyCount(), 0u);
  ASSERT_EQ(sim_->GetClients().GetRemoteClients().size(), 1u);
  EXPECT_EQ(sim_->GetClients().GetRemoteClients()[0]->GetStreamer(), nullptr);
  EXPECT_EQ(LogTextsWith("Shutting down data objects.").size(), 1u);
  sim_.reset();
  EXPECT_EQ(LogTextsWith("Shutting down data objects.").size(), 1u)
      << "a simulation without a game tears nothing down again";
}

// Objects that C++ keeps past the game's end hold nothing of its closed Lua
// state: the Lua values of an entity's Lua component and of a data store
// with a controller read empty, and they go later without touching it.
TEST_F(SimulationTest, ObjectsHeldPastTheGameKeepNothingOfItsLuaState) {
  StartSimulation();
  ASSERT_EQ(RunLua(*sim_, R"(
    held_entity = _veldrin.sim.create_entity('fixture:scout')
    held_entity:add_component('fixture:alpha')
    held_store = _veldrin.sim.create_datastore()
    held_store:get_data().hp = 3
    held_store:create_controller('fixture:counter')
  )"),
            "");
  std::shared_ptr<om::Entity> entity;
  std::shared_ptr<om::DataStore> store;
  {
    const luabind::object globals = luabind::globals(sim_->GetScriptHost()->GetInterpreter());
    entity = luabind::object_cast<std::weak_ptr<om::Entity>>(globals["held_entity"]).lock();
    store = luabind::object_cast<std::shared_ptr<om::DataStore>>(globals["held_store"]);
  }
  ASSERT_TRUE(entity && store);
  std::shared_ptr<om::DataStore> component = entity->GetLuaComponent("fixture:alpha");
  ASSERT_TRUE(component);
  ASSERT_TRUE(component->GetController().is_valid() && store->GetController().is_valid());
  ASSERT_TRUE(store->GetData().is_valid());

  sim_->GetSession().ShutdownGame();
  ASSERT_EQ(sim_->GetScriptHost(), nullptr);
  for (const om::DataStore* held : {component.get(), store.get()}) {
    EXPECT_FALSE(held->GetController().is_valid());
    EXPECT_FALSE(held->GetData().is_valid());
  }
  component.reset();
  entity.reset();
  store.reset();
}

}  // namespace
}  // namespace veldrin::simulation::testing
