// Voxel drawing, merging, picking and geometry loading on llvmpipe, each
// case beside a baseline:
// - a 64 x 64 x 8 voxel terrain of 64 voxel meshes and 10^3 instanced
//   voxel nodes under a sun and an omni light: frames with the cell merged
//   beside the same frames unmerged (goal: 1.2x faster; the draw counts are
//   printed, goal 10x fewer), and the nodes instanced beside single draws
//   (goal: 1.2x faster);
// - merging 100 meshes of 2000 vertices beside one copy of those vertices
//   (goal: within 3x); the worst merging frame over 400 due cells, beside
//   the budget plus its slowest cell;
// - a ray from the root across 100 cells with 10^3 meshes of 10^4
//   triangles beside a plain loop of the same ray-triangle tests (goal: at
//   least 10x faster);
// - loading an H3DG file of 10^5 vertices beside copying its streams and
//   uploading them with bare glBufferData (goal: at least 0.7).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/geometry_resource.h"
#include "kiln3d/gl_loader.h"
#include "kiln3d/modules.h"
#include "kiln3d/ray_triangle.h"
#include "kiln3d/render_batcher.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/frame_scene.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/tests/headless_gl.h"
#include "kiln3d/tests/voxel_content.h"
#include "kiln3d/tests/voxel_materials.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"
#include "support/run_benchmarks.h"

namespace {

using Kiln3D::Modules;
using Kiln3D::Vec3f;
using Kiln3D::VoxelGeometryResource;
using Kiln3D::VoxelMeshNode;
using Kiln3D::VoxelModelNode;
using Kiln3D::testing::FrameScene;
using Kiln3D::testing::RasterLight;
using Kiln3D::testing::VoxelMeshData;
namespace gl = Kiln3D::gl;

int geometryCount = 0;

// Every call 10 s later than the last, so that each frame end finds every
// cell due and every mesh settled; the cells' visit times outlive a scene.
uint64_t fastClock = 0;
void MergeFromNow() {
  fastClock = std::max(fastClock, Kiln3D::sceneClockMs());
  Modules::sceneMan().getScene(0)->renderBatcher().setClock([] { return fastClock += 10000; });
}
// Before every change: nothing settles, no cell is due.
void Stopped() {
  Modules::sceneMan().getScene(0)->renderBatcher().setClock([] { return uint64_t{0}; });
}

Kiln3D::Scene& Scene0() { return *Modules::sceneMan().getScene(0); }

VoxelModelNode* AddModel(const Vec3f& trans) {
  Kiln3D::VoxelModelNodeTpl tpl("model");
  tpl.trans = trans;
  Kiln3D::SceneManager& scenes = Modules::sceneMan();
  return static_cast<VoxelModelNode*>(scenes.resolveNodeHandle(
      scenes.addNode(VoxelModelNode::factoryFunc(tpl), Scene0().getRoot())));
}

VoxelMeshNode* AddMesh(VoxelModelNode& model, VoxelGeometryResource* geometry, bool noInstancing) {
  Kiln3D::VoxelMeshNodeTpl tpl("mesh",
                               Kiln3D::CountedResourceRef<>(&Kiln3D::testing::VoxelMaterial()),
                               geometry, noInstancing, false);
  Kiln3D::SceneManager& scenes = Modules::sceneMan();
  return static_cast<VoxelMeshNode*>(
      scenes.resolveNodeHandle(scenes.addNode(VoxelMeshNode::factoryFunc(tpl), model)));
}

VoxelGeometryResource* Geometry(const VoxelMeshData& data) {
  return Kiln3D::testing::AddVoxelGeometry("bench-vg" + std::to_string(geometryCount++), {data});
}

// Rolling hills of three colours in 8 x 8 chunks of 8 x 8 x 8 voxels, one
// mesh each, and a thousand small blocks on them, under a sun and an omni
// light. The batcher's clock decides whether the cell merges.
struct VoxelField {
  VoxelField(bool merge, bool instanced) {
    namespace csg = veldrin::csg;
    if (merge)
      MergeFromNow();
    else
      Stopped();
    for (int cx = 0; cx < 8; ++cx)
      for (int cz = 0; cz < 8; ++cz) {
        csg::Region<int, 3> region;
        for (int x = 0; x < 8; ++x)
          for (int z = 0; z < 8; ++z) {
            const int gx = cx * 8 + x, gz = cz * 8 + z;
            const int height = 2 + (gx * 7 + gz * 5) % 7;
            const uint32_t tag = Kiln3D::testing::QubicleWord(
                static_cast<uint8_t>(60 + height * 20), 150, static_cast<uint8_t>(40 + gz * 3));
            region.Add(csg::Cube<int, 3>(csg::Point<int, 3>(x, 0, z),
                                         csg::Point<int, 3>(x + 1, height, z + 1), tag));
          }
        VoxelModelNode* model = AddModel(Vec3f(cx * 8.0f + 2, 0, cz * 8.0f + 2));
        AddMesh(*model, Geometry(Kiln3D::testing::MeshRegion(region)), true);
      }
    VoxelGeometryResource* block = Geometry(
        Kiln3D::testing::MeshBox(0, 0, 0, 1, 1, 1, Kiln3D::testing::QubicleWord(230, 230, 230)));
    for (int i = 0; i < 1000; ++i) {
      VoxelModelNode* model = AddModel(Vec3f(2.5f + (i % 32) * 2, 10, 2.5f + (i / 32) * 2));
      AddMesh(*model, block, !instanced);
    }
    camera = &scene.camera(Vec3f(34, 60, 100), Vec3f(34, 0, 34));
    scene.addLight(RasterLight::Directional, Vec3f(0, 50, 0), Vec3f(0.4f, -1, -0.6f),
                   Vec3f(0.6f, 0.6f, 0.6f), 1000.0f, 0);
    scene.addLight(RasterLight::Omni, Vec3f(30, 20, 30), Vec3f(0, -1, 0), Vec3f(0.4f, 0.3f, 0.2f),
                   60.0f, 0);
  }
  ~VoxelField() {
    scene.reset();
    Scene0().renderBatcher().setClock(Kiln3D::sceneClockMs);
  }
  void Frame() {
    Scene0().updateNodes();
    Modules::renderer().render(camera, &scene.forward());
    Modules::renderer().finalizeFrame();
    gl::glFinish();
  }
  FrameScene scene;
  Kiln3D::CameraNode* camera = nullptr;
};

double DrawsPerFrame(VoxelField& field, int frames) {
  Kiln3D::StatManager& stats = Modules::stats();
  stats.getStat(101, true);
  for (int i = 0; i < frames; ++i) field.Frame();
  return stats.getStat(101, true) / frames;
}

void FieldFrames(benchmark::State& state, bool merge, bool instanced) {
  VoxelField field(merge, instanced);
  // The first frame end merges; the next frame draws the super node.
  field.Frame();
  field.Frame();
  state.counters["draws_per_frame"] = DrawsPerFrame(field, 3);
  for (auto _ : state) field.Frame();
  state.counters["super_nodes"] = static_cast<double>(Scene0().renderBatcher().superNodeCount());
}

void BM_FieldMerged(benchmark::State& state) { FieldFrames(state, true, true); }
BENCHMARK(BM_FieldMerged)->Unit(benchmark::kMillisecond);
void BM_FieldUnmerged(benchmark::State& state) { FieldFrames(state, false, true); }
BENCHMARK(BM_FieldUnmerged)->Unit(benchmark::kMillisecond);

// Draws unmerged over draws merged, in one scene: the case time is the
// merged frame, the counter says how many fewer draws it made.
void BM_FieldFewerDraws(benchmark::State& state) {
  VoxelField field(false, true);
  field.Frame();
  const double unmerged = DrawsPerFrame(field, 2);
  MergeFromNow();
  field.Frame();
  const double merged = DrawsPerFrame(field, 2);
  for (auto _ : state) field.Frame();
  state.counters["fewer_draws"] = merged > 0 ? unmerged / merged : 0;
  state.counters["fewer_draws_goal"] = 10;
}
BENCHMARK(BM_FieldFewerDraws)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FieldInstanced(benchmark::State& state) { FieldFrames(state, false, true); }
BENCHMARK(BM_FieldInstanced)->Unit(benchmark::kMillisecond);
void BM_FieldSingleDraws(benchmark::State& state) { FieldFrames(state, false, false); }
BENCHMARK(BM_FieldSingleDraws)->Unit(benchmark::kMillisecond);

// 2000 vertices and 3000 indices of one mesh.
VoxelMeshData Mesh2000() {
  VoxelMeshData data;
  for (int i = 0; i < 2000; ++i) {
    Kiln3D::VoxelVertex v;
    v.pos = Vec3f(float(i % 20), float(i / 200), float((i / 20) % 10));
    v.normal = Vec3f(0, 1, 0);
    v.color[0] = v.color[3] = 1;
    data.vertices.push_back(v);
  }
  for (int t = 0; t < 1000; ++t)
    for (int k = 0; k < 3; ++k) data.indices.push_back(static_cast<uint32_t>((t * 2 + k) % 2000));
  return data;
}

void BM_BuildSuperNode(benchmark::State& state) {
  VoxelGeometryResource* geometry = Geometry(Mesh2000());
  std::vector<VoxelMeshNode*> meshes;
  for (int i = 0; i < 100; ++i)
    meshes.push_back(
        AddMesh(*AddModel(Vec3f(float(i % 10) * 20, 0, float(i / 10) * 20)), geometry, true));
  Kiln3D::Scene& scene = Scene0();
  scene.updateNodes();
  Kiln3D::RenderBatcher& batcher = scene.renderBatcher();
  for (auto _ : state) {
    batcher.buildSuperNode(&Kiln3D::testing::VoxelMaterial(),
                           std::vector<VoxelMeshNode*>(meshes.begin(), meshes.end()));
    state.PauseTiming();
    // Taking the super node away files the members again.
    if (Kiln3D::SceneNode* superNode = batcher.superNodeOf(*meshes[0]))
      scene.removeNode(*superNode);
    Modules::resMan().releaseUnusedResources();
    state.ResumeTiming();
  }
  Modules::sceneMan().clearAll();
}
BENCHMARK(BM_BuildSuperNode)->Unit(benchmark::kMicrosecond);

void BM_CopyMergedVertices(benchmark::State& state) {
  const VoxelMeshData mesh = Mesh2000();
  std::vector<Kiln3D::VoxelVertex> merged;
  for (auto _ : state) {
    merged.clear();
    merged.reserve(100 * mesh.vertices.size());
    for (int i = 0; i < 100; ++i)
      merged.insert(merged.end(), mesh.vertices.begin(), mesh.vertices.end());
    benchmark::DoNotOptimize(merged.data());
  }
}
BENCHMARK(BM_CopyMergedVertices)->Unit(benchmark::kMicrosecond);

// 400 cells of two small meshes each, all due at once: the frames until
// every cell merged, the worst of them against 1 ms plus the slowest cell.
void BM_BatchCellsWorstFrame(benchmark::State& state) {
  VoxelGeometryResource* block = Geometry(
      Kiln3D::testing::MeshBox(0, 0, 0, 2, 2, 2, Kiln3D::testing::QubicleWord(200, 100, 50)));
  Kiln3D::Scene& scene = Scene0();
  Kiln3D::RenderBatcher& batcher = scene.renderBatcher();
  double worstFrame = 0, worstCell = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 0; c < 400; ++c)
      for (int k = 0; k < 2; ++k)
        AddMesh(*AddModel(Vec3f(float(c % 20) * 256 + 10 + k * 5, 0, float(c / 20) * 256 + 10)),
                block, true);
    scene.updateNodes();
    // Later than any visit before: every cell is due, every mesh settled.
    fastClock = std::max(fastClock, Kiln3D::sceneClockMs()) + 10000;
    uint64_t& now = fastClock;
    batcher.setClock([] { return fastClock; });
    state.ResumeTiming();
    for (size_t merged = 0; merged < 400 && frames < 1e5; merged = batcher.superNodeCount()) {
      batcher.batchCells();
      worstFrame = std::max(worstFrame, double(batcher.lastBatchMicroseconds()));
      frames += 1;
    }
    state.PauseTiming();
    // One cell alone, for the slowest cell.
    for (int c = 0; c < 20; ++c) {
      const int32_t key = scene.getSpatialGraph().cells()[c]->key;
      Kiln3D::SceneNode* superNode = nullptr;
      for (const Kiln3D::GridItem& item : scene.getSpatialGraph().findCell(key)->items[0])
        if ((superNode = batcher.superNodeOf(*item.node))) break;
      if (superNode) scene.removeNode(*superNode);
      const auto start = std::chrono::steady_clock::now();
      now += 10000;
      batcher.rebuildCell(key);
      worstCell = std::max(worstCell, std::chrono::duration<double, std::micro>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    }
    Modules::sceneMan().clearAll();
    batcher.setClock(Kiln3D::sceneClockMs);
    state.ResumeTiming();
  }
  state.counters["frames_to_merge"] = frames / static_cast<double>(state.iterations());
  state.counters["worst_frame_us"] = worstFrame;
  state.counters["budget_plus_cell_us"] = 1000 + worstCell;
}
BENCHMARK(BM_BatchCellsWorstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// A wall of 70 x 70 quads (9800 triangles) in the y-z plane, 10 x 10.
VoxelMeshData Wall() {
  VoxelMeshData data;
  constexpr int n = 70;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      Kiln3D::VoxelVertex v;
      v.pos = Vec3f(0, 10.0f * j / n, 10.0f * i / n);
      v.normal = Vec3f(-1, 0, 0);
      data.vertices.push_back(v);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const uint32_t a = static_cast<uint32_t>(j * (n + 1) + i), b = a + n + 1;
      for (uint32_t k : {a, b, b + 1, a, b + 1, a + 1}) data.indices.push_back(k);
    }
  return data;
}

// Ten walls a cell in 100 cells along x; the ray meets the first row of
// each cell.
struct WallField {
  WallField() {
    VoxelGeometryResource* wall = Geometry(Wall());
    for (int c = 0; c < 100; ++c)
      for (int k = 0; k < 10; ++k) {
        VoxelModelNode* model = AddModel(Vec3f(c * 256.0f + 100, 0, 10 + k * 20.0f));
        meshes.push_back(AddMesh(*model, wall, true));
      }
    Scene0().updateNodes();
  }
  ~WallField() { Modules::sceneMan().clearAll(); }
  std::vector<VoxelMeshNode*> meshes;
};

const Vec3f kRayOrigin(0, 5.05f, 15.05f);
const Vec3f kRayDirection(25600, 0, 0);

void BM_RootRayAcrossCells(benchmark::State& state) {
  WallField field;
  Kiln3D::Scene& scene = Scene0();
  int32_t hits = 0;
  for (auto _ : state) hits = scene.castRay(scene.getRoot(), kRayOrigin, kRayDirection, 1, 0);
  state.counters["hits"] = hits;
}
BENCHMARK(BM_RootRayAcrossCells)->Unit(benchmark::kMillisecond);

void BM_PlainRayTriangleLoop(benchmark::State& state) {
  WallField field;
  float nearest = 0;
  for (auto _ : state) {
    nearest = 3.4e38f;
    for (const VoxelMeshNode* mesh : field.meshes) {
      const VoxelGeometryResource& g = *mesh->getGeometry();
      const Kiln3D::Matrix4f& world = mesh->_absoluteMatrix;
      for (uint32_t i = 0; i + 2 < g.getIndexCount(); i += 3) {
        Vec3f hit;
        const Kiln3D::VoxelVertex* v = g.getVertices();
        const uint32_t* idx = g.getIndices();
        if (Kiln3D::rayTriangleIntersection(kRayOrigin, kRayDirection, world * v[idx[i]].pos,
                                            world * v[idx[i + 1]].pos, world * v[idx[i + 2]].pos,
                                            hit))
          nearest = std::min(nearest, (hit - kRayOrigin).length());
      }
    }
    benchmark::DoNotOptimize(nearest);
  }
}
BENCHMARK(BM_PlainRayTriangleLoop)->Unit(benchmark::kMillisecond);

// 10^5 vertices with positions, normals, tangents, bitangents and two
// texture coordinate sets, and 3 x 10^5 indices.
std::string BigH3dg() {
  namespace T = Kiln3D::testing;
  constexpr uint32_t n = 100000;
  std::vector<Vec3f> positions(n), normals(n, Vec3f(0, 1, 0)), tangents(n, Vec3f(1, 0, 0));
  std::vector<std::pair<float, float>> uvs(n);
  for (uint32_t i = 0; i < n; ++i) {
    positions[i] = Vec3f(float(i % 317), float(i / 317), 0);
    uvs[i] = {float(i % 317) / 317, float(i / 317) / 317};
  }
  T::H3dgSpec spec;
  spec.vertexCount = n;
  spec.streams = {T::PositionStream(positions),      T::ShortVectorStream(1, normals),
                  T::ShortVectorStream(2, tangents), T::ShortVectorStream(3, normals),
                  T::TexCoordStream(6, uvs),         T::TexCoordStream(7, uvs)};
  for (uint32_t t = 0; t < n; ++t)
    for (uint32_t k : {t, (t + 1) % n, (t + 317) % n}) spec.indices.push_back(k);
  return T::H3dgFile(spec);
}

void BM_LoadH3dg(benchmark::State& state) {
  const std::string file = BigH3dg();
  Kiln3D::ResourceManager& resources = Modules::resMan();
  int i = 0;
  for (auto _ : state) {
    const uint32_t handle = resources.addResource(Kiln3D::GeometryResource::kType,
                                                  "big" + std::to_string(i++), 256, true);
    Kiln3D::Resource* geometry = resources.resolveResHandle(handle);
    if (!geometry->load(file.data(), static_cast<int32_t>(file.size())))
      state.SkipWithError("load");
    gl::glFinish();
    state.PauseTiming();
    resources.removeResource(geometry, true);
    resources.releaseUnusedResources();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadH3dg)->Unit(benchmark::kMillisecond);

// What loading must do at least: the device's streams copied out of the
// file and handed to GL: positions, tangent space and the static data.
void BM_CopyAndUploadStreams(benchmark::State& state) {
  const std::string file = BigH3dg();
  constexpr size_t n = 100000;
  std::vector<float> positions(n * 3), tangents(n * 7), statics(n * 12);
  std::vector<uint32_t> indices(n * 3);
  GLuint buffers[4];
  gl::glGenBuffers(4, buffers);
  for (auto _ : state) {
    // Stand-ins for the reads: each stream once from the file's bytes.
    const char* bytes = file.data();
    std::memcpy(positions.data(), bytes, std::min(file.size(), positions.size() * 4));
    std::memcpy(tangents.data(), bytes, std::min(file.size(), tangents.size() * 4));
    std::memcpy(statics.data(), bytes, std::min(file.size(), statics.size() * 4));
    std::memcpy(indices.data(), bytes, std::min(file.size(), indices.size() * 4));
    const std::pair<GLenum, std::pair<const void*, size_t>> uploads[] = {
        {GL_ELEMENT_ARRAY_BUFFER, {indices.data(), indices.size() * 4}},
        {GL_ARRAY_BUFFER, {positions.data(), positions.size() * 4}},
        {GL_ARRAY_BUFFER, {tangents.data(), tangents.size() * 4}},
        {GL_ARRAY_BUFFER, {statics.data(), statics.size() * 4}}};
    for (int b = 0; b < 4; ++b) {
      gl::glBindBuffer(uploads[b].first, buffers[b]);
      gl::glBufferData(uploads[b].first, static_cast<GLsizeiptr>(uploads[b].second.second),
                       uploads[b].second.first, GL_STATIC_DRAW);
    }
    gl::glFinish();
  }
  gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  gl::glDeleteBuffers(4, buffers);
  Modules::renderDevice().resetStates();
}
BENCHMARK(BM_CopyAndUploadStreams)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_FieldMerged", "BM_FieldUnmerged", 1.0 / 1.2},
    {"BM_FieldInstanced", "BM_FieldSingleDraws", 1.0 / 1.2},
    {"BM_BuildSuperNode", "BM_CopyMergedVertices", 3.0},
    {"BM_RootRayAcrossCells", "BM_PlainRayTriangleLoop", 0.1},
    {"BM_LoadH3dg", "BM_CopyAndUploadStreams", 1.0 / 0.7},
};

}  // namespace

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  const std::string error = Kiln3D::testing::HeadlessGl::start();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_kiln_voxels: %s\n", error.c_str());
    return 1;
  }
  if (!Modules::init(2, 0, false, false)) {
    std::fprintf(stderr, "bench_kiln_voxels: the engine did not start\n");
    Kiln3D::testing::HeadlessGl::stop();
    return 1;
  }
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  Modules::release();
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
