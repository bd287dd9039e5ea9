// The client's frame: one pass of the main loop over the game's mods, the
// game's window and a server socket that listens, beside the renderer's
// frame alone. The loop's own steps (messages, the client's Lua, the
// browser's pump and display, traces, audio, the profile step) should add
// under 10 %. A scene query over 10^4 render nodes should take under 1.5
// times one ray cast of the same ray.
//
// "BM_ClientFrameWalkers/<n>" is one frame of the same loop while n walkers
// move on a real server of the test game, over loopback; the frame reads
// and applies one server step's update, its render entities follow and
// their effects run, and a renderer that records the calls stands in for
// GL (a GL-free engine). The server runs on a thread of its own, between
// the timed frames, so the CPU time is the client's thread alone. Goal: at
// most 2 ms for 1,000 walkers, beside "BM_BaselineClientFrameEmpty", the
// same frame on a server without walkers. "per_walker_us" is a case's
// time less the baseline's, per walker; on /1000, "per_walker_vs_100" is
// its ratio to /100's, which should stay within 1.2.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "audio/audio_manager.h"
#include "chromium/browser/create_browser.h"
#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/core/server_updates.h"
#include "client/main_loop.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "client/tests/gl_free_engine.h"
#include "core/config.h"
#include "core/system.h"
#include "csg/color.h"
#include "csg/mesh.h"
#include "csg/region_tools.h"
#include "dm/store.h"
#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/renderer.h"
#include "game_engine/scene.h"
#include "kiln3d/tests/headless_gl.h"
#include "lib/lua/dynload_lua.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"
#include "walker_server.h"

namespace {

namespace fs = std::filesystem;
using veldrin::client::Client;
using veldrin::client::MainLoop;
namespace csg = veldrin::csg;

// The process's services, as the start-up hands them to the client thread.
veldrin::client::ProcessServices ProcessServicesOf() {
  return {veldrin::core::Config::GetInstance(), veldrin::res::ResourceManager::GetInstance(),
          veldrin::game_engine::GeometryCreationUtils::GetInstance(),
          veldrin::core::System::GetInstance(), veldrin::audio::AudioManager::GetInstance()};
}

// 100 x 100 cubes of one entity in the default scene, made after the frame
// cases, with the camera looking down at them at a slant.
constexpr int kQueryGrid = 100;
constexpr int kQueryX = 640, kQueryY = 360;

struct QueryScene {
  std::shared_ptr<veldrin::om::Entity> entity;
  std::vector<std::shared_ptr<veldrin::game_engine::RenderNode>> nodes;
  std::vector<veldrin::core::Guard> registrations;
};

std::unique_ptr<veldrin::chromium::IBrowser> MakeBrowser(veldrin::game_engine::Renderer& on) {
  return veldrin::chromium::CreateBrowser({on.GetWindowHandle(), [] { glfwPollEvents(); }},
                                          on.GetScreenSize(), 0);
}

// The game engine's instance while it lives; the client's parts find the
// engine through it from their making on.
class EngineInstance {
 public:
  explicit EngineInstance(veldrin::game_engine::GameEngine* engine) {
    veldrin::game_engine::GameEngine::SetInstance(engine);
  }
  ~EngineInstance() { veldrin::game_engine::GameEngine::SetInstance(nullptr); }
  EngineInstance(const EngineInstance&) = delete;
  EngineInstance& operator=(const EngineInstance&) = delete;
};

// The game's window and engine, with a client whose server listens and
// never answers: the client connects and waits for updates.
class WindowFrame {
 public:
  WindowFrame() {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    loop_.SetUp(acceptor_.local_endpoint().port());
    renderer_ = engine_.GetRenderer().get();
  }
  ~WindowFrame() {
    query_.reset();
    client_.Shutdown();
    engine_.Shutdown();
  }
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  void RenderFrame() {
    now_ += 16;
    renderer_->RenderOneFrame(now_, now_, 16, 0.0f, 0);
  }
  void RunOneFrame() { loop_.RunOneFrame(); }
  veldrin::game_engine::Renderer& GetRenderer() { return *renderer_; }
  Client& GetClient() { return client_; }
  const QueryScene& GetQueryScene();

 private:
  veldrin::game_engine::LegacyGameEngine engine_;
  EngineInstance instance_{&engine_};
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  Client client_;
  MainLoop loop_{client_, engine_, ProcessServicesOf(), &MakeBrowser};
  veldrin::game_engine::Renderer* renderer_ = nullptr;
  int now_ = 0;
  std::unique_ptr<QueryScene> query_;
};

const QueryScene& WindowFrame::GetQueryScene() {
  if (query_) return *query_;
  query_ = std::make_unique<QueryScene>();
  query_->entity = client_.GetGameStores().GetAuthoringStore()->AllocObject<veldrin::om::Entity>();
  const auto root = engine_.GetScene("default")->GetRootNode();
  auto& utils = veldrin::game_engine::GeometryCreationUtils::GetInstance();
  for (int x = 0; x < kQueryGrid; ++x) {
    for (int z = 0; z < kQueryGrid; ++z) {
      csg::Mesh mesh;
      csg::RegionToMesh(csg::Region3i(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(1, 1, 1),
                                                  int(csg::Color4(0, 0, 255, 255).ToInteger()))),
                        mesh, csg::Point3(2.0 * x, 0, 2.0 * z), false, 0);
      query_->nodes.push_back(utils.AddMeshNode(root, mesh, "materials/voxel.material.json"));
      query_->registrations.push_back(
          client_.GetRenderHost().RegisterRenderNodeEntity(query_->nodes.back(), query_->entity));
    }
  }
  auto camera = renderer_->GetCamera();
  camera->SetPosition(csg::Point3(kQueryGrid, 40, -20));
  camera->LookAt(csg::Point3(kQueryGrid, 0, kQueryGrid));
  RenderFrame();
  return *query_;
}

// The loop over a GL-free engine and a null browser, its client connected
// to a walker server.
class WalkerFrame {
 public:
  explicit WalkerFrame(int walkers) : walkers_(walkers), server_(walkers) {
    loop_.SetUp(server_.GetPort());
  }
  ~WalkerFrame() { client_.Shutdown(); }
  WalkerFrame(const WalkerFrame&) = delete;
  WalkerFrame& operator=(const WalkerFrame&) = delete;

  int GetWalkers() const { return walkers_; }
  // Frames with a server pass before each until the whole world has come
  // and its render entities are made, then as many again for the walkers
  // to set off. False when the world did not come in time.
  bool Settle();
  // A server pass; the update it sent is on its way to the client.
  void RunServerPass() { server_.RunPass(); }
  void RunOneFrame() { loop_.RunOneFrame(); }
  uint32_t GetLastUpdate() { return client_.GetServerUpdates().GetLastUpdateSequence(); }

 private:
  int walkers_;
  veldrin::client::testing::GlFreeEngine engine_;
  veldrin::bench::WalkerServer server_;
  Client client_;
  MainLoop loop_{client_, engine_.Get(), ProcessServicesOf(), [](veldrin::game_engine::Renderer&) {
                   return std::make_unique<veldrin::chromium::NullBrowser>([] {});
                 }};
};

constexpr int kSettlingFrames = 60;
constexpr int kSettlingLimit = 3000;

bool WalkerFrame::Settle() {
  int frames = 0;
  for (; frames < kSettlingLimit; ++frames) {
    server_.RunPass();
    loop_.RunOneFrame();
    if (client_.GetServerUpdates().GetRootEntity() &&
        veldrin::client::RenderEntity::GetTotalObjectCount() > walkers_ &&
        client_.GetRenderHost().GetMaps().GetPendingCount() == 0) {
      break;
    }
  }
  for (int i = 0; i < kSettlingFrames; ++i) {
    server_.RunPass();
    loop_.RunOneFrame();
  }
  return frames < kSettlingLimit;
}

// One of the two kinds of frame lives at a time: each has the game engine's
// instance for itself.
std::unique_ptr<WindowFrame> window;
std::unique_ptr<WalkerFrame> walkerFrame;

WindowFrame& UseWindow() {
  walkerFrame.reset();
  if (!window) window = std::make_unique<WindowFrame>();
  return *window;
}

// Kept over a case's repetitions.
WalkerFrame* UseWalkers(benchmark::State& state, int walkers) {
  if (walkerFrame && walkerFrame->GetWalkers() == walkers) return walkerFrame.get();
  window.reset();
  walkerFrame.reset();
  try {
    walkerFrame = std::make_unique<WalkerFrame>(walkers);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
  if (!walkerFrame->Settle()) {
    state.SkipWithError("the world did not reach the client");
    walkerFrame.reset();
  }
  return walkerFrame.get();
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Each run's mean frame time, in seconds, for the per-walker counters,
// which read the median of the runs so far: a repetition's noise is a
// large part of /100's difference from the empty frame.
std::vector<double> emptyFrameSeconds;
std::vector<double> perWalkerAt100;

std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Each timed frame follows an untimed server pass. "updates" counts the
// server's updates the frames applied, per frame.
double TimeWalkerFrames(benchmark::State& state, WalkerFrame& frame) {
  const uint32_t firstUpdate = frame.GetLastUpdate();
  double spent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.RunServerPass();
    state.ResumeTiming();
    const double begun = ThreadCpuSeconds();
    frame.RunOneFrame();
    spent += ThreadCpuSeconds() - begun;
  }
  state.counters["updates"] = benchmark::Counter(double(frame.GetLastUpdate() - firstUpdate),
                                                 benchmark::Counter::kAvgIterations);
  return spent / double(state.iterations());
}

constexpr int kTimedFrames = 200;

void BM_BaselineClientFrameEmpty(benchmark::State& state) {
  WalkerFrame* frame = UseWalkers(state, 0);
  if (!frame) return;
  emptyFrameSeconds.push_back(TimeWalkerFrames(state, *frame));
}
BENCHMARK(BM_BaselineClientFrameEmpty)->Iterations(kTimedFrames)->Unit(benchmark::kMillisecond);

void BM_ClientFrameWalkers(benchmark::State& state) {
  const int walkers = static_cast<int>(state.range(0));
  WalkerFrame* frame = UseWalkers(state, walkers);
  if (!frame) return;
  const double seconds = TimeWalkerFrames(state, *frame);
  const std::optional<double> empty = Median(emptyFrameSeconds);
  if (!empty) return;
  const double perWalker = (seconds - *empty) / walkers;
  state.counters["per_walker_us"] = perWalker * 1e6;
  if (walkers == 100) perWalkerAt100.push_back(perWalker);
  const std::optional<double> at100 = Median(perWalkerAt100);
  if (walkers == 1000 && at100) state.counters["per_walker_vs_100"] = perWalker / *at100;
}
BENCHMARK(BM_ClientFrameWalkers)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(kTimedFrames)
    ->Unit(benchmark::kMillisecond);

// The loop's first frames put the client's scene up; the baseline draws
// that scene too.
constexpr int kSceneFrames = 30;

void BM_BaselineRenderOneFrame(benchmark::State& state) {
  WindowFrame& frame = UseWindow();
  for (int i = 0; i < kSceneFrames; ++i) frame.RunOneFrame();
  frame.RenderFrame();
  for (auto _ : state) frame.RenderFrame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineRenderOneFrame)->Unit(benchmark::kMillisecond);

// The loop's own render step draws the same frame as the baseline.
void BM_RunOneFrame(benchmark::State& state) {
  WindowFrame& frame = UseWindow();
  frame.RunOneFrame();
  for (auto _ : state) frame.RunOneFrame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RunOneFrame)->Unit(benchmark::kMillisecond);

void BM_BaselineCastRay(benchmark::State& state) {
  WindowFrame& frame = UseWindow();
  frame.GetQueryScene();
  veldrin::game_engine::Renderer& renderer = frame.GetRenderer();
  const csg::Ray3 ray = renderer.GetScreenRay(kQueryX, kQueryY);
  int hits = 0;
  for (auto _ : state) {
    renderer.CastRay(ray.origin, ray.direction, 0,
                     [&hits](const auto&, const auto&, const auto&) { ++hits; });
  }
  state.counters["hits"] = benchmark::Counter(hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BaselineCastRay)->Unit(benchmark::kMicrosecond);

void BM_QueryScene(benchmark::State& state) {
  WindowFrame& frame = UseWindow();
  frame.GetQueryScene();
  veldrin::game_engine::Renderer* renderer = &frame.GetRenderer();
  const veldrin::client::SceneQuery query(renderer, frame.GetClient().GetRenderHost(),
                                          [] { return true; });
  size_t hits = 0;
  for (auto _ : state) hits += query.QueryScene(kQueryX, kQueryY, 0).GetResults().size();
  state.counters["hits"] =
      benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QueryScene)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_ClientFrameWalkers/1000", "BM_BaselineClientFrameEmpty", std::nullopt, 2e-3},
    {"BM_ClientFrameWalkers/100", "BM_BaselineClientFrameEmpty"},
    {"BM_RunOneFrame", "BM_BaselineRenderOneFrame", 1.1},
    {"BM_QueryScene", "BM_BaselineCastRay", 1.5},
};

// A game folder of the program's own over the game's mods. The main mod's
// client script shows the game screen at once, so the window draws the
// world's view (its sky) under the interface, though no world has come.
fs::path MakeGameFolder() {
  const fs::path root =
      fs::temp_directory_path() / ("bench_client_frame_" + std::to_string(::getpid()));
  fs::create_directories(root);
  fs::create_directory_symlink(VELDRIN_GAME_MODS, root / "mods");
  std::ofstream(root / "brindlemoor.json")
      << R"({"logging": {"log_level": 1}, "renderer": {"enable_vsync": false,
            "screen_width": 1280, "screen_height": 720}})";
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  const std::string error = Kiln3D::testing::HeadlessGl::startDisplay();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_client_frame: %s\n", error.c_str());
    return 1;
  }
  // No sound device on a build machine.
  setenv("ALSOFT_DRIVERS", "null", 0);
  const fs::path root = MakeGameFolder();
  int status = 1;
  try {
    std::string rootArg = "root-dir=" + root.string();
    // The walker server's passes do not wait out the tick.
    char noIdle[] = "game.noidle=true";
    char program[] = "bench_client_frame";
    char* args[] = {program, rootArg.data(), noIdle};
    veldrin::core::Config::GetInstance().Load(3, args);
    veldrin::lua::LoadLuaDll();
    veldrin::res::ResourceManager::GetInstance().Reset();
    status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
    walkerFrame.reset();
    window.reset();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_client_frame: %s\n", failure.what());
  }
  fs::remove_all(root);
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
