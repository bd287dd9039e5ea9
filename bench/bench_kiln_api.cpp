// The flat API's per-frame walks, the debug-shape decode and the cost of a
// call through the API against the member call it forwards to.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiln3d/animated_light_node.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/headless_gl.h"
#include "protocols/veldrin.pb.h"
#include "support/run_benchmarks.h"

namespace {

using Kiln3D::AnimatedLightNode;
using Kiln3D::Modules;

constexpr int kNodes = 100000;
constexpr int kLights = 100;
constexpr int kBoxes = 10000;

// 10^5 group nodes with 10^2 animated lights among them.
struct LightScene {
  LightScene() {
    const int32_t root = k3dGetSceneRootNode(0);
    const std::string json = R"({"duration": 1000000})";
    const int32_t res = k3dAddResource(16, "bench_light.json", 256);
    k3dLoadResource(res, json.data(), static_cast<int>(json.size()));
    for (int i = 0; i < kNodes; ++i) {
      const int32_t group = k3dAddGroupNode(root, "g");
      if (i % (kNodes / kLights) == 0) {
        const int32_t light = k3dVeldrinAddAnimatedLight(group, "light", res);
        lights.push_back(static_cast<AnimatedLightNode*>(
            Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(light))));
      }
    }
  }
  ~LightScene() { k3dClear(); }
  std::vector<AnimatedLightNode*> lights;
};

void BM_AdvanceAnimatedLights(benchmark::State& state) {
  LightScene scene;
  for (auto _ : state) k3dVeldrinAdvanceAnimatedLightTime(0.001f);
  state.counters["lights"] = static_cast<double>(scene.lights.size());
}
BENCHMARK(BM_AdvanceAnimatedLights)->Unit(benchmark::kMicrosecond);

void BM_WalkLightList(benchmark::State& state) {
  LightScene scene;
  for (auto _ : state) {
    for (auto it = scene.lights.rbegin(); it != scene.lights.rend(); ++it) {
      if ((*it)->isActive()) (*it)->advance(0.001f);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WalkLightList)->Unit(benchmark::kMicrosecond);

veldrin::protocol::shapelist BoxList() {
  veldrin::protocol::shapelist list;
  for (int i = 0; i < kBoxes; ++i) {
    auto* box = list.add_box();
    box->mutable_minimum()->set_x(i);
    box->mutable_minimum()->set_y(0);
    box->mutable_minimum()->set_z(0);
    box->mutable_maximum()->set_x(i + 1);
    box->mutable_maximum()->set_y(1);
    box->mutable_maximum()->set_z(1);
  }
  return list;
}

// 10^4 boxes are 480,000 line vertices.
void BM_DecodeDebugBoxes(benchmark::State& state) {
  const veldrin::protocol::shapelist list = BoxList();
  const int32_t node = k3dVeldrinAddDebugShapes(k3dGetSceneRootNode(0), "bench");
  for (auto _ : state) k3dVeldrinDecodeDebugShapes(node, list);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBoxes * 48 *
                          static_cast<int64_t>(sizeof(Kiln3D::DebugVertex)));
  k3dClear();
}
BENCHMARK(BM_DecodeDebugBoxes)->Unit(benchmark::kMillisecond);

void BM_CopyDebugBytes(benchmark::State& state) {
  const size_t bytes = size_t{kBoxes} * 48 * sizeof(Kiln3D::DebugVertex);
  std::vector<char> from(bytes, 1);
  std::vector<char> to;
  for (auto _ : state) {
    to.assign(from.begin(), from.end());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CopyDebugBytes)->Unit(benchmark::kMillisecond);

const char* const kResourceName = "materials/bench_scratch_string.material.json";

void BM_FindResourceThroughApi(benchmark::State& state) {
  k3dAddResource(4, kResourceName, 256);
  for (auto _ : state) benchmark::DoNotOptimize(k3dFindResource(4, kResourceName));
}
BENCHMARK(BM_FindResourceThroughApi);

void BM_FindResourceMember(benchmark::State& state) {
  k3dAddResource(4, kResourceName, 256);
  Kiln3D::ResourceManager& resources = Modules::resMan();
  const std::string name = kResourceName;
  for (auto _ : state) benchmark::DoNotOptimize(resources.findResource(4, name));
}
BENCHMARK(BM_FindResourceMember);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_AdvanceAnimatedLights", "BM_WalkLightList", 3.0},
    {"BM_DecodeDebugBoxes", "BM_CopyDebugBytes", 5.0},
    {"BM_FindResourceThroughApi", "BM_FindResourceMember", 1.2},
};

}  // namespace

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  const std::string error = Kiln3D::testing::HeadlessGl::start();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_kiln_api: %s\n", error.c_str());
    return 1;
  }
  if (!k3dInit(2, 0, false, false)) {
    std::fprintf(stderr, "bench_kiln_api: the engine did not start\n");
    Kiln3D::testing::HeadlessGl::stop();
    return 1;
  }
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  k3dRelease();
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
