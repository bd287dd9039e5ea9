// The client's frame: one pass of the main loop over the game's mods, the
// game's window and a server socket that listens, beside the renderer's
// frame alone. The loop's own steps (messages, the client's Lua, the
// browser's pump and display, traces, audio, the profile step) should add
// under 10 %.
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
#include "core/config.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/renderer.h"
#include "kiln3d/tests/headless_gl.h"
#include "lib/lua/dynload_lua.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

namespace fs = std::filesystem;
using veldrin::client::MainLoop;

veldrin::game_engine::Renderer* renderer = nullptr;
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

// The loop's render step draws the same frame as the baseline.
void BM_RunOneFrame(benchmark::State& state) {
  loop->RunOneFrame();
  for (auto _ : state) loop->RunOneFrame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RunOneFrame)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_RunOneFrame", "BM_BaselineRenderOneFrame", 1.1},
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
    veldrin::game_engine::LegacyGameEngine engine;
    veldrin::game_engine::GameEngine::SetInstance(&engine);

    // A server that listens and never answers: the client connects and
    // waits for updates.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor server(io);
    server.open(boost::asio::ip::tcp::v4());
    server.bind({boost::asio::ip::address_v4::loopback(), 0});
    server.listen();

    veldrin::client::Client client;
    MainLoop::Steps steps;
    steps.renderFrame = [](uint32_t, float) { RenderFrame(); };
    MainLoop mainLoop(client, engine, &MakeBrowser, std::move(steps));
    mainLoop.SetUp(server.local_endpoint().port());
    renderer = engine.GetRenderer().get();
    loop = &mainLoop;
    status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
    loop = nullptr;
    renderer = nullptr;
    client.Shutdown();
    engine.Shutdown();
    veldrin::game_engine::GameEngine::SetInstance(nullptr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_client_frame: %s\n", failure.what());
  }
  fs::remove_all(root);
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
