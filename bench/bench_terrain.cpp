// The terrain renderer over the game's engine on an Xvfb of its own: a full
// layer's passes beside meshing the same tiles whole, a clip sweep and a
// moving cut beside re-meshing only the tiles they touch, and a frame with
// the performance display beside the frame alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/renderer/perf_hud.h"
#include "client/renderer/render_terrain.h"
#include "client/renderer/renderer_services.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/frame.h"
#include "core/random_number_generator.h"
#include "core/system.h"
#include "csg/mesh.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "kiln3d/tests/headless_gl.h"
#include "om/components/register_object_types.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

namespace fs = std::filesystem;
using veldrin::client::RendererServices;
using veldrin::client::RenderTerrain;
namespace csg = veldrin::csg;
namespace dm = veldrin::dm;
namespace om = veldrin::om;
namespace game_engine = veldrin::game_engine;

constexpr const char* kMaterial = "materials/terrain.material.json";

// Both pointers are borrowed. main sets them before the benchmarks run and clears them after
// Shutdown, while its unique_ptr owns the engine.
game_engine::KilnRenderer* renderer = nullptr;
game_engine::LegacyGameEngine* engine = nullptr;
// Shared by all the cases, so time moves on from one to the next and never jumps back. The step
// equals the frame length passed to RenderOneFrame.
int now = 0;

void RenderFrame() {
  now += 16;
  renderer->RenderOneFrame(now, now, 16, 0.0f, 2);
}

// One tile's ground: columns of 2 x 2 voxels of random height and tag,
// 256 boxes before merging.
csg::Region3 TileGround(const csg::Point3i& location, veldrin::math::RandomNumberGenerator& rng) {
  csg::Region3 region;
  for (int x = 0; x < 32; x += 2) {
    for (int z = 0; z < 32; z += 2) {
      // The generator is asked for height, then tag, column by column. Changing that order or the
      // loops changes the ground that a given seed produces.
      const int height = rng.GetInt(1, 5);
      const int tag = rng.GetInt(2, 5);
      // Columns start 2 apart and are 2 wide, so no two overlap. A height is at most 5, the
      // distance between levels, so a tile does not reach into the one above.
      region.AddUnique(csg::Cube3(
          csg::Point3(location.x + x, location.y, location.z + z),
          csg::Point3(location.x + x + 2, location.y + height, location.z + z + 2), tag));
    }
  }
  return region;
}

// A terrain of tiles x tiles in x and z and `levels` tiles in y, its
// renderer, and the client's frame start driven by hand.
class TerrainScene {
 public:
  // The object types and both tracers are in place before the first object is allocated, so the
  // tracers see the terrain from its beginning.
  TerrainScene(int tiles, int levels) {
    om::RegisterObjectTypes(store_);
    store_.AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    buffered_ = std::make_shared<dm::TracerBuffered>("client render", store_);
    store_.AddTracer(buffered_, 2);
    entity_ = store_.AllocObject<om::Entity>();
    terrain_ = entity_->AddComponent<om::Terrain>();
    // The seed is fixed, so a benchmark and its baseline, which ask for the same size, work on
    // identical ground.
    veldrin::math::RandomNumberGenerator rng(7);
    for (int y = 0; y < levels; ++y)
      for (int x = 0; x < tiles; ++x)
        for (int z = 0; z < tiles; ++z) {
          // Tiles are 32 wide in x and z and 5 high: x = 1, y = 2, z = 0 sits at (32, 10, 0). A
          // scene of 8 tiles and 20 levels has 8 * 8 * 20 = 1280 of them.
          const csg::Point3i location(x * 32, y * 5, z * 32);
          locations_.push_back(location);
          // Locations and regions are pushed together, so one index names the same tile in both;
          // the baselines rely on it. The terrain is given this same region converted back, so
          // both sides mesh equal shapes.
          regions_.push_back(csg::ToInt(TileGround(location, rng)));
          terrain_->AddTile(csg::ToFloat(regions_.back()));
        }
    RendererServices services;
    // Stands in for the client's frame loop: the callback is kept for Run to call. It holds one
    // callback, so a second registration would replace the first. The returned guard carries the
    // function that clears it.
    services.onRenderFrameStart = [this](std::function<void()> callback) {
      frameStart_ = std::move(callback);
      return veldrin::core::Guard([this] { frameStart_ = nullptr; });
    };
    // The members are filled by position, so this order must follow the struct's. The fourth is
    // left null.
    services.process = {&veldrin::res::ResourceManager::GetInstance(), engine,
                        &game_engine::GeometryCreationUtils::GetInstance(), nullptr,
                        &veldrin::core::System::GetInstance()};
    render_ = std::make_unique<RenderTerrain>(engine->GetScene("default")->GetRootNode(), entity_,
                                              terrain_, services);
    // The first pass over the new tiles is done here, so that it does not land in the first timed
    // iteration.
    Run();
  }
  // The renderer goes first and by hand. frameStart_ is declared after render_, so the implicit
  // order would destroy it before the renderer, whose guard still refers to it.
  ~TerrainScene() {
    render_.reset();
    entity_.reset();
  }

  // One client frame without drawing. The flush comes first so that changes made to the store
  // since the last call reach their listeners before the frame callback does its work.
  void Run() {
    buffered_->Flush();
    if (frameStart_) {
      // A copy is called because the callback could clear or replace frameStart_ while it runs,
      // which would destroy the function being executed.
      const auto callback = frameStart_;
      callback();
    }
  }

  RenderTerrain& Render() { return *render_; }
  const std::vector<csg::Point3i>& Locations() const { return locations_; }
  const std::vector<csg::Region3i>& Regions() const { return regions_; }
  // The box comes from the scene's own store, so changes to it pass through the tracer that Run
  // flushes. It must be released before the scene.
  std::shared_ptr<dm::Region3Box> MakeBox() { return store_.AllocObject<dm::Region3Box>(); }

 private:
  // Declared first and therefore destroyed last, after the members that hold objects allocated in
  // it.
  dm::Store store_{2, "game"};
  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::shared_ptr<om::Entity> entity_;
  std::shared_ptr<om::Terrain> terrain_;
  std::unique_ptr<RenderTerrain> render_;
  std::function<void()> frameStart_;
  std::vector<csg::Point3i> locations_;
  std::vector<csg::Region3i> regions_;
};

// Every tile meshed whole with the plain mesher, one model per layer.
void MeshWhole(const std::vector<const csg::Region3i*>& regions,
               const std::vector<csg::Point3i>& layers,
               const std::shared_ptr<game_engine::RenderNode>& parent,
               std::vector<std::shared_ptr<game_engine::RenderModel>>& models) {
  // The regions and layers lists run in parallel. The layer's coordinates are the key as a vector,
  // which already has the ordering a map needs.
  std::map<std::vector<int>, csg::PooledMesh> meshes;
  for (size_t i = 0; i < regions.size(); ++i) {
    const csg::Point3i& layer = layers[i];
    // A mesh is acquired only when a layer is first met; later tiles of that layer add to the same
    // mesh.
    auto found = meshes.find({layer.x, layer.y, layer.z});
    if (found == meshes.end())
      found = meshes
                  .emplace(std::vector<int>{layer.x, layer.y, layer.z},
                           csg::PooledMesh(csg::AcquireMesh()))
                  .first;
    csg::RegionToMesh(*regions[i], *found->second, csg::Point3(-0.5, 0, -0.5), true, 0);
  }
  // The models of the previous pass are let go before new ones are made, so they do not pile up
  // from one iteration to the next.
  models.clear();
  for (auto& [key, mesh] : meshes)
    models.push_back(
        game_engine::GeometryCreationUtils::GetInstance().AddMeshNode(parent, *mesh, kMaterial));
}

void BM_BaselineRegionToMeshLayer(benchmark::State& state) {
  TerrainScene scene(8, 20);
  std::vector<const csg::Region3i*> regions;
  std::vector<csg::Point3i> layers;
  for (size_t i = 0; i < scene.Regions().size(); ++i) {
    // These point into the scene's own vector, which no longer changes once the scene is built and
    // outlives the loop.
    regions.push_back(&scene.Regions()[i]);
    layers.push_back(veldrin::client::GetLayerLocation(scene.Locations()[i]));
  }
  const auto parent = engine->GetScene("default")->GetRootNode()->AddGroupNode("baseline");
  std::vector<std::shared_ptr<game_engine::RenderModel>> models;
  for (auto _ : state) MeshWhole(regions, layers, parent, models);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(regions.size()));
}
BENCHMARK(BM_BaselineRegionToMeshLayer)->Unit(benchmark::kMillisecond);

// Every tile of the layer dirty: clip planes, faces, the layer's mesh.
void BM_FullLayerPasses(benchmark::State& state) {
  TerrainScene scene(8, 20);
  for (auto _ : state) {
    // Nothing in the terrain changes between iterations, so the tiles are marked by hand to give
    // Run work. All are marked before the single Run, so one pass handles the whole set.
    for (const csg::Point3i& location : scene.Locations()) scene.Render().MarkDirty(location);
    scene.Run();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scene.Locations().size()));
}
BENCHMARK(BM_FullLayerPasses)->Unit(benchmark::kMillisecond);

// The tiles a clip at `height` changes, clipped, meshed whole per layer.
void BM_BaselineClipStepRemesh(benchmark::State& state) {
  TerrainScene scene(32, 1);
  const auto parent = engine->GetScene("default")->GetRootNode()->AddGroupNode("baseline");
  std::vector<std::shared_ptr<game_engine::RenderModel>> models;
  int height = 3;
  for (auto _ : state) {
    // The height goes 4, 3, 4, 3, so every iteration is a real change of one voxel.
    height = height == 3 ? 4 : 3;
    std::vector<csg::Region3i> clipped;
    std::vector<const csg::Region3i*> regions;
    std::vector<csg::Point3i> layers;
    // The reserve is required, not just faster: regions holds pointers to elements of clipped, and
    // a reallocation during the loop would leave them dangling.
    clipped.reserve(scene.Regions().size());
    for (size_t i = 0; i < scene.Regions().size(); ++i) {
      const csg::Point3i& at = scene.Locations()[i];
      clipped.push_back(scene.Regions()[i]);
      // Removes everything from the clip up to the top of the tile. The scene has one level at y =
      // 0, so a height of 3 takes y from 3 to 5 and a height of 4 takes y from 4 to 5.
      clipped.back().Subtract(
          csg::Cube3i(csg::Point3i(at.x, height, at.z), at + csg::Point3i(32, 5, 32), 0));
      regions.push_back(&clipped.back());
      layers.push_back(veldrin::client::GetLayerLocation(at));
    }
    MeshWhole(regions, layers, parent, models);
  }
}
BENCHMARK(BM_BaselineClipStepRemesh)->Unit(benchmark::kMillisecond);

void BM_ClipSweepStep(benchmark::State& state) {
  // The same scene and the same alternating heights as the baseline. Setting the height and the
  // Run that carries it out are both inside the timed loop.
  TerrainScene scene(32, 1);
  int height = 3;
  for (auto _ : state) {
    height = height == 3 ? 4 : 3;
    scene.Render().SetClipHeight(height);
    scene.Run();
  }
}
BENCHMARK(BM_ClipSweepStep)->Unit(benchmark::kMillisecond);

// A cut of 10 x 10 tiles moved by one voxel: the tiles under its old and
// new place, cut, meshed whole per layer.
csg::Cube3 CutAt(int step) {
  // At step 0 the cut spans 16 to 336 in x and z. Being half a tile off the grid, its 320 voxels
  // reach into 11 tiles each way, 0 to 10. At step 15 it spans 31 to 351 in x, still tiles 0 to
  // 10, so the number of tiles touched stays the same for all 16 steps. It starts at y = 2, so
  // some ground is left below it.
  return csg::Cube3(csg::Point3(16 + step, 2, 16), csg::Point3(16 + step + 320, 5, 336), 0);
}

void BM_BaselineCutStepRemesh(benchmark::State& state) {
  TerrainScene scene(12, 1);
  const auto parent = engine->GetScene("default")->GetRootNode()->AddGroupNode("baseline");
  std::vector<std::shared_ptr<game_engine::RenderModel>> models;
  int step = 0;
  for (auto _ : state) {
    step = (step + 1) % 16;
    const csg::Cube3i cut = csg::ToInt(CutAt(step));
    // The place the cut had one iteration ago. Step 0 follows step 15, so that is where it wraps.
    const csg::Cube3i before = csg::ToInt(CutAt(step == 0 ? 15 : step - 1));
    std::vector<csg::Region3i> touched;
    std::vector<const csg::Region3i*> regions;
    std::vector<csg::Point3i> layers;
    // As with the clip, regions points into touched, so the vector must not reallocate.
    touched.reserve(scene.Regions().size());
    for (size_t i = 0; i < scene.Regions().size(); ++i) {
      const csg::Point3i& at = scene.Locations()[i];
      const csg::Cube3i tile(at, at + csg::Point3i(32, 5, 32), 0);
      // Tiles under the old place count too, since the ground the cut has left must be meshed
      // again. Only the new cut is subtracted below.
      if (!tile.Intersects(cut) && !tile.Intersects(before)) continue;
      touched.push_back(scene.Regions()[i]);
      touched.back().Subtract(cut);
      regions.push_back(&touched.back());
      layers.push_back(veldrin::client::GetLayerLocation(at));
    }
    MeshWhole(regions, layers, parent, models);
  }
}
BENCHMARK(BM_BaselineCutStepRemesh)->Unit(benchmark::kMillisecond);

void BM_CutMoveStep(benchmark::State& state) {
  TerrainScene scene(12, 1);
  const auto box = scene.MakeBox();
  box->Set(csg::Region3(CutAt(0)));
  // Adding the cut and building its first result belong to the setup; the loop times nothing but
  // moves.
  scene.Render().AddCut(box);
  scene.Run();
  int step = 0;
  for (auto _ : state) {
    step = (step + 1) % 16;
    // The renderer is not told directly. It learns of the move from the box when Run flushes the
    // tracer.
    box->Set(csg::Region3(CutAt(step)));
    scene.Run();
  }
}
BENCHMARK(BM_CutMoveStep)->Unit(benchmark::kMillisecond);

void BM_BaselineFrame(benchmark::State& state) {
  // One frame ahead of the loop takes any work that only a first frame does out of the timing.
  RenderFrame();
  for (auto _ : state) RenderFrame();
}
BENCHMARK(BM_BaselineFrame)->Unit(benchmark::kMillisecond);

// 300 frames of 11 bars and 11 legend rows of 3 labels.
void BM_FrameWithPerfHud(benchmark::State& state) {
  RendererServices services;
  std::function<void()> draw;
  services.onRenderFrameStart = [&draw](std::function<void()> callback) {
    // draw is a local captured by reference. It is declared before hud and so outlives it.
    draw = std::move(callback);
    return veldrin::core::Guard();
  };
  // The resize callback is dropped, as the screen keeps its size here.
  services.onScreenResize = [](std::function<void(int, int)>) { return veldrin::core::Guard(); };
  veldrin::client::PerfHud hud(services, *engine);
  static const char* const kNames[] = {"c0", "c1", "c2", "c3", "c4",  "c5",
                                       "c6", "c7", "c8", "c9", "c10", "c11"};
  // The history is filled before the loop, so each timed frame draws a full display.
  for (int i = 0; i < 300; ++i) {
    veldrin::perfmon::Frame frame;
    for (int c = 0; c < 12; ++c)
      frame.GetCounter(kNames[c])->Add(uint64_t(veldrin::perfmon::MillisecondsToCounter(c + 1)));
    hud.GetHistory().AddFrame(frame);
  }
  RenderFrame();
  for (auto _ : state) {
    // The display is updated before the frame is rendered, in the order the client would do it.
    // This relies on the constructor of hud having registered its callback.
    draw();
    RenderFrame();
  }
}
BENCHMARK(BM_FrameWithPerfHud)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_FullLayerPasses", "BM_BaselineRegionToMeshLayer", 1.5},
    {"BM_ClipSweepStep", "BM_BaselineClipStepRemesh", 1.5},
    {"BM_CutMoveStep", "BM_BaselineCutStepRemesh", 1.5},
    {"BM_FrameWithPerfHud", "BM_BaselineFrame", 1.1},
};

fs::path MakeGameFolder() {
  const fs::path root = fs::temp_directory_path() / ("bench_terrain_" + std::to_string(::getpid()));
  fs::create_directories(root);
  // The mods are linked, not copied. remove_all in main deletes the link itself and does not
  // follow it, so the real folder stays.
  fs::create_directory_symlink(VELDRIN_GAME_MODS, root / "mods");
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // main loads them.
  std::ofstream(root / "brindlemoor.json")
      << R"({"logging": {"log_level": 1}, "renderer": {"run_once": true, "enable_vsync": false,
            "enable_shadows": true, "shadow_quality": 1, "screen_width": 1280,
            "screen_height": 720}})";
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  // Flags are parsed first, so that --help prints and exits before a display or a folder has been
  // made.
  benchmark::Initialize(&argc, argv);
  // The display has to be up before the engine is created. An empty string means success.
  const std::string error = Kiln3D::testing::HeadlessGl::startDisplay();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_terrain: %s\n", error.c_str());
    return 1;
  }
  const fs::path root = MakeGameFolder();
  // Stays 1 if anything below throws, so a failed setup is reported as a failed run.
  int status = 1;
  try {
    std::string rootArg = "root-dir=" + root.string();
    char program[] = "bench_terrain";
    char* args[] = {program, rootArg.data()};
    veldrin::core::Config::GetInstance().Load(2, args);
    veldrin::res::ResourceManager::GetInstance().Reset();
    auto owned = std::make_unique<game_engine::LegacyGameEngine>();
    engine = owned.get();
    game_engine::GameEngine::SetInstance(engine);
    // The benchmarks draw through KilnRenderer itself. The cast gives null for any other type, so
    // the engine must be using that renderer.
    renderer = dynamic_cast<game_engine::KilnRenderer*>(engine->GetRenderer().get());
    engine->Initialize();
    renderer->SetDrawWorld(true);
    status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
    // Shutdown runs while the engine is still the registered instance. The borrowed pointers are
    // cleared before the engine is destroyed, and the instance last.
    engine->Shutdown();
    renderer = nullptr;
    engine = nullptr;
    owned.reset();
    game_engine::GameEngine::SetInstance(nullptr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_terrain: %s\n", failure.what());
  }
  // Outside the try, so the folder is removed and the display stopped after a failure too. By then
  // the engine is gone, so the display does not vanish under it.
  fs::remove_all(root);
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
