// The facade's render nodes and debug shapes beside the bare flat-API calls
// they make: creating and destroying nodes, parking the owned children of a
// destroyed group, finding nodes by name, and a debug-shapes region.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/tests/headless_gl.h"
#include "protocols/veldrin.pb.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::game_engine::KilnRenderNode;
using veldrin::game_engine::RenderNode;

// Runs the engine on a headless GL context and sets the facade's shared node objects against the
// same work done on integer handles. The debug-shape cases have a plain memory copy as their floor
// instead. Cases share one engine and one scene root, so they give back the nodes they add before
// the next case runs. main brings up GL, the engine and the facade in that order and takes them
// down in reverse, so Root works only between those two points.
constexpr int kNodes = 100000;
constexpr int kChildren = 1000;
constexpr int kFound = 1000;
constexpr int kBoxes = 10000;
constexpr int kLineVerticesPerBox = 48;

std::shared_ptr<RenderNode> Root() { return KilnRenderNode::FromHandle(k3dGetSceneRootNode(0)); }

void BM_CreateDestroyNodes(benchmark::State& state) {
  const auto root = Root();
  std::vector<std::shared_ptr<RenderNode>> nodes;
  // Reserving up front, with clear keeping the capacity, leaves vector growth out of the timing.
  nodes.reserve(kNodes);
  for (auto _ : state) {
    for (int i = 0; i < kNodes; ++i) nodes.push_back(root->AddGroupNode("g"));
    // Dropping the last references is what destroys the nodes, so this line is the second half of
    // the measured work.
    nodes.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNodes);
}
BENCHMARK(BM_CreateDestroyNodes)->Unit(benchmark::kMillisecond);

// What each facade node costs the engine: add, then remove.
void BM_BaselineCreateRemoveBare(benchmark::State& state) {
  const int32_t root = k3dGetSceneRootNode(0);
  std::vector<int32_t> nodes;
  nodes.reserve(kNodes);
  for (auto _ : state) {
    for (int i = 0; i < kNodes; ++i) nodes.push_back(k3dAddGroupNode(root, "g"));
    // Handles own nothing, so clearing the vector would leave the nodes in the scene; they have to
    // be removed one by one.
    for (int32_t node : nodes) k3dRemoveNode(node);
    nodes.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNodes);
}
BENCHMARK(BM_BaselineCreateRemoveBare)->Unit(benchmark::kMillisecond);

// A group whose 10^3 owned children are held elsewhere: destroying it parks
// them all. Building the group is outside the timing.
void BM_DestroyGroupParkingChildren(benchmark::State& state) {
  const auto root = Root();
  for (auto _ : state) {
    state.PauseTiming();
    auto group = root->AddGroupNode("group");
    std::vector<std::shared_ptr<RenderNode>> children;
    // These references keep the children alive when the group goes, which is why Destroy has to
    // park them.
    for (int i = 0; i < kChildren; ++i) children.push_back(group->AddGroupNode("child"));
    state.ResumeTiming();
    group->Destroy();
    state.PauseTiming();
    // Releases the parked children with the timer stopped, so that their own destruction is not
    // counted.
    children.clear();
    // The timer must be running again at the end of the body, because the next iteration starts by
    // pausing it.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChildren);
}
BENCHMARK(BM_DestroyGroupParkingChildren)->Unit(benchmark::kMicrosecond);

// The engine calls of that walk: each child re-parented, the group removed.
void BM_BaselineReparentBare(benchmark::State& state) {
  const int32_t root = k3dGetSceneRootNode(0);
  // Made once outside the loop, so creating the parking node is not part of the measured walk.
  const int32_t parking = k3dAddGroupNode(root, "parking");
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t group = k3dAddGroupNode(root, "group");
    std::vector<int32_t> children;
    for (int i = 0; i < kChildren; ++i) children.push_back(k3dAddGroupNode(group, "child"));
    // The loop takes child 0 again and again, since moving a child out brings the next one to the
    // front; a handle of 0 means the group is empty.
    state.ResumeTiming();
    while (const int32_t child = k3dGetNodeChild(group, 0)) k3dSetNodeParent(child, parking);
    k3dRemoveNode(group);
    state.PauseTiming();
    // The children now hang under the parking node and so outlived the group. Left there, they
    // would add 1000 nodes per iteration.
    for (int32_t child : children) k3dRemoveNode(child);
    state.ResumeTiming();
  }
  k3dRemoveNode(parking);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChildren);
}
BENCHMARK(BM_BaselineReparentBare)->Unit(benchmark::kMicrosecond);

// 10^3 named nodes among others, found by name and handed out as the
// facade's objects.
struct NamedNodes {
  // Under a group: a search from a scene's root reads the type lists.
  NamedNodes() : root(Root()->AddGroupNode("scene")) {
    // Targets and others alternate, so the group has 2000 children and the search matches half of
    // them.
    for (int i = 0; i < kFound; ++i) {
      held.push_back(root->AddGroupNode("target"));
      held.push_back(root->AddGroupNode("other"));
    }
  }
  // Declared before held, so it is initialised first and destroyed last: the children are released
  // before their group.
  std::shared_ptr<RenderNode> root;
  std::vector<std::shared_ptr<RenderNode>> held;
};

void BM_FindNodes(benchmark::State& state) {
  NamedNodes scene;
  std::vector<std::shared_ptr<RenderNode>> found;
  found.reserve(kFound);
  for (auto _ : state) {
    // The matches stay inside the engine and are read back by index, so they must be fetched
    // before another search replaces them.
    const int count = k3dFindNodes(scene.root->GetNode(), "target", 0);
    for (int i = 0; i < count; ++i)
      found.push_back(KilnRenderNode::FromHandle(k3dGetNodeFindResult(0, i)));
    benchmark::DoNotOptimize(found.data());
    // Drops the handed-out references; the scene still holds its own, so no node is destroyed
    // inside the loop.
    found.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFound);
}
BENCHMARK(BM_FindNodes)->Unit(benchmark::kMicrosecond);

void BM_BaselineFindNodesBare(benchmark::State& state) {
  // The scene is built through the facade here too, so the two cases search identical nodes and
  // differ in the wrapping of results.
  NamedNodes scene;
  std::vector<int32_t> found;
  found.reserve(kFound);
  for (auto _ : state) {
    const int count = k3dFindNodes(scene.root->GetNode(), "target", 0);
    for (int i = 0; i < count; ++i) found.push_back(k3dGetNodeFindResult(0, i));
    benchmark::DoNotOptimize(found.data());
    found.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFound);
}
BENCHMARK(BM_BaselineFindNodesBare)->Unit(benchmark::kMicrosecond);

// Apart, so that no two merge.
veldrin::csg::Cube3 BoxAt(int i) {
  veldrin::csg::Cube3 box;
  // Lays unit boxes out 100 to a row with a gap of one unit. Box 250 has column 50 and row 2, so
  // it spans (100, 0, 4) to (101, 1, 5).
  box.min = veldrin::csg::Point3(2 * (i % 100), 0, 2 * (i / 100));
  box.max = box.min + veldrin::csg::Point3(1, 1, 1);
  return box;
}

veldrin::csg::Region3 Boxes() {
  veldrin::csg::Region3 region;
  for (int i = 0; i < kBoxes; ++i) region.Add(BoxAt(i));
  return region;
}

void SetPoint(veldrin::protocol::point3f* p, const veldrin::csg::Point3& from) {
  p->set_x(from.x);
  p->set_y(from.y);
  p->set_z(from.z);
}

// Holds the same boxes as Boxes, as a protocol message, so both debug-shape cases draw the same
// region.
veldrin::protocol::shapelist RegionList() {
  veldrin::protocol::shapelist list;
  auto* entry = list.add_region();
  for (int i = 0; i < kBoxes; ++i) {
    const veldrin::csg::Cube3 box = BoxAt(i);
    auto* cube = entry->add_cubes();
    SetPoint(cube->mutable_min(), box.min);
    SetPoint(cube->mutable_max(), box.max);
  }
  return list;
}

// Shared by the three byte-counting cases, so their rates rest on one figure.
int64_t RegionBytes() {
  return int64_t{kBoxes} * kLineVerticesPerBox * static_cast<int64_t>(sizeof(Kiln3D::DebugVertex));
}

// 10^4 boxes are 480,000 line vertices.
void BM_DebugRegionAddAndCommit(benchmark::State& state) {
  const veldrin::csg::Region3 region = Boxes();
  auto shapes = Root()->AddDebugShapesNode("bench");
  for (auto _ : state) {
    // Without this, regions would pile up in the node and later iterations would commit more than
    // one.
    shapes->Clear();
    shapes->AddRegion(region, veldrin::csg::Point3(0.5, 0.5, 0.5),
                      veldrin::csg::Color4(255, 255, 0, 255));
    shapes->Commit();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * RegionBytes());
  shapes->Destroy();
}
BENCHMARK(BM_DebugRegionAddAndCommit)->Unit(benchmark::kMillisecond);

void BM_DebugRegionDecode(benchmark::State& state) {
  // Built before the loop, so filling the message is not counted as decoding.
  const veldrin::protocol::shapelist list = RegionList();
  auto shapes = Root()->AddDebugShapesNode("bench");
  for (auto _ : state) shapes->Decode(list);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * RegionBytes());
  shapes->Destroy();
}
BENCHMARK(BM_DebugRegionDecode)->Unit(benchmark::kMillisecond);

// The floor: copying the vertex bytes once.
void BM_BaselineCopyVertexBytes(benchmark::State& state) {
  const std::vector<char> from(static_cast<size_t>(RegionBytes()), 1);
  std::vector<char> to;
  for (auto _ : state) {
    // The first pass allocates; later ones reuse the capacity and just copy.
    to.assign(from.begin(), from.end());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * RegionBytes());
}
BENCHMARK(BM_BaselineCopyVertexBytes)->Unit(benchmark::kMillisecond);

// Both debug-shape cases are held against the same copy baseline.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_CreateDestroyNodes", "BM_BaselineCreateRemoveBare", 1.5},
    {"BM_DestroyGroupParkingChildren", "BM_BaselineReparentBare"},
    {"BM_FindNodes", "BM_BaselineFindNodesBare"},
    {"BM_DebugRegionAddAndCommit", "BM_BaselineCopyVertexBytes", 5.0},
    {"BM_DebugRegionDecode", "BM_BaselineCopyVertexBytes", 5.0},
};

}  // namespace

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  // An empty string means that the context started.
  const std::string error = Kiln3D::testing::HeadlessGl::start();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_facade_nodes: %s\n", error.c_str());
    return 1;
  }
  // GL is already up at this point, so a failed start has to stop it before leaving.
  if (!k3dInit(2, 0, false, false)) {
    std::fprintf(stderr, "bench_facade_nodes: the engine did not start\n");
    Kiln3D::testing::HeadlessGl::stop();
    return 1;
  }
  KilnRenderNode::Initialize();
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  // The facade is shut down while the engine behind its handles still exists, and the engine is
  // released before its GL context stops.
  KilnRenderNode::Shutdown();
  k3dRelease();
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
