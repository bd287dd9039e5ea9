// The client's frame: one pass of the main loop over the game's mods, the
// game's window and a server socket that listens, beside the renderer's
// frame alone. The loop's own steps (messages, the client's Lua, the
// browser's pump and display, traces, audio, the profile step) should add
// under 10 %. A scene query over 10^4 render nodes should take under 1.5
// times one ray cast of the same ray.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "chromium/browser/create_browser.h"
#include "client/client.h"
#include "client/main_loop.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "core/config.h"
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

namespace {

namespace fs = std::filesystem;
using veldrin::client::MainLoop;
namespace csg = veldrin::csg;

veldrin::game_engine::LegacyGameEngine* engine = nullptr;
veldrin::game_engine::Renderer* renderer = nullptr;
veldrin::client::Client* client = nullptr;
MainLoop* loop = nullptr;
int now = 0;

void RenderFrame() {
  now += 16;
  renderer->RenderOneFrame(now, now, 16, 0.0f, 0);
}

void BM_BaselineRenderOneFrame(benchmark::State& state) {
  RenderFrame();
  for (auto _ : state) RenderFrame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineRenderOneFrame)->Unit(benchmark::kMillisecond);

// The loop's own render step draws the same frame as the baseline.
void BM_RunOneFrame(benchmark::State& state) {
  loop->RunOneFrame();
  for (auto _ : state) loop->RunOneFrame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RunOneFrame)->Unit(benchmark::kMillisecond);

// 100 x 100 cubes of one entity in the default scene, made after the frame
// cases, with the camera looking down at them at a slant.
constexpr int kQueryGrid = 100;
constexpr int kQueryX = 640, kQueryY = 360;

struct QueryScene {
  std::shared_ptr<veldrin::om::Entity> entity;
  std::vector<std::shared_ptr<veldrin::game_engine::RenderNode>> nodes;
  std::vector<veldrin::core::Guard> registrations;
};

QueryScene& GetQueryScene() {
  static QueryScene* scene = [] {
    auto* made = new QueryScene;
    made->entity = client->GetAuthoringStore()->AllocObject<veldrin::om::Entity>();
    const auto root = engine->GetScene("default")->GetRootNode();
    auto& utils = veldrin::game_engine::GeometryCreationUtils::GetInstance();
    for (int x = 0; x < kQueryGrid; ++x) {
      for (int z = 0; z < kQueryGrid; ++z) {
        csg::Mesh mesh;
        csg::RegionToMesh(csg::Region3i(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(1, 1, 1),
                                                    int(csg::Color4(0, 0, 255, 255).ToInteger()))),
                          mesh, csg::Point3(2.0 * x, 0, 2.0 * z), false, 0);
        made->nodes.push_back(utils.AddMeshNode(root, mesh, "materials/voxel.material.json"));
        made->registrations.push_back(
            client->GetRenderHost().RegisterRenderNodeEntity(made->nodes.back(), made->entity));
      }
    }
    auto camera = renderer->GetCamera();
    camera->SetPosition(csg::Point3(kQueryGrid, 40, -20));
    camera->LookAt(csg::Point3(kQueryGrid, 0, kQueryGrid));
    RenderFrame();
    return made;
  }();
  return *scene;
}

void BM_BaselineCastRay(benchmark::State& state) {
  GetQueryScene();
  const csg::Ray3 ray = renderer->GetScreenRay(kQueryX, kQueryY);
  int hits = 0;
  for (auto _ : state) {
    renderer->CastRay(ray.origin, ray.direction, 0,
                      [&hits](const auto&, const auto&, const auto&) { ++hits; });
  }
  state.counters["hits"] = benchmark::Counter(hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BaselineCastRay)->Unit(benchmark::kMicrosecond);

void BM_QueryScene(benchmark::State& state) {
  GetQueryScene();
  const veldrin::client::SceneQuery query(renderer, client->GetRenderHost(), [] { return true; });
  size_t hits = 0;
  for (auto _ : state) hits += query.QueryScene(kQueryX, kQueryY, 0).GetResults().size();
  state.counters["hits"] =
      benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QueryScene)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_RunOneFrame", "BM_BaselineRenderOneFrame", 1.1},
    {"BM_QueryScene", "BM_BaselineCastRay", 1.5},
};

// A game folder of the program's own over the game's mods: the window
// draws only the interface.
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

std::unique_ptr<veldrin::chromium::IBrowser> MakeBrowser(veldrin::game_engine::Renderer& on) {
  return veldrin::chromium::CreateBrowser({on.GetWindowHandle(), [] { glfwPollEvents(); }},
                                          on.GetScreenSize(), 0);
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
    char program[] = "bench_client_frame";
    char* args[] = {program, rootArg.data()};
    veldrin::core::Config::GetInstance().Load(2, args);
    veldrin::lua::LoadLuaDll();
    veldrin::res::ResourceManager::GetInstance().Reset();
    veldrin::game_engine::LegacyGameEngine theEngine;
    veldrin::game_engine::GameEngine::SetInstance(&theEngine);
    engine = &theEngine;

    // A server that listens and never answers: the client connects and
    // waits for updates.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor server(io);
    server.open(boost::asio::ip::tcp::v4());
    server.bind({boost::asio::ip::address_v4::loopback(), 0});
    server.listen();

    veldrin::client::Client theClient;
    MainLoop mainLoop(
        theClient, theEngine,
        {veldrin::core::Config::GetInstance(), veldrin::res::ResourceManager::GetInstance()},
        &MakeBrowser);
    mainLoop.SetUp(server.local_endpoint().port());
    renderer = theEngine.GetRenderer().get();
    client = &theClient;
    loop = &mainLoop;
    status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
    loop = nullptr;
    renderer = nullptr;
    client = nullptr;
    theClient.Shutdown();
    theEngine.Shutdown();
    engine = nullptr;
    veldrin::game_engine::GameEngine::SetInstance(nullptr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_client_frame: %s\n", failure.what());
  }
  fs::remove_all(root);
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
