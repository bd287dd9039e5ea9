// The client against a stand-in server of the test's own: its parts over a
// game's life, the connect that is retried in the message steps, the
// updates and their acknowledgements, limbo, the root entity, a load's
// progress, and the broken streams that close the connection while the
// frames go on.
#include "client/client.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chromium/browser/null_browser.h"
#include "client/core/clock.h"
#include "client/core/render_entity_host.h"
#include "client/core/tests/update_frames.h"
#include "client/renderer/render_effect_list.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/tests/client_fixture.h"
#include "client/tests/gl_free_engine.h"
#include "core/config.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/scene.h"
#include "game_engine/tests/recording_renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "om/components/data_store.h"
#include "om/components/effect.h"
#include "om/components/effect_list.h"
#include "om/components/mod_list.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "protocols/command_reply.h"
#include "protocols/loopback_peer.h"
#include "protocols/tests/loopback.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

namespace proto = tesseract::protocol;
using protocol::testing::LittleEndian32;
using testing::Envelope;
using testing::Framed;
using testing::GlFreeEngine;
using testing::StandInServer;
using testing::UpdateFrames;
using ClientTest = testing::ClientTest;

// One id goes into each message because a load counts removal messages, not ids: ten removed
// objects take ten of these frames.
std::string RemovalFrame(uint32_t id) {
  proto::Update remove = Envelope(proto::Update::RemoveObjects);
  remove.MutableExtension(proto::RemoveObjects::extension)->add_objects(id);
  return Framed(remove);
}

// Begin(), Alloc(), ObjectsInfo(), RemovalFrame() and kEnd are the pieces of an update put
// together by hand, for a test that needs the announced counts and carries no server tick. The
// pieces are byte strings, so joining them with + gives a stream the client reads in that order.
std::string Begin(uint32_t sequence) {
  proto::Update begin = Envelope(proto::Update::BeginUpdate);
  begin.MutableExtension(proto::BeginUpdate::extension)->set_sequence_number(sequence);
  return Framed(begin);
}

// The two counts are what the client measures a load's first update against, so this frame has to
// stand ahead of the messages it announces.
std::string ObjectsInfo(uint32_t updates, uint32_t removals) {
  proto::Update info = Envelope(proto::Update::UpdateObjectsInfo);
  auto* counts = info.MutableExtension(proto::UpdateObjectsInfo::extension);
  counts->set_update_count(updates);
  counts->set_remove_count(removals);
  return Framed(info);
}

// Every id is allocated as an entity, without any state. With no ids the extension is never
// touched and the frame holds a bare AllocObjects envelope.
std::string Alloc(const std::vector<int32_t>& ids) {
  proto::Update alloc = Envelope(proto::Update::AllocObjects);
  for (int32_t id : ids) {
    auto* entry = alloc.MutableExtension(proto::AllocObjects::extension)->add_objects();
    entry->set_object_id(id);
    entry->set_object_type(testing::kEntityType);
  }
  return Framed(alloc);
}

// An EndUpdate needs no extension: the envelope alone closes the update.
const std::string kEnd = Framed(Envelope(proto::Update::EndUpdate));

// What the client asked of its render side, in order.
class RecordingRenderHost : public RenderEntityHost {
 public:
  void CreateRootRenderEntity(const std::shared_ptr<om::Entity>& root) override {
    calls.push_back("root " + std::to_string(root->GetObjectId()));
  }
  // The text keeps apart a creation limited by a deadline ("create until") and one that has to
  // finish everything at once ("create all"). The time of the deadline is not recorded.
  void CreateRenderEntities(std::optional<Deadline> deadline) override {
    calls.push_back(deadline ? "create until" : "create all");
  }
  void DestroyRenderEntity(const om::Entity& entity) override {
    calls.push_back("destroy " + std::to_string(entity.GetObjectId()));
  }
  void UpdateDebugShapes(const proto::UpdateDebugShapes&) override { calls.push_back("shapes"); }
  void DestroyRenderEntities() override {
    // Render entities have to go while the script host still exists. If it is already gone the
    // entry reads "destroy all?", so the plain text in an expected list also proves the order.
    calls.push_back(std::string("destroy all") + (HasScriptHost() ? "" : "?"));
  }
  void CheckNoRenderEntities() override {
    // The opposite condition to DestroyRenderEntities(): this check belongs after the script host
    // is gone, and an earlier call is recorded as "check too early".
    calls.push_back(HasScriptHost() ? "check too early" : "check");
  }
  // Reads the client's live state at the moment of the call. The two teardown calls above use it,
  // so `client` must be set before anything can shut the client down.
  bool HasScriptHost() const { return client->GetGameStores().GetScriptHost() != nullptr; }

  // The client whose teardown is recorded.
  Client* client = nullptr;
  // One entry per call. A test compares the whole list, so an extra, missing or reordered call
  // fails it.
  std::vector<std::string> calls;
};

TEST_F(ClientTest, HoldsTheGamesPartsFromSetUpToTeardown) {
  // Locals are destroyed in reverse order, so with the server declared first the client goes while
  // its peer still exists. The other tests keep this order too.
  StandInServer server;
  Client client;
  // The process's client is the one that exists.
  EXPECT_EQ(&Client::GetProcessClient(), &client);
  // Constructing a client makes no stores and no script host; they exist once StartGame() has run.
  EXPECT_EQ(client.GetGameStores().GetStore(), nullptr);
  EXPECT_EQ(client.GetGameStores().GetScriptHost(), nullptr);
  StartGame(client, server);

  ASSERT_NE(client.GetGameStores().GetStore(), nullptr);
  // The client's stores have ids 2 and 3, while the tests that keep a world for the server give
  // that store id 1.
  EXPECT_EQ(client.GetGameStores().GetStore()->GetStoreId(), 2);
  EXPECT_EQ(client.GetGameStores().GetStore()->GetName(), "game");
  ASSERT_NE(client.GetGameStores().GetAuthoringStore(), nullptr);
  EXPECT_EQ(client.GetGameStores().GetAuthoringStore()->GetStoreId(), 3);
  EXPECT_EQ(client.GetGameStores().GetAuthoringStore()->GetName(), "tmp");
  // This reference is kept across Shutdown(). The null checks after the teardown go through it and
  // see the parts released, not a copy from before.
  const GameServices& services = client.GetGameServices();
  ASSERT_NE(services.GetLocalRootEntity(), nullptr);
  EXPECT_EQ(services.GetLocalRootEntity()->GetObjectId(), 1);
  EXPECT_NE(services.GetLocalRootEntity()->GetComponent<om::ModList>(), nullptr);
  ASSERT_NE(services.GetErrorBrowser(), nullptr);
  // rfind with position 0 can match only at the start, so 0 means "begins with". The number after
  // the prefix is left open, as it depends on what else was allocated in the authoring store.
  EXPECT_EQ(services.GetErrorBrowser()->GetObjectAddress().rfind("object://tmp/", 0), 0u);
  EXPECT_TRUE(services.GetClientModule().is_valid());
  EXPECT_NE(client.GetGameServices().GetOctTree(), nullptr);
  EXPECT_FALSE(client.GetGameStores().IsInLimbo());
  // The flag stays set until the first update from the server has ended. None has been sent here.
  EXPECT_TRUE(client.GetServerUpdates().GetLoadState().initialUpdate);

  // A script error of the client's Lua reaches the error browser, and the
  // page learns where that lives.
  client.GetGameStores().GetScriptHost()->ReportScriptError("test", "broken", "");
  EXPECT_EQ(services.GetErrorBrowser()->GetEntries().GetSize(), 1u);
  // Asks the client's own reactor for the page's route. Each outcome has its own text: the
  // address, "failed: " with the reply's JSON, or "waiting" if the call has not settled by the
  // time the lambda returns, so a late answer fails the comparison.
  const auto errorBrowserCall = [&] {
    rpc::Function fn;
    fn.route = "veldrin:client:get_error_browser";
    std::string outcome = "waiting";
    const rpc::ReactorDeferredPtr call = client.GetCoreReactor()->Call(fn);
    call->Done([&](const json::Node& node) { outcome = node.Get<std::string>("error_browser"); });
    call->Fail([&](const json::Node& node) { outcome = "failed: " + node.Write(); });
    return outcome;
  };
  EXPECT_EQ(errorBrowserCall(), services.GetErrorBrowser()->GetObjectAddress());

  client.Shutdown();
  EXPECT_EQ(client.GetGameStores().GetStore(), nullptr);
  EXPECT_EQ(client.GetGameStores().GetAuthoringStore(), nullptr);
  EXPECT_EQ(client.GetGameStores().GetScriptHost(), nullptr);
  EXPECT_EQ(client.GetGameServices().GetOctTree(), nullptr);
  EXPECT_EQ(client.GetGameServices().GetClock(), nullptr);
  EXPECT_EQ(services.GetErrorBrowser(), nullptr);
  EXPECT_EQ(services.GetLocalRootEntity(), nullptr);
  // The reactor and its route survive the teardown: the same call now gets an error reply instead
  // of an address.
  EXPECT_EQ(errorBrowserCall(), "failed: {\"error\":\"no error browser\"}");

  // A load's rebuild stays in limbo until the game is made again; the
  // second teardown (the destructor's) finds nothing more to do.
  client.RecreateStores();
  EXPECT_NE(client.GetGameStores().GetStore(), nullptr);
  EXPECT_TRUE(client.GetGameStores().IsInLimbo());
  client.InitializeGame("veldrin");
  EXPECT_FALSE(client.GetGameStores().IsInLimbo());
  EXPECT_EQ(client.GetGameServices().GetLocalRootEntity()->GetObjectId(), 1);
}

// A browser that records the screen sizes it is told.
class ResizedBrowser : public chromium::NullBrowser {
 public:
  // The client takes ownership of the browser, so the sizes are written to a list of the test's,
  // which can be read without reaching into the client.
  explicit ResizedBrowser(std::vector<csg::Cube2i>& sizes) : NullBrowser([] {}), sizes_(sizes) {}
  void OnScreenResize(const csg::Cube2i& screen) override { sizes_.push_back(screen); }

 private:
  std::vector<csg::Cube2i>& sizes_;
};

TEST_F(ClientTest, TheBrowserFollowsTheScreenInEveryGame) {
  StandInServer server;
  Client client;
  std::vector<csg::Cube2i> sizes;
  client.Initialize(testing::Services(), std::make_unique<ResizedBrowser>(sizes));
  server.Listen();
  client.SetUpForHost(server.GetPort());
  const csg::Cube2i first(csg::Point2i(0, 0), csg::Point2i(800, 600));
  const csg::Cube2i second(csg::Point2i(0, 0), csg::Point2i(1280, 720));
  // Three resizes are fired and two must arrive. A third entry would mean that the teardown left
  // the browser connected or that the rebuild connected it twice; a single entry would mean that
  // RecreateStores() did not connect it again.
  client.GetSlots().FireScreenResize(first);
  client.Shutdown();
  client.GetSlots().FireScreenResize(second);  // torn down: nobody listens
  client.RecreateStores();
  client.GetSlots().FireScreenResize(second);
  EXPECT_EQ(sizes, (std::vector<csg::Cube2i>{first, second}));
}

TEST_F(ClientTest, TheMainModsManifestChoosesTheStartPagesAndTheFirstScreen) {
  struct Case {
    const char* name;
    const char* ui;  // the manifest's "ui" block
    MainModUi expected;
    int screen;
  };
  const Case cases[] = {
      {"defaults", "{}", MainModUi{}, kTitleScreen},
      {"skipped title",
       R"({"homepage": "http://veldrin/home.html", "loading": "http://veldrin/wait.html",
           "skip_title": true})",
       MainModUi{"http://veldrin/home.html", "http://veldrin/wait.html", true}, kGameScreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(core::Config::GetInstance(), {"game.main_mod=veldrin"});
    // Both cases write the same manifest path, so the resource manager is reset after the write
    // and before Initialize(), which reads the new "ui" block. Only that block differs between the
    // cases.
    lua::testing::WriteModFile(root_, "veldrin", "manifest.json",
                               std::string(R"({"info": {"version": 3},
                                   "server_init_script": "veldrin.main",
                                   "client_init_script": "veldrin.main", "ui": )") +
                                   c.ui + "}");
    res::ResourceManager::GetInstance().Reset();
    // The client lives inside the loop body, so the first case's client is destroyed before the
    // second is made.
    Client client;
    std::vector<std::pair<int, bool>> screens;
    // This must come before Initialize(), which already shows the first screen: set later, the
    // callback would miss the one call expected below. That call is {kTitleScreen, true} for the
    // defaults and {kGameScreen, true} with skip_title.
    client.SetShowScreen(
        [&](int screen, bool navigate) { screens.emplace_back(screen, navigate); });
    client.Initialize(testing::Services(), std::make_unique<chromium::NullBrowser>([] {}));
    EXPECT_EQ(client.GetMainModUi().homepage, c.expected.homepage);
    EXPECT_EQ(client.GetMainModUi().loadingPage, c.expected.loadingPage);
    EXPECT_EQ(client.GetMainModUi().skipTitle, c.expected.skipTitle);
    EXPECT_EQ(screens, (std::vector<std::pair<int, bool>>{{c.screen, true}}));
  }
}

TEST_F(ClientTest, AConstructedClientIsDestroyedWithoutASetUp) {
  // Two ways to end a client that was never initialized: the destructor alone, and Shutdown()
  // followed by the destructor. Each has a scope of its own, so both clients are gone before the
  // log is read.
  veldrin::testing::LogFile log;
  { Client client; }
  {
    Client client;
    client.Shutdown();
  }
  for (const auto& entry : log.Entries()) EXPECT_NE(entry.level, 0u) << entry.message;
}

TEST_F(ClientTest, RetriesARefusedConnectOncePerMessageStep) {
  veldrin::testing::LogFile log;
  StandInServer server;
  Client client;
  // The server has a port but does not listen yet, so this first attempt is refused. The call
  // itself does not fail; the refusal shows up in a later ProcessMessages().
  client.ConnectToServer(server.GetPort());
  // Returns the total since the log was opened, not the retries since the last call. It also
  // requires every client.core line so far to be the retry message, whose number is the system's
  // own error code.
  const auto retries = [&] {
    int count = 0;
    for (const auto& entry : log.Entries()) {
      if (entry.category != "client.core") continue;
      EXPECT_EQ(entry.message, "connection to server failed (system:111).  retrying...");
      ++count;
    }
    return count;
  };
  // Each step notices at most the one attempt the step before it started.
  for (int step = 1; step <= 5; ++step) {
    // The pause gives the system time to refuse the attempt in flight. How soon that is noticed is
    // not fixed, so each step sets only an upper bound (after step 3 at most three retries), and
    // the loop is followed by a lower bound of one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client.ProcessMessages();
    EXPECT_LE(retries(), step);
  }
  EXPECT_GE(retries(), 1);
  EXPECT_FALSE(client.IsConnected());

  // Nothing calls ConnectToServer() again: one of the client's own retries has to find the port
  // open.
  server.Listen();
  ASSERT_TRUE(StepUntil(client, [&] { return client.IsConnected(); }));
  server.Accept();
}

TEST_F(ClientTest, AppliesAcknowledgesAndFeedsTheClockFromTheTicks) {
  veldrin::testing::LogFile log;
  // The server's world outlives the streamer the server keeps on it.
  dm::Store world(1, "game");
  om::RegisterObjectTypes(world);
  StandInServer server;
  RecordingRenderHost render;  // outlives the client, which calls it
  Client client;
  render.client = &client;
  client.SetRenderEntityHost(&render);
  StartGame(client, server);
  std::vector<int> ticks;
  core::Guard guard = client.GetSlots().OnServerTick([&](const int& now) { ticks.push_back(now); });
  // The sequence starts at 7 to show that the client takes the number from the stream and does not
  // count updates itself.
  server.Send(UpdateFrames(7, 5000, {1004, 1008}));
  // Acknowledged() hands out what has arrived since it was last asked. This wait uses up the 7,
  // which is why the later comparison expects {8, 9} and not {7, 8, 9}.
  ASSERT_TRUE(StepUntil(client, [&] { return !server.Acknowledged().empty(); }));
  EXPECT_EQ(client.GetServerUpdates().GetLastUpdateSequence(), 7u);
  EXPECT_EQ(ticks, std::vector<int>{5000});
  EXPECT_NE(client.GetGameStores().GetStore()->FetchObject<om::Entity>(1004), nullptr);
  uint32_t time = 0;
  float alpha = 0;
  client.GetGameServices().GetClock()->GetTime(time, alpha);
  // The clock runs on with real time from the tick at 5000 and holds after its step of 50, so the
  // exact value depends on how fast the test runs and only the range 5000 to 5050 is certain.
  EXPECT_GE(time, 5000u);
  EXPECT_LE(time, 5050u);
  // GetGameTime() is read after GetTime() and the clock does not run backwards, so it may be later
  // than `time` but not earlier.
  EXPECT_GE(client.GetGameServices().GetGameTime(), int32_t(time));
  EXPECT_LE(client.GetGameServices().GetGameTime(), 5050);
  // The start is complete, but nobody waited for it.
  EXPECT_FALSE(client.GetServerUpdates().GetLoadState().initialUpdate);

  // No entity 1 yet: the root stays unbound and every update tries again.
  EXPECT_EQ(client.GetServerUpdates().GetRootEntity(), nullptr);
  // The first object of a fresh store gets id 1, the id under which the client looks for the
  // server's root. The effect list's id is kept as an example of an object that is replicated but
  // is no entity.
  const auto root = world.AllocObject<om::Entity>();
  const uint32_t effects = uint32_t(root->AddComponent<om::EffectList>()->GetObjectId());
  server.SendStoreUpdate(world, 8, 5050);
  ASSERT_TRUE(
      StepUntil(client, [&] { return client.GetServerUpdates().GetRootEntity() != nullptr; }));
  EXPECT_EQ(client.GetServerUpdates().GetRootEntity()->GetObjectId(), 1);
  ASSERT_NE(client.GetGameStores().GetStore()->FetchObject(effects), nullptr);
  // A removal lists components beside entities: only an entity has a
  // render entity, and the others are no fault to report.
  server.Send(UpdateFrames(9, 5100, {}, {effects, 1008}));
  ASSERT_TRUE(
      StepUntil(client, [&] { return !client.GetGameStores().GetStore()->FetchObject(1008); }));
  // Update 7 gives "shapes", with no root to bind. Update 8 binds it: "root 1" and "create all",
  // without a deadline. Update 9 gives "destroy 1008" and "shapes"; the effect list removed in the
  // same message leaves no entry.
  EXPECT_EQ(render.calls,
            (std::vector<std::string>{"shapes", "root 1", "create all", "destroy 1008", "shapes"}));
  for (const auto& entry : log.Entries()) {
    EXPECT_EQ(entry.message.find("unable to convert object"), std::string::npos) << entry.message;
  }
  // The last acknowledgements may still be on their way when the client has applied the update, so
  // a few more steps let them reach the server.
  StepFor(client, std::chrono::milliseconds(20));
  EXPECT_EQ(server.Acknowledged(), (std::vector<uint32_t>{8, 9}));
  EXPECT_EQ(ticks, (std::vector<int>{5000, 5050, 5100}));

  // Clearing leaves only the teardown's calls. The expected texts carry the order: "destroy all"
  // without its question mark means the script host was still there, and "check" means it was gone
  // by then.
  render.calls.clear();
  client.Shutdown();
  EXPECT_EQ(render.calls, (std::vector<std::string>{"destroy all", "check"}));
}

// The server sends an allocation and its state in one update: a root that
// is still without a state at the update's end is refused, not traced.
TEST_F(ClientTest, ARootWhoseStateNeverArrivedIsLeftUnboundWithOneLogLine) {
  veldrin::testing::LogFile log;
  StandInServer server;
  RecordingRenderHost render;
  Client client;
  render.client = &client;
  client.SetRenderEntityHost(&render);
  StartGame(client, server);
  // Update 1 allocates entity 1 without a state and update 2 leaves it so. The client meets the
  // same unusable root at the end of both, so a count of one refusal shows that it is not logged
  // again with each update.
  server.Send(UpdateFrames(1, 0, {1}) + UpdateFrames(2, 50));
  ASSERT_TRUE(
      StepUntil(client, [&] { return client.GetServerUpdates().GetLastUpdateSequence() == 2; }));
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.GetServerUpdates().GetRootEntity(), nullptr);
  // Only the debug shapes of the two updates reached the host: no "root 1" and no "create all".
  EXPECT_EQ(render.calls, (std::vector<std::string>{"shapes", "shapes"}));
  int refusals = 0;
  for (const auto& entry : log.Entries())
    refusals += entry.message == "the server's root entity has no state; not binding it";
  EXPECT_EQ(refusals, 1);
  client.Shutdown();
}

// A headless client has no game engine: its render host has nothing to
// draw the root into, and the root is bound all the same.
TEST_F(ClientTest, AClientWithoutAnEngineBindsTheRootAndDrawsNothing) {
  // A precondition: with an engine left over from elsewhere the test would pass or fail for
  // another reason.
  ASSERT_EQ(game_engine::GameEngine::FindInstance(), nullptr);
  veldrin::testing::FailedChecks checks;
  dm::Store world(1, "game");
  om::RegisterObjectTypes(world);
  StandInServer server;
  Client client;
  // Installs the client's own render host, so the binding takes the real path rather than a
  // recorder's. The list of failed checks then shows that the path copes without an engine.
  client.SetRenderEntityHost(&client.GetRenderHost());
  StartGame(client, server);
  const auto root = world.AllocObject<om::Entity>();
  server.SendStoreUpdate(world, 1, 100);
  ASSERT_TRUE(
      StepUntil(client, [&] { return client.GetServerUpdates().GetRootEntity() != nullptr; }));
  EXPECT_EQ(client.GetRenderHost().GetMaps().GetCount(), 0u);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(checks.texts, std::vector<std::string>{});
  client.Shutdown();
}

// Away from 1x a tick's step and the wait for the next update differ: the
// drawn time covers the step over that wait, then holds at its end.
TEST_F(ClientTest, TheClockCoversEachTicksStepOverTheWaitForTheNextUpdate) {
  StandInServer server;
  Client client;
  StartGame(client, server);
  struct Case {
    const char* name;
    // The tick's fields are the server's time, the step it covers and the wait until the next
    // message. For {5000, 100, 50} the clock starts at 5000 and has to reach 5100 after 50 ms of
    // real time.
    testing::ServerTick tick;
    uint32_t held;  // the estimate once the wait is over
  };
  // Each case starts where the one before it held: 5100, then 5125. One client can so run through
  // all three without the time ever going back.
  const Case cases[] = {
      {"2x: a step of 100 ms every 50 ms", {5000, 100, 50}, 5100},
      {"0.5x: a step of 25 ms every 50 ms", {5100, 25, 50}, 5125},
      {"a slow link: a step of 50 ms every 200 ms", {5125, 50, 200}, 5175},
  };
  uint32_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Send(UpdateFrames(++sequence, c.tick));
    // The wait before has used up the earlier acknowledgement, so this one ends only with the
    // current case's update.
    ASSERT_TRUE(StepUntil(client, [&] { return !server.Acknowledged().empty(); }));
    uint32_t time = 0;
    float alpha = -1;
    client.GetGameServices().GetClock()->GetTime(time, alpha);
    EXPECT_GE(time, c.tick.now);
    EXPECT_LE(time, c.held);
    // No message steps run during the sleep: the clock has to advance on real time alone. The
    // extra 10 ms put the reading past the end of the wait, where the time must stand still at
    // `held` with alpha at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.tick.nextMsgTime + 10));
    client.GetGameServices().GetClock()->GetTime(time, alpha);
    EXPECT_EQ(time, c.held);
    EXPECT_FLOAT_EQ(alpha, 1.0f);
    EXPECT_EQ(client.GetGameServices().GetGameTime(), int32_t(c.held));
  }
}

TEST_F(ClientTest, TheReplicatedRootGetsARenderEntityThatGoesWithItsRemoval) {
  GlFreeEngine engine;
  // The count covers the whole process, so it is compared with its value from before. The inner
  // scope ends the client, the server and the world before the second reading.
  const int32_t before = RenderEntity::GetTotalObjectCount();
  {
    dm::Store world(1, "game");
    om::RegisterObjectTypes(world);
    StandInServer server;
    Client client;
    client.SetRenderEntityHost(&client.GetRenderHost());
    StartGame(client, server);
    // The engine's process is set before the world is sent, so it is there when the update that
    // binds the root makes the render entity.
    client.GetRenderHost().SetProcess(testing::RenderProcessFor(&engine.Get()));
    const auto root = world.AllocObject<om::Entity>();
    server.SendStoreUpdate(world, 1, 100);
    ASSERT_TRUE(
        StepUntil(client, [&] { return client.GetServerUpdates().GetRootEntity() != nullptr; }));
    const std::shared_ptr<om::Entity> replica = client.GetServerUpdates().GetRootEntity();
    std::shared_ptr<RenderEntity> renderEntity = client.GetRenderHost().GetRenderEntity(replica);
    ASSERT_NE(renderEntity, nullptr);
    EXPECT_EQ(renderEntity->GetEntity(), replica);
    // Finished within the update that bound the root.
    EXPECT_EQ(client.GetRenderHost().GetMaps().GetPendingCount(), 0u);
    // The test gives up its own reference and keeps a weak one. If the render entity then expires,
    // the host held the last reference and has let it go.
    const std::weak_ptr<RenderEntity> watched = renderEntity;
    renderEntity.reset();

    server.Send(UpdateFrames(2, 150, {}, {1}));
    // The test still holds the replica, so the store would keep listing it.
    ASSERT_TRUE(
        StepUntil(client, [&] { return client.GetServerUpdates().GetLastUpdateSequence() == 2u; }));
    EXPECT_EQ(client.GetRenderHost().GetMaps().GetCount(), 0u);
    EXPECT_EQ(client.GetRenderHost().GetRenderEntity(replica), nullptr);
    EXPECT_TRUE(watched.expired());
    client.Shutdown();
  }
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before);
}

// Client Lua makes render entities through the client's own render host
// even when none is installed: the teardown ends them while their Lua state
// is open, and the host forgets the script host that goes.
TEST_F(ClientTest, TheTeardownEndsTheOwnHostsRenderEntitiesWhenNoneIsInstalled) {
  GlFreeEngine engine;
  StandInServer server;
  Client client;
  StartGame(client, server);
  const std::shared_ptr<game_engine::Scene> scene = engine.Get().GetScene("default");
  ASSERT_NE(scene, nullptr);
  // The test keeps a strong reference across the teardown on purpose. Shutdown() cannot destroy
  // the object, so it has to end it in place, which IsValid() shows by turning false.
  const std::shared_ptr<RenderEntity> held = client.GetRenderHost().CreateUnmanagedRenderEntity(
      scene->GetRootNode(), client.GetGameServices().GetLocalRootEntity());
  ASSERT_NE(held, nullptr);
  held->FinishConstruction();
  EXPECT_TRUE(held->IsValid());
  client.Shutdown();
  EXPECT_FALSE(held->IsValid());
  EXPECT_EQ(client.GetRenderHost().GetScriptHost(), nullptr);
}

// A data store that C++ keeps past the client's stores holds nothing of
// their closed Lua state: its data reads empty, and it goes later without
// touching that state.
TEST_F(ClientTest, DataStoresHeldPastTheStoresKeepNothingOfTheirLuaState) {
  StandInServer server;
  Client client;
  StartGame(client, server);
  // The state belongs to the script host and is closed by Shutdown(), so L must not be used after
  // that call.
  lua_State* L = client.GetGameStores().GetScriptHost()->GetInterpreter();
  std::vector<std::shared_ptr<om::DataStore>> held;
  // Both stores are covered, as each is torn down by the client and each can have objects that
  // outlive it.
  for (dm::Store* store :
       {client.GetGameStores().GetStore(), client.GetGameStores().GetAuthoringStore()}) {
    ASSERT_NE(store, nullptr);
    const std::shared_ptr<om::DataStore> data = store->AllocObject<om::DataStore>();
    // A luabind object holds a reference into its Lua state and releases it in its destructor. The
    // table is local to the loop body, so the test's own reference is gone before Shutdown()
    // closes the state.
    luabind::object table = luabind::newtable(L);
    table["hp"] = 3;
    data->SetData(table);
    ASSERT_TRUE(data->GetData().is_valid());
    held.push_back(data);
  }
  client.Shutdown();
  ASSERT_EQ(client.GetGameStores().GetScriptHost(), nullptr);
  for (const auto& data : held) EXPECT_FALSE(data->GetData().is_valid());
  // Part of what is tested: the destructors run here, with the Lua state already closed, and would
  // fail at this point if a store object still reached into it.
  held.clear();
}

TEST_F(ClientTest, AnEffectOfTheServersEntityRunsOnItsRenderEntityUntilRemoved) {
  // Its one track runs until the effect stops.
  lua::testing::WriteModFile(root_, "veldrin", "effects/wait.json",
                             R"({"tracks": [{"type": "hide_bone"}]})");
  res::ResourceManager::GetInstance().Reset();
  GlFreeEngine engine;
  dm::Store world(1, "game");
  om::RegisterObjectTypes(world);
  StandInServer server;
  Client client;
  client.SetRenderEntityHost(&client.GetRenderHost());
  StartGame(client, server);
  client.GetRenderHost().SetProcess(testing::RenderProcessFor(&engine.Get()));
  const auto root = world.AllocObject<om::Entity>();
  const auto effects = root->AddComponent<om::EffectList>();
  // The handle is the server-side effect, kept to remove it later. The client sees both changes
  // only through the store updates.
  const auto effect = effects->AddEffect("veldrin/effects/wait.json", 0);
  server.SendStoreUpdate(world, 1, 100);
  ASSERT_TRUE(
      StepUntil(client, [&] { return client.GetServerUpdates().GetRootEntity() != nullptr; }));
  std::shared_ptr<RenderEntity> renderEntity =
      client.GetRenderHost().GetRenderEntity(client.GetServerUpdates().GetRootEntity());
  ASSERT_NE(renderEntity, nullptr);
  // The cast gives null both when there is no renderer under this name and when it has another
  // type, so the check below covers both.
  auto list = std::dynamic_pointer_cast<RenderEffectList>(
      renderEntity->GetComponentRenderer(core::StaticString("effect_list")));
  ASSERT_NE(list, nullptr);
  // Both counts are read after a frame start, here and after the removal, so the test does not
  // demand that the list change within the update itself.
  client.GetRenderHost().FireRenderFrameStart(FrameStartInfo{116, 1, 16, 16});
  EXPECT_EQ(list->GetEffectCount(), 1u);

  effects->RemoveEffect(effect);
  server.SendStoreUpdate(world, 2, 150);
  ASSERT_TRUE(
      StepUntil(client, [&] { return client.GetServerUpdates().GetLastUpdateSequence() == 2u; }));
  client.GetRenderHost().FireRenderFrameStart(FrameStartInfo{166, 1, 16, 16});
  EXPECT_EQ(list->GetEffectCount(), 0u);
  // The test's references go before the teardown, so they do not keep the renderer or its entity
  // alive beyond it.
  list.reset();
  renderEntity.reset();
  client.Shutdown();
}

TEST_F(ClientTest, InLimboObjectMessagesAreDroppedAndNotAcknowledged) {
  veldrin::testing::LogFile log;
  StandInServer server;
  Client client;
  StartGame(client, server);
  // Shutdown() followed by RecreateStores() is how the tests bring a connected client into limbo:
  // new stores, no game yet, the connection still open.
  client.Shutdown();
  client.RecreateStores();

  server.Send(UpdateFrames(1, 100, {2}, {}));
  ASSERT_TRUE(
      StepUntil(client, [&] { return client.GetServerUpdates().GetLastUpdateSequence() == 1; }));
  // Without this wait the empty list would prove little, since an unwanted acknowledgement could
  // still be under way.
  StepFor(client, std::chrono::milliseconds(20));
  EXPECT_TRUE(server.Acknowledged().empty());
  EXPECT_EQ(client.GetGameStores().GetStore()->FetchObject(2), nullptr);
  std::vector<std::string> warnings;
  // BeginUpdate is not among the ignored messages: the sequence number is taken in limbo too,
  // which is what the wait above relies on.
  for (const auto& entry : log.Entries()) {
    if (entry.message.find("still in limbo") != std::string::npos)
      warnings.push_back(entry.message);
  }
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"ignoring SetServerTick. still in limbo while loading.",
                                      "ignoring AllocObjects. still in limbo while loading.",
                                      "ignoring EndUpdate. still in limbo while loading."}));

  // The first update after limbo is acknowledged with its own number.
  client.InitializeGame("veldrin");
  // Id 2 is used again. The allocation dropped in limbo left nothing behind, so the same id can be
  // allocated now, and only update 2 is acknowledged, not the ignored 1.
  server.Send(UpdateFrames(2, 150, {2}));
  ASSERT_TRUE(StepUntil(
      client, [&] { return client.GetGameStores().GetStore()->FetchObject(2) != nullptr; }));
  StepFor(client, std::chrono::milliseconds(20));
  EXPECT_EQ(server.Acknowledged(), std::vector<uint32_t>{2});
}

// The first update after a start counts its messages against the announced
// ones; a removal counts once, however many ids it names.
TEST_F(ClientTest, TheFirstUpdateReportsTheLoadsProgressAndEndsIt) {
  veldrin::testing::LogFile log;
  StandInServer server;
  Client client;
  std::vector<std::pair<int, bool>> screens;
  client.SetShowScreen([&](int screen, bool navigate) { screens.emplace_back(screen, navigate); });
  StartGame(client, server);
  // The start has already shown a screen. Clearing the list leaves the one change that the end of
  // the load makes.
  screens.clear();
  // A reference to the client's live state: the test fills it in as a load would, and later reads
  // through it what the end of the update has reset.
  LoadState& load = client.GetServerUpdates().GetLoadState();
  load.progressDeferred = std::make_shared<rpc::ReactorDeferred>("load progress");
  load.blocksInput = true;
  load.screenAfterLoad = kGameScreen;
  std::vector<double> progress;
  std::optional<double> result;
  load.progressDeferred->Progress(
      [&](const json::Node& node) { progress.push_back(node.Get<double>("progress")); });
  load.progressDeferred->Done(
      [&](const json::Node& node) { result = node.Get<double>("progress"); });
  // The server's own progress is reported at half its value, so 60 arrives as 30 and the upper
  // half is left for the first update.
  json::Node serverProgress;
  serverProgress.Set("progress", 60);
  client.GetServerUpdates().OnServerLoadProgress(serverProgress);

  // Eleven objects are allocated, 1002 to 1012, and the first ten are removed again, each in its
  // own message to match the ten announced. 1012 remains and shows that the update was applied.
  std::string frames = Begin(3) +
                       Alloc({1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012}) +
                       ObjectsInfo(0, 10);
  for (uint32_t id = 1002; id <= 1011; ++id) frames += RemovalFrame(id);
  server.Send(frames + kEnd);
  ASSERT_TRUE(StepUntil(client, [&] { return result.has_value(); }));
  // The ten removals give five reports after the server's 30, from 80 to 100 in steps of 5. The
  // last one equals the value the deferred resolves with.
  EXPECT_EQ(progress, (std::vector<double>{30, 80, 85, 90, 95, 100}));
  EXPECT_EQ(*result, 100);
  // After a load that succeeds, screenAfterLoad is shown without navigating. A failed load shows
  // the title with navigation instead.
  EXPECT_EQ(screens, (std::vector<std::pair<int, bool>>{{kGameScreen, false}}));
  EXPECT_FALSE(load.blocksInput);
  EXPECT_EQ(load.progressDeferred, nullptr);
  EXPECT_FALSE(load.initialUpdate);
  EXPECT_NE(client.GetGameStores().GetStore()->FetchObject(1012), nullptr);
  bool changed = false;
  for (const auto& entry : log.Entries())
    changed |= entry.message == "Changed UI Screen after load";
  EXPECT_TRUE(changed);
}

// The server announces the states of a load's first update as well as its
// removals: with only states to count, the progress still moves in steps.
TEST_F(ClientTest, TheStatesOfTheFirstUpdateCountTowardsTheLoadsProgress) {
  dm::Store world(1, "game");
  om::RegisterObjectTypes(world);
  std::vector<std::shared_ptr<om::Entity>> entities;
  for (int i = 0; i < 12; ++i) entities.push_back(world.AllocObject<om::Entity>());
  StandInServer server;
  Client client;
  StartGame(client, server);
  LoadState& load = client.GetServerUpdates().GetLoadState();
  load.progressDeferred = std::make_shared<rpc::ReactorDeferred>("load progress");
  load.screenAfterLoad = kGameScreen;
  std::vector<double> progress;
  bool done = false;
  load.progressDeferred->Progress(
      [&](const json::Node& node) { progress.push_back(node.Get<double>("progress")); });
  load.progressDeferred->Done([&](const json::Node&) { done = true; });
  // The twelve entities' states are the countable messages here; nothing is removed and no
  // progress of the server's is fed in, so each report comes from the update itself.
  server.SendStoreUpdate(world, 1, 0);
  ASSERT_TRUE(StepUntil(client, [&] { return done; }));
  // The number of reports depends on how the store is cut into messages, so only their shape is
  // checked: at least two, strictly rising, the first above 75 and the last at most 100.
  ASSERT_GE(progress.size(), 2u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_GT(progress.front(), 75);
  EXPECT_LE(progress.back(), 100);
}

TEST_F(ClientTest, AFailedLoadRejectsWithItsTextAndShowsTheTitle) {
  StandInServer server;
  Client client;
  std::vector<std::pair<int, bool>> screens;
  client.SetShowScreen([&](int screen, bool navigate) { screens.emplace_back(screen, navigate); });
  StartGame(client, server);
  screens.clear();
  LoadState& load = client.GetServerUpdates().GetLoadState();
  load.progressDeferred = std::make_shared<rpc::ReactorDeferred>("load progress");
  // A text set before the first update ends turns the load's outcome into a rejection. The quotes
  // in it show that the text reaches the page's handler unchanged.
  load.errorText = "no save \"a\"";
  load.screenAfterLoad = kGameScreen;
  std::optional<std::string> error;
  load.progressDeferred->Fail(
      [&](const json::Node& node) { error = node.Get<std::string>("error"); });
  server.Send(UpdateFrames(1, 0));
  ASSERT_TRUE(StepUntil(client, [&] { return error.has_value(); }));
  EXPECT_EQ(*error, "no save \"a\"");
  // The title wins over the requested kGameScreen once the load has failed.
  EXPECT_EQ(screens, (std::vector<std::pair<int, bool>>{{kTitleScreen, true}}));
  // The text is used up with the rejection; left in place it would mark the next load as failed
  // too.
  EXPECT_TRUE(load.errorText.empty());
}

TEST_F(ClientTest, UpdateTypesWithoutAHandlerAreLoggedOnceAndSkipped) {
  veldrin::testing::LogFile log;
  StandInServer server;
  Client client;
  StartGame(client, server);
  const std::string unknown = Framed(Envelope(proto::Update::CommandReply)) +
                              Framed(Envelope(proto::Update::DefineRemoteObject));
  // Each unhandled type is sent twice, four messages in all, but the log may name each type only
  // once. The ordinary updates on both sides show that skipping a message leaves the stream
  // readable after it.
  server.Send(UpdateFrames(1, 0, {3}) + unknown + unknown + UpdateFrames(2, 50, {4}));
  ASSERT_TRUE(
      StepUntil(client, [&] { return client.GetServerUpdates().GetLastUpdateSequence() == 2; }));
  StepFor(client, std::chrono::milliseconds(20));
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(server.Acknowledged(), (std::vector<uint32_t>{1, 2}));
  std::vector<std::string> errors;
  for (const auto& entry : log.Entries()) {
    // Lines starting with "user feedback is " have the same level and category but report no
    // fault, so they are left out of the comparison.
    if (entry.level == 1 && entry.category == "client.core" &&
        entry.message.rfind("user feedback is ", 0) != 0) {
      errors.push_back(entry.message);
    }
  }
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "the server sent an update of type 3, which has no handler; skipping it",
                "the server sent an update of type 13, which has no handler; skipping it"}));
}

// Calls the client cannot answer go to the server; one made before the
// connection waits for it, and replies settle their calls even in limbo.
TEST_F(ClientTest, RemoteCallsReachTheServerAndItsRepliesSettleThem) {
  veldrin::testing::LogFile log;
  // The line about an unknown call id has to reach the log, so the rpc category is opened up to
  // warnings for this test.
  veldrin::testing::ScopedCategoryLevel rpcErrors(log::categories.rpc, log::kWarning);
  StandInServer server;
  Client client;
  // The steps of a start are written out here instead of using StartGame(), because the call has
  // to be made after Initialize() but before there is any connection.
  client.Initialize(testing::Services(), std::make_unique<chromium::NullBrowser>([] {}));
  rpc::Function fn;
  fn.route = "test:remote";
  const rpc::ReactorDeferredPtr call = client.GetCoreReactor()->Call(fn);
  std::optional<int> answer;
  call->Done([&](const json::Node& node) { answer = node.Get<int>("a"); });

  server.Listen();
  client.SetUpForHost(server.GetPort());
  ASSERT_TRUE(StepUntil(client, [&] { return client.IsConnected(); }));
  server.Accept();
  StepFor(client, std::chrono::milliseconds(20));
  std::vector<std::string> routes;
  for (const proto::Request& request : server.Requests()) {
    // The server also receives requests of other kinds. Only the posted calls matter, and the
    // single route expected below shows that the waiting call is sent once and not repeated.
    if (request.type() != proto::Request::PostCommandRequest) continue;
    const auto& posted = request.GetExtension(proto::PostCommandRequest::extension);
    EXPECT_EQ(posted.call_id(), fn.call_id);
    routes.push_back(posted.route());
  }
  EXPECT_EQ(routes, std::vector<std::string>{"test:remote"});

  client.Shutdown();
  client.RecreateStores();
  proto::Update unknown, reply;
  // This reply names a call that was never made. It is sent ahead of the real one, so the real
  // answer arriving proves that an unknown id is logged and passed over without closing the
  // connection.
  protocol::BuildCommandReply(unknown, fn.call_id + 1000, proto::PostCommandReply::DONE, "{}");
  protocol::BuildCommandReply(reply, fn.call_id, proto::PostCommandReply::DONE, "{\"a\":1}");
  server.Send(Framed(unknown) + Framed(reply));
  ASSERT_TRUE(StepUntil(client, [&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, 1);
  EXPECT_TRUE(client.IsConnected());
  bool unknownLogged = false;
  for (const auto& entry : log.Entries()) {
    unknownLogged |= entry.message.find("received reply with unknown call id") != std::string::npos;
  }
  EXPECT_TRUE(unknownLogged);
}

// A stream that cannot go on: one line (an error for a failed read, a
// warning for a bad length), the connection closed, what came before
// applied, and later steps do nothing more.
TEST_F(ClientTest, ABrokenStreamClosesTheConnectionOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;  // instead of a next update
    const char* error;
    uint32_t level;
  };
  // The first case announces 100 bytes and delivers 60 before the server closes, so the read ends
  // inside a frame. The other two have a length that is refused as soon as it is read: 0, and
  // 0x01000000, which is the 16777216 in the message.
  const Case cases[] = {
      {"the server closes mid-frame", LittleEndian32(100) + std::string(60, 'x'), true,
       "Error during HandleRead: ", 1},
      {"a zero length", LittleEndian32(0) + "abcd", false, "received msg of size 0 bytes.", 3},
      {"a huge length", LittleEndian32(0x01000000) + "abcd", false,
       "received msg of size 16777216 bytes.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A log for each case, so the counts below hold only that case's lines.
    veldrin::testing::LogFile log;
    // The bad length's warning shows from the network's level 3.
    const uint32_t networkLevel = log::categories.network.level;
    // The maximum only ever raises the level: a run that already logs more keeps doing so.
    log::categories.network.level = std::max(networkLevel, c.level);
    {
      StandInServer server;
      Client client;
      StartGame(client, server);
      // Update 1 is whole and must be applied although the fault follows it directly. Where the
      // server stays open, update 2 comes after the bad length and must not be applied, so the
      // last sequence stays at 1.
      server.Send(UpdateFrames(1, 0, {3}) + c.bytes + (c.closeAfter ? "" : UpdateFrames(2, 50)));
      if (c.closeAfter) server.Close();
      ASSERT_TRUE(StepUntil(client, [&] { return !client.IsConnected(); }));
      // Further steps on the closed connection: if they reported the fault again, `named` would
      // rise above 1.
      for (int step = 0; step < 3; ++step) client.ProcessMessages();
      EXPECT_EQ(client.GetServerUpdates().GetLastUpdateSequence(), 1u);
      EXPECT_NE(client.GetGameStores().GetStore()->FetchObject(3), nullptr);
    }
    // One line names the fault, at its level; no other error is written.
    int errors = 0;
    int named = 0;
    for (const auto& entry : log.Entries()) {
      // Compared as a prefix, because the read error continues with the system's own text. The
      // inner scope has ended by now, so lines written during the client's destruction are counted
      // as well.
      if (entry.level == c.level && entry.message.rfind(c.error, 0) == 0) ++named;
      // The send queue's first buffer is logged at this level too.
      if (entry.level != 1 || entry.message.rfind(c.error, 0) == 0 ||
          entry.message.find("allocating new send buffer") != std::string::npos ||
          entry.message.rfind("user feedback is ", 0) == 0) {
        continue;
      }
      ++errors;
      ADD_FAILURE() << entry.message;
    }
    log::categories.network.level = networkLevel;
    EXPECT_EQ(named, 1);
    EXPECT_EQ(errors, 0);
    // All three cases run inside one test, so this has to be done for each round; a fixture's
    // teardown would run only once, after the last.
    protocol::ClearClientEndpoint();
  }
}

}  // namespace
}  // namespace veldrin::client
