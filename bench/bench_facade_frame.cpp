// A frame of the renderer's forward pipeline over the game's engine
// resources: the resource pass beside many loaded resources, the fog pass
// beside the whole frame, and building the sky and starfield beside one
// geometry upload of the same size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "csg/region.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/legacy_game_engine/sky_geometry.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/gl_loader.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/tests/headless_gl.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

namespace fs = std::filesystem;
using veldrin::game_engine::KilnRenderer;
using veldrin::game_engine::SkyGeometry;

constexpr int kFewResources = 10;
constexpr int kManyResources = 10000;
constexpr int kFogBoxes = 9999;

KilnRenderer* renderer = nullptr;
int now = 0;

void Frame() {
  now += 16;
  renderer->RenderOneFrame(now, now, 16, 0.0f, 0);
}

// Loaded textures that sit in the resource table for the case's length.
class ExtraResources {
 public:
  explicit ExtraResources(int count) {
    for (int i = 0; i < count; ++i)
      _textures.push_back(k3dCreateTexture(("bench" + std::to_string(i)).c_str(), 1, 1, 1, 0));
  }
  ~ExtraResources() {
    for (int32_t texture : _textures) k3dRemoveResource(texture);
    k3dReleaseUnusedResources();
  }

 private:
  std::vector<int32_t> _textures;
};

void ForwardFrames(benchmark::State& state, int resources) {
  ExtraResources extra(resources);
  Frame();
  for (auto _ : state) Frame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BaselineFrameFewResources(benchmark::State& state) { ForwardFrames(state, kFewResources); }
BENCHMARK(BM_BaselineFrameFewResources)->Unit(benchmark::kMillisecond);

// The resource pass asks the engine for unloaded resources from the start
// every frame.
void BM_FrameManyResources(benchmark::State& state) { ForwardFrames(state, kManyResources); }
BENCHMARK(BM_FrameManyResources)->Unit(benchmark::kMillisecond);

veldrin::csg::Region<double, 2> FogBoxes(int count) {
  veldrin::csg::Region<double, 2> region;
  for (int i = 0; i < count; ++i) {
    const double x = (i % 100) * 4.0 - 200, y = (i / 100) * 4.0 - 200;
    region.AddUnique(veldrin::csg::Cube<double, 2>(veldrin::csg::Point<double, 2>(x, y),
                                                   veldrin::csg::Point<double, 2>(x + 2, y + 2)));
  }
  return region;
}

// The fog case and its frame are timed alike: llvmpipe rasterises in worker
// threads, so the main thread's CPU time misses most of the GL work. Both
// run to glFinish on the wall clock, the fog pass alone beside the whole
// frame that draws it, presents and ends.
template <typename Work>
void TimeToFinish(benchmark::State& state, Work work) {
  renderer->UpdateFogOfWar(FogBoxes(kFogBoxes));
  Frame();
  Kiln3D::gl::glFinish();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    Kiln3D::gl::glFinish();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_BaselineFrameWithFog(benchmark::State& state) { TimeToFinish(state, Frame); }
BENCHMARK(BM_BaselineFrameWithFog)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FogPass(benchmark::State& state) {
  TimeToFinish(state, [] {
    renderer->RenderFogOfWar();
    k3dFinalizeFrame();
  });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFogBoxes);
}
BENCHMARK(BM_FogPass)->UseManualTime()->Unit(benchmark::kMillisecond);

int32_t Upload(const char* name, const SkyGeometry& g) {
  return Kiln3DUtils::createGeometryResource(
      name, g.VertexCount(), int(g.indices.size()), g.positions.data(), g.indices.data(), nullptr,
      nullptr, nullptr, g.texCoords0.data(), g.texCoords1.empty() ? nullptr : g.texCoords1.data());
}

void BM_BuildSkyAndStarfield(benchmark::State& state) {
  for (auto _ : state) {
    const int32_t sky = Upload("benchSky", veldrin::game_engine::BuildSkySphere());
    const int32_t stars = Upload("benchStars", veldrin::game_engine::BuildStarfield(123));
    state.PauseTiming();
    k3dRemoveResource(sky);
    k3dRemoveResource(stars);
    k3dReleaseUnusedResources();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildSkyAndStarfield)->Unit(benchmark::kMillisecond);

// The same vertex and index counts uploaded from arrays built beforehand.
void BM_BaselineUploadSkySizedGeometry(benchmark::State& state) {
  const SkyGeometry sky = veldrin::game_engine::BuildSkySphere();
  const SkyGeometry stars = veldrin::game_engine::BuildStarfield(123);
  for (auto _ : state) {
    const int32_t a = Upload("benchSky", sky);
    const int32_t b = Upload("benchStars", stars);
    state.PauseTiming();
    k3dRemoveResource(a);
    k3dRemoveResource(b);
    k3dReleaseUnusedResources();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BaselineUploadSkySizedGeometry)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_FrameManyResources", "BM_BaselineFrameFewResources", 1.1},
    {"BM_FogPass", "BM_BaselineFrameWithFog", 0.25},
    {"BM_BuildSkyAndStarfield", "BM_BaselineUploadSkySizedGeometry"},
};

// A game folder of the program's own over the game's mods, with settings
// that skip the first-run choice.
fs::path MakeGameFolder() {
  const fs::path root =
      fs::temp_directory_path() / ("bench_facade_frame_" + std::to_string(::getpid()));
  fs::create_directories(root);
  fs::create_directory_symlink(VELDRIN_GAME_MODS, root / "mods");
  std::ofstream(root / "brindlemoor.json")
      << R"({"logging": {"log_level": 1}, "renderer": {"run_once": true, "enable_vsync": false,
            "enable_shadows": true, "shadow_quality": 1, "screen_width": 1280,
            "screen_height": 720}})";
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  const std::string error = Kiln3D::testing::HeadlessGl::startDisplay();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_facade_frame: %s\n", error.c_str());
    return 1;
  }
  const fs::path root = MakeGameFolder();
  int status = 1;
  try {
    std::string rootArg = "root-dir=" + root.string();
    char program[] = "bench_facade_frame";
    char* args[] = {program, rootArg.data()};
    veldrin::core::Config::GetInstance().Load(2, args);
    veldrin::res::ResourceManager::GetInstance().Reset();
    auto engine = std::make_unique<veldrin::game_engine::LegacyGameEngine>();
    veldrin::game_engine::GameEngine::SetInstance(engine.get());
    renderer = dynamic_cast<KilnRenderer*>(engine->GetRenderer().get());
    engine->Initialize();
    renderer->SetDrawWorld(true);
    status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
    engine->Shutdown();
    renderer = nullptr;
    engine.reset();
    veldrin::game_engine::GameEngine::SetInstance(nullptr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_facade_frame: %s\n", failure.what());
  }
  fs::remove_all(root);
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
