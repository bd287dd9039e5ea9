// The client's effect lists: updating running tracks each frame, and
// starting and stopping effects.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/core/frame_start_info.h"
#include "client/renderer/render_effect_list.h"
#include "client/renderer/render_effect_track.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/render_process.h"
#include "core/config.h"
#include "core/system.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/scene.h"
#include "game_engine/tests/recording_renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/components/effect_list.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

namespace fs = std::filesystem;
namespace client = veldrin::client;
namespace dm = veldrin::dm;
namespace om = veldrin::om;
using veldrin::game_engine::GameEngine;

// Times frames over running effect tracks, and the start and stop of effects, in a World that
// joins an engine, an object store and a render host. Changes to the store gather in the buffered
// render tracer until Flush delivers them to the render side; Frame then advances the clock and
// fires the start of a render frame. The cases read one effect file, so main writes a temporary
// content folder and points the configuration at it before the benchmarks run.
constexpr int kEffectsPerEntity = 3;
// Must equal the number of tracks WriteContent puts in the file, because the item counts are
// multiplied by it.
constexpr int kTracksPerEffect = 4;
constexpr const char* kEffect = "rbench/effects/busy.json";

// Set by main before WriteContent runs, and deleted by main at the end.
fs::path root;

// Four tracks that keep running and compare times every frame.
void WriteContent() {
  const fs::path mod = root / "mods" / "rbench";
  fs::create_directories(mod / "effects");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything loads it.
  std::ofstream(mod / "manifest.json") << R"({"info": {"version": 3}})";
  std::ofstream(mod / "effects" / "busy.json") << R"({"tracks": [
      {"type": "hide_bone"},
      {"type": "hide_bone", "bone": "b", "start_time": 100000000},
      {"type": "hide_bone"},
      {"type": "hide_bone", "bone": "c", "start_frame": 3000000}]})";
}

// The client's store and tracers over the engine's GL-free core.
class World {
 public:
  World() {
    Kiln3D::Modules::initCore();
    // Reports success for whatever resource is asked for and loads nothing, so no asset files are
    // needed.
    k3dSetResourceLoader([](int32_t) { return true; });
    // The callback keeps this, which stays valid because World can be neither copied nor moved: it
    // holds unique_ptrs and declares a destructor.
    engine_ =
        std::make_unique<veldrin::game_engine::LegacyGameEngine>([this] { return renderer_; });
    GameEngine::SetInstance(engine_.get());
    engine_->GetRenderer();
    engine_->Initialize();
    store_ = std::make_unique<dm::Store>(2, "game");
    om::RegisterObjectTypes(*store_);
    store_->AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    render_ = std::make_shared<dm::TracerBuffered>("client render", *store_);
    // One tracer serves categories 2, 3, 4 and 5, so a single Flush delivers the changes of all
    // four together.
    for (int category = 2; category <= 5; ++category) store_->AddTracer(render_, category);
    // The host receives a plain pointer to the engine, so the engine has to outlive it.
    host_ = std::make_unique<client::RenderHost>(
        client::RenderProcess{&veldrin::res::ResourceManager::GetInstance(), engine_.get(),
                              &veldrin::game_engine::GeometryCreationUtils::GetInstance(), nullptr,
                              &veldrin::core::System::GetInstance()});
    host_->SetEffectServices({});
  }
  // The members would be destroyed in this same order without help, but only after the body had
  // finished. The explicit resets let the render objects, host and store go before the engine
  // shuts down, and the engine go before the modules are released.
  ~World() {
    renderEntities_.clear();
    entities_.clear();
    host_.reset();
    render_.reset();
    store_.reset();
    engine_->Shutdown();
    // Cleared before the engine is freed, so that GetInstance does not hand out a dangling
    // pointer.
    GameEngine::SetInstance(nullptr);
    engine_.reset();
    Kiln3D::Modules::release();
  }

  // The effect list is attached before the render entity is created over the entity. Both objects
  // are kept in vectors until the World ends, so a caller may hold just the returned list.
  std::shared_ptr<om::EffectList> AddEntity() {
    auto entity = store_->AllocObject<om::Entity>();
    auto effects = entity->AddComponent<om::EffectList>();
    auto renderEntity = host_->CreateRenderEntity(
        GameEngine::GetInstance()->GetScene("default")->GetRootNode(), entity, 0);
    renderEntity->FinishConstruction();
    entities_.push_back(entity);
    renderEntities_.push_back(renderEntity);
    return effects;
  }
  // Time adds up over the World's life: calls with 16 give 16, 32, 48. The step itself is passed
  // on as well.
  void Frame(int ms) {
    now_ += ms;
    host_->FireRenderFrameStart(client::FrameStartInfo{now_, 1, ms, ms});
  }

  // A default member initialiser runs before the constructor's body, so the engine's callback
  // finds the renderer already set.
  std::shared_ptr<veldrin::game_engine::testing::RecordingRenderer> renderer_ =
      std::make_shared<veldrin::game_engine::testing::RecordingRenderer>();
  std::unique_ptr<veldrin::game_engine::LegacyGameEngine> engine_;
  std::unique_ptr<dm::Store> store_;
  std::shared_ptr<dm::TracerBuffered> render_;
  std::unique_ptr<client::RenderHost> host_;
  std::vector<std::shared_ptr<om::Entity>> entities_;
  std::vector<std::shared_ptr<client::RenderEntity>> renderEntities_;
  int now_ = 0;
};

// One frame over entities × 3 effects × 4 running tracks; per track.
void BM_UpdateTracks(benchmark::State& state) {
  World world;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto effects = world.AddEntity();
    for (int e = 0; e < kEffectsPerEntity; ++e) effects->AddEffect(kEffect, 0);
  }
  // Delivers the added effects ahead of the loop, so that building their tracks is not counted as
  // update time.
  world.render_->Flush();
  for (auto _ : state) world.Frame(16);
  // With the argument 1000, one iteration counts as 1000 × 3 × 4 = 12,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0) * kEffectsPerEntity *
                          kTracksPerEffect);
}
BENCHMARK(BM_UpdateTracks)->Arg(1000)->Unit(benchmark::kMicrosecond);

class EmptyTrack : public client::RenderEffectTrack {
 public:
  using RenderEffectTrack::RenderEffectTrack;
  // Passing the time to DoNotOptimize gives the body a visible use, so the call is not optimised
  // down to nothing.
  void Update(client::RenderInnerEffectList&, const client::FrameStartInfo& info) override {
    benchmark::DoNotOptimize(info.now);
  }
};

// Baseline: the same number of calls to a track that does nothing.
void BM_BaselineEmptyTrackCalls(benchmark::State& state) {
  World world;
  // The list and the tracks below need a render entity to refer to; one is enough, since the empty
  // tracks do nothing with it.
  world.AddEntity();
  auto effect = world.store_->AllocObject<om::Effect>();
  effect->Init(1, kEffect, 0);
  client::RenderInnerEffectList list(*world.renderEntities_.front(), effect);
  std::vector<std::shared_ptr<client::RenderEffectTrack>> tracks;
  // The same 12,000 as in BM_UpdateTracks for the argument 1000, which makes the two per-item
  // times comparable.
  const int64_t count = state.range(0) * kEffectsPerEntity * kTracksPerEffect;
  for (int64_t i = 0; i < count; ++i) {
    tracks.push_back(std::make_shared<EmptyTrack>(*world.renderEntities_.front(), *effect, "x"));
  }
  client::FrameStartInfo info{0, 1, 16, 16};
  for (auto _ : state) {
    info.now += 16;
    // Calls go through the base class pointer, so the baseline pays for walking the vector, the
    // finished check and the virtual call.
    for (const auto& track : tracks) {
      if (!track->IsFinished()) track->Update(list, info);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BaselineEmptyTrackCalls)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The client's start and stop of effects that the replica's map brings: the
// traced batch delivered, each effect's tracks built, then stopped and
// dropped at the next frame; per effect. Filling and emptying the map stands
// for replication and is left out of the time.
void BM_StartStopEffects(benchmark::State& state) {
  World world;
  auto effects = world.AddEntity();
  // Looks the file up once beforehand, so the first timed iteration does not pay for reading and
  // parsing it.
  veldrin::res::ResourceManager::GetInstance().LookupJson(kEffect,
                                                          [](const veldrin::json::Node&) {});
  std::vector<std::shared_ptr<om::Effect>> started;
  for (auto _ : state) {
    state.PauseTiming();
    // Lets go of the previous iteration's effects while the timer is stopped.
    started.clear();
    for (int64_t i = 0; i < state.range(0); ++i) started.push_back(effects->AddEffect(kEffect, 0));
    state.ResumeTiming();
    // Flushing before the removals begin puts the starts in a batch of their own, so the tracks
    // are built before they are stopped.
    world.render_->Flush();
    state.PauseTiming();
    for (const auto& effect : started) effects->RemoveEffect(effect);
    state.ResumeTiming();
    world.render_->Flush();
    world.Frame(16);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartStopEffects)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the effect's JSON looked up from the warm cache as often.
void BM_BaselineEffectLookup(benchmark::State& state) {
  auto& resources = veldrin::res::ResourceManager::GetInstance();
  int64_t tracks = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      resources.LookupJson(kEffect, [&](const veldrin::json::Node& node) {
        // Adding up the sizes gives each lookup a result that is used after the loop. The member
        // is there because WriteContent writes it.
        tracks += node.FindMember("tracks")->GetSize();
      });
    }
  }
  benchmark::DoNotOptimize(tracks);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineEffectLookup)->Arg(10000)->Unit(benchmark::kMillisecond);

// Both cases of a pair count the same items per iteration: 12,000 tracks in the first, 10,000
// effects in the second.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_UpdateTracks", "BM_BaselineEmptyTrackCalls", 5.0},
    {"BM_StartStopEffects", "BM_BaselineEffectLookup", 3.0},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The process id keeps two runs at the same time out of each other's folders.
  root = fs::temp_directory_path() / ("bench_effects_" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::ofstream(root / "brindlemoor.json") << R"({"logging": {"log_level": 1}})";
  WriteContent();
  // Stays 1 if an exception cuts the run short, so the program then reports failure.
  int status = 1;
  try {
    // Load takes an argument list, so one is made up here with just the root folder; the real
    // command line goes to the benchmark library. The string is a named variable because args
    // points into it.
    std::string rootArg = "root-dir=" + root.string();
    char program[] = "bench_effects";
    char* args[] = {program, rootArg.data()};
    veldrin::core::Config::GetInstance().Load(2, args);
    veldrin::res::ResourceManager::GetInstance().Reset();
    status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_effects: %s\n", failure.what());
  }
  // Reached after a normal run and after a caught exception alike, so the folder is removed in
  // both cases.
  fs::remove_all(root);
  return status;
}
