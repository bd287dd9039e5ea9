// The flat API's per-frame walks, the cubemitters' simulation, the
// debug-shape decode and the cost of a call through the API against the
// member call it forwards to.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiln3d/animated_light_node.h"
#include "kiln3d/cubemitter_node.h"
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
using Kiln3D::CubemitterNode;
using Kiln3D::Modules;

// The scenes place a light or emitter on each group whose index divides by kNodes / kLights or
// kNodes / kWalkedEmitters, here 1000. Keep the smaller counts exact divisors of kNodes: 300
// lights would give a step of 333 and 301 lights. A count above kNodes would make the step 0 and
// the remainder undefined.
constexpr int kNodes = 100000;
constexpr int kLights = 100;
constexpr int kBoxes = 10000;
constexpr int kEmitters = 200;
constexpr int kWalkedEmitters = 100;

// 10^5 group nodes with 10^2 animated lights among them.
struct LightScene {
  // Everything is built through the flat API, as a client would do it. All lights share one
  // resource, which is loaded from memory before the first node refers to it.
  LightScene() {
    const int32_t root = k3dGetSceneRootNode(0);
    const std::string json = R"({"duration": 1000000})";
    const int32_t res = k3dAddResource(16, "bench_light.json", 256);
    k3dLoadResource(res, json.data(), static_cast<int>(json.size()));
    for (int i = 0; i < kNodes; ++i) {
      const int32_t group = k3dAddGroupNode(root, "g");
      // Indices 0, 1000, 2000 and so on up to 99000 get a light, which makes 100 spread evenly
      // through the graph.
      if (i % (kNodes / kLights) == 0) {
        const int32_t light = k3dVeldrinAddAnimatedLight(group, "light", res);
        // The handle is resolved once here, so that the baseline can walk bare pointers with no
        // lookup in its timed loop. The pointers are borrowed and must not be used after k3dClear.
        lights.push_back(static_cast<AnimatedLightNode*>(
            Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(light))));
      }
    }
  }
  // The library may call a benchmark function several times while it settles the iteration count.
  // Clearing here keeps each call from adding another 10^5 nodes to the graph.
  ~LightScene() { k3dClear(); }
  std::vector<AnimatedLightNode*> lights;
};

// The scene is built before the loop over state, so its cost stays out of the timing. One
// iteration is a single API call that has to reach every light itself.
void BM_AdvanceAnimatedLights(benchmark::State& state) {
  LightScene scene;
  for (auto _ : state) k3dVeldrinAdvanceAnimatedLightTime(0.001f);
  state.counters["lights"] = static_cast<double>(scene.lights.size());
}
BENCHMARK(BM_AdvanceAnimatedLights)->Unit(benchmark::kMicrosecond);

// Baseline for the API call above: the same scene and the same step, but the lights come from a
// ready list, so finding them costs nothing.
void BM_WalkLightList(benchmark::State& state) {
  LightScene scene;
  for (auto _ : state) {
    for (auto it = scene.lights.rbegin(); it != scene.lights.rend(); ++it) {
      if ((*it)->isActive()) (*it)->advance(0.001f);
    }
    // Makes the compiler treat memory as read and written here, so the nodes' updates can't be
    // dropped or merged across iterations.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WalkLightList)->Unit(benchmark::kMicrosecond);

// Resolves the new handle to its node for the benchmarks that call members directly. The result is
// never null, so callers may use it unchecked.
CubemitterNode* AddCubemitter(int32_t parent, int32_t res) {
  const int32_t handle = k3dVeldrinAddCubemitterNode(parent, "cubes", res);
  auto* emitter = static_cast<CubemitterNode*>(
      Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(handle)));
  if (!emitter) {
    std::fprintf(stderr, "bench_kiln_api: the engine made no cubemitter\n");
    // The callers are scene constructors with no way to report failure, and timings from a partly
    // built scene would mean nothing.
    std::abort();
  }
  return emitter;
}

// Particles that live for ever, spawned at once, with curves over their
// life on most channels.
int32_t CubemitterResource(const char* name) {
  // With a lifetime of 1,000,000 and steps of 0.001, it takes 10^9 steps for a particle to run
  // out, so the live count holds steady during a run. The channels given curves here must match
  // the curved table in BM_PlainParticleLoop, or the two loops no longer do comparable work.
  const std::string json = R"({"duration": 1000000,
    "emission": {"rate": {"kind": "CONSTANT", "values": [100000]}},
    "particle": {
      "lifetime": {"start": {"kind": "CONSTANT", "values": [1000000]}},
      "speed": {"start": {"kind": "RANDOM_BETWEEN", "values": [1, 3]},
                "over_lifetime": {"kind": "CURVE", "values": [[0, 1], [1, 0.5]]}},
      "scale": {"over_lifetime": {"kind": "CURVE", "values": [[0, 1], [0.5, 2], [1, 0]]}},
      "color": {"over_lifetime_g": {"kind": "CURVE", "values": [[0, 0], [1, 1]]}},
      "rotation": {"over_lifetime_y": {"kind": "CURVE", "values": [[0, 0], [1, 90]]}},
      "velocity": {"over_lifetime_y": {"kind": "CURVE", "values": [[0, 1], [1, -1]]}}}})";
  const int32_t res = k3dAddResource(14, name, 256);
  k3dLoadResource(res, json.data(), static_cast<int>(json.size()));
  return res;
}

// 10^5 group nodes with 10^2 cubemitters among them, none simulated.
struct CubemitterWalkScene {
  // Same shape as LightScene: one emitter on every 1000th group, all sharing one resource.
  CubemitterWalkScene() {
    const int32_t root = k3dGetSceneRootNode(0);
    const int32_t res = CubemitterResource("bench_walk.cubemitter.json");
    for (int i = 0; i < kNodes; ++i) {
      const int32_t group = k3dAddGroupNode(root, "g");
      if (i % (kNodes / kWalkedEmitters) == 0) emitters.push_back(AddCubemitter(group, res));
    }
  }
  ~CubemitterWalkScene() { k3dClear(); }
  std::vector<CubemitterNode*> emitters;
};

// Only the API's time step is timed. No node update runs in the loop, so the particle work is left
// to BM_CubemitterParticles.
void BM_AdvanceCubemitters(benchmark::State& state) {
  CubemitterWalkScene scene;
  for (auto _ : state) k3dAdvanceCubemitterTime(0.001f, 0, 0);
  state.counters["emitters"] = static_cast<double>(scene.emitters.size());
}
BENCHMARK(BM_AdvanceCubemitters)->Unit(benchmark::kMicrosecond);

// What the walk must do at least: pace and advance each emitter of a list.
void BM_WalkCubemitterList(benchmark::State& state) {
  CubemitterWalkScene scene;
  for (auto _ : state) {
    for (auto it = scene.emitters.rbegin(); it != scene.emitters.rend(); ++it) {
      CubemitterNode& emitter = **it;
      // Finished emitters are skipped before the distance is worked out, so they cost one test
      // each.
      if (emitter.isFinished()) continue;
      // The length of the translation is the distance from the world origin: an emitter at (3, 0,
      // 4) is 5 away.
      const float distance = emitter._absoluteMatrix.getTrans().length();
      // The mode is set before advanceTime, so the step is taken under the mode for the present
      // distance. An emitter at exactly kNearDistance still counts as Near.
      emitter.setVisibilityMode(distance > CubemitterNode::kNearDistance ? CubemitterNode::Far
                                                                         : CubemitterNode::Near);
      emitter.advanceTime(0.001f);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WalkCubemitterList)->Unit(benchmark::kMicrosecond);

// 200 emitters of 100 live particles: every particle's 15 channels, its
// motion and its instance matrix and colour, as one frame updates them.
struct CubemitterSimulation {
  // The order matters: the option first, then the emitters and their places, then one long step
  // and a node update to fill them, and last the short step that the timed updates use.
  CubemitterSimulation() {
    const int32_t res = CubemitterResource("bench_sim.cubemitter.json");
    k3dSetOption(20, 1.0f);  // no 16 ms wait between steps
    for (int i = 0; i < kEmitters; ++i) {
      CubemitterNode* emitter = AddCubemitter(k3dGetSceneRootNode(0), res);
      // Lays the emitters on a grid of 20 columns and 10 rows, 5 units apart. Emitter 47 lands at
      // x = 7 * 5 = 35 and z = 2 * 5 = 10; the division by 20 has to stay in integers to give the
      // row.
      emitter->setTransform(
          Kiln3D::Vec3f(static_cast<float>(i % 20) * 5.0f, 0.0f, static_cast<float>(i / 20) * 5.0f),
          Kiln3D::Vec3f(), Kiln3D::Vec3f(1, 1, 1));
      emitters.push_back(emitter);
    }
    // At a rate of 100,000 a step of 1.0 calls for far more than 100 particles per emitter, so one
    // update is enough to fill them.
    k3dAdvanceCubemitterTime(1.0f, 0, 0);
    Modules::sceneMan().getScene(0)->updateNodes();
    // Each simulated step from here on ages the particles by 1 ms.
    for (CubemitterNode* emitter : emitters) emitter->advanceTime(0.001f);
  }
  ~CubemitterSimulation() { k3dClear(); }
  // Counts the entries with life left, since the particle list may also hold spent ones. Each
  // comparison adds 0 or 1.
  int alive() const {
    int n = 0;
    for (const CubemitterNode* emitter : emitters)
      for (const auto& p : emitter->particles()) n += p.lifeLeft > 0.0f;
    return n;
  }
  std::vector<CubemitterNode*> emitters;
};

void BM_CubemitterParticles(benchmark::State& state) {
  CubemitterSimulation simulation;
  for (auto _ : state) {
    // Calls the emitters directly, which keeps the graph walk and the API out of the figure. Time
    // isn't advanced inside the loop; the constructor's last step serves each pass.
    for (CubemitterNode* emitter : simulation.emitters) emitter->updateAndSpawn(0);
    benchmark::ClobberMemory();
  }
  state.counters["particles"] = simulation.alive();
  // The count is taken after the loop and multiplied by all iterations, which is right only
  // because no particle dies during the run.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * simulation.alive());
}
BENCHMARK(BM_CubemitterParticles)->Unit(benchmark::kMicrosecond);

// Baseline: the same arithmetic over plain arrays: two samples on the
// channels the resource gives curves, one on the others.
void BM_PlainParticleLoop(benchmark::State& state) {
  // 200 * 100 = 20,000 particles, the same load as CubemitterSimulation, so the times of the two
  // benchmarks compare directly.
  constexpr int kCount = kEmitters * 100;
  // The loop below fixes the channel order: 0 to 2 accelerate, 3 to 5 add to the velocity, 6 to 9
  // are the colour, 10 is scale, 11 is speed and 12 to 14 are rotation angles.
  constexpr int kChannels = 15;
  struct Particle {
    float life = 1000.0f, total = 1000.0f, startScale = 1.0f, speed = 2.0f, startSpeed = 2.0f;
    float position[3] = {}, velocity[3] = {}, direction[3] = {0.0f, 0.0f, -1.0f};
    int32_t seed = 12345;
  };
  std::vector<Particle> particles(kCount);
  for (int i = 0; i < kCount; ++i) particles[static_cast<size_t>(i)].seed = i * 7919;
  std::array<std::array<float, 6>, kChannels> samples{};  // x, min, max of two samples
  for (auto& s : samples) s = {0.0f, 1.0f, 2.0f, 1.0f, 0.5f, 1.5f};
  // True at 4, 7, 10, 11 and 13: y velocity, the second colour channel, scale, speed and y
  // rotation, the channels with an over_lifetime curve in CubemitterResource.
  const std::array<bool, kChannels> curved = {false, false, false, false, true,  false, false, true,
                                              false, false, true,  true,  false, true,  false};
  std::vector<float> matrices(size_t{kCount} * 16), colours(size_t{kCount} * 4);
  const float dt = 0.001f;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      Particle& p = particles[static_cast<size_t>(i)];
      // The life fraction is taken before this step's time is subtracted, so the first pass
      // samples at exactly 0. One step later it is about 0.001 / 1000, a millionth.
      const float t = 1.0f - p.life / p.total;
      p.life -= dt;
      float c[kChannels];
      for (int k = 0; k < kChannels; ++k) {
        // The product is formed unsigned, where overflow wraps instead of being undefined. Seed
        // and channel alone decide the factor, so a particle keeps its random choice on every
        // frame without storing it. For seed 7919 and channel 1 the product is 64,310,199, its
        // remainder 40,231, and f about 0.299.
        const auto product =
            static_cast<int32_t>(static_cast<uint32_t>(p.seed) * static_cast<uint32_t>(k) * 8121u);
        const float f = static_cast<float>(product % 134456) / 134456.0f;
        const auto& s = samples[static_cast<size_t>(k)];
        const float a = s[1] + f * (s[2] - s[1]);
        if (!curved[static_cast<size_t>(k)]) {
          c[k] = a;
          continue;
        }
        const float b = s[4] + f * (s[5] - s[4]);
        // Blends the two samples by the life fraction. With f = 0 and t = 0.5, a is 1 and b is
        // 0.5, which gives 0.75.
        c[k] = a + (t - s[0]) / (s[3] - s[0]) * (b - a);
      }
      for (int axis = 0; axis < 3; ++axis) {
        // Velocity is updated before position, so the move already includes this step's
        // acceleration. The speed used is the one left by the previous pass, because p.speed
        // changes only further down.
        p.velocity[axis] += c[axis] * dt;
        p.position[axis] +=
            p.direction[axis] * p.speed * dt + (c[3 + axis] + p.velocity[axis]) * dt;
      }
      float* colour = &colours[static_cast<size_t>(i) * 4];
      for (int k = 0; k < 4; ++k) colour[k] = c[6 + k];
      const float scale = c[10] * p.startScale;
      p.speed = c[11] * p.startSpeed;
      const float cx = std::cos(c[12]), sx = std::sin(c[12]);
      const float cy = std::cos(c[13]), sy = std::sin(c[13]);
      const float cz = std::cos(c[14]), sz = std::sin(c[14]);
      // Rotation times uniform scale fills the upper 3x3 and the position goes to 12 to 14.
      // Elements 3, 7 and 11 are never written and keep the zeros the vector was created with.
      float* m = &matrices[static_cast<size_t>(i) * 16];
      m[0] = cz * cy * scale;
      m[1] = -sz * cy * scale;
      m[2] = sy * scale;
      m[4] = (sx * cz * sy + sz * cx) * scale;
      m[5] = (cz * cx - sy * sx * sz) * scale;
      m[6] = -sx * cy * scale;
      m[8] = (sz * sx - cz * cx * sy) * scale;
      m[9] = (sy * cx * sz + sx * cz) * scale;
      m[10] = cy * cx * scale;
      m[12] = p.position[0];
      m[13] = p.position[1];
      m[14] = p.position[2];
      m[15] = 1.0f;
    }
    // Handing out the array addresses before the clobber makes the compiler assume the results are
    // read; otherwise it could discard the stores.
    benchmark::DoNotOptimize(matrices.data());
    benchmark::DoNotOptimize(colours.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_PlainParticleLoop)->Unit(benchmark::kMicrosecond);

// Unit cubes in a row along x: box i spans i to i + 1.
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
  // One node serves all iterations, so after the first pass each decode meets a node that already
  // holds the shapes.
  const int32_t node = k3dVeldrinAddDebugShapes(k3dGetSceneRootNode(0), "bench");
  for (auto _ : state) k3dVeldrinDecodeDebugShapes(node, list);
  // Counts the vertex bytes produced, not the size of the message, so that the rate compares with
  // BM_CopyDebugBytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBoxes * 48 *
                          static_cast<int64_t>(sizeof(Kiln3D::DebugVertex)));
  k3dClear();
}
BENCHMARK(BM_DecodeDebugBoxes)->Unit(benchmark::kMillisecond);

void BM_CopyDebugBytes(benchmark::State& state) {
  const size_t bytes = size_t{kBoxes} * 48 * sizeof(Kiln3D::DebugVertex);
  std::vector<char> from(bytes, 1);
  // Declared outside the loop so that it keeps its capacity: only the first pass allocates, and
  // the rest are plain copies.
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
  // The resource is added first so that the timed search is for a name that exists.
  k3dAddResource(4, kResourceName, 256);
  for (auto _ : state) benchmark::DoNotOptimize(k3dFindResource(4, kResourceName));
}
BENCHMARK(BM_FindResourceThroughApi);

void BM_FindResourceMember(benchmark::State& state) {
  k3dAddResource(4, kResourceName, 256);
  Kiln3D::ResourceManager& resources = Modules::resMan();
  // The string and the manager reference are made once, outside the loop, which leaves only the
  // member's own search to be timed.
  const std::string name = kResourceName;
  for (auto _ : state) benchmark::DoNotOptimize(resources.findResource(4, name));
}
BENCHMARK(BM_FindResourceMember);

// Each entry names a benchmark, its baseline and the largest allowed ratio between them; 1.2 lets
// the API call cost a fifth more than the member. The strings must follow any renaming of the
// functions.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_AdvanceAnimatedLights", "BM_WalkLightList", 3.0},
    {"BM_AdvanceCubemitters", "BM_WalkCubemitterList", 3.0},
    {"BM_CubemitterParticles", "BM_PlainParticleLoop", 3.0},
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
  // The engine starts only once a GL context exists. If it fails, the context is stopped by hand,
  // since nothing here does so on leaving scope.
  if (!k3dInit(2, 0, false, false)) {
    std::fprintf(stderr, "bench_kiln_api: the engine did not start\n");
    Kiln3D::testing::HeadlessGl::stop();
    return 1;
  }
  // The material each emitter names is offered for loading and left as it
  // is, as the game's loader would read it.
  k3dSetResourceLoader([](int32_t) { return true; });
  // The status is held until the engine and then the context are shut down, the reverse of the
  // order they were started in.
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  k3dRelease();
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
