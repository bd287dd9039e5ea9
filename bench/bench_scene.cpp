// The scene graph's CPU paths, each beside a baseline in the same program:
// - updating 10^5 nodes (10^3 groups x 100 children) with one child of each
//   group moved per frame, beside only those groups with their moved child
//   (goal: within 1.5x, the cost follows what moved);
// - removing 10^4 of 10^5 nodes beside ten rounds of 10^3 of 10^4 (goal:
//   per node within 2x, and under 50 ms in all);
// - queryScene and querySceneGrid over 10^4 cells, 10^5 renderables, 10^3
//   spanning nodes and 10^3 lights, seen by a frustum that holds about 5 %
//   of the cells: cold beside cached (goal: at least 10x faster cached, cold
//   under 0.2 ms), and cold beside cullBox over every node's box (goal: at
//   least 5x faster);
// - a root ray across 100 of those cells beside a box test of all 10^5
//   boxes (goal: at least 5x faster).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kiln3d/engine_config.h"
#include "kiln3d/frustum.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/scene_node.h"
#include "support/run_benchmarks.h"

namespace {

using namespace Kiln3D;

constexpr int32_t kBoxType = 90;
constexpr int32_t kLightType = SceneNodeTypes::Light;

// A drawable stand-in: a unit-high box of a given size at its absolute
// translation; rays hit it where they enter the box.
class BoxNode : public SceneNode {
 public:
  BoxNode(const std::string& name, const Vec3f& size) : SceneNode(GroupNodeTpl(name)), _size(size) {
    _nodeType = kBoxType;
    _renderable = true;
  }
  void onPostUpdate() override {
    const Vec3f t = _absoluteMatrix.getTrans();
    _bBox = BoundingBox(t, t + _size);
  }
  bool checkIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, Vec3f& intsPos, Vec3f& intsNorm,
                         bool& nearerBias) const override {
    const float t = rayBoxEntry(_bBox, rayOrig, rayDir.normalized());
    if (t < 0.0f || t > rayDir.length()) return false;
    intsPos = rayOrig + rayDir.normalized() * t;
    intsNorm = Vec3f(0, 1, 0);
    nearerBias = false;
    return true;
  }

 private:
  Vec3f _size;
};

// A point light of range 20, as the spatial graph reads lights.
class PointLight : public SceneNode {
 public:
  explicit PointLight(const std::string& name) : SceneNode(GroupNodeTpl(name)) {
    _nodeType = kLightType;
  }
  int32_t getParamI(int32_t param) override {
    return param == 511 ? 0 : SceneNode::getParamI(param);
  }
  float getParamF(int32_t param, int32_t comp) override {
    return param == 501 ? 20.0f : SceneNode::getParamF(param, comp);
  }
  void onPostUpdate() override {
    const Vec3f t = _absoluteMatrix.getTrans();
    _bBox = BoundingBox(t - Vec3f(20, 20, 20), t + Vec3f(20, 20, 20));
  }
};

void Place(SceneNode& node, float x, float y, float z) {
  node.setTransform(Vec3f(x, y, z), Vec3f(), Vec3f(1, 1, 1));
}

SceneNode& Add(SceneNode* node, SceneNode& parent) {
  return *Modules::sceneMan().resolveNodeHandle(Modules::sceneMan().addNode(node, parent));
}

// A fresh scene 0 for one benchmark.
Scene& FreshScene() {
  Modules::sceneMan().reset();
  return *Modules::sceneMan().getScene(0);
}

// groups x children boxes; returns the first child of each group.
std::vector<SceneNode*> BuildGroups(Scene& scene, int groups, int children) {
  std::vector<SceneNode*> moved;
  for (int g = 0; g < groups; ++g) {
    SceneNode& group = Add(new GroupNode(GroupNodeTpl("group")), scene.getRoot());
    Place(group, static_cast<float>(g % 100) * 256.0f, 0, static_cast<float>(g / 100) * 256.0f);
    for (int c = 0; c < children; ++c) {
      SceneNode& child = Add(new BoxNode("child", Vec3f(1, 1, 1)), group);
      Place(child, static_cast<float>(c % 10) * 20.0f, 0, static_cast<float>(c / 10) * 20.0f);
      if (c == children / 2) moved.push_back(&child);
    }
  }
  scene.updateNodes();
  return moved;
}

void UpdateMoved(benchmark::State& state, int children) {
  Scene& scene = FreshScene();
  const std::vector<SceneNode*> moved = BuildGroups(scene, 1000, children);
  float offset = 0.0f;
  for (auto _ : state) {
    offset = offset > 100.0f ? 0.0f : offset + 1.0f;
    for (SceneNode* node : moved) Place(*node, 100.0f, offset, 100.0f);
    scene.updateNodes();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(moved.size()));
}

void BM_UpdateOneMovedChildPerGroup(benchmark::State& state) { UpdateMoved(state, 100); }
BENCHMARK(BM_UpdateOneMovedChildPerGroup)->Unit(benchmark::kMillisecond);

// Baseline: the same groups and moves without the 99 still children.
void BM_UpdateGroupsWithOnlyTheMovedChild(benchmark::State& state) { UpdateMoved(state, 1); }
BENCHMARK(BM_UpdateGroupsWithOnlyTheMovedChild)->Unit(benchmark::kMillisecond);

// rounds x (remove `removed` of `total` boxes under the root).
void RemoveSome(benchmark::State& state, int total, int removed, int rounds) {
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      state.PauseTiming();
      Scene& scene = FreshScene();
      std::vector<SceneNode*> nodes;
      nodes.reserve(total);
      for (int i = 0; i < total; ++i) {
        SceneNode& node = Add(new BoxNode("box", Vec3f(1, 1, 1)), scene.getRoot());
        Place(node, static_cast<float>(i % 1000) * 25.0f, 0, static_cast<float>(i / 1000) * 25.0f);
        nodes.push_back(&node);
      }
      scene.updateNodes();
      state.ResumeTiming();
      const int step = total / removed;
      for (int i = 0; i < total; i += step) Modules::sceneMan().removeNode(*nodes[i]);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(removed) * rounds);
}

void BM_RemoveTenThousandOfHundredThousand(benchmark::State& state) {
  RemoveSome(state, 100000, 10000, 1);
}
BENCHMARK(BM_RemoveTenThousandOfHundredThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: as many removals, from scenes a tenth of the size.
void BM_RemoveThousandOfTenThousandTenTimes(benchmark::State& state) {
  RemoveSome(state, 10000, 1000, 10);
}
BENCHMARK(BM_RemoveThousandOfTenThousandTenTimes)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 x 100 cells with 10 boxes each, 10^3 boxes over two cells, 10^3
// lights; built once for the query and ray cases.
struct World {
  World() {
    Scene& scene = FreshScene();
    for (int cell = 0; cell < 10000; ++cell) {
      const float x0 = static_cast<float>(cell % 100) * 256.0f;
      const float z0 = static_cast<float>(cell / 100) * 256.0f;
      for (int i = 0; i < 10; ++i) {
        SceneNode& node = Add(new BoxNode("box", Vec3f(2, 10, 2)), scene.getRoot());
        Place(node, x0 + 10.0f + static_cast<float>(i) * 20.0f, 0, z0 + 128.0f);
      }
    }
    for (int i = 0; i < 1000; ++i) {
      SceneNode& node = Add(new BoxNode("span", Vec3f(300, 10, 2)), scene.getRoot());
      Place(node, static_cast<float>(i % 100) * 256.0f, 0,
            static_cast<float>(i / 100) * 2560.0f + 50);
      SceneNode& light = Add(new PointLight("light"), scene.getRoot());
      Place(light, static_cast<float>(i % 100) * 256.0f + 128, 5,
            static_cast<float>(i / 100) * 2560.0f + 128);
    }
    scene.updateNodes();
    for (const auto& [handle, node] : scene.findType(kBoxType)->nodes) boxes.push_back(node->_bBox);
    // From the middle of the square towards -z: about 5 % of the cells.
    frustum.buildViewFrustum(Matrix4f::translation(12800, 5, 12800), 90.0f, 1.0f, 1.0f, 5700.0f);
  }
  Scene& scene() { return *Modules::sceneMan().getScene(0); }

  std::vector<BoundingBox> boxes;
  Frustum frustum;
};

// Built at first use; the update and removal cases, which reset the scenes,
// run before it.
World& TheWorld() {
  static World* world = new World();
  return *world;
}

void Query(benchmark::State& state, bool grid, bool cached) {
  World& world = TheWorld();
  Modules::config().sceneQueryCache = cached;
  Scene& scene = world.scene();
  scene.clearQueryCache();
  size_t found = 0;
  for (auto _ : state) {
    if (grid)
      found = scene.querySceneGrid(world.frustum, SceneQueryFlags::QueryRenderables, cached).size();
    else
      found = scene.queryScene(world.frustum, SceneQueryFlags::QueryRenderables, 1, cached).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["results"] = static_cast<double>(found);
  scene.clearQueryCache();
  Modules::config().sceneQueryCache = false;
}

void BM_QuerySceneCold(benchmark::State& state) { Query(state, false, false); }
BENCHMARK(BM_QuerySceneCold)->Unit(benchmark::kMicrosecond);
void BM_QuerySceneCached(benchmark::State& state) { Query(state, false, true); }
BENCHMARK(BM_QuerySceneCached)->Unit(benchmark::kMicrosecond);
void BM_QuerySceneGridCold(benchmark::State& state) { Query(state, true, false); }
BENCHMARK(BM_QuerySceneGridCold)->Unit(benchmark::kMicrosecond);
void BM_QuerySceneGridCached(benchmark::State& state) { Query(state, true, true); }
BENCHMARK(BM_QuerySceneGridCached)->Unit(benchmark::kMicrosecond);

// Baseline: the frustum against every box, one by one.
void BM_BaselineCullEveryBox(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    size_t visible = 0;
    for (const BoundingBox& box : world.boxes) visible += world.frustum.cullBox(box) ? 0 : 1;
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(BM_BaselineCullEveryBox)->Unit(benchmark::kMicrosecond);

const Vec3f kRayOrigin(-10.0f, 5.0f, 128.0f);
const Vec3f kRayDirection(25620.0f, 0.0f, 0.0f);

void BM_CastRayFromTheRoot(benchmark::State& state) {
  World& world = TheWorld();
  Scene& scene = world.scene();
  int32_t hits = 0;
  for (auto _ : state) {
    hits = scene.castRay(scene.getRoot(), kRayOrigin, kRayDirection, 10, 0);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}
BENCHMARK(BM_CastRayFromTheRoot)->Unit(benchmark::kMicrosecond);

// Baseline: the ray against every box.
void BM_BaselineRayEveryBox(benchmark::State& state) {
  World& world = TheWorld();
  const RaySlabs ray(kRayOrigin, kRayDirection.normalized());
  const float length = kRayDirection.length();
  for (auto _ : state) {
    int hits = 0;
    for (const BoundingBox& box : world.boxes) {
      const float t = ray.entry(box);
      hits += (t >= 0.0f && t <= length) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_BaselineRayEveryBox)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_UpdateOneMovedChildPerGroup", "BM_UpdateGroupsWithOnlyTheMovedChild", 1.5},
    {"BM_RemoveTenThousandOfHundredThousand", "BM_RemoveThousandOfTenThousandTenTimes", 2.0},
    {"BM_QuerySceneCached", "BM_QuerySceneCold", 0.1},
    {"BM_QuerySceneGridCached", "BM_QuerySceneGridCold", 0.1},
    {"BM_QuerySceneCold", "BM_BaselineCullEveryBox", 0.2},
    {"BM_QuerySceneGridCold", "BM_BaselineCullEveryBox", 0.2},
    {"BM_CastRayFromTheRoot", "BM_BaselineRayEveryBox", 0.2},
};

}  // namespace

int main(int argc, char** argv) {
  Modules::initCore();
  Modules::sceneMan().registerType(kBoxType, "Box", nullptr, nullptr, nullptr, nullptr);
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  Modules::release();
  return status;
}
