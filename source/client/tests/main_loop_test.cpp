// The client's run: its set-up, the steps of a frame, the Lua update and
// its failures, waiting loads, the profile log and the exit call.
#include "client/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/core/authoring_entities.h"
#include "client/core/tests/json_text.h"
#include "client/renderer/perf_hud.h"
#include "client/tests/client_fixture.h"
#include "client/ui/client_ui.h"
#include "client/ui/debug_keys.h"
#include "client/ui/perf_displays.h"
#include "client/ui/profile_log.h"
#include "client/ui/selection.h"
#include "client/ui/tests/fake_browser.h"
#include "core/frame.h"
#include "core/guard.h"
#include "core/issue_tracker.h"
#include "core/log.h"
#include "core/system.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "core/timeline_counter_guard.h"
#include "dm/store.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/window_input.h"
#include "game_engine/renderer.h"
#include "game_engine/tests/recording_renderer.h"
#include "lib/analytics/analytics_logger.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "protocols/requests.h"

namespace veldrin::client::testing {
namespace {

namespace fs = std::filesystem;

// Runs for `frames` questions of IsRunning and counts what a frame asks.
class CountingRenderer : public game_engine::testing::RecordingRenderer {
 public:
  int frames = 0;
  int resizes = 0;
  int joystickPolls = 0;
  int uiUploads = 0;

  void UpdateUiBuffer(const csg::Point<int, 2>&, const csg::Region<int, 2>&,
                      const uint32_t*) override {
    ++uiUploads;
  }
  bool IsRunning() override { return frames-- > 0; }
  void SetScreenResizeCallback(ScreenResizeCallback callback) override {
    resized = std::move(callback);
  }
  ScreenResizeCallback resized;
  void SetPendingRenderEntitiesCallback(PendingRenderEntitiesCallback callback) override {
    finishPending = std::move(callback);
  }
  PendingRenderEntitiesCallback finishPending;
  void ApplyPendingResize() override { ++resizes; }
  void PollJoystick() override { ++joystickPolls; }
  // The window's input record, as the window's callbacks feed it.
  void SetInputCallback(InputCallback callback) override {
    hasInputCallback = static_cast<bool>(callback);
    window.SetCallback(std::move(callback));
  }
  bool hasInputCallback = false;
  // A main camera whose viewport starts at the window's corner.
  game_engine::WindowInput window{
      [] { return std::optional<csg::Point<int, 2>>(csg::Point<int, 2>(0, 0)); }};
  game_engine::SystemStats GetStats() override { return {60, "Vendor", "Device", "3.3 Test"}; }
  // Writes the file when set; else there is no frame to write.
  std::function<bool(const std::string&)> saveScreenshot;
  bool SaveScreenshot(const std::string& file) override {
    return saveScreenshot && saveScreenshot(file);
  }
  int framesDrawn = 0;
  void RenderOneFrame(int, int, int, float, int) override { ++framesDrawn; }
};

class CountingEngine : public game_engine::GameEngine {
 public:
  std::shared_ptr<CountingRenderer> renderer = std::make_shared<CountingRenderer>();
  int initializations = 0;
  int shutdowns = 0;
  ErrorCallback errors;

  game_engine::GpuCapabilities GetCapabilities() override { return {}; }
  void Initialize() override { ++initializations; }
  void Shutdown() override { ++shutdowns; }
  void SetErrorCallback(ErrorCallback callback) override { errors = std::move(callback); }
  std::shared_ptr<game_engine::RenderNode> GetUnparentedRoot(
      std::shared_ptr<game_engine::RenderNode>) override {
    return nullptr;
  }
  std::shared_ptr<game_engine::Texture> CreateTexture(const char*, int, int, int, int) override {
    return nullptr;
  }
  std::shared_ptr<game_engine::Material> CreateMaterial(const char*) override { return nullptr; }
  std::shared_ptr<game_engine::Geometry> CreateGeometry(const csg::CsgVoxelVertex*, const uint32_t*,
                                                        const game_engine::GeometryInfo&) override {
    return nullptr;
  }
  std::shared_ptr<game_engine::Font> CreateFont(const char*) override { return nullptr; }
  std::shared_ptr<game_engine::Scene> GetScene(const char*) override { return nullptr; }
  std::shared_ptr<game_engine::Renderer> GetRenderer() override { return renderer; }
  void GetRenderStats(StatsSink sink) override { sink("triangles 0"); }
};

// A browser whose picture changed every frame, whose pump is counted and
// which keeps the screen sizes it is told.
class ChangingBrowser : public chromium::NullBrowser {
 public:
  ChangingBrowser(int& pumps, std::vector<csg::Cube2i>& screens)
      : NullBrowser([&pumps] { ++pumps; }), screens_(screens) {}
  void UpdateDisplay(UpdateDisplayCb cb) override {
    const uint32_t pixel = 0;
    cb({1, 1}, csg::Region2i(), &pixel);
  }
  void OnScreenResize(const csg::Cube2i& screen) override { screens_.push_back(screen); }

 private:
  std::vector<csg::Cube2i>& screens_;
};

// The game engine's instance for a test's length: the performance display
// draws through it.
struct EngineInstance {
  explicit EngineInstance(game_engine::GameEngine* engine) {
    game_engine::GameEngine::SetInstance(engine);
  }
  ~EngineInstance() { game_engine::GameEngine::SetInstance(nullptr); }
};

// A server that listens for each test's client.
class MainLoopTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    server_.Listen();
  }

  // The loop over `client` with the recording steps, its browser counted.
  MainLoop MakeLoop(Client& client) {
    MainLoop::Steps steps;
    steps.updateCursor = [this] {
      calls.push_back("cursor");
      if (midFrame) midFrame();
    };
    steps.renderFrame = [this](uint32_t, float) { calls.push_back("render"); };
    steps.loadGame = [this](const std::string& saveId, bool toTitle) {
      calls.push_back("load " + saveId + (toTitle ? " to title" : ""));
    };
    steps.saveAndLoad = [this](const std::string& saveId) { calls.push_back("save " + saveId); };
    steps.updateAudio = [this] { calls.push_back("audio"); };
    steps.exitGame = [this] { calls.push_back("exit"); };
    return MainLoop(
        client, engine, testing::Services(),
        [this](game_engine::Renderer& renderer) {
          EXPECT_EQ(&renderer, engine.renderer.get());
          return std::make_unique<ChangingBrowser>(pumps, screens);
        },
        std::move(steps));
  }
  // The loop's set-up for `server`, then frames until the client is
  // connected and `server` has taken it; false when it never connects.
  static bool Connect(MainLoop& loop, Client& client, StandInServer& server) {
    loop.SetUp(server.GetPort());
    for (int i = 0; i < 1000 && !client.IsConnected(); ++i) loop.RunOneFrame();
    if (!client.IsConnected()) return false;
    server.Accept();
    return true;
  }
  static int LuaUpdates(Client& client) {
    return luabind::object_cast<int>(client.GetGameServices().GetClientModule()["updates"]);
  }
  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  StandInServer server_;
  CountingEngine engine;
  int pumps = 0;
  std::vector<csg::Cube2i> screens;
  std::vector<std::string> calls;
  // Run inside each frame, after its messages are read.
  std::function<void()> midFrame;
};

TEST_F(MainLoopTest, RunSetsUpOnceThenRunsEveryStepOfAFrameWhileTheRendererRuns) {
  Client client;
  MainLoop loop = MakeLoop(client);
  engine.renderer->frames = 3;
  loop.Run(server_.GetPort());

  // Once by the set-up, once more for the game's scene.
  EXPECT_EQ(engine.initializations, 2);
  ASSERT_NE(client.GetBrowser(), nullptr);
  ASSERT_NE(client.GetGameStores().GetScriptHost(), nullptr);
  EXPECT_EQ(loop.GetFrameCount(), 3u);
  EXPECT_EQ(LuaUpdates(client), 3);
  EXPECT_EQ(pumps, 3);
  EXPECT_EQ(engine.renderer->resizes, 3);
  EXPECT_EQ(engine.renderer->joystickPolls, 3);
  EXPECT_EQ(engine.renderer->uiUploads, 3);
  const std::vector<std::string> frame = {"cursor", "render", "audio"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(calls, expected);
  // The window's new size reaches the browser.
  ASSERT_TRUE(engine.renderer->resized);
  const csg::Cube2i screen(csg::Point2i(0, 0), csg::Point2i(800, 600));
  engine.renderer->resized(screen);
  EXPECT_EQ(screens, std::vector<csg::Cube2i>{screen});
  // The connection was started by the set-up and completes in the frames.
  server_.Accept();
  for (int i = 0; i < 1000 && !client.IsConnected(); ++i) loop.RunOneFrame();
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(MainLoopTest, TheGameEngineFollowsTheGamesSetUpAndTeardown) {
  Client client;
  MainLoop loop = MakeLoop(client);
  loop.SetUp(server_.GetPort());
  EXPECT_EQ(engine.initializations, 2);
  EXPECT_EQ(engine.shutdowns, 0);

  // The engine's reports reach the game's error browser.
  ASSERT_TRUE(engine.errors);
  const auto errors = [&] {
    return client.GetGameServices().GetErrorBrowser()->GetEntries().GetSize();
  };
  const size_t before = errors();
  engine.errors(om::ErrorBrowser::Record().SetSummary("shader failed"));
  EXPECT_EQ(errors(), before + 1);

  // The renderer's device reaches the analytics session.
  json::Node session;
  analytics::AnalyticsLogger::GetInstance().GetSession().FillSessionMessage(
      session, boost::posix_time::second_clock::universal_time());
  EXPECT_EQ(session.Get<std::string>("gpu_vendor", ""), "Vendor");
  EXPECT_EQ(session.Get<std::string>("gpu_renderer", ""), "Device");
  EXPECT_EQ(session.Get<std::string>("gl_version", ""), "3.3 Test");

  client.Shutdown();
  EXPECT_EQ(engine.shutdowns, 1);
  EXPECT_FALSE(engine.errors);
  // A load's rebuild starts the engine again before the stores.
  client.RecreateStores();
  EXPECT_EQ(engine.initializations, 4);
  client.Shutdown();
  client.Shutdown();
  EXPECT_EQ(engine.shutdowns, 2);
}

// The renderer outlives the client: its call into the client for a staged
// scene's render entities goes when the client does.
// The renderer outlives the client: none of its callbacks may reach it
// afterwards.
TEST_F(MainLoopTest, TheRenderersCallbacksGoWithTheClient) {
  {
    Client client;
    MainLoop loop = MakeLoop(client);
    loop.SetUp(server_.GetPort());
    ASSERT_TRUE(engine.renderer->finishPending);
    ASSERT_TRUE(engine.renderer->resized);
    ASSERT_TRUE(engine.renderer->hasInputCallback);
    engine.renderer->finishPending();
  }
  EXPECT_FALSE(engine.renderer->finishPending);
  EXPECT_FALSE(engine.renderer->resized);
  EXPECT_FALSE(engine.renderer->hasInputCallback);
}

// The counters of one frame of the loop on the calling thread's timeline.
std::vector<std::string> FrameCounters(MainLoop& loop) {
  std::vector<std::string> names;
  const core::Guard guard = perfmon::OnFrameEnd([&names](perfmon::Frame* frame) {
    for (const perfmon::Counter& counter : frame->GetCounters()) names.push_back(counter.GetName());
  });
  perfmon::BeginFrame(true);
  loop.RunOneFrame();
  perfmon::BeginFrame(true);
  perfmon::BeginFrame(false);
  return names;
}

TEST_F(MainLoopTest, AConnectedFrameEndsWithSendingTheQueuedMessages) {
  // Refused until it listens: the first frames have no connection.
  StandInServer late;
  Client client;
  MainLoop loop = MakeLoop(client);
  loop.SetUp(late.GetPort());
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> before = FrameCounters(loop);
    ASSERT_FALSE(client.IsConnected());
    EXPECT_EQ(before.back(), "rendering frame");
    EXPECT_EQ(std::count(before.begin(), before.end(), "send msgs"), 0);
  }

  late.Listen();
  for (int i = 0; i < 1000 && !client.IsConnected(); ++i) loop.RunOneFrame();
  ASSERT_TRUE(client.IsConnected());
  late.Accept();
  const std::vector<std::string> connected = FrameCounters(loop);
  ASSERT_GE(connected.size(), 2u);
  EXPECT_EQ(connected[connected.size() - 2], "rendering frame");
  EXPECT_EQ(connected.back(), "send msgs");
}

// Requests queued during a frame leave together at its end: the frame's
// one buffer comes back before the next, so none is ever made anew.
TEST_F(MainLoopTest, AFrameOfFiveRequestsSendsThemTogetherWithoutANewBuffer) {
  veldrin::testing::ScopedCategoryLevel network(log::categories.network, 1);
  Client client;
  MainLoop loop = MakeLoop(client);
  ASSERT_TRUE(Connect(loop, client, server_));
  int32_t callId = 0;
  midFrame = [&] {
    for (int i = 0; i < 5; ++i) {
      tesseract::protocol::Request request;
      protocol::BuildCallRequest(request, ++callId, "", "test:echo", "[]");
      ASSERT_TRUE(client.GetConnection().Queue(request));
    }
  };
  loop.RunOneFrame();  // the queue's first buffer
  ASSERT_EQ(server_.Requests().size(), 5u);

  veldrin::testing::LogFile log;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    loop.RunOneFrame();
    EXPECT_EQ(server_.Requests().size(), 5u);
  }
  midFrame = nullptr;
  for (const auto& entry : log.Entries()) {
    EXPECT_EQ(entry.message.find("allocating new send buffer"), std::string::npos) << entry.message;
  }
}

TEST_F(MainLoopTest, AWaitingLoadIsServedOnceAtTheStartOfTheNextFrame) {
  Load(core::Config::GetInstance(), {"game.load_game=autosave"});
  Client client;
  MainLoop loop = MakeLoop(client);
  loop.SetUp(server_.GetPort());
  EXPECT_TRUE(client.IsLoadPending());
  loop.RunOneFrame();
  loop.RunOneFrame();
  EXPECT_EQ(Count("load autosave"), 1u);
  EXPECT_EQ(calls.front(), "load autosave");
  EXPECT_FALSE(client.IsLoadPending());
}

TEST_F(MainLoopTest, WhileALoadRunsTheLuaUpdatePausesAndTheRestGoesOn) {
  Client client;
  MainLoop loop = MakeLoop(client);
  loop.SetUp(server_.GetPort());
  client.GetServerUpdates().GetLoadState().blocksInput = true;
  loop.RunOneFrame();
  loop.RunOneFrame();
  EXPECT_EQ(LuaUpdates(client), 0);
  EXPECT_EQ(pumps, 2);
  EXPECT_EQ(Count("render"), 2u);
  client.GetServerUpdates().GetLoadState().blocksInput = false;
  loop.RunOneFrame();
  EXPECT_EQ(LuaUpdates(client), 1);
}

// Each replicated change of a data store's table makes a new table in the
// client's state, outside the client's own update, which allocates
// nothing here: the frames collect those tables all the same.
TEST_F(MainLoopTest, TheFramesCollectTheTablesThatReplicatedChangesLeaveBehind) {
  lua::ScriptHost serverHost("server");
  lua_State* S = serverHost.GetInterpreter();
  dm::Store world(1, "game");
  om::RegisterObjectTypes(world);
  world.SetInterpreter(S);
  // Its streamer goes before the store.
  StandInServer server;
  server.Listen();
  constexpr int kDataStores = 40;
  std::vector<std::shared_ptr<om::DataStore>> dataStores;
  for (int i = 0; i < kDataStores; ++i) {
    // Some 16 KB in the client's state for each copy.
    ASSERT_EQ(luaL_dostring(S,
                            "local t = {} for i = 1, 1000 do t[i] = 'value number ' .. i end "
                            "return t"),
              0);
    dataStores.push_back(world.AllocObject<om::DataStore>());
    dataStores.back()->SetData(luabind::object(luabind::from_stack(S, -1)));
    lua_pop(S, 1);
  }

  Client client;
  MainLoop loop = MakeLoop(client);
  ASSERT_TRUE(Connect(loop, client, server));
  lua_State* L = client.GetGameStores().GetScriptHost()->GetInterpreter();
  const auto heapKb = [L] { return lua_gc(L, LUA_GCCOUNT, 0); };

  // Some 650 KB of new tables an update, one frame besides the one that
  // reads it: the update's own allocations collect little of them.
  constexpr uint32_t kUpdates = 80;
  int settled = 0;
  int most = 0;
  for (uint32_t sequence = 1; sequence <= kUpdates; ++sequence) {
    for (const auto& dataStore : dataStores) dataStore->MarkDataChanged();
    server.SendStoreUpdate(world, sequence, sequence * 50);
    for (int i = 0; i < 10000 && client.GetServerUpdates().GetLastUpdateSequence() < sequence;
         ++i) {
      loop.RunOneFrame();
    }
    ASSERT_EQ(client.GetServerUpdates().GetLastUpdateSequence(), sequence);
    loop.RunOneFrame();
    if (sequence == 10) settled = heapKb();
    if (sequence > 10) most = std::max(most, heapKb());
  }
  const auto replica =
      client.GetGameStores().GetStore()->FetchObject<om::DataStore>(dataStores[0]->GetObjectId());
  ASSERT_NE(replica, nullptr);
  EXPECT_EQ(luabind::object_cast<std::string>(replica->GetData()[200]), "value number 200");
  // Uncollected, the heap would grow by the 45 MB of the last 70 updates.
  EXPECT_LT(most, settled + 8 * 1024) << "after 10 updates " << settled << " KB";
  EXPECT_EQ(LuaUpdates(client), static_cast<int>(loop.GetFrameCount()));
  client.Shutdown();
}

TEST_F(MainLoopTest, AClientModuleWithoutUpdateIsReportedEveryFrameAndTheFramesGoOn) {
  lua::testing::WriteModFile(root_, "veldrin", "client.lua", "return {}");
  // Every report reaches the error browser, the same text again too.
  Load(core::Config::GetInstance(), {"allow_duplicate_error_logging=true"});
  Client client;
  MainLoop loop = MakeLoop(client);
  loop.SetUp(server_.GetPort());
  const auto errors = [&] {
    return client.GetGameServices().GetErrorBrowser()->GetEntries().GetSize();
  };
  std::vector<size_t> perFrame;
  for (int i = 0; i < 3; ++i) {
    const size_t before = errors();
    loop.RunOneFrame();
    perFrame.push_back(errors() - before);
  }
  EXPECT_EQ(loop.GetFrameCount(), 3u);
  EXPECT_EQ(Count("render"), 3u);
  EXPECT_GT(perFrame[0], 0u);
  EXPECT_EQ(perFrame, std::vector<size_t>(3, perFrame[0]));
}

TEST_F(MainLoopTest, TheUserInterfacesCallsReachTheExitStepAndTheProfileLog) {
  // The profile log's display draws through the engine, for the test's length.
  const EngineInstance instance(&engine);
  Client client;
  MainLoop loop = MakeLoop(client);
  loop.SetUp(server_.GetPort());
  const auto call = [&](const std::string& route) {
    rpc::Function fn;
    fn.route = route;
    return client.GetCoreReactor()->Call(fn);
  };
  call("veldrin:exit");
  EXPECT_EQ(Count("exit"), 1u);

  const ProfileLog& profile = client.GetUi()->GetProfileLog();
  EXPECT_FALSE(profile.IsLogging());
  const rpc::ReactorDeferredPtr capture = call("veldrin:client:log_profile");
  ASSERT_NE(capture, nullptr);
  EXPECT_TRUE(profile.IsLogging());
  std::string outcome = "waiting";
  capture->Done([&](const json::Node& node) { outcome = node.Write(); });
  loop.RunOneFrame();
  EXPECT_EQ(outcome, "waiting");

  // A load the user interface asks for waits for the next frame's first step.
  rpc::Function load;
  load.route = "veldrin:client:load_game";
  load.args = json::Node(json::JSON_ARRAY);
  load.args.Add<std::string>("missing");
  const rpc::ReactorDeferredPtr loading = client.GetCoreReactor()->Call(load);
  std::string failure = "waiting";
  loading->Fail([&](const json::Node& node) { failure = node.Get<std::string>("error", ""); });
  EXPECT_EQ(failure, "waiting");
  loop.RunOneFrame();
  EXPECT_EQ(failure, "save missing does not exist");
}

TEST_F(MainLoopTest, ABugReportTakesTheFrameOnScreenToTheTrackerSetWhenItIsFiled) {
  Client client;
  MainLoop loop = MakeLoop(client);
  loop.SetUp(server_.GetPort());
  int shots = 0;
  engine.renderer->saveScreenshot = [&shots](const std::string& file) {
    std::ofstream(file, std::ios::binary) << "frame";
    ++shots;
    return true;
  };
  // Set after the client started; nothing answers on its port 443.
  core::Config::GetInstance().Set(core::kIssueTrackerHostKey, "127.0.0.1");
  rpc::Function report;
  report.route = "veldrin:post_redmine_issues";
  report.args = ParseJson(R"([{"issue": {"subject": "s"}}, {}])");
  const rpc::ReactorDeferredPtr filed = client.GetCoreReactor()->Call(report);
  ASSERT_NE(filed, nullptr);
  std::string failure = "none";
  filed->Fail([&](const json::Node& node) { failure = node.Get<std::string>("error", ""); });
  // The tracker set before the client started has no address here at all.
  EXPECT_EQ(failure, "Connection refused");
  EXPECT_EQ(shots, 1);
  EXPECT_EQ(engine.renderer->framesDrawn, 0);
}

TEST_F(MainLoopTest, AFrameWithoutABrowserFailsItsCheck) {
  Client client;
  MainLoop loop(client, engine, testing::Services(), nullptr);
  try {
    loop.RunOneFrame();
    ADD_FAILURE() << "the frame went on";
  } catch (CrashException* crash) {
    EXPECT_NE(crash->GetText().find("_browser != nullptr"), std::string::npos) << crash->GetText();
    delete crash;
  }
}

// A loop with the frame's own cursor step over a browser that records what
// it is handed and covers the left 100 columns of the window.
class WindowInputTest : public MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    Load(core::Config::GetInstance(), {"enable_debug_keys=true"});
    MainLoop::Steps steps;
    steps.updateAudio = [] {};
    loop_ = std::make_unique<MainLoop>(
        client_, engine, testing::Services(),
        [this](game_engine::Renderer&) {
          auto browser = std::make_unique<FakeBrowser>();
          browser->covers = [](int x, int) { return x < 100; };
          browser->onInput = [this](const game_engine::Input& input) {
            seen_.push_back("browser " + Describe(input));
          };
          browser_ = browser.get();
          return browser;
        },
        std::move(steps));
    loop_->SetUp(server_.GetPort());
    ASSERT_NE(client_.GetInput(), nullptr);
  }

  static std::string Describe(const game_engine::Input& input) {
    switch (input.type) {
      case game_engine::Input::MOUSE:
        return "mouse " + std::to_string(input.mouse.x) + "," + std::to_string(input.mouse.y);
      case game_engine::Input::KEYBOARD:
        return "key " + std::to_string(input.keyboard.key) +
               (input.keyboard.down ? " down" : " up");
      case game_engine::Input::RAW_INPUT:
        return "raw " + std::to_string(input.raw_input.msg);
      default:
        return "other";
    }
  }
  // A capture of client scripts that records and takes nothing.
  void Capture() {
    InputDispatcher& dispatcher = client_.GetInput()->GetDispatcher();
    dispatcher.AddInputCaptureHandler(dispatcher.NextInputCaptureId(),
                                      [this](const game_engine::Input& input) {
                                        seen_.push_back("lua " + Describe(input));
                                        return false;
                                      });
  }
  game_engine::WindowInput& Window() { return engine.renderer->window; }
  GLFWcursor* Shown() { return client_.GetInput()->GetCursors().GetCurrentCursor(); }

  Client client_;
  std::unique_ptr<MainLoop> loop_;
  FakeBrowser* browser_ = nullptr;
  std::vector<std::string> seen_;
};

TEST_F(WindowInputTest, TheWindowsEventsReachTheBrowserThenTheCapturesOfClientScripts) {
  Capture();
  constexpr int kA = 65, kPrintScreen = 283;
  Window().OnRawInput(0x100, 0x41, 0);
  Window().OnKey(kA, true, 0);
  // Print Screen has its key handler: the press goes to it alone.
  Window().OnKey(kPrintScreen, true, 0);
  Window().OnKey(kPrintScreen, false, 0);
  // Over the page the mouse is the page's alone.
  Window().OnMouseMove(50, 20);
  Window().OnMouseMove(150, 20);
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       "browser raw 256", "lua raw 256", "browser key 65 down", "lua key 65 down",
                       "browser key 283 up", "lua key 283 up", "browser mouse 50,20",
                       "browser mouse 150,20", "lua mouse 150,20"}));
  EXPECT_EQ(client_.GetInput()->GetDispatcher().GetMousePosition(), std::make_pair(150, 20));

  seen_.clear();
  client_.GetServerUpdates().GetLoadState().blocksInput = true;
  Window().OnKey(kA, true, 0);
  Window().OnMouseMove(160, 20);
  EXPECT_TRUE(seen_.empty());
  client_.GetServerUpdates().GetLoadState().blocksInput = false;
  Window().OnKey(kA, false, 0);
  EXPECT_EQ(seen_, (std::vector<std::string>{"browser key 65 up", "lua key 65 up"}));
}

TEST_F(WindowInputTest, ThePagesCursorShowsWhileTheMouseIsOverThePage) {
  ASSERT_TRUE(browser_->cursorChanged);
  int handle = 0;
  GLFWcursor* const hand = reinterpret_cast<GLFWcursor*>(&handle);
  browser_->cursorChanged(hand);
  Window().OnMouseMove(50, 20);
  loop_->RunOneFrame();
  EXPECT_EQ(Shown(), hand);
  // Off the page the default cursor, which this game has none of.
  Window().OnMouseMove(150, 20);
  loop_->RunOneFrame();
  EXPECT_EQ(Shown(), nullptr);
  Window().OnMouseMove(10, 20);
  loop_->RunOneFrame();
  EXPECT_EQ(Shown(), hand);
  // A page that asks for no cursor of its own gets the default one.
  browser_->cursorChanged(nullptr);
  loop_->RunOneFrame();
  EXPECT_EQ(Shown(), nullptr);
}

TEST_F(WindowInputTest, TheDebugKeysReachTheClientsRoutesAndSlots) {
  std::vector<std::string> routes;
  for (const char* route :
       {"veldrin:force_reload_browser", "veldrin:toggle_step_paths", "veldrin:debug_navgrid"}) {
    client_.GetCoreReactor()->AddRoute(route, [&routes, route](const rpc::Function& fn) {
      routes.push_back(std::string(route) + " " + fn.args.Write());
    });
  }
  std::vector<int> shapes;
  const core::Guard shapesGuard = client_.GetSlots().OnShowDebugShapesChanged(
      [&](const int& value) { shapes.push_back(value); });
  constexpr int kF1 = 290, kF3 = 292, kF5 = 294, kF11 = 300, kPause = 284, kCtrl = 2;
  Capture();
  Window().OnKey(kF5, true, 0);
  Window().OnKey(kF5, true, kCtrl);  // nothing, and taken all the same
  Window().OnKey(kF3, true, 0);
  // Without a selection the first press leaves the debug shapes as they are.
  Window().OnKey(kF11, true, 0);
  Window().OnKey(kF11, true, 0);
  // The nav grid's request goes with the next frame; no scene lies under
  // the mouse here.
  Window().OnKey(kF1, true, 0);
  EXPECT_EQ(routes.size(), 2u);
  loop_->RunOneFrame();
  EXPECT_EQ(routes, (std::vector<std::string>{"veldrin:force_reload_browser []",
                                              "veldrin:toggle_step_paths []",
                                              R"(veldrin:debug_navgrid [{"mode":"none"}])"}));
  EXPECT_EQ(shapes, std::vector<int>{-1});
  EXPECT_TRUE(seen_.empty());
  // The crash key's exception leaves the dispatch to end the program.
  EXPECT_THROW(Window().OnKey(kPause, true, 0), CrashKeyException);
}

TEST_F(WindowInputTest, InTheSelectedOnlyModeTheDebugShapesFollowTheSelection) {
  std::vector<int> shapes;
  const core::Guard shapesGuard = client_.GetSlots().OnShowDebugShapesChanged(
      [&](const int& value) { shapes.push_back(value); });
  constexpr int kF11 = 300;
  Selection& selection = client_.GetUi()->GetSelection();
  AuthoringEntities& entities = client_.GetUi()->GetAuthoringEntities();
  const auto a = entities.CreateAuthoringEntity(nullptr, "");
  const auto b = entities.CreateAuthoringEntity(nullptr, "");
  selection.SelectEntity(a);  // mode 0: the shapes stay hidden
  Window().OnKey(kF11, true, 0);
  selection.SelectEntity(b);
  selection.SelectEntity(b);  // the same entity: the slot hears it again
  selection.SelectEntity(nullptr);
  Window().OnKey(kF11, true, 0);  // all entities
  selection.SelectEntity(a);
  EXPECT_EQ(shapes,
            (std::vector<int>{a->GetObjectId(), b->GetObjectId(), b->GetObjectId(), 0, -1}));
}

TEST_F(WindowInputTest, PrintScreenWritesTheRenderersFrameIntoTheScreenshotsFolder) {
  const fs::path folder = core::System::GetInstance().GetTempDirectory() / "screenshots";
  fs::remove_all(folder);
  std::vector<std::string> written;
  engine.renderer->saveScreenshot = [&written](const std::string& file) {
    std::ofstream(file, std::ios::binary) << "frame";
    written.push_back(file);
    return true;
  };
  constexpr int kPrintScreen = 283;
  Capture();
  Window().OnKey(kPrintScreen, true, 0);
  ASSERT_EQ(written.size(), 1u);
  const auto files = [&folder] {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      found.push_back(entry.path());
    }
    return found;
  };
  std::vector<fs::path> shots = files();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(std::regex_match(shots[0].filename().string(),
                               std::regex(R"(screenshot \d{4}_\d\d_\d\d__\d\d_\d\d_\d\d\.png)")))
      << shots[0];
  EXPECT_EQ(ReadFile(shots[0]), "frame");
  EXPECT_NE(fs::path(written[0]), shots[0]) << "written beside its place, then renamed";
  // A renderer with no frame to write: the key leaves nothing behind.
  engine.renderer->saveScreenshot = nullptr;
  Window().OnKey(kPrintScreen, true, 0);
  EXPECT_EQ(files(), shots);
  EXPECT_TRUE(seen_.empty());
  fs::remove_all(folder);
}

TEST_F(WindowInputTest, F10ShowsThePerformanceDisplayThatTheProfileLogShares) {
  const EngineInstance instance(&engine);
  PerfDisplays& displays = client_.GetUi()->GetPerfDisplays();
  constexpr int kF10 = 299, kShift = 1;
  Capture();
  Window().OnKey(kF10, true, 0);
  const PerfHud* hud = displays.GetHud();
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(displays.GetOverlay(), nullptr);
  EXPECT_EQ(hud->GetReport(), "");
  // While it shows, every pass of the loop is a frame of the timeline.
  loop_->RunOneFrameForHost();
  loop_->RunOneFrameForHost();
  EXPECT_NE(hud->GetReport().find("\n  client run loop: "), std::string::npos) << hud->GetReport();

  // Shift+F10 puts the overlay in its place, and the timeline stops.
  Window().OnKey(kF10, true, kShift);
  EXPECT_EQ(displays.GetHud(), nullptr);
  EXPECT_NE(displays.GetOverlay(), nullptr);
  loop_->RunOneFrameForHost();
  EXPECT_FALSE(perfmon::detail::TimelineEnabled());
  Window().OnKey(kF10, true, kShift);
  EXPECT_EQ(displays.GetOverlay(), nullptr);

  // The profile log starts its display from nothing in place of the key's.
  Window().OnKey(kF10, true, 0);
  loop_->RunOneFrameForHost();
  loop_->RunOneFrameForHost();
  ASSERT_FALSE(displays.GetHud()->GetReport().empty());
  rpc::Function profile;
  profile.route = "veldrin:client:log_profile";
  client_.GetCoreReactor()->Call(profile);
  ASSERT_NE(displays.GetHud(), nullptr);
  EXPECT_EQ(displays.GetHud()->GetReport(), "");
  EXPECT_TRUE(seen_.empty());
}

// A load ends the client's subscriptions and the engine's resources; the
// displays shown before it come back and follow the window from then on.
TEST_F(WindowInputTest, TheDisplaysShownBeforeALoadFollowTheWindowAfterIt) {
  const EngineInstance instance(&engine);
  PerfDisplays& displays = client_.GetUi()->GetPerfDisplays();
  constexpr int kF10 = 299, kShift = 1;
  ASSERT_TRUE(engine.renderer->resized);
  const csg::Cube2i screen(csg::Point2i(0, 0), csg::Point2i(800, 400));
  for (const int mods : {0, kShift}) {
    SCOPED_TRACE(mods == 0 ? "display" : "overlay");
    Window().OnKey(kF10, true, mods);
    client_.Shutdown();
    client_.RecreateStores();
    ASSERT_EQ(displays.GetHud() != nullptr, mods == 0);
    ASSERT_EQ(displays.GetOverlay() != nullptr, mods == kShift);
    engine.renderer->resized(screen);
    // Laid out for 800 by 400: a margin of 10 pixels, x up to the aspect 2.
    const csg::Rect2& rect =
        mods == 0 ? displays.GetHud()->GetRect() : displays.GetOverlay()->GetRect();
    EXPECT_DOUBLE_EQ(rect.max.x, 2.0 - 0.05);
    EXPECT_DOUBLE_EQ(rect.max.y, 1.0 - 0.025);
    Window().OnKey(kF10, true, mods);
    EXPECT_EQ(displays.GetHud(), nullptr);
    EXPECT_EQ(displays.GetOverlay(), nullptr);
  }
  // What was hidden before a load stays hidden.
  client_.Shutdown();
  client_.RecreateStores();
  EXPECT_EQ(displays.GetHud(), nullptr);
  EXPECT_EQ(displays.GetOverlay(), nullptr);
}

// The profile log's display and statistics, counted.
class CountingProfileParts : public ProfileLogServices {
 public:
  void ReplacePerfHud() override { ++replaced; }
  void DestroyPerfHud() override { ++destroyed; }
  // Two texts, as the renderer gives its statistics.
  void GetRenderStats(const std::function<void(const std::string&)>& sink) override {
    ++statsCalls;
    sink("triangles 0");
    sink("batches 0");
  }
  std::string GetPerfHudText() override { return "hud"; }

  int replaced = 0;
  int destroyed = 0;
  int statsCalls = 0;
};

TEST(ProfileLog, LogsUntilTheFirstFrameMoreThanFiveSecondsAfterItsStartThenAnswersDone) {
  CountingProfileParts parts;
  ProfileLog profile(parts);
  const auto at = [](uint32_t ms) { return static_cast<int32_t>(ms); };
  // Started just before the millisecond clock wraps: the end still comes
  // 5000 ms later.
  const uint32_t start = 0xFFFFFF00u;
  // Its statistics are logged at level 1.
  veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 1);
  std::string outcome = "waiting";
  const std::shared_ptr<rpc::ReactorDeferred> first = profile.Start(at(start));
  first->Done(rpc::ReactorDeferred::DoneCb([&](const std::string& text) { outcome = text; }));
  EXPECT_TRUE(profile.IsLogging());
  EXPECT_EQ(parts.replaced, 1);
  {
    // Each statistics text is a line of its own, with the log's columns.
    veldrin::testing::LogFile log;
    profile.Update(at(start));
    std::vector<std::string> lines;
    for (const auto& entry : log.Entries()) {
      if (entry.category == "client.core" && entry.level == 1) lines.push_back(entry.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"triangles 0", "batches 0", "hud"}));
  }
  for (const uint32_t elapsed : {1000u, 5000u}) {
    profile.Update(at(start + elapsed));
    EXPECT_EQ(outcome, "waiting") << elapsed;
  }
  EXPECT_EQ(parts.statsCalls, 3);
  // A second ask during the log starts its length again, replaces the
  // display and shares its end.
  EXPECT_EQ(profile.Start(at(start + 5000)), first);
  EXPECT_EQ(parts.replaced, 2);
  EXPECT_EQ(parts.destroyed, 0);
  profile.Update(at(start + 10000));
  EXPECT_EQ(parts.statsCalls, 4);
  profile.Update(at(start + 10001));
  EXPECT_FALSE(profile.IsLogging());
  EXPECT_EQ(parts.destroyed, 1);
  EXPECT_EQ(parts.statsCalls, 4);
  EXPECT_EQ(outcome, "done");

  // The next log answers through the same deferred, and runs its own length.
  EXPECT_EQ(profile.Start(100), first);
  profile.Update(5100);
  EXPECT_TRUE(profile.IsLogging());
  profile.Update(5101);
  EXPECT_FALSE(profile.IsLogging());
}

}  // namespace
}  // namespace veldrin::client::testing
