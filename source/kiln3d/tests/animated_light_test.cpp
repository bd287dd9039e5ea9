/*
 * Drives animated lights through the C API on the recorded engine. JSON text is loaded into a
 * resource, a node made from that resource under the root of scene 0 gets a child light, and
 * advancing the time moves the node along its curves. The child light is read after a scene
 * update, so the tests advance first, then update, then compare. Besides the curve values, they
 * pin down when a finished, removed or cleared animated light and its child stop resolving.
 */
#include "kiln3d/animated_light_node.h"

#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/animated_light_resource.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/light_node.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recorded_engine.h"

namespace Kiln3D::testing {
namespace {

namespace P = LightNodeParams;
using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Keeps counting across the tests of the process, so no two calls of resource() share a name.
int nextName = 0;

class AnimatedLightTest : public RecordedEngineTest {
 protected:
  // Adds a resource and loads the text into it at once. The handle comes back even when the load
  // fails, so that a test can look at what a bad file leaves behind; the result of the load goes
  // to loaded if one is given.
  int32_t resource(const std::string& json, bool* loaded = nullptr) {
    const std::string name = "light" + std::to_string(nextName++) + ".json";
    const int32_t res = k3dAddResource(AnimatedLightResource::kType, name.c_str(), 256);
    const bool ok = k3dLoadResource(res, json.data(), static_cast<int>(json.size()));
    if (loaded) *loaded = ok;
    return res;
  }
  // The cast is unchecked and the pointer is dereferenced, so res has to be a live handle of an
  // animated light resource.
  AnimatedLightResource& resourceOf(int32_t res) {
    return *static_cast<AnimatedLightResource*>(
        Modules::resMan().resolveResHandle(static_cast<uint32_t>(res)));
  }
  int32_t addLight(int32_t res) {
    return k3dVeldrinAddAnimatedLight(k3dGetSceneRootNode(0), "effect", res);
  }
  // The child light after the scene's update.
  static LightNode& lightOf(int32_t node) {
    // Values set by an advance are read only after this update. Tests that already hold the light
    // call the function again just for the update, and the node must still resolve then.
    Modules::sceneMan().getScene(0)->updateNodes();
    auto* animated = static_cast<AnimatedLightNode*>(
        Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(node)));
    return *animated->light();
  }
};

TEST_F(AnimatedLightTest, AnEmptyFileGivesTheDefaults) {
  AnimatedLightResource& res = resourceOf(resource("{}"));
  EXPECT_EQ(res.duration, 5.0f);
  EXPECT_TRUE(res.loops);
  EXPECT_EQ(res.importance, 1);
  // The time is arbitrary, since a default curve has the same value over the whole lifetime. With
  // red at 1 and green at 0 the default colour is not white.
  EXPECT_EQ(res.intensityOverLifetime->Evaluate(0.3f), 1.0f);
  EXPECT_EQ(res.colorOverLifetime[0]->Evaluate(0.3f), 1.0f);
  EXPECT_EQ(res.colorOverLifetime[1]->Evaluate(0.3f), 0.0f);
  EXPECT_EQ(res.radiusOverLifetime->Evaluate(0.3f), 20.0f);
  EXPECT_EQ(res.innerRadiusOverLifetime->Evaluate(0.3f), 0.0f);

  // Wrong types read as the defaults; a start curve is the default of its
  // over-lifetime curve.
  AnimatedLightResource& typed = resourceOf(resource(R"({"importance": "high", "loops": 0,
      "duration": [3], "radius": {"start": {"kind": "CONSTANT", "values": [7]}},
      "color": {"start": {"kind": "CONSTANT", "values": [0.25, 0.5, 0.75]}}})"));
  EXPECT_EQ(typed.importance, 1);
  // The number 0 is not taken for false: a value of the wrong type counts as missing, so the light
  // still loops.
  EXPECT_TRUE(typed.loops);
  EXPECT_EQ(typed.duration, 5.0f);
  // No over_lifetime is given, so the start value 7 takes the place of the usual 20.
  EXPECT_EQ(typed.radiusOverLifetime->Evaluate(0.9f), 7.0f);
  // A colour start curve holds one value per channel and is split over the three channel curves;
  // index 2 gets the third value, 0.75.
  EXPECT_EQ(typed.colorOverLifetime[2]->Evaluate(0.9f), 0.75f);
}

TEST_F(AnimatedLightTest, BadJsonIsLoggedAndLeavesTheDefaults) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 2);
  // The second text is well-formed JSON with a broken curve. Its valid duration of 2 must not
  // survive either: a failed load leaves the full set of defaults, hence the 5 below.
  for (const char* json : {"not json", R"({"radius": {"over_lifetime": {"kind": "CURVE",
                                           "values": 5}}, "duration": 2})"}) {
    SCOPED_TRACE(json);
    LogFile log;
    // Starts as the opposite of what is expected, so that a false can only come from the load.
    bool loaded = true;
    AnimatedLightResource& res = resourceOf(resource(json, &loaded));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(res.duration, 5.0f);
    EXPECT_EQ(res.radiusOverLifetime->Evaluate(0.5f), 20.0f);
    EXPECT_EQ(CountEntries(log, "AnimatedLight resource '" + res.getName() + "': "), 1);
  }
}

// Follows one light over 2.6 seconds of a 2 second loop, checking the child's radius and colour
// against values worked out by hand.
TEST_F(AnimatedLightTest, TheChildLightFollowsTheCurves) {
  const int32_t res = resource(R"({"duration": 2, "importance": 3,
      "radius": {"over_lifetime": {"kind": "CURVE", "values": [[0, 10], [1, 30]]}},
      "intensity": {"over_lifetime": {"kind": "CONSTANT", "values": [0.5]}},
      "color": {"over_lifetime_g": {"kind": "CONSTANT", "values": [0.8]}}})");
  const int32_t node = addLight(res);
  ASSERT_NE(node, 0);
  const int32_t ln = k3dGetNodeChild(node, 0);
  EXPECT_STREQ(k3dGetNodeParamStr(ln, SceneNodeParams::NameStr), "ln");
  // The reference stays in use to the end of the test, as the node keeps the same child light from
  // one advance to the next.
  LightNode& light = lightOf(node);
  // Dark until the first advance.
  EXPECT_EQ(light.radius2, 0.0f);
  EXPECT_EQ(light.fov, 360.0f);
  EXPECT_EQ(light.lightingContext, "OMNI_LIGHTING_NO_SHADOW");

  k3dVeldrinAdvanceAnimatedLightTime(1.0f);
  lightOf(node);
  // One second of two is half the lifetime: 10 + 0.5 * (30 - 10) = 20.
  EXPECT_FLOAT_EQ(light.radius2, 20.0f);
  EXPECT_EQ(light.radius1, 0.0f);
  // The colour is multiplied by the intensity: red is the default 1 * 0.5, green 0.8 * 0.5 = 0.4,
  // and blue stays 0.
  EXPECT_FLOAT_EQ(light.color.x, 0.5f);
  EXPECT_FLOAT_EQ(light.color.y, 0.4f);
  EXPECT_EQ(light.color.z, 0.0f);
  EXPECT_EQ(light.importance, 3);

  // Past the end a looping light starts its loop again.
  k3dVeldrinAdvanceAnimatedLightTime(1.5f);
  lightOf(node);
  // The time is now 2.5, which wraps to 0.5, a quarter of the loop: 10 + 0.25 * 20 = 15.
  EXPECT_FLOAT_EQ(light.radius2, 15.0f);

  // Set on the animated node, not on its child. After the next advance and update the child has
  // the count and has changed to the contexts with shadows.
  k3dSetNodeParamI(node, P::ShadowMapCountI, 1);
  k3dVeldrinAdvanceAnimatedLightTime(0.1f);
  lightOf(node);
  EXPECT_EQ(light.shadowMapCount, 1u);
  EXPECT_EQ(light.lightingContext, "OMNI_LIGHTING");
  EXPECT_EQ(light.shadowContext, "OMNI_SHADOWMAP");
  EXPECT_FALSE(k3dGetError());
}

TEST_F(AnimatedLightTest, AFinishedLightGoesAtTheNextAdvance) {
  // With a duration of 0 and no loop, the first advance already ends this light. The looping one
  // beside it shows that removal touches only the finished node.
  const int32_t once = addLight(resource(R"({"loops": false, "duration": 0})"));
  const int32_t looping = addLight(resource("{}"));
  const int32_t ln = k3dGetNodeChild(once, 0);
  k3dVeldrinAdvanceAnimatedLightTime(0.5f);
  lightOf(once);
  auto* animated = static_cast<AnimatedLightNode*>(
      Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(once)));
  // The node is finished but still resolves, so its handle stays usable until the advance after
  // this one.
  EXPECT_FALSE(animated->isActive());
  // This advance removes the finished node together with its child light.
  k3dVeldrinAdvanceAnimatedLightTime(0.5f);
  EXPECT_EQ(Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(once)), nullptr);
  EXPECT_EQ(Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(ln)), nullptr);
  auto* other = static_cast<AnimatedLightNode*>(
      Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(looping)));
  ASSERT_NE(other, nullptr);
  // Two advances of 0.5 seconds, neither lost nor counted twice while the other node was being
  // removed.
  EXPECT_FLOAT_EQ(other->elapsed(), 1.0f);
  EXPECT_FALSE(k3dGetError());
}

TEST_F(AnimatedLightTest, ALightMovedAwayGoesWithItsNode) {
  const int32_t node = addLight(resource("{}"));
  const int32_t ln = k3dGetNodeChild(node, 0);
  // The light now hangs beside its node instead of below it, so removing the node no longer takes
  // it along as a child.
  ASSERT_TRUE(k3dSetNodeParent(ln, k3dGetSceneRootNode(0)));
  // Moving the animated light keeps its light.
  const int32_t group = k3dAddGroupNode(k3dGetSceneRootNode(0), "group");
  ASSERT_TRUE(k3dSetNodeParent(node, group));
  EXPECT_EQ(k3dGetNodeType(ln), 5);
  k3dRemoveNode(node);
  EXPECT_EQ(k3dGetNodeType(ln), 5);  // until the next advance
  // An advance of zero seconds moves no curve but still clears away the light whose node is gone.
  k3dVeldrinAdvanceAnimatedLightTime(0.0f);
  EXPECT_EQ(Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(ln)), nullptr);
  // Removing everything, a light moved beside its node included.
  const int32_t second = addLight(resource("{}"));
  const int32_t secondLn = k3dGetNodeChild(second, 0);
  ASSERT_TRUE(k3dSetNodeParent(secondLn, k3dGetSceneRootNode(0)));
  // The third light keeps its child in place, so the clear meets both a moved and an unmoved
  // light.
  const int32_t third = addLight(resource("{}"));
  k3dClear();
  k3dVeldrinAdvanceAnimatedLightTime(0.0f);
  for (int32_t gone : {second, secondLn, third})
    EXPECT_EQ(Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(gone)), nullptr);
  // A scene deleted with its lights in it calls nothing back.
  addLight(resource("{}"));
  Modules::sceneMan().reset();
}

TEST_F(AnimatedLightTest, TheApiChecksParentAndResource) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  // A handle that resolves, but to a resource of another type.
  const int32_t texture = k3dCreateTexture("notALight", 4, 4, 1, 0);
  // Each call has one bad argument only, so each of the two log texts can be put down to its own
  // check.
  EXPECT_EQ(k3dVeldrinAddAnimatedLight(0, "x", resource("{}")), 0);
  EXPECT_EQ(k3dVeldrinAddAnimatedLight(k3dGetSceneRootNode(0), "x", texture), 0);
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dVeldrinAddAnimatedLight"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid resource handle in k3dVeldrinAddAnimatedLight"), 1);
  // A refused call must not leave a node behind in the scene.
  EXPECT_EQ(k3dFindNodes(k3dGetSceneRootNode(0), "", SceneNodeTypes::AnimatedLight), 0);
}

}  // namespace
}  // namespace Kiln3D::testing
