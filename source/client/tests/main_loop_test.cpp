// The client's run: its set-up, the steps of a frame, the Lua update and
// its failures, waiting loads, the profile capture and the exit call.
#include "client/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/profile_capture.h"
#include "client/tests/client_fixture.h"
#include "core/log.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "game_engine/tests/recording_renderer.h"
#include "lib/analytics/analytics_logger.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "om/error_browser_record.h"

namespace veldrin::client::testing {
namespace {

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
  void ApplyPendingResize() override { ++resizes; }
  void PollJoystick() override { ++joystickPolls; }
  game_engine::SystemStats GetStats() override { return {60, "Vendor", "Device", "3.3 Test"}; }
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
    steps.updateCursor = [this] { calls.push_back("cursor"); };
    steps.renderFrame = [this](uint32_t, float) { calls.push_back("render"); };
    steps.loadGame = [this](const std::string& saveId, bool toTitle) {
      calls.push_back("load " + saveId + (toTitle ? " to title" : ""));
    };
    steps.saveGame = [this](const std::string& saveId) { calls.push_back("save " + saveId); };
    steps.updateAudio = [this] { calls.push_back("audio"); };
    steps.exitGame = [this] { calls.push_back("exit"); };
    return MainLoop(
        client, engine,
        [this](game_engine::Renderer& renderer) {
          EXPECT_EQ(&renderer, engine.renderer.get());
          return std::make_unique<ChangingBrowser>(pumps, screens);
        },
        std::move(steps));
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
};

TEST_F(MainLoopTest, RunSetsUpOnceThenRunsEveryStepOfAFrameWhileTheRendererRuns) {
  Client client;
  MainLoop loop = MakeLoop(client);
  engine.renderer->frames = 3;
  loop.Run(server_.GetPort());

  // Once by the set-up, once more for the game's scene.
  EXPECT_EQ(engine.initializations, 2);
  ASSERT_NE(client.GetBrowser(), nullptr);
  ASSERT_NE(client.GetScriptHost(), nullptr);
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

TEST_F(MainLoopTest, TheLoopsCallsReachTheExitStepAndTheProfileCapture) {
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

  EXPECT_FALSE(loop.GetProfileCapture().IsActive());
  const rpc::ReactorDeferredPtr capture = call("veldrin:client:log_profile");
  ASSERT_NE(capture, nullptr);
  EXPECT_TRUE(loop.GetProfileCapture().IsActive());
  std::string outcome = "waiting";
  capture->Done([&](const json::Node& node) { outcome = node.Write(); });
  loop.RunOneFrame();
  EXPECT_EQ(outcome, "waiting");
}

TEST_F(MainLoopTest, AFrameWithoutABrowserFailsItsCheck) {
  Client client;
  MainLoop loop(client, engine, nullptr);
  try {
    loop.RunOneFrame();
    ADD_FAILURE() << "the frame went on";
  } catch (CrashException* crash) {
    EXPECT_NE(crash->GetText().find("_browser != nullptr"), std::string::npos) << crash->GetText();
    delete crash;
  }
}

TEST(ProfileCapture, LogsUntilTheFirstFrameMoreThanFiveSecondsAfterItsStartThenAnswersDone) {
  ProfileCapture capture;
  int statsCalls = 0;
  const ProfileCapture::StatsSource stats = [&](const auto& sink) {
    ++statsCalls;
    sink("triangles 0");
  };
  // Started just before the millisecond clock wraps: the end still comes
  // 5000 ms later.
  const uint32_t start = 0xFFFFFF00u;
  std::string outcome = "waiting";
  const std::shared_ptr<rpc::ReactorDeferred> first = capture.Start(start);
  first->Done([&](const json::Node& node) { outcome = node.Write(); });
  EXPECT_TRUE(capture.IsActive());
  for (const uint32_t elapsed : {0u, 1000u, 5000u}) {
    capture.Step(start + elapsed, stats);
    EXPECT_EQ(outcome, "waiting") << elapsed;
  }
  EXPECT_EQ(statsCalls, 3);
  // A second ask during the capture starts its length again and shares
  // its end.
  EXPECT_EQ(capture.Start(start + 5000), first);
  capture.Step(start + 10000, stats);
  EXPECT_EQ(statsCalls, 4);
  capture.Step(start + 10001, stats);
  EXPECT_FALSE(capture.IsActive());
  EXPECT_EQ(statsCalls, 4);
  EXPECT_NE(outcome, "waiting");
  EXPECT_NE(outcome.find("done"), std::string::npos) << outcome;

  // The next capture is a new wait of its own length.
  const std::shared_ptr<rpc::ReactorDeferred> second = capture.Start(100);
  EXPECT_NE(second, first);
  capture.Step(5100, stats);
  EXPECT_TRUE(capture.IsActive());
  capture.Step(5101, stats);
  EXPECT_FALSE(capture.IsActive());
}

}  // namespace
}  // namespace veldrin::client::testing
