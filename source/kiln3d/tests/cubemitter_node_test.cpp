/*
 * Drives cubemitter nodes through the public k3d calls and checks spawning, pacing, motion,
 * channel evaluation and lifetime against values worked out by hand. Most tests load a JSON text
 * into a resource, add a node for it under the root and run frames; a frame first advances the
 * emitters' time and then updates the scene, which does the simulating. Handles are resolved again
 * where a node may have gone, since a finished emitter is removed by a later advance. Curves and
 * parameters belong to the resource, so nodes made from one resource share them.
 */
#include "kiln3d/cubemitter_node.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/c_rand.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recorded_engine.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Gives each resource a name not used before in this process. It is not set back between tests.
int nextName = 0;

// Sets the engine up so that the time step passed to frame() alone decides what happens, and
// offers short static helpers that go from JSON to resource, from resource to node handle and from
// handle to node.
class CubemitterNodeTest : public RecordedEngineTest {
 protected:
  CubemitterNodeTest() {
    // Every advance may simulate: no 16 ms wait between steps.
    k3dSetOption(20, 1.0f);
    // Materials are offered for loading and left as they are.
    k3dSetResourceLoader([](int32_t) { return true; });
  }
  // SkipLoader keeps the resource away from the loader callback, as the JSON is handed over right
  // here. A failed load is reported but the handle is still returned, so the tests go on with it.
  static int32_t resource(const std::string& json) {
    const std::string name = "cubes" + std::to_string(nextName++) + ".json";
    const int32_t res =
        k3dAddResource(CubemitterResource::kType, name.c_str(), ResourceFlags::SkipLoader);
    EXPECT_TRUE(k3dLoadResource(res, json.data(), static_cast<int>(json.size())));
    return res;
  }
  static int32_t add(int32_t res) {
    return k3dVeldrinAddCubemitterNode(k3dGetSceneRootNode(0), "cu", res);
  }
  // Gives null both for a handle that no longer resolves and for a node of another type; the
  // one-shot test relies on the first.
  static CubemitterNode* node(int32_t handle) {
    return dynamic_cast<CubemitterNode*>(
        Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(handle)));
  }
  // One frame: the advance walk, then the scene update that simulates.
  static void frame(float dt, int32_t camera = 0) {
    // Camera 0 means none: distances are then measured from the origin, where an emitter without a
    // transform of its own lies.
    k3dAdvanceCubemitterTime(dt, 0, camera);
    Modules::sceneMan().getScene(0)->updateNodes();
  }
  // The particle array keeps its full size, so the living are counted by the life they have left
  // and not by the array's length.
  static int alive(const CubemitterNode& emitter) {
    int n = 0;
    for (const CubemitterParticle& p : emitter.particles()) n += p.lifeLeft > 0.0f;
    return n;
  }
};

TEST_F(CubemitterNodeTest, TheNodeIsAnInstanceNodeOfTheSharedCube) {
  const int32_t handle = add(resource("{}"));
  CubemitterNode* emitter = node(handle);
  ASSERT_NE(emitter, nullptr);
  EXPECT_EQ(emitter->getType(), SceneNodeTypes::Cubemitter);
  EXPECT_EQ(emitter->getMaxInstances(), 100);
  ASSERT_NE(emitter->getGeometry(), nullptr);
  // Eight shared corners, and six faces of two triangles with three indices each: 36.
  EXPECT_EQ(emitter->getGeometry()->getVertexCount(), 8u);
  EXPECT_EQ(emitter->getGeometry()->getIndexCount(), 36u);
  EXPECT_EQ(emitter->particles().size(), 100u);
  // Adding a node spawns nothing; particles come with the first simulated step.
  EXPECT_EQ(alive(*emitter), 0);
  // A second emitter shares the geometry instead of filling another.
  CubemitterNode* second = node(add(resource("{}")));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getGeometry(), emitter->getGeometry());
}

TEST_F(CubemitterNodeTest, RateFiveOwesHalfAParticleAfterOneTenth) {
  CubemitterNode* emitter = node(add(resource("{}")));
  ASSERT_NE(emitter, nullptr);
  frame(0.1f);
  // 5 per second for 0.1 s is 0.5: no whole particle yet, so the fraction is carried over. The
  // second step brings it to 1, which spawns one particle and leaves about nothing.
  EXPECT_FLOAT_EQ(emitter->spawnAccumulator(), 0.5f);
  EXPECT_EQ(alive(*emitter), 0);
  // Zero here means that the step was simulated and its time used up, not put off.
  EXPECT_EQ(emitter->pendingTime(), 0.0f);
  frame(0.1f);
  EXPECT_EQ(alive(*emitter), 1);
  EXPECT_NEAR(emitter->spawnAccumulator(), 0.0f, 1e-5f);
}

TEST_F(CubemitterNodeTest, OwedParticlesBeyondTheFreeSlotsAreDropped) {
  CubemitterNode* emitter =
      node(add(resource(R"({"emission": {"rate": {"kind": "CONSTANT", "values": [1000.5]}}})")));
  ASSERT_NE(emitter, nullptr);
  // One second at 1000.5 owes 1000 whole particles and a half. The 100 slots fill up, the other
  // 900 are forgotten, and only the half is carried on.
  frame(1.0f);
  EXPECT_EQ(alive(*emitter), 100);
  // The tolerance is wider than elsewhere because floats near 1000 lie about 0.00006 apart.
  EXPECT_NEAR(emitter->spawnAccumulator(), 0.5f, 1e-3f);
}

TEST_F(CubemitterNodeTest, ANegativeRateSpawnsNothing) {
  CubemitterNode* emitter =
      node(add(resource(R"({"emission": {"rate": {"kind": "CONSTANT", "values": [-50]}}})")));
  ASSERT_NE(emitter, nullptr);
  frame(1.0f);
  // The second step checks that the first left nothing behind that would spawn later.
  frame(1.0f);
  EXPECT_EQ(alive(*emitter), 0);
}

TEST_F(CubemitterNodeTest, PacingFollowsTheDistanceToTheCamera) {
  const int32_t camera = k3dAddCameraNode(k3dGetSceneRootNode(0), "camera");
  ASSERT_NE(camera, 0);
  // The camera looks down -z from the origin; the emitters lie ahead of it.
  const int32_t nearHandle = add(resource("{}"));
  const int32_t farHandle = add(resource("{}"));
  const int32_t behindHandle = add(resource("{}"));
  // Puts the far plane well beyond 200, so that it is not what decides between the modes of the
  // two emitters ahead.
  k3dSetNodeParamF(camera, CameraNodeParams::FarPlaneF, 0, 1000.0f);
  // Exactly 200 still counts as Near while 200.5 is Far, so the pair pins the limit down from both
  // sides.
  k3dSetNodeTransform(nearHandle, 0, 0, -200, 0, 0, 0, 1, 1, 1);
  k3dSetNodeTransform(farHandle, 0, 0, -200.5f, 0, 0, 0, 1, 1, 1);
  k3dSetNodeTransform(behindHandle, 0, 0, 50, 0, 0, 0, 1, 1, 1);
  // frame() advances before it updates the scene. Without this extra update the first advance
  // would judge the emitters by transforms that have not been worked out yet.
  Modules::sceneMan().getScene(0)->updateNodes();
  frame(0.1f, camera);
  EXPECT_EQ(node(nearHandle)->visibilityMode(), CubemitterNode::Near);
  EXPECT_EQ(node(farHandle)->visibilityMode(), CubemitterNode::Far);
  EXPECT_EQ(node(behindHandle)->visibilityMode(), CubemitterNode::Hidden);

  // The far one runs at counts 1 and 3 and skips 2; the hidden one never.
  CubemitterNode& far = *node(farHandle);
  EXPECT_EQ(far.frameCounter(), 1);
  EXPECT_EQ(far.pendingTime(), 0.0f);
  frame(0.1f, camera);
  EXPECT_EQ(far.frameCounter(), 2);
  // A skipped step loses no time: the 0.1 s waits here and is simulated along with the next 0.1 s
  // at count 3.
  EXPECT_FLOAT_EQ(far.pendingTime(), 0.1f);
  frame(0.1f, camera);
  EXPECT_EQ(far.frameCounter(), 3);
  EXPECT_EQ(far.pendingTime(), 0.0f);
  EXPECT_EQ(node(behindHandle)->frameCounter(), 0);
  // Hidden emitters do not simulate, yet their clock runs on: three frames of 0.1 s.
  EXPECT_FLOAT_EQ(node(behindHandle)->elapsed(), 0.3f);
  EXPECT_EQ(node(nearHandle)->frameCounter(), 3);
}

TEST_F(CubemitterNodeTest, WithoutACameraDistancesStartAtTheOrigin) {
  const int32_t handle = add(resource("{}"));
  // 300 units up the y axis is beyond the limit of 200. With no camera there is no view to fall
  // outside of, so the mode is Far and not Hidden.
  k3dSetNodeTransform(handle, 0, 300, 0, 0, 0, 0, 1, 1, 1);
  Modules::sceneMan().getScene(0)->updateNodes();
  frame(0.1f);
  EXPECT_EQ(node(handle)->visibilityMode(), CubemitterNode::Far);
}

TEST_F(CubemitterNodeTest, WithoutTheOptionStepsWaitForTheClock) {
  // Takes back what the fixture's constructor set, so the real clock paces the steps again.
  k3dSetOption(20, 0.0f);
  CubemitterNode* emitter = node(add(resource("{}")));
  ASSERT_NE(emitter, nullptr);
  // The first advance gathers the whole clock since its start.
  frame(0.1f);
  frame(0.1f);
  // Two advances within a millisecond or so cannot both simulate.
  EXPECT_LE(emitter->frameCounter(), 1);
  // The time passed in is not lost. It is either still pending or has become a fraction of a
  // particle: 0.1 s at the default rate of 5 is 0.5.
  EXPECT_GT(emitter->pendingTime() + emitter->spawnAccumulator(), 0.0f);
}

// Four steps of 0.5 s bring the clock to exactly 2, which still counts as within the duration; the
// fifth passes it and ends the emission. A particle already ages through the step it is born in,
// so those of the fourth step have half of their one second left, and the fifth step uses that up.
TEST_F(CubemitterNodeTest, AOneShotEmitterStopsAndGoesOnceItsParticlesDie) {
  const int32_t handle = add(resource(R"({"duration": 2, "loops": false,
      "emission": {"rate": {"kind": "CONSTANT", "values": [10]}},
      "particle": {"lifetime": {"start": {"kind": "CONSTANT", "values": [1]}}}})"));
  CubemitterNode* emitter = node(handle);
  ASSERT_NE(emitter, nullptr);
  for (int i = 0; i < 4; ++i) frame(0.5f);
  EXPECT_TRUE(emitter->isActive());
  EXPECT_GT(alive(*emitter), 0);
  frame(0.5f);  // elapsed 2.5: the last ones, born at 2, die on this step
  EXPECT_FALSE(emitter->isActive());
  EXPECT_EQ(alive(*emitter), 0);
  EXPECT_TRUE(emitter->isFinished());
  // A finished node stays in the scene until the next advance removes it. From here on the emitter
  // pointer is dangling, so the check goes through the handle.
  frame(0.1f);
  EXPECT_EQ(node(handle), nullptr);
  EXPECT_EQ(k3dFindNodes(k3dGetSceneRootNode(0), "", SceneNodeTypes::Cubemitter), 0);
}

TEST_F(CubemitterNodeTest, StopEndsSpawningButNotTheLivingParticles) {
  const int32_t handle = add(resource(R"({"emission": {"rate":
      {"kind": "CONSTANT", "values": [10]}}})"));
  CubemitterNode* emitter = node(handle);
  frame(0.5f);
  const int before = alive(*emitter);
  // 10 per second for half a second. The default lifetime of 5 s outlasts both steps, so the count
  // can change only through new particles.
  EXPECT_EQ(before, 5);
  k3dStopCubemitter(handle);
  frame(0.5f);
  EXPECT_EQ(alive(*emitter), before);
  // A stopped emitter is finished only once its last particle has died.
  EXPECT_FALSE(emitter->isFinished());
}

// The texts fix each curve the result depends on: angle 0 gives a straight path, and the constant
// sideways velocity adds to it. A new particle is moved through the whole step that spawned it, so
// after 0.2 s it has already gone 3 * 0.2 = 0.6 in x and 2 * 0.2 = 0.4 down -z.
TEST_F(CubemitterNodeTest, ParticlesMoveAlongTheirCurves) {
  veldrin::core::SeedCRand(7);
  const int32_t handle =
      add(resource(R"({"emission": {"angle": {"kind": "CONSTANT", "values": [0]}},
      "particle": {"speed": {"start": {"kind": "CONSTANT", "values": [2]}},
        "lifetime": {"start": {"kind": "CONSTANT", "values": [10]}},
        "velocity": {"over_lifetime_x": {"kind": "CONSTANT", "values": [3]}},
        "scale": {"over_lifetime": {"kind": "CURVE", "values": [[0, 1], [1, 3]]}},
        "color": {"over_lifetime_g": {"kind": "CONSTANT", "values": [0.5]}}}})"));
  CubemitterNode* emitter = node(handle);
  ASSERT_NE(emitter, nullptr);
  // The default rate of 5 times 0.2 s makes exactly one particle, which takes the first slot.
  frame(0.2f);  // one particle owed and spawned
  ASSERT_EQ(alive(*emitter), 1);
  const CubemitterParticle& p = emitter->particles()[0];
  // Straight down -z at speed 2, sideways at 3 per second, for 0.2 s.
  EXPECT_NEAR(p.position.x, 0.6f, 1e-5f);
  EXPECT_NEAR(p.position.y, 0.0f, 1e-5f);
  EXPECT_NEAR(p.position.z, -0.4f, 1e-5f);
  // These pointers are read again after the next frame, so the test also counts on the arrays
  // staying where they are between steps.
  const auto* transforms =
      static_cast<const float*>(emitter->mapParamV(InstanceNodeParams::TransformsV));
  const auto* colors = static_cast<const float*>(emitter->mapParamV(InstanceNodeParams::ColorsV));
  // The curves are read at the age the particle has when the step starts. Here that is 0, so the
  // scale is still 1 although the particle has moved for 0.2 s.
  EXPECT_FLOAT_EQ(transforms[0], 1.0f);  // scale 1 at birth
  // Elements 12 to 14 of each 16-float matrix hold the translation.
  EXPECT_NEAR(transforms[12], 0.6f, 1e-5f);
  EXPECT_NEAR(transforms[14], -0.4f, 1e-5f);
  EXPECT_EQ(colors[0], 1.0f);
  EXPECT_EQ(colors[1], 0.5f);
  EXPECT_EQ(colors[3], 1.0f);
  // A dead slot is all zeros with a 1 at the end.
  EXPECT_EQ(transforms[16], 0.0f);
  EXPECT_EQ(transforms[31], 1.0f);
  // The age is 0.2 s of a 10 s life, or 0.02, and the scale runs from 1 to 3: 1 + 0.02 * 2 = 1.04.
  // At 5.2 s the particle is still alive, so its slot is not cleared.
  frame(5.0f);
  // Age 0.02 at the second step's start: scale 1.04.
  EXPECT_NEAR(transforms[0], 1.04f, 1e-4f);
}

TEST_F(CubemitterNodeTest, ChannelPicksStayFixedAndWrapLikeThirtyTwoBits) {
  // Repeats the emitter's pick for a particle seed and a sample index. The product is formed
  // unsigned, where overflow wraps by definition, and is then read as signed. The remainder keeps
  // the sign, so the result lies between -1 and 1 and not between 0 and 1.
  const auto fraction = [](int32_t seed, int32_t k) {
    const auto product = static_cast<int32_t>(uint32_t(seed) * uint32_t(k) * 8121u);
    return static_cast<float>(product % 134456) / 134456.0f;
  };
  // Casts without a check, so the handle must be that of a cubemitter resource.
  const auto tableOf = [](int32_t res) -> const CubemitterChannelTable& {
    return static_cast<CubemitterResource*>(Modules::resMan().resolveResHandle(uint32_t(res)))
        ->channelTable();
  };
  // One sample per channel: scale is sample 10.
  const int32_t scaled = resource(R"({"particle": {"scale": {"over_lifetime":
      {"kind": "BETWEEN", "values": [[[0, 2]], [[0, 6]]]}}}})");
  ASSERT_EQ(tableOf(scaled).channels[10][0], 10);
  CubemitterNode* emitter = node(add(scaled));
  ASSERT_NE(emitter, nullptr);
  // 32767 x 10 x 8121 wraps to a negative product: beyond first, away from second.
  EXPECT_LT(fraction(32767, 10), 0.0f);
  // 32767 * 10 * 8121 is 2661008070, which reads as -1633959226 in 32 signed bits. The remainder
  // is -49914 and the fraction about -0.371, so the value is 2 - 0.371 * 4, about 0.515 and below
  // both lists.
  emitter->evaluateChannels(32767, 0.5f);
  EXPECT_FLOAT_EQ(emitter->channelValues()[10], 2.0f + fraction(32767, 10) * 4.0f);
  EXPECT_LT(emitter->channelValues()[10], 2.0f);

  const int32_t curved = resource(R"({"particle": {"acceleration": {"over_lifetime_x":
      {"kind": "BETWEEN", "values": [[[0, 0], [0.5, 10], [1, 20]], [[0, 4], [0.5, 14], [1, 24]]]}}}})");
  // Three samples at indices 0 to 2. The pick depends on the sample index, so each sample gets its
  // own place between the two lists.
  ASSERT_EQ(tableOf(curved).channels[0][1], 3);
  emitter = node(add(curved));
  ASSERT_NE(emitter, nullptr);
  // t exactly at the middle sample starts there; between samples it blends.
  const float v1 = 10.0f + fraction(5, 1) * 4.0f;
  const float v2 = 20.0f + fraction(5, 2) * 4.0f;
  emitter->evaluateChannels(5, 0.5f);
  EXPECT_FLOAT_EQ(emitter->channelValues()[0], v1);
  emitter->evaluateChannels(5, 0.75f);
  EXPECT_FLOAT_EQ(emitter->channelValues()[0], v1 + 0.5f * (v2 - v1));
  emitter->evaluateChannels(5, 1.0f);
  EXPECT_FLOAT_EQ(emitter->channelValues()[0], v2);
  // A time before the first sample is held at that sample. Its index 0 makes the fraction 0, so
  // the expected value is 0, the lower list's own.
  emitter->evaluateChannels(5, -0.5f);
  EXPECT_FLOAT_EQ(emitter->channelValues()[0], fraction(5, 0) * 4.0f);
}

TEST_F(CubemitterNodeTest, SetParamChangesEveryNodeOfTheResource) {
  const int32_t res = resource("{}");
  const int32_t a = add(res);
  const int32_t b = add(res);
  veldrin::json::Node params;
  std::string error;
  ASSERT_TRUE(veldrin::json::Node::Parse(R"({"loops": false, "duration": 0.5})", params, error));
  // Only node a is named, but the parameters are written to the resource it shares with b. 0.6 s
  // then passes the new duration of 0.5 for both.
  k3dSetCubemitterParam(a, params);
  frame(0.6f);
  EXPECT_FALSE(node(a)->isActive());
  EXPECT_FALSE(node(b)->isActive());
}

// Nothing logs a value of the wrong kind: the call must not end quietly.
TEST_F(CubemitterNodeTest, SetParamWithAValueOfTheWrongKindThrowsTheReadersError) {
  const int32_t a = add(resource("{}"));
  veldrin::json::Node params;
  std::string error;
  ASSERT_TRUE(
      veldrin::json::Node::Parse(R"({"emission": {"origin": {"surface": 3}}})", params, error));
  try {
    k3dSetCubemitterParam(a, params);
    // Reached only if the call returns normally. An exception of another type is not caught below
    // and fails the test too.
    ADD_FAILURE() << "the wrong kind went unnoticed";
  } catch (const veldrin::json::InvalidJson& thrown) {
    EXPECT_NE(std::string(thrown.what()).find("expected string value"), std::string::npos)
        << thrown.what();
  }
}

// The material and the shared cube keep a reference of each emitter's
// making: releasing the unused resources leaves them.
TEST_F(CubemitterNodeTest, TheMaterialAndTheCubeStayAfterTheirEmittersGo) {
  // Two separate cubemitter resources that name the same material, so its references come from
  // both emitters.
  const int32_t first = add(resource(R"({"material": "m/puff.json"})"));
  const int32_t second = add(resource(R"({"material": "m/puff.json"})"));
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  k3dRemoveNode(first);
  k3dRemoveNode(second);
  k3dReleaseUnusedResources();
  const int32_t material = k3dFindResource(MaterialResource::kType, "m/puff.json");
  ASSERT_NE(material, 0);
  // One reference for each of the two emitters made, though both nodes are gone by now.
  EXPECT_EQ(Modules::resMan().resolveResHandle(static_cast<uint32_t>(material))->getUserRefCount(),
            2u);
  EXPECT_NE(k3dFindResource(InstanceNodeGeometryResource::kType, "cubemitterGeo"), 0);
  // A new emitter finds the cube still filled.
  CubemitterNode* again = node(add(resource(R"({"material": "m/puff.json"})")));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getGeometry()->getIndexCount(), 36u);
}

// Without a material name there is no material: no emitter.
TEST_F(CubemitterNodeTest, AnEmptyMaterialNameMakesNoEmitter) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  // The resource itself loads without complaint; it is the making of the node that fails and
  // returns 0.
  EXPECT_EQ(add(resource(R"({"material": ""})")), 0);
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "Invalid resource handle in k3dVeldrinAddCubemitterNode"), 1);
  EXPECT_EQ(k3dFindNodes(k3dGetSceneRootNode(0), "", SceneNodeTypes::Cubemitter), 0);
}

TEST_F(CubemitterNodeTest, TheApiChecksItsHandles) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  const int32_t res = resource("{}");
  // A valid handle of the wrong type, to show that the type is checked and not just whether the
  // handle resolves.
  const int32_t texture = k3dCreateTexture("notCubes", 4, 4, 1, 0);
  EXPECT_EQ(k3dVeldrinAddCubemitterNode(0, "x", res), 0);
  EXPECT_EQ(k3dVeldrinAddCubemitterNode(k3dGetSceneRootNode(0), "x", texture), 0);
  veldrin::json::Node params;
  k3dSetCubemitterParam(k3dGetSceneRootNode(0), params);
  k3dStopCubemitter(0);
  // The root is a valid node but no camera. The one call logs two entries, its own and that of the
  // k3dGetCameraFrustum call it makes; both are counted below.
  k3dAdvanceCubemitterTime(0.1f, 0, k3dGetSceneRootNode(0));
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dVeldrinAddCubemitterNode"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid resource handle in k3dVeldrinAddCubemitterNode"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dSetCubemitterParam"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dAdvanceCubemitterTime"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dGetCameraFrustum"), 1);
  EXPECT_EQ(k3dFindNodes(k3dGetSceneRootNode(0), "", SceneNodeTypes::Cubemitter), 0);
}

}  // namespace
}  // namespace Kiln3D::testing
