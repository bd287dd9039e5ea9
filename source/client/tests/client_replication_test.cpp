// A headless client (a null browser, no renderer) against the running
// simulation over loopback: the replica matches the server's world object
// by object, follows its changes, and calls reach the server's routes; the
// page's calls through the route "call" are answered, and a game saved and
// loaded through them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chromium/browser/null_browser.h"
#include "chromium/browser/response.h"
#include "client/client.h"
#include "client/core/clock.h"
#include "client/core/tests/json_text.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "client/tests/client_fixture.h"
#include "client/tests/gl_free_engine.h"
#include "client/ui/client_ui.h"
#include "client/ui/game_loader.h"
#include "client/ui/save_games.h"
#include "core/config.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "game_engine/tests/recording_renderer.h"
#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "om/components/clock.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "protocols/veldrin.pb.h"
#include "resources/resource_manager.h"
#include "simulation/server_diagnostics.h"
#include "simulation/simulation.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::client {
namespace {

// JSON text with the members of every object sorted: the order of a
// component map is the hash table's, which differs between the sides.
std::string Canonical(const json::Node& node) {
  if (node.GetType() != json::JSON_NODE && node.GetType() != json::JSON_ARRAY) {
    json::Node leaf(json::JSON_ARRAY);
    leaf.AppendChild(node);
    return leaf.Write();
  }
  std::vector<std::string> parts;
  for (const json::Node& child : node) {
    parts.push_back((node.GetType() == json::JSON_NODE ? child.GetName() + "=" : "") +
                    Canonical(child));
  }
  if (node.GetType() == json::JSON_NODE) std::sort(parts.begin(), parts.end());
  std::string text = "(";
  for (const std::string& part : parts) text += part + ",";
  return text + ")";
}

std::string DebugJson(const dm::Object& object) {
  json::Node node;
  object.GetDebugJson(node);
  return Canonical(node);
}

class ClientReplicationTest : public simulation::testing::SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    lua::testing::WriteModFile(root_, "veldrin", "client.lua", "return {}");
    res::ResourceManager::GetInstance().Reset();
  }

  // Server passes and client message steps (the frame's reading, then its
  // sending) until `done` holds.
  bool RunUntil(Client& client, const std::function<bool()>& done, int limit = 400) {
    for (int pass = 0; pass < limit; ++pass) {
      if (done()) return true;
      sim_->RunPass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      client.ProcessMessages();
      client.GetConnection().Flush();
    }
    return done();
  }

  // Every object of the server's store, held by the replica with the same
  // type and state; the ids that differ, for the failure message.
  std::vector<std::string> Differences(Client& client) const {
    std::vector<std::string> differences;
    const dm::Store& server = *sim_->GetStore();
    const dm::Store& replica = *client.GetGameStores().GetStore();
    for (dm::ObjectId id : server.GetModifiedObjects(0)) {
      // Registered objects (record fields) are compared within their owners.
      const std::shared_ptr<dm::Object> original = server.FetchObject(id);
      if (!original) continue;
      const std::shared_ptr<dm::Object> copy = replica.FetchObject(id);
      if (!copy) {
        differences.push_back(std::to_string(id) + " missing");
      } else if (copy->GetObjectType() != original->GetObjectType() ||
                 DebugJson(*copy) != DebugJson(*original)) {
        differences.push_back(std::to_string(id) + ": " + DebugJson(*copy) + " against " +
                              DebugJson(*original));
      }
    }
    for (dm::ObjectId id : replica.GetModifiedObjects(0)) {
      if (replica.FetchObject(id) && !server.FetchObject(id)) {
        differences.push_back(std::to_string(id) + " left over");
      }
    }
    return differences;
  }
};

TEST_F(ClientReplicationTest, AHeadlessClientMirrorsTheRunningWorldObjectByObject) {
  StartSimulation();
  std::vector<std::shared_ptr<om::Entity>> entities;
  for (int i = 0; i < 5; ++i) entities.push_back(sim_->GetStore()->AllocObject<om::Entity>());
  const auto dataStore = sim_->CreateDatastore();

  Client client;
  client.Initialize(testing::Services(), std::make_unique<chromium::NullBrowser>([] {}));
  client.SetUpForHost(port_);
  ASSERT_TRUE(RunUntil(client, [&] {
    return client.GetGameStores().GetStore()->FetchObject(entities.back()->GetObjectId()) !=
               nullptr &&
           sim_->GetNow() >= 200;
  }));
  // The running game: the objects, the root bound, the ticks on the clock.
  RunUntil(client, [&] { return Differences(client).empty(); });
  ASSERT_EQ(Differences(client), std::vector<std::string>{});
  ASSERT_NE(client.GetServerUpdates().GetRootEntity(), nullptr);
  EXPECT_EQ(client.GetServerUpdates().GetRootEntity()->GetObjectId(), 1);
  EXPECT_FALSE(client.GetServerUpdates().GetLoadState().initialUpdate);
  uint32_t time = 0;
  float alpha = 0;
  client.GetGameServices().GetClock()->GetTime(time, alpha);
  // Within one step of the server, whose update goes out before its step.
  EXPECT_GE(time + 50, uint32_t(sim_->GetNow()));

  // Changes follow: an entity goes, another comes.
  const dm::ObjectId goneId = entities.front()->GetObjectId();
  entities.erase(entities.begin());
  sim_->DestroyEntity(sim_->GetScriptHost()->GetCallbackThread(), goneId);
  entities.push_back(sim_->GetStore()->AllocObject<om::Entity>());
  const dm::ObjectId newId = entities.back()->GetObjectId();
  ASSERT_TRUE(RunUntil(client, [&] {
    return !client.GetGameStores().GetStore()->FetchObject(goneId) &&
           client.GetGameStores().GetStore()->FetchObject(newId);
  }));
  RunUntil(client, [&] { return Differences(client).empty(); });
  EXPECT_EQ(Differences(client), std::vector<std::string>{});

  // A call the client cannot answer itself goes to the server's routes.
  rpc::Function fn;
  fn.route = "veldrin:server:get_error_browser";
  const rpc::ReactorDeferredPtr call = client.GetCoreReactor()->Call(fn);
  std::optional<std::string> address;
  call->Done([&](const json::Node& node) { address = node.Get<std::string>("error_browser"); });
  ASSERT_TRUE(RunUntil(client, [&] { return address.has_value(); }));
  EXPECT_EQ(address->rfind("object://game/", 0), 0u) << *address;
}

// What a page's request to "/r/call/?fn=" answered: "200 {...}" or
// "500 ...", once the client's frames have settled it.
class PageCallTest : public ClientReplicationTest {
 protected:
  void StartClient() {
    StartSimulation();
    auto browser = std::make_unique<chromium::NullBrowser>([] {});
    page_ = browser.get();
    client_.Initialize(testing::Services(), std::move(browser));
    client_.SetUpForHost(port_);
    ASSERT_TRUE(
        RunUntil(client_, [&] { return client_.GetServerUpdates().GetRootEntity() != nullptr; }));
  }

  // One frame of the client as its loop runs it, without a window.
  void Frame() {
    client_.GetUi()->GetLoader().RunPendingLoad();
    sim_->RunPass();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client_.ProcessMessages();
    client_.UpdateNavGridDebug();
    client_.ProcessBrowserJobs();
    client_.GetHttpReactor().FlushEvents();
    client_.GetConnection().Flush();
  }

  std::string CallPage(const std::string& fn, const std::string& args = "[]",
                       const std::string& query = "", int frames = 800) {
    const std::shared_ptr<chromium::Response> response =
        page_->Intercept("http://veldrin/r/call/?fn=" + fn + query, {args});
    if (!response) return "not intercepted";
    bool answered = false;
    response->ProcessRequest([&answered] { answered = true; });
    for (int frame = 0; frame < frames && !answered; ++frame) Frame();
    if (!answered) return "waiting";
    chromium::Response::Head head;
    int64_t length = 0;
    response->GetResponseHeaders(head, length);
    std::string body;
    char buffer[4096];
    for (int read = 0; response->ReadResponse(buffer, sizeof(buffer), read);) {
      body.append(buffer, static_cast<size_t>(read));
    }
    return std::to_string(head.status) + " " + body;
  }

  // A deferred reply reaches the page as events, which it long-polls for:
  // the outcome of the call behind `answer` once one settles it, "done
  // {...}" or "fail {...}".
  std::string Settle(const std::string& answer, int polls = 20) {
    const json::Node marker = BodyOf(answer);
    if (marker.Get<std::string>("type", "") != "veldrin_call_deferred") return answer;
    const int callId = marker.Get<int>("call_id", -1);
    for (int poll = 0; poll < polls; ++poll) {
      const std::string events = CallPage("veldrin:get_events", "[]", "&long_poll=1");
      if (events == "500 uninitialized error") {
        // A screen change reloaded the page, dropping its queued request;
        // the new page polls again.
        ++dropped_polls_;
        continue;
      }
      if (events.rfind("200 ", 0) != 0) return "events: " + events;
      for (const json::Node& event : BodyOf(events)) {
        if (event.Get<int>("data.call_id", -2) != callId) continue;
        const std::string type = event.Get<std::string>("type", "");
        if (type == "veldrin_call_done" || type == "veldrin_call_fail") {
          return type.substr(std::string("veldrin_call_").size()) + " " +
                 event.Get<json::Node>("data.data").Write();
        }
      }
    }
    return "unsettled";
  }

  static json::Node BodyOf(const std::string& answer) {
    return testing::ParseJson(answer.substr(answer.find(' ') + 1));
  }

  Client client_;
  chromium::NullBrowser* page_ = nullptr;
  int dropped_polls_ = 0;
};

TEST_F(PageCallTest, ThePagesCallsReachTheRunningClient) {
  StartClient();
  EXPECT_EQ(CallPage("veldrin:get_current_ui_screen"), R"(200 {"screen":"title_screen"})");
  const std::string errors = CallPage("veldrin:client:get_error_browser");
  EXPECT_EQ(BodyOf(errors).Get<std::string>("error_browser"),
            client_.GetGameServices().GetErrorBrowser()->GetObjectAddress())
      << errors;
  // A call refused at once fails the request; a call the client does not
  // know goes on to the server, and its answer comes through the events.
  EXPECT_EQ(CallPage("veldrin:client:save_game", R"([""])"),
            R"(500 {"error":"brindlemoor:no_saveid"})");
  const std::string server = Settle(CallPage("veldrin:server:get_error_browser"));
  EXPECT_EQ(BodyOf(server).Get<std::string>("error_browser", "").rfind("object://game/", 0), 0u)
      << server;

  // Statistics join the client's half with the server's: the replica's
  // traces by reason, and memory rows that end with their totals.
  const json::Node traces = BodyOf(Settle(CallPage("veldrin:dump_trace_stats")));
  EXPECT_GT(traces.Get<json::Node>("client").GetSize(), 0u) << traces.Write();
  const json::Node memory = BodyOf(Settle(CallPage("veldrin:dump_memory_stats")));
  const json::Node rows = memory.Get<json::Node>("client");
  ASSERT_GT(rows.GetSize(), 1u) << memory.Write();
  const json::Node total = rows.Get<json::Node>(rows.GetSize() - 1);
  EXPECT_EQ(total.Get<std::string>(0), "total");
  double bytes = 0;
  for (unsigned i = 0; i + 1 < rows.GetSize(); ++i) bytes += rows.Get<json::Node>(i).Get<double>(1);
  EXPECT_EQ(total.Get<double>(1), bytes);
  EXPECT_GT(bytes, 0);

  // Debug shapes follow the entity named, in the replica first; an address
  // that names nothing, or no address at all, shows none.
  std::vector<int> shown;
  const core::Guard guard =
      client_.GetRenderHost().OnShowDebugShapesChanged([&](int id) { shown.push_back(id); });
  const std::string root =
      R"([")" + client_.GetServerUpdates().GetRootEntity()->GetObjectAddress() + R"("])";
  for (const std::string& args : {std::string(R"(["object://game/999999999999"])"),
                                  std::string("[]"), std::string("[null]"), std::string("[5]")}) {
    SCOPED_TRACE(args);
    shown.clear();
    EXPECT_EQ(CallPage("veldrin:show_debug_shapes_for_entity", root).rfind("200 ", 0), 0u);
    EXPECT_EQ(CallPage("veldrin:show_debug_shapes_for_entity", args).rfind("200 ", 0), 0u);
    EXPECT_EQ(shown, (std::vector<int>{1, 0}));
  }
}

// JSON text is UTF-8: a page's call whose body holds other bytes is
// answered at once with a failure, and the page's calls go on.
TEST_F(PageCallTest, ACallWhoseBodyIsNotUtf8IsAnsweredWithAFailure) {
  StartClient();
  for (const char* fn : {"veldrin:get_current_ui_screen", "veldrin:server:get_error_browser"}) {
    EXPECT_EQ(CallPage(fn, "[\"\xff\xfe\"]"),
              std::string("500 failed to dispatch /r/call/ : {\"fn\":\"") + fn + "\"}");
  }
  EXPECT_EQ(CallPage("veldrin:get_current_ui_screen"), R"(200 {"screen":"title_screen"})");
}

// The number the client's Lua module `mod` holds under `key`; -1 when the
// module or the number is not there.
int ModuleNumber(Client& client, const char* mod, const char* key) {
  lua_State* L = client.GetGameStores().GetScriptHost()->GetInterpreter();
  lua_getglobal(L, mod);
  int value = -1;
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, key);
    if (lua_isnumber(L, -1)) value = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return value;
}

TEST_F(PageCallTest, AGameSavedThroughThePageLoadsBackTheSavedWorld) {
  // A mod's client module that counts the loads it hears of.
  lua::testing::WriteModFile(root_, "fixture", "startup/client.lua", R"(
local fixture = {side = 'client', loads = 0}
veldrin.events.listen('veldrin:game_loaded', function() fixture.loads = fixture.loads + 1 end)
return fixture
)");
  res::ResourceManager::GetInstance().Reset();
  StartClient();
  EXPECT_EQ(ModuleNumber(client_, "fixture", "loads"), 0);
  const dm::ObjectId saved = sim_->GetStore()->AllocObject<om::Entity>()->GetObjectId();
  ASSERT_TRUE(RunUntil(
      client_, [&] { return client_.GetGameStores().GetStore()->FetchObject(saved) != nullptr; }));

  const std::string save =
      Settle(CallPage("veldrin:client:save_game", R"(["e2e", {"name": "mine"}])"));
  ASSERT_EQ(save.rfind("done ", 0), 0u) << save;
  const std::filesystem::path folder = SaveGames::GetSaveFolder(core::Config::GetInstance(), "e2e");
  for (const char* file : {"server_state.bin", "client_state.bin", "metadata.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << file;
  }
  const json::Node saves = BodyOf(CallPage("veldrin:client:get_save_games"));
  EXPECT_EQ(saves.Get<std::string>("e2e.gameinfo.name", ""), "mine") << saves.Write();

  // The world moves on after the save; the load brings back the saved one.
  sim_->DestroyEntity(sim_->GetScriptHost()->GetCallbackThread(), saved);
  const dm::ObjectId later = sim_->GetStore()->AllocObject<om::Entity>()->GetObjectId();
  ASSERT_TRUE(RunUntil(client_, [&] {
    return !client_.GetGameStores().GetStore()->FetchObject(saved) &&
           client_.GetGameStores().GetStore()->FetchObject(later);
  }));

  const std::string load = Settle(CallPage("veldrin:client:load_game", R"(["e2e"])"));
  ASSERT_EQ(load, R"(done {"progress":100})");
  EXPECT_GE(dropped_polls_, 1);  // the loading screen's page
  ASSERT_TRUE(RunUntil(client_, [&] { return Differences(client_).empty(); }));
  // The entity destroyed after the save is back, on both sides.
  EXPECT_NE(sim_->GetStore()->FetchObject(saved), nullptr);
  EXPECT_NE(client_.GetGameStores().GetStore()->FetchObject(saved), nullptr);
  EXPECT_FALSE(client_.GetUi()->GetLoader().IsLoading());
  EXPECT_FALSE(client_.GetServerUpdates().GetLoadState().blocksInput);
  EXPECT_EQ(CallPage("veldrin:get_current_ui_screen"), R"(200 {"screen":"game_screen"})");
  // The authoring store came back with its root and mod list.
  ASSERT_NE(client_.GetGameServices().GetLocalRootEntity(), nullptr);
  EXPECT_EQ(client_.GetGameServices().GetLocalRootEntity()->GetObjectId(), 1);
  // The mods' modules are made again in the new script host, in time to
  // hear of the load once.
  EXPECT_EQ(ModuleNumber(client_, "fixture", "loads"), 1);
  EXPECT_EQ(client_.GetGameStores().GetScriptHost()->GetErrorCount(), 0);

  // A load of a save that is not there fails the request, and the game goes on.
  const std::string missing = Settle(CallPage("veldrin:client:load_game", R"(["nothing"])"));
  EXPECT_EQ(missing, R"(fail {"error":"save nothing does not exist"})");
  EXPECT_FALSE(client_.GetUi()->GetLoader().IsLoading());
}

// The end of a load through the page is logged once when the world came
// back, and not at all when the server failed it; a load that worked
// writes nothing that reads as an error at the shipped levels.
TEST_F(PageCallTest, ALoadsEndIsLoggedOnceWhenItLoadedAndNotWhenTheServerFailedIt) {
  const veldrin::testing::ScopedCategoryLevel shipped(log::categories.client.core, 2);
  StartClient();
  const std::string save = Settle(CallPage("veldrin:client:save_game", R"(["ends", {}])"));
  ASSERT_EQ(save.rfind("done ", 0), 0u) << save;
  const std::filesystem::path folder =
      SaveGames::GetSaveFolder(core::Config::GetInstance(), "ends");
  const struct {
    const char* name;
    bool damaged;
    const char* outcome;
    size_t lines;
  } loads[] = {{"loaded", false, R"(done {"progress":100})", 1},
               {"failed by the server", true, "fail ", 0}};
  for (const auto& load : loads) {
    SCOPED_TRACE(load.name);
    if (load.damaged) std::ofstream(folder / "server_state.bin", std::ios::trunc) << "no save";
    const size_t before = log_->Entries().size();
    const std::string answer = Settle(CallPage("veldrin:client:load_game", R"(["ends"])"));
    EXPECT_EQ(answer.rfind(load.outcome, 0), 0u) << answer;
    RunUntil(
        client_, [] { return false; }, 5);
    const std::vector<veldrin::testing::LogFile::Entry> entries = log_->Entries();
    std::map<std::string, size_t> counts;
    for (const auto& entry : std::vector<veldrin::testing::LogFile::Entry>(
             entries.begin() + long(before), entries.end())) {
      ++counts[entry.message];
      if (!load.damaged && entry.level <= 2) {
        std::string text = entry.message;
        std::transform(text.begin(), text.end(), text.begin(), ::tolower);
        EXPECT_EQ(text.find("error"), std::string::npos) << entry.message;
      }
    }
    EXPECT_EQ(counts["SetCurrentUIScreen to restart"], load.lines);
    EXPECT_EQ(counts["Changed UI Screen after load"], load.lines);
  }
}

// The configured load is asked for once: a load of it that the server
// fails comes back to the title's game, and is not started again.
TEST_F(PageCallTest, AConfiguredLoadThatFailsIsNotStartedAgain) {
  const std::filesystem::path folder =
      SaveGames::GetSaveFolder(core::Config::GetInstance(), "broken");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "server_state.bin") << "no save";
  core::Config::GetInstance().Set("game.load_game", std::string("broken"));
  StartClient();
  ASSERT_TRUE(client_.IsLoadPending());
  const std::string failed = "server load save file failed.";
  size_t loads = 0;
  for (int frame = 0; frame < 200; ++frame) {
    // The main loop's first step: the waiting load.
    std::string saveId;
    bool toTitle = true;
    if (client_.TakePendingLoad(saveId, toTitle)) {
      EXPECT_EQ(saveId, "broken");
      EXPECT_FALSE(toTitle);
      client_.GetUi()->GetLoader().LoadGame(saveId, toTitle);
      ++loads;
    }
    Frame();
  }
  EXPECT_EQ(loads, 1u);
  size_t failures = 0;
  for (const auto& entry : log_->Entries()) failures += entry.message.find(failed) == 0;
  EXPECT_EQ(failures, 1u);
  EXPECT_FALSE(client_.GetUi()->GetLoader().IsLoading());
}

// Loads of saves through the page, as a player makes them, with the render
// side installed: after each, the new world's root and its child are
// followed by the client's octree and drawn, and the client's physics
// answers casts and picks against that world.
class SaveLoadTrackingTest : public PageCallTest {
 protected:
  void TearDown() override {
    client_.Shutdown();
    engine_.reset();
    PageCallTest::TearDown();
  }

  void StartDrawingClient() {
    engine_ = std::make_unique<testing::GlFreeEngine>();
    client_.SetRenderEntityHost(&client_.GetRenderHost());
    StartClient();
    client_.GetRenderHost().SetProcess(testing::RenderProcessFor(&engine_->Get()));
  }

  // A floor of terrain 16 by 16 at y 0 and one mob standing on it at
  // `spot`, a child of the root; saved as `saveId`.
  dm::ObjectId SaveWorldWithMobAt(const std::string& saveId, const csg::Point3& spot) {
    const std::shared_ptr<om::Entity> root = sim_->GetRootEntity();
    root->AddComponent<om::Terrain>()->AddTile(
        csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(16, 1, 16))));
    const auto mob = sim_->GetStore()->AllocObject<om::Entity>();
    mob->AddComponent<om::Mob>()->SetMobCollisionType(om::Mob::HUMANOID);
    mob->GetComponent<om::Mob>()->MoveTo(spot);
    root->AddComponent<om::EntityContainer>()->AddChild(mob);
    const std::string save =
        Settle(CallPage("veldrin:client:save_game", "[\"" + saveId + "\", {\"name\": \"x\"}]"));
    EXPECT_EQ(save.rfind("done ", 0), 0u) << save;
    return mob->GetObjectId();
  }

  // The answer of a chunk in the client's Lua state, as text.
  std::string ClientLua(const std::string& chunk) {
    lua_State* L = client_.GetGameStores().GetScriptHost()->GetInterpreter();
    const int top = lua_gettop(L);
    std::string answer;
    if (luaL_dostring(L, chunk.c_str()) != 0) {
      answer = std::string("error: ") + lua_tostring(L, -1);
    } else if (lua_gettop(L) > top) {
      const char* text = lua_tostring(L, -1);
      answer = text ? text : "nil";
    }
    lua_settop(L, top);
    return answer;
  }

  // What a player sees of the world now held: the root and the mob
  // followed and drawn, a ray down onto the floor stopping on it, the mob
  // found at its voxel and nothing at `elsewhere`, the other save's spot.
  void ExpectWorldTracked(dm::ObjectId mobId, const csg::Point3& spot,
                          const csg::Point3& elsewhere) {
    const std::shared_ptr<om::Entity> root = client_.GetServerUpdates().GetRootEntity();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetObjectId(), 1);
    const std::shared_ptr<om::Entity> mob =
        client_.GetGameStores().GetStore()->FetchObject<om::Entity>(mobId);
    ASSERT_NE(mob, nullptr);
    const phys::OctTree::EntityMap& tracked =
        client_.GetGameServices().GetOctTree()->GetTrackedEntities();
    for (const std::shared_ptr<om::Entity>& entity : {root, mob}) {
      SCOPED_TRACE(entity->GetObjectId());
      const auto found = tracked.find(entity->GetObjectId());
      EXPECT_TRUE(found != tracked.end() && found->second.entity.lock() == entity)
          << "not followed by the octree";
      const std::shared_ptr<RenderEntity> drawn = client_.GetRenderHost().GetRenderEntity(entity);
      EXPECT_TRUE(drawn && drawn->GetEntity() == entity) << "not drawn";
    }
    const std::string x = std::to_string(int(spot.x)), z = std::to_string(int(spot.z));
    EXPECT_EQ(ClientLua("local P = _veldrin.csg.Point3\n"
                        "local hit = _physics:shoot_ray(P(" +
                        x + ", 9, " + z + "), P(" + x + ", -4, " + z +
                        "), false)\n"
                        "return hit and string.format('%d %d %d', hit.x, hit.y, hit.z)"),
              x + " 1 " + z);
    EXPECT_EQ(Pick(spot), std::to_string(mobId));
    // Nothing is left of the world held before.
    EXPECT_EQ(Pick(elsewhere), "");
  }

  // The ids of the entities in the voxel at `spot`, ascending.
  std::string Pick(const csg::Point3& spot) {
    const std::string x = std::to_string(int(spot.x)), z = std::to_string(int(spot.z));
    return ClientLua(
        "local P = _veldrin.csg.Point3\n"
        "local ids = {}\n"
        "for id in pairs(_physics:get_entities_in_cube(_veldrin.csg.Cube3(P(" +
        x + ", 1, " + z + "), P(" + x + " + 1, 2, " + z +
        " + 1)))) do\n"
        "  ids[#ids + 1] = id\n"
        "end\n"
        "table.sort(ids)\n"
        "return table.concat(ids, ' ')");
  }

  std::unique_ptr<testing::GlFreeEngine> engine_;
};

TEST_F(SaveLoadTrackingTest, EachLoadedSaveIsFollowedDrawnAndAnswersCastsAndPicks) {
  StartDrawingClient();
  const csg::Point3 firstSpot(2, 1, 2), secondSpot(9, 1, 5);
  const dm::ObjectId firstMob = SaveWorldWithMobAt("first", firstSpot);
  ASSERT_TRUE(RunUntil(client_, [&] {
    return client_.GetGameStores().GetStore()->FetchObject(firstMob) != nullptr;
  }));
  // The second save holds the first's mob gone and another elsewhere.
  sim_->DestroyEntity(sim_->GetScriptHost()->GetCallbackThread(), firstMob);
  const dm::ObjectId secondMob = SaveWorldWithMobAt("second", secondSpot);
  ASSERT_NE(secondMob, firstMob);

  const struct {
    const char* saveId;
    dm::ObjectId mob;
    csg::Point3 spot;
    csg::Point3 elsewhere;
  } loads[] = {{"first", firstMob, firstSpot, secondSpot},
               {"second", secondMob, secondSpot, firstSpot},
               {"first", firstMob, firstSpot, secondSpot}};
  for (const auto& load : loads) {
    SCOPED_TRACE(load.saveId);
    ASSERT_EQ(
        Settle(CallPage("veldrin:client:load_game", "[\"" + std::string(load.saveId) + "\"]")),
        R"(done {"progress":100})");
    ASSERT_TRUE(RunUntil(client_, [&] { return Differences(client_).empty(); }));
    ExpectWorldTracked(load.mob, load.spot, load.elsewhere);
  }

  // The server made to restart on a save by a page's call straight to it:
  // the client keeps its stores, and its replica starts over on the new
  // world, whose root has the old one's id.
  const std::string restart = Settle(
      CallPage("veldrin:server:restart", R"({"saveid": "second", "return_to_main_menu": false})"));
  ASSERT_EQ(restart.rfind("done ", 0), 0u) << restart;
  ASSERT_TRUE(RunUntil(client_, [&] {
    return client_.GetGameStores().GetStore()->FetchObject(secondMob) != nullptr &&
           Differences(client_).empty();
  }));
  ExpectWorldTracked(secondMob, secondSpot, firstSpot);
}

// A scene whose every ray meets the top face of the voxel at (2, 0, 2).
class GroundRenderer : public game_engine::testing::RecordingRenderer {
 public:
  void CastRay(const csg::Point<double, 3>&, const csg::Point<double, 3>&, int,
               RayHitCallback callback) override {
    callback(csg::Point3(2.5, 1.0, 2.5), csg::Point3(0, 1, 0), nullptr);
  }
};

TEST_F(PageCallTest, ThePagesNavGridViewIsDrawnByTheServerUntilTheSameCallEndsIt) {
  StartClient();
  simulation::testing::BoxTracker ground(
      *sim_->GetWorld().GetNavGrid(), phys::TERRAIN, sim_->GetStore()->AllocObject<om::Entity>(),
      csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(16, 1, 16)));
  ground.MarkChanged();
  GroundRenderer renderer;
  SceneQuery scene(&renderer, client_.GetRenderHost(), [] { return true; });
  ASSERT_NE(client_.GetDebugActions(), nullptr);
  DebugKeyParts parts = client_.GetDebugActions()->GetParts();
  parts.renderer = &renderer;
  parts.scene = &scene;
  client_.GetDebugActions()->SetParts(parts);
  simulation::ServerDiagnostics& diagnostics = sim_->GetDiagnostics();
  const auto shapes = [&] {
    protocol::shapelist list;
    diagnostics.AddDebugShapes(list);
    return list;
  };
  ASSERT_EQ(shapes().ByteSizeLong(), 0u);

  EXPECT_EQ(CallPage("veldrin:navgrid_viz", R"(["navgrid"])").rfind("200 ", 0), 0u);
  simulation::DebugView& view = diagnostics.GetDebugView();
  ASSERT_TRUE(RunUntil(client_, [&] {
    client_.UpdateNavGridDebug();
    return view.navGridMode == "navgrid";
  }));
  // The voxel above the face under the mouse.
  EXPECT_EQ(view.navGridLocation, csg::Point3i(2, 2, 2));
  EXPECT_GT(shapes().coords_size(), 0);

  EXPECT_EQ(CallPage("veldrin:navgrid_viz", R"(["navgrid"])").rfind("200 ", 0), 0u);
  ASSERT_TRUE(RunUntil(client_, [&] { return view.navGridMode == "none"; }));
  EXPECT_EQ(shapes().ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace veldrin::client
