// The renderer's frame on llvmpipe, each case beside a baseline:
// - gathering 10^4 cells x 50 materials x 10^5 records into material
//   groups beside a plain loop over the same records (goal: within 5x,
//   under 50 ns a record, no allocation once the groups exist);
// - at 1280x720, 10^4 cubes as one instanced draw beside 10^4 single draws
//   through the renderer (goal: at least 1.25x faster) and beside a bare
//   glDrawElementsInstanced of the same buffers (goal: within 1.1x);
// - a 100k-triangle mesh in one pass beside a bare GL loop with the same
//   buffers and program (goal: at least 0.8 of its triangles a second);
//   with an omni light and the four-cascade sun added, submitted triangles
//   a second beside the one pass (goal: at least 0.7);
// - cascade buffers of 2048² and 4096²: shadow passes and frame time, and
//   the cube faces a static omni light redraws in steady frames (none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "kiln3d/engine_config.h"
#include "kiln3d/material_groups.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/frame_scene.h"
#include "kiln3d/tests/headless_gl.h"
#include "support/run_benchmarks.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions, so that the
// gathering case can show it allocates nothing per pass; g++ cannot see
// that the malloc and free beneath them pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Kiln3D::Modules;
using Kiln3D::testing::FrameScene;
using Kiln3D::testing::RasterLight;
using Kiln3D::testing::TestShape;
namespace gl = Kiln3D::gl;

constexpr int kCells = 10000;
constexpr int kMaterials = 50;
constexpr int kRecords = 100000;

// Ten records a cell under five of the fifty materials, each cell's five in
// a rotating choice.
struct GatherScene {
  GatherScene() {
    for (int m = 0; m < kMaterials; ++m)
      materials.push_back(std::make_unique<Kiln3D::Resource>(4, "m" + std::to_string(m), 0));
    for (int c = 0; c < kCells; ++c) {
      Kiln3D::GridSurfaces& grid = surfaces[c];
      for (int r = 0; r < kRecords / kCells; ++r) {
        Kiln3D::Resource* material = materials[(c * 7 + r / 2) % kMaterials].get();
        Kiln3D::RenderKey key;
        key.material = material;
        key.geometry = material;
        key.modelScale = 1.0f;
        key.hash = Kiln3D::renderKeyHash(material, material, 1.0f);
        grid.singularSurfaces[key].emplace_back().indexCount[0] = r;
      }
    }
    for (int c = 0; c < kCells; ++c) cells.push_back(c);
  }
  std::vector<std::unique_ptr<Kiln3D::Resource>> materials;
  Kiln3D::ContextSurfaces surfaces;
  std::vector<int32_t> cells;
};

GatherScene& Gathering() {
  static GatherScene scene;
  return scene;
}

void BM_GatherMaterialGroups(benchmark::State& state) {
  GatherScene& scene = Gathering();
  Kiln3D::MaterialGroups groups;
  groups.gather(scene.surfaces, scene.cells);  // the groups' first pass allocates
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    groups.gather(scene.surfaces, scene.cells);
    int64_t sum = 0;
    for (size_t g = 0; g < groups.meshGroupCount(); ++g)
      for (const auto* records : groups.meshGroup(g).lists)
        for (const Kiln3D::DrawRecord& record : *records) sum += record.indexCount[0];
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs_per_pass"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  // Seconds a record, scaled to nanoseconds.
  state.counters["ns_per_record"] = benchmark::Counter(
      kRecords * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatherMaterialGroups)->Unit(benchmark::kMicrosecond);

// Baseline: the same records visited cell by cell, without grouping.
void BM_PlainLoopOverCells(benchmark::State& state) {
  GatherScene& scene = Gathering();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t cell : scene.cells) {
      const auto found = scene.surfaces.find(cell);
      if (found == scene.surfaces.end()) continue;
      for (const auto& [key, records] : found->second.singularSurfaces)
        for (const Kiln3D::DrawRecord& record : records) sum += record.indexCount[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainLoopOverCells)->Unit(benchmark::kMicrosecond);

// An ambient-only pipeline into a 1280x720 target.
Kiln3D::PipelineResource& HdPipeline() {
  Kiln3D::ResourceManager& resources = Modules::resMan();
  const char* name = "p/bench_hd.xml";
  if (!resources.findResource(Kiln3D::PipelineResource::kType, name)) {
    resources.addResource(Kiln3D::PipelineResource::kType, name, 1, true);
    const std::string text = R"(<Pipeline name="hd">
  <Setup><RenderTarget id="RT" depthBuf="true" numColBufs="1" width="1280" height="720"/></Setup>
  <CommandQueue><Stage id="Ambient">
    <SwitchTarget target="RT"/>
    <ClearTarget depthBuf="true" colBuf0="true"/>
    <DrawGeometry context="AMBIENT" forceLodLevel="0"/>
  </Stage></CommandQueue>
</Pipeline>)";
    resources.findResource(Kiln3D::PipelineResource::kType, name)
        ->load(text.data(), static_cast<int32_t>(text.size()));
  }
  return *static_cast<Kiln3D::PipelineResource*>(
      resources.findResource(Kiln3D::PipelineResource::kType, name));
}

Kiln3D::CameraNode& HdCamera(FrameScene& scene, const Kiln3D::Vec3f& eye,
                             const Kiln3D::Vec3f& target) {
  Kiln3D::CameraNode& camera = scene.camera(eye, target);
  camera.setParamI(Kiln3D::CameraNodeParams::ViewportWidthI, 1280);
  camera.setParamI(Kiln3D::CameraNodeParams::ViewportHeightI, 720);
  camera.setupView(60.0f, 1280.0f / 720.0f, 1.0f, 500.0f);
  Modules::sceneMan().getScene(0)->updateNodes();
  return camera;
}

void Frame(Kiln3D::CameraNode& camera, Kiln3D::PipelineResource& pipeline) {
  Modules::renderer().render(&camera, &pipeline);
  Modules::renderer().finalizeFrame();
  gl::glFinish();
}

// 100 x 100 cubes a unit apart in one grid cell.
void CubeField(FrameScene& scene, bool instanced) {
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j)
      scene.add(TestShape::Cube, Kiln3D::Vec3f(i * 2.0f + 1, 0.5f, j * 2.0f + 1),
                Kiln3D::Vec3f(1, 1, 1), Kiln3D::Vec3f(0.3f, 0.6f, 0.9f), instanced);
}

void CubeFrames(benchmark::State& state, bool instanced) {
  FrameScene scene;
  CubeField(scene, instanced);
  Kiln3D::CameraNode& camera = HdCamera(scene, {100, 120, 260}, {100, 0, 100});
  Kiln3D::PipelineResource& pipeline = HdPipeline();
  Frame(camera, pipeline);
  Kiln3D::StatManager& stats = Modules::stats();
  stats.getStat(101, true);
  for (auto _ : state) Frame(camera, pipeline);
  state.counters["batches_per_frame"] =
      stats.getStat(101, true) / static_cast<double>(state.iterations());
}

void BM_InstancedCubes(benchmark::State& state) { CubeFrames(state, true); }
BENCHMARK(BM_InstancedCubes)->Unit(benchmark::kMillisecond);
// The same frames again, read against the bare instanced draw.
void BM_InstancedCubesBesideBare(benchmark::State& state) { CubeFrames(state, true); }
BENCHMARK(BM_InstancedCubesBesideBare)->Unit(benchmark::kMillisecond);
void BM_SingleCubes(benchmark::State& state) { CubeFrames(state, false); }
BENCHMARK(BM_SingleCubes)->Unit(benchmark::kMillisecond);

// The ambient program of the scene's materials and its attribute slots.
struct BareProgram {
  explicit BareProgram(uint32_t flags) {
    auto* material = static_cast<Kiln3D::MaterialResource*>(
        Modules::resMan().findResource(Kiln3D::MaterialResource::kType, "m/albedo0.json"));
    Kiln3D::ShaderCombination& comb = material->getShader("AMBIENT")->getCombination(flags);
    program = Modules::renderDevice().getShader(comb.shaderObj).oglProgramObj;
    viewProj = comb.uni_viewProjMat;
    world = comb.uni_worldMat;
    albedo = gl::glGetUniformLocation(program, "albedo");
    position = gl::glGetAttribLocation(program, "vertPos");
    normal = gl::glGetAttribLocation(program, "normal");
    transform = gl::glGetAttribLocation(program, "transform");
  }
  void Use(const Kiln3D::CameraNode& camera, const Kiln3D::Matrix4f& worldMat) const {
    gl::glUseProgram(program);
    const Kiln3D::Matrix4f vp = camera.getProjMat() * camera.getViewMat();
    gl::glUniformMatrix4fv(viewProj, 1, GL_FALSE, vp.x);
    if (world >= 0) gl::glUniformMatrix4fv(world, 1, GL_FALSE, worldMat.x);
    gl::glUniform4f(albedo, 0.3f, 0.6f, 0.9f, 1.0f);
  }
  void Geometry(GLuint vertices, GLuint indices) const {
    gl::glBindBuffer(GL_ARRAY_BUFFER, vertices);
    gl::glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 44, nullptr);
    gl::glEnableVertexAttribArray(static_cast<GLuint>(position));
    if (normal >= 0) {
      gl::glVertexAttribPointer(static_cast<GLuint>(normal), 3, GL_FLOAT, GL_FALSE, 44,
                                reinterpret_cast<const void*>(16));
      gl::glEnableVertexAttribArray(static_cast<GLuint>(normal));
    }
    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  }
  void Finish() const {
    gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (GLint a : {position, normal, transform, transform + 1, transform + 2, transform + 3})
      if (a >= 0) gl::glDisableVertexAttribArray(static_cast<GLuint>(a));
    gl::glUseProgram(0);
  }
  GLuint program = 0;
  GLint viewProj = -1, world = -1, albedo = -1, position = -1, normal = -1, transform = -1;
};

// The target the renderer draws into, bound and cleared as its stage does.
void BareTarget(Kiln3D::PipelineResource& pipeline) {
  Kiln3D::RenderDevice& device = Modules::renderDevice();
  const uint32_t rb = pipeline.renderTargets()[0].renderBuffer;
  device.setRenderBuffer(rb);
  gl::glViewport(0, 0, 1280, 720);
  gl::glEnable(GL_DEPTH_TEST);
  gl::glDepthMask(GL_TRUE);
  gl::glEnable(GL_CULL_FACE);
  gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Baseline: one glDrawElementsInstanced of the cube with the 10^4 world
// matrices as instance attributes.
void BM_BareInstancedCubes(benchmark::State& state) {
  if (!Modules::renderDevice().caps().instancing) {
    state.SkipWithError("no hardware instancing");
    return;
  }
  FrameScene scene;
  CubeField(scene, true);
  Kiln3D::CameraNode& camera = HdCamera(scene, {100, 120, 260}, {100, 0, 100});
  Kiln3D::PipelineResource& pipeline = HdPipeline();
  Frame(camera, pipeline);  // the renderer's own buffers are made
  std::vector<float> matrices;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) {
      const Kiln3D::Matrix4f m = Kiln3D::Matrix4f::translation(i * 2.0f + 1, 0.5f, j * 2.0f + 1);
      matrices.insert(matrices.end(), m.x, m.x + 16);
    }
  GLuint instances = 0;
  gl::glGenBuffers(1, &instances);
  gl::glBindBuffer(GL_ARRAY_BUFFER, instances);
  gl::glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(matrices.size() * 4), matrices.data(),
                   GL_STATIC_DRAW);
  const BareProgram bare(Kiln3D::CombinationFlags::DrawWithInstancing);
  const FrameScene::Buffers cube = scene.buffers(TestShape::Cube);
  Kiln3D::RenderDevice& device = Modules::renderDevice();
  for (auto _ : state) {
    BareTarget(pipeline);
    bare.Use(camera, Kiln3D::Matrix4f());
    bare.Geometry(device.getBufferGLObj(cube.vertices), device.getBufferGLObj(cube.indices));
    gl::glBindBuffer(GL_ARRAY_BUFFER, instances);
    for (GLint column = 0; column < 4; ++column) {
      const auto a = static_cast<GLuint>(bare.transform + column);
      gl::glVertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, 64,
                                reinterpret_cast<const void*>(uintptr_t(column) * 16));
      gl::glEnableVertexAttribArray(a);
      gl::glVertexAttribDivisor(a, 1);
    }
    gl::glDrawElementsInstanced(GL_TRIANGLES, cube.indexCount, GL_UNSIGNED_SHORT, nullptr, 10000);
    gl::glFinish();
  }
  for (GLint column = 0; column < 4; ++column)
    gl::glVertexAttribDivisor(static_cast<GLuint>(bare.transform + column), 0);
  bare.Finish();
  gl::glDeleteBuffers(1, &instances);
  device.setRenderBuffer(0);
  device.resetStates();
}
BENCHMARK(BM_BareInstancedCubes)->Unit(benchmark::kMillisecond);

// A grid of 100,352 triangles filling the view.
struct GridScene {
  GridScene() {
    scene.add(TestShape::Grid, {0, 0, 0}, {60, 1, 60}, {0.3f, 0.6f, 0.9f});
    camera = &HdCamera(scene, {0, 40, 45}, {0, 0, 0});
  }
  FrameScene scene;
  Kiln3D::CameraNode* camera = nullptr;
};

void BM_GridOnePass(benchmark::State& state) {
  GridScene grid;
  Kiln3D::PipelineResource& pipeline = HdPipeline();
  Frame(*grid.camera, pipeline);
  Kiln3D::StatManager& stats = Modules::stats();
  stats.getStat(100, true);
  for (auto _ : state) Frame(*grid.camera, pipeline);
  state.counters["tris_per_s"] =
      benchmark::Counter(stats.getStat(100, true), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GridOnePass)->Unit(benchmark::kMillisecond);

// Baseline: the grid's buffers and program drawn with bare GL.
void BM_BareGridLoop(benchmark::State& state) {
  GridScene grid;
  Kiln3D::PipelineResource& pipeline = HdPipeline();
  Frame(*grid.camera, pipeline);
  const BareProgram bare(Kiln3D::CombinationFlags::DrawSkinned);
  const FrameScene::Buffers buffers = grid.scene.buffers(TestShape::Grid);
  Kiln3D::RenderDevice& device = Modules::renderDevice();
  const Kiln3D::Matrix4f world = Kiln3D::Matrix4f::scaling(60, 1, 60);
  int64_t triangles = 0;
  for (auto _ : state) {
    BareTarget(pipeline);
    bare.Use(*grid.camera, world);
    bare.Geometry(device.getBufferGLObj(buffers.vertices), device.getBufferGLObj(buffers.indices));
    gl::glDrawElements(GL_TRIANGLES, buffers.indexCount, GL_UNSIGNED_SHORT, nullptr);
    gl::glFinish();
    triangles += buffers.indexCount / 3;
  }
  bare.Finish();
  device.setRenderBuffer(0);
  device.resetStates();
  state.counters["tris_per_s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareGridLoop)->Unit(benchmark::kMillisecond);

// The forward pipeline's ambient and light stages into the same target.
Kiln3D::PipelineResource& LitPipeline() {
  Kiln3D::ResourceManager& resources = Modules::resMan();
  const char* name = "p/bench_lit.xml";
  if (!resources.findResource(Kiln3D::PipelineResource::kType, name)) {
    resources.addResource(Kiln3D::PipelineResource::kType, name, 1, true);
    const std::string text = R"(<Pipeline name="lit">
  <Setup><RenderTarget id="RT" depthBuf="true" numColBufs="1" width="1280" height="720"/></Setup>
  <CommandQueue><Stage id="Ambient">
    <SwitchTarget target="RT"/>
    <ClearTarget depthBuf="true" colBuf0="true"/>
    <DrawGeometry context="AMBIENT" forceLodLevel="0"/>
    <DoForwardLightLoop forceLodLevel="0"/>
  </Stage></CommandQueue>
</Pipeline>)";
    resources.findResource(Kiln3D::PipelineResource::kType, name)
        ->load(text.data(), static_cast<int32_t>(text.size()));
  }
  return *static_cast<Kiln3D::PipelineResource*>(
      resources.findResource(Kiln3D::PipelineResource::kType, name));
}

double SecondsPerTriangle(Kiln3D::CameraNode& camera, Kiln3D::PipelineResource& pipeline) {
  Kiln3D::StatManager& stats = Modules::stats();
  stats.getStat(100, true);
  const auto start = std::chrono::steady_clock::now();
  Frame(camera, pipeline);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds / std::max(1.0f, stats.getStat(100, true));
}

// The lit frame and the one pass by turns: time per submitted triangle of
// each.
void BM_LitGridPerTriangle(benchmark::State& state) {
  GridScene grid;
  grid.scene.add(TestShape::Cube, {0, 2, 0}, {4, 4, 4}, {0.9f, 0.3f, 0.2f});
  grid.scene.addLight(RasterLight::Omni, {8, 10, 8}, {0, -1, 0}, {0.5f, 0.5f, 0.5f}, 60.0f, 1);
  grid.scene.addLight(RasterLight::Directional, {0, 50, 0}, {0.8f, -1.0f, 0.1f}, {0.7f, 0.7f, 0.7f},
                      1000.0f, 4);
  Kiln3D::PipelineResource& lit = LitPipeline();
  Kiln3D::PipelineResource& ambient = HdPipeline();
  Frame(*grid.camera, lit);
  Frame(*grid.camera, ambient);
  double caseSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    caseSeconds += SecondsPerTriangle(*grid.camera, lit);
    baselineSeconds += SecondsPerTriangle(*grid.camera, ambient);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters[veldrin::bench::kCaseSecondsCounter] = caseSeconds / n;
  state.counters[veldrin::bench::kBaselineSecondsCounter] = baselineSeconds / n;
}
BENCHMARK(BM_LitGridPerTriangle)->Unit(benchmark::kMillisecond)->Iterations(20);

// Shadow passes and frame time at a cascade buffer of 2^(quality + 8); the
// omni light's faces are drawn once and then left alone.
void BM_CascadeFrame(benchmark::State& state) {
  Kiln3D::EngineConfig& config = Modules::config();
  GridScene grid;
  config.shadowQuality = static_cast<int32_t>(state.range(0));
  Modules::renderer().reallocateShadowBuffer();
  grid.scene.add(TestShape::Cube, {0, 2, 0}, {4, 4, 4}, {0.9f, 0.3f, 0.2f});
  grid.scene.addLight(RasterLight::Omni, {8, 10, 8}, {0, -1, 0}, {0.5f, 0.5f, 0.5f}, 60.0f, 1);
  grid.scene.addLight(RasterLight::Directional, {0, 50, 0}, {0.8f, -1.0f, 0.1f}, {0.7f, 0.7f, 0.7f},
                      1000.0f, 4);
  Kiln3D::PipelineResource& lit = LitPipeline();
  Kiln3D::StatManager& stats = Modules::stats();
  Frame(*grid.camera, lit);
  const float firstFramePasses = stats.getStat(113, true);
  for (auto _ : state) Frame(*grid.camera, lit);
  const auto n = static_cast<double>(state.iterations());
  const double steadyPasses = stats.getStat(113, true) / n;
  state.counters["cascade_edge"] = static_cast<double>(1 << (state.range(0) + 8));
  state.counters["first_frame_passes"] = firstFramePasses;
  state.counters["shadow_passes_per_frame"] = steadyPasses;
  // Four cascades a frame; anything more is a redrawn cube face.
  state.counters["omni_faces_per_frame"] = steadyPasses - 4.0;
  config.shadowQuality = 1;
  Modules::renderer().reallocateShadowBuffer();
}
BENCHMARK(BM_CascadeFrame)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_GatherMaterialGroups", "BM_PlainLoopOverCells", 5.0},
    {"BM_InstancedCubes", "BM_SingleCubes", 1.0 / 1.25},
    {"BM_InstancedCubesBesideBare", "BM_BareInstancedCubes", 1.1},
    {"BM_GridOnePass", "BM_BareGridLoop", 1.0 / 0.8},
    {"BM_LitGridPerTriangle", veldrin::bench::kBaselineInCase, 1.0 / 0.7},
};

}  // namespace

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  const std::string error = Kiln3D::testing::HeadlessGl::start();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_kiln_render: %s\n", error.c_str());
    return 1;
  }
  if (!Modules::init(2, 0, false, false)) {
    std::fprintf(stderr, "bench_kiln_render: the engine did not start\n");
    Kiln3D::testing::HeadlessGl::stop();
    return 1;
  }
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  Modules::release();
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
