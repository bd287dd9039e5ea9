// The client renderer: a world load finishing render entities under the
// frame budget, a render-info rebuild, and interpolating mobs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/core/frame_start_info.h"
#include "client/renderer/component_field.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/render_process.h"
#include "client/renderer/render_render_info.h"
#include "core/config.h"
#include "core/system.h"
#include "csg/matrix4.h"
#include "csg/mesh.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "game_engine/tests/recording_renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "lib/voxel/qubicle_file.h"
#include "lib/voxel/qubicle_writer.h"
#include "om/components/mob.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/register_object_types.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

namespace fs = std::filesystem;
namespace client = veldrin::client;
namespace csg = veldrin::csg;
namespace dm = veldrin::dm;
namespace om = veldrin::om;
using veldrin::game_engine::GameEngine;
using veldrin::game_engine::GeometryCreationUtils;
using veldrin::game_engine::RenderNode;

// Bone numbers run from 0 to 9. The layer files carry them in their matrix names, and the mesh
// baseline uses them as indices into a vector of this size.
constexpr int kBones = 10;
constexpr int kSide = 16;
// The miss benchmark cycles through this many model files, so after 64 iterations the names come
// round again.
constexpr int kMissModels = 64;
constexpr int kFrameBudgetMs = 16;
// Matrices per bone in each of the three layers: five in all.
constexpr int kPerLayer[3] = {2, 2, 1};

// Set by main before any content is written; WriteModFile resolves its paths against it.
fs::path root;

// A 16^3 matrix in two colours, so that meshing has faces inside.
veldrin::voxel::FileMatrix Checkered(const std::string& name, int seed) {
  // The words start empty and are appended with x running fastest, then y, then z, which makes
  // 4096 words in all.
  veldrin::voxel::FileMatrix matrix{name, {kSide, kSide, kSide}, {0, 0, 0}, {}};
  for (int z = 0; z < kSide; ++z)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // The colour changes every four cells along each axis. With seed 0, the cell (3,0,0) sums
        // to 0 and gets the second colour, while (5,0,0) sums to 1 and gets the first. Only the
        // parity of the seed matters: seeds 0 and 2 give the same pattern, and seed 1 swaps the
        // colours.
        const bool odd = ((x / 4 + y / 4 + z / 4 + seed) & 1) != 0;
        matrix.words.push_back(odd ? 0xff2040c0u : 0xffc08020u);
      }
  return matrix;
}

void WriteModFile(const std::string& path, const std::string& text) {
  // The folder name is also the prefix of the model paths: the file written as "single.qb" is
  // looked up as "rbench/single.qb".
  const fs::path file = root / "mods" / "rbench" / path;
  fs::create_directories(file.parent_path());
  // Binary mode keeps the model bytes free of newline translation. The temporary stream closes at
  // the end of the statement, so the file is complete on return.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void WriteContent() {
  WriteModFile("manifest.json", R"({"info": {"version": 3}})");
  WriteModFile("single.qb", veldrin::voxel::WriteQubicle({Checkered("body", 0)}));
  for (int layer = 0; layer < 3; ++layer) {
    std::vector<veldrin::voxel::FileMatrix> matrices;
    // Names come out as "bone3_1": the bone, then the matrix within that layer. The mesh baseline
    // parses the bone number from the fifth character on, so the two have to change together. The
    // three files hold 20, 20 and 10 matrices.
    for (int bone = 0; bone < kBones; ++bone)
      for (int m = 0; m < kPerLayer[layer]; ++m)
        matrices.push_back(
            Checkered("bone" + std::to_string(bone) + "_" + std::to_string(m), bone + m + layer));
    WriteModFile("layer" + std::to_string(layer) + ".qb", veldrin::voxel::WriteQubicle(matrices));
  }
  // Using the index as seed only alternates two patterns; what sets the 64 models apart is their
  // file names.
  for (int i = 0; i < kMissModels; ++i)
    WriteModFile("miss" + std::to_string(i) + ".qb",
                 veldrin::voxel::WriteQubicle({Checkered("body", i)}));
}

// The client's store with its tracers, the facade over the engine's
// GL-free core, and the render host.
class World {
 public:
  World() {
    Kiln3D::Modules::initCore();
    // Answers true for every resource without loading anything.
    k3dSetResourceLoader([](int32_t) { return true; });
    // The callback captures this and hands out renderer_, which its member initializer has already
    // filled when this body runs. Because of that capture a World must stay at its address while
    // the engine lives.
    engine_ =
        std::make_unique<veldrin::game_engine::LegacyGameEngine>([this] { return renderer_; });
    // The global instance is a plain pointer; engine_ remains the owner, and the destructor clears
    // the instance before destroying the engine.
    GameEngine::SetInstance(engine_.get());
    engine_->GetRenderer();
    engine_->Initialize();
    store_ = std::make_unique<dm::Store>(2, "game");
    om::RegisterObjectTypes(*store_);
    store_->AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    render_ = std::make_shared<dm::TracerBuffered>("client render", *store_);
    // One buffered tracer serves categories 2 to 5. Changes it records reach the render side on a
    // Flush, which the mob benchmark calls itself.
    for (int category = 2; category <= 5; ++category) store_->AddTracer(render_, category);
    // The host receives the engine as a raw pointer, so it must be gone before engine_ is.
    host_ = std::make_unique<client::RenderHost>(
        client::RenderProcess{&veldrin::res::ResourceManager::GetInstance(), engine_.get(),
                              &veldrin::game_engine::GeometryCreationUtils::GetInstance(), nullptr,
                              &veldrin::core::System::GetInstance()});
  }
  // Teardown runs against the order of construction: the host before the engine it points to, the
  // tracer handle before the store it was built on, and the modules last, to match initCore.
  ~World() {
    host_.reset();
    render_.reset();
    store_.reset();
    engine_->Shutdown();
    GameEngine::SetInstance(nullptr);
    engine_.reset();
    Kiln3D::Modules::release();
  }

  // An entity drawn from one transparent layer of `model`.
  std::shared_ptr<om::Entity> Modelled(const std::string& model, int flags) {
    auto entity = store_->AllocObject<om::Entity>();
    auto layer = entity->AddComponent<om::ModelVariants>()->AddVariant("default");
    // The field is reached by its name and boxed type rather than through a setter, as is "flags"
    // below.
    client::ComponentField<dm::Boxed<bool, 5>>(*layer, "transparent") = true;
    layer->AddModel("rbench/" + model);
    auto info = entity->AddComponent<om::RenderInfo>();
    info->SetScale(1.0f);
    client::ComponentField<dm::Boxed<int, 5>>(*info, "flags") = flags;
    return entity;
  }
  // Goes through the global engine instance, so it works only while a World is alive.
  std::shared_ptr<RenderNode> Root() {
    return GameEngine::GetInstance()->GetScene("default")->GetRootNode();
  }

  std::shared_ptr<veldrin::game_engine::testing::RecordingRenderer> renderer_ =
      std::make_shared<veldrin::game_engine::testing::RecordingRenderer>();
  std::unique_ptr<veldrin::game_engine::LegacyGameEngine> engine_;
  std::unique_ptr<dm::Store> store_;
  std::shared_ptr<dm::TracerBuffered> render_;
  std::unique_ptr<client::RenderHost> host_;
};

// A world load: every entity arrives in one update, and the frames finish
// render entities within the per-frame budget until none is left.
void BM_WorldLoad(benchmark::State& state) {
  // Declared outside the loop so that the counter can read it afterwards, but reset in each
  // iteration: the counter reports the last world load, not a sum.
  int64_t frames = 0;
  for (auto _ : state) {
    // Building the world and queueing the entities stay outside the timing; only the finishing is
    // measured.
    state.PauseTiming();
    auto world = std::make_unique<World>();
    std::vector<std::shared_ptr<om::Entity>> entities;
    for (int64_t i = 0; i < state.range(0); ++i) {
      entities.push_back(world->Modelled("single.qb", om::RenderInfo::CACHE_MODEL_GEOMETRY));
      world->host_->CreateRenderEntity(world->Root(), entities.back(), 0);
    }
    state.ResumeTiming();
    frames = 0;
    // Each pass stands for one frame and gets a fresh budget. If a frame finished 4000 entities,
    // 10000 would take three passes. The loop ends only when nothing is pending, so it relies on
    // every call making some progress.
    while (world->host_->GetMaps().GetPendingCount() > 0) {
      world->host_->GetMaps().CreateRenderEntities(kFrameBudgetMs);
      ++frames;
    }
    state.PauseTiming();
    world.reset();
    entities.clear();
    state.ResumeTiming();
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The iteration count is fixed, since each iteration also pays for an untimed set-up of 10000
// entities.
BENCHMARK(BM_WorldLoad)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Baseline: the same entities finished without a budget.
void BM_BaselineWorldLoadUnbudgeted(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<World>();
    std::vector<std::shared_ptr<om::Entity>> entities;
    for (int64_t i = 0; i < state.range(0); ++i) {
      entities.push_back(world->Modelled("single.qb", om::RenderInfo::CACHE_MODEL_GEOMETRY));
      world->host_->CreateRenderEntity(world->Root(), entities.back(), 0);
    }
    state.ResumeTiming();
    // With no budget, one call takes the place of the frame loop in BM_WorldLoad.
    world->host_->GetMaps().CreateRenderEntities(std::nullopt);
    state.PauseTiming();
    world.reset();
    entities.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineWorldLoadUnbudgeted)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Finishing one render entity whose geometry the cache holds (`hit`) or
// must build (`miss`: a model of its own, the caches emptied).
void FinishOne(benchmark::State& state, bool hit) {
  World world;
  int next = 0;
  auto warm = world.Modelled("single.qb", om::RenderInfo::CACHE_MODEL_GEOMETRY);
  // Finishing one entity of the shared model before the loop puts its geometry in the cache, so
  // that even the first timed hit finds it there.
  world.host_->CreateRenderEntity(world.Root(), warm, 0)->FinishConstruction();
  for (auto _ : state) {
    state.PauseTiming();
    // Distinct names alone would not keep every pass a miss: with next at 64 the model is
    // "miss0.qb" again, and its geometry would be cached from the first round.
    if (!hit) GeometryCreationUtils::GetInstance().ClearCaches();
    const std::string model =
        hit ? "single.qb" : "miss" + std::to_string(next++ % kMissModels) + ".qb";
    auto entity = world.Modelled(model, om::RenderInfo::CACHE_MODEL_GEOMETRY);
    auto renderEntity = world.host_->CreateRenderEntity(world.Root(), entity, 0);
    state.ResumeTiming();
    renderEntity->FinishConstruction();
    state.PauseTiming();
    // Takes the entity out of the host's maps, so that they do not grow with the iteration count.
    // The 2 is the number World gives its store. Dropping both handles while paused keeps
    // destruction out of the timing.
    world.host_->GetMaps().Remove(2, entity->GetObjectId());
    renderEntity.reset();
    entity.reset();
    state.ResumeTiming();
  }
}

void BM_FinishEntitySharedGeometryHit(benchmark::State& state) { FinishOne(state, true); }
BENCHMARK(BM_FinishEntitySharedGeometryHit)->Unit(benchmark::kMicrosecond);

// Baseline: the same with a cache miss.
void BM_BaselineFinishEntitySharedGeometryMiss(benchmark::State& state) { FinishOne(state, false); }
BENCHMARK(BM_BaselineFinishEntitySharedGeometryMiss)->Unit(benchmark::kMicrosecond);

// The render-info entity: its own layer and two attached entities' layers,
// ten bones of five 16^3 matrices; geometry never cached.
std::shared_ptr<om::Entity> LayeredEntity(World& world,
                                          std::vector<std::shared_ptr<om::Entity>>& items) {
  // The flags leave out CACHE_MODEL_GEOMETRY, here and for the attached entities, so that a
  // rebuild has to mesh again.
  auto entity = world.Modelled("layer0.qb", om::RenderInfo::CAN_ATTACH_ENTITIES);
  for (int layer = 1; layer < 3; ++layer) {
    // The caller's vector keeps the attached entities alive after this function returns.
    items.push_back(world.Modelled("layer" + std::to_string(layer) + ".qb", 0));
    entity->GetComponent<om::RenderInfo>()->AttachEntity(items.back());
  }
  return entity;
}

void BM_RenderInfoRebuild(benchmark::State& state) {
  World world;
  std::vector<std::shared_ptr<om::Entity>> items;
  auto entity = LayeredEntity(world, items);
  auto renderEntity = world.host_->CreateRenderEntity(world.Root(), entity, 0);
  renderEntity->FinishConstruction();
  // Looked up once, after construction, so that the loop times neither the lookup nor the cast.
  auto renderInfo = std::dynamic_pointer_cast<client::RenderRenderInfo>(
      renderEntity->GetComponentRenderer(veldrin::core::StaticString("render_info")));
  for (auto _ : state) {
    // Marked dirty again before each Update; otherwise only the first pass would have models to
    // rebuild.
    renderInfo->SetDirty(client::RenderRenderInfo::MODELS_DIRTY);
    renderInfo->Update();
  }
}
BENCHMARK(BM_RenderInfoRebuild)->Unit(benchmark::kMillisecond);

// Baseline: stacking and meshing the same bones' matrices alone.
void BM_BaselineMeshSameRegions(benchmark::State& state) {
  World world;
  std::vector<client::RenderRenderInfo::FlatModel::mapped_type> bones(kBones);
  // Holds the files for the whole run, since the bone lists point at matrices inside them.
  std::vector<std::shared_ptr<veldrin::voxel::QubicleFile>> files;
  for (int layer = 0; layer < 3; ++layer) {
    files.push_back(veldrin::res::ResourceManager::GetInstance().LookupQubicleFile(
        "rbench/layer" + std::to_string(layer) + ".qb"));
    for (const veldrin::voxel::QubicleMatrix* matrix : files.back()->GetMatrices()) {
      // Skips the four letters of "bone"; stoi then stops at the underscore, so "bone7_1" gives
      // "7_1" and then 7. Each bone ends up with 2 + 2 + 1 = 5 matrices.
      const int bone = std::stoi(matrix->GetName().substr(4));
      bones[bone].push_back({files.back(), matrix});
    }
  }
  const std::map<csg::Color3, veldrin::core::StaticString> noMaterials;
  const veldrin::core::StaticString material("materials/voxel.material.json");
  for (auto _ : state) {
    // One map gathers the meshes of all ten bones by material, and starts empty in each iteration.
    csg::MeshesByMaterial meshes;
    for (int bone = 0; bone < kBones; ++bone) {
      const csg::Region3i region = client::StackMatrices(bones[bone], 0);
      csg::RegionToMeshesByMaterial(region, meshes, csg::Point3(-kSide, 0, 0), noMaterials,
                                    material, bone);
    }
    benchmark::DoNotOptimize(meshes);
    // Each mesh moves into a PooledMesh that is destroyed at once. This happens inside the timed
    // loop.
    for (auto& entry : meshes) csg::PooledMesh back(std::move(entry.second));
  }
}
BENCHMARK(BM_BaselineMeshSameRegions)->Unit(benchmark::kMillisecond);

// Mobs interpolating between two ticks: one frame start moves them all.
void BM_MobsInterpolate(benchmark::State& state) {
  World world;
  std::vector<std::shared_ptr<om::Entity>> entities;
  std::vector<std::shared_ptr<client::RenderEntity>> renderEntities;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto entity = world.store_->AllocObject<om::Entity>();
    auto mob = entity->AddComponent<om::Mob>();
    mob->SetInterpolateMovement(true);
    renderEntities.push_back(world.host_->CreateRenderEntity(world.Root(), entity, 0));
    renderEntities.back()->FinishConstruction();
    // The move comes after construction, so that the render entity already has a starting place
    // and the mob gets a second one to interpolate towards.
    mob->MoveTo(csg::Point3(static_cast<double>(i), 0, 10));
    entities.push_back(entity);
  }
  // Delivers the buffered moves before the timing starts, so that the loop measures interpolation
  // alone.
  world.render_->Flush();
  float interpolate = 0;
  for (auto _ : state) {
    // The first frame uses 0.1 and later ones add 0.1. Nine float additions give slightly more
    // than 0.9f, so the next value is 0 and the fraction stays below 1.
    interpolate = interpolate > 0.9f ? 0.0f : interpolate + 0.1f;
    world.host_->FireRenderFrameStart(client::FrameStartInfo{0, interpolate, 16, 16});
  }
  // An item is one mob in one frame, which makes the rates for 1000 and 10000 mobs comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MobsInterpolate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Baseline: a plain loop interpolating the same transforms onto two nodes
// each.
void BM_BaselineInterpolateTransforms(benchmark::State& state) {
  World world;
  struct Mover {
    // Left at its default; the set-up below fills only the target, with the same positions the
    // mobs move to.
    csg::Transform from;
    csg::Transform to;
    std::shared_ptr<RenderNode> group;
    std::shared_ptr<RenderNode> offset;
  };
  std::vector<Mover> movers;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto group = world.Root()->AddGroupNode("mover");
    // The offset node is a child of the group, so it follows the group's position and needs only
    // the orientation itself.
    std::shared_ptr<RenderNode> offset = group->AddRenderModel("mover offset");
    Mover mover;
    mover.to = csg::Transform(csg::Point3(static_cast<double>(i), 0, 10), csg::Quaternion());
    mover.group = group;
    mover.offset = offset;
    movers.push_back(std::move(mover));
  }
  float interpolate = 0;
  for (auto _ : state) {
    // The same sequence of fractions as in BM_MobsInterpolate, to keep the two comparable.
    interpolate = interpolate > 0.9f ? 0.0f : interpolate + 0.1f;
    for (Mover& mover : movers) {
      csg::Transform current = csg::Interpolate(mover.from, mover.to, interpolate);
      mover.group->SetTransform(csg::Matrix4::MakeTranslation(current.position));
      mover.offset->SetTransform(csg::Matrix4(current.orientation));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineInterpolateTransforms)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The number is the goal for the benchmark's time relative to its baseline. With 0.2, a miss of
// 100 microseconds allows a hit 20. The world load has no such number.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_WorldLoad", "BM_BaselineWorldLoadUnbudgeted"},
    {"BM_FinishEntitySharedGeometryHit", "BM_BaselineFinishEntitySharedGeometryMiss", 0.2},
    {"BM_RenderInfoRebuild", "BM_BaselineMeshSameRegions", 2.0},
    {"BM_MobsInterpolate", "BM_BaselineInterpolateTransforms", 3.0},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The process id keeps runs at the same time out of each other's folders.
  root = fs::temp_directory_path() / ("bench_render_entities_" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::ofstream(root / "brindlemoor.json") << R"({"logging": {"log_level": 1}})";
  WriteContent();
  // Stays 1 if an exception ends the run before RunBenchmarks returns a status.
  int status = 1;
  try {
    // A named string, because args points into its buffer and Load reads it from there.
    std::string rootArg = "root-dir=" + root.string();
    char program[] = "bench_render_entities";
    char* args[] = {program, rootArg.data()};
    veldrin::core::Config::GetInstance().Load(2, args);
    // Reset only after the content is written and the configuration names the new root, so that
    // the manager starts from this folder.
    veldrin::res::ResourceManager::GetInstance().Reset();
    status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_render_entities: %s\n", failure.what());
  }
  // Placed after the try block, so that the folder is removed after a caught failure as well.
  fs::remove_all(root);
  return status;
}
