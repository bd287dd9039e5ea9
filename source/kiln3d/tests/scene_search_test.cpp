/*
 * Checks the queries that run over a scene: finding nodes by name and type, casting rays, and
 * testing a node against a camera's frustum. A find or a cast returns a count and leaves its
 * results in the scene, where the helpers read them by index until the index runs out. A new cast
 * replaces the hits of the last one, so they must be read before casting again. Starting at the
 * root takes a different path from starting at a lower node, with other rules for order, limits
 * and candidates, so several tests run both.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kiln3d/modules.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

class SceneSearchTest : public SceneTest {
 protected:
  std::vector<std::string> Found() {
    std::vector<std::string> names;
    // The null returned past the last result ends the loop, so no count is needed.
    for (int32_t i = 0; SceneNode* node = scene0().getFindResult(i); ++i)
      names.push_back(node->_name);
    return names;
  }
  std::vector<std::string> Hits() {
    std::vector<std::string> names;
    CastRayResult hit;
    // The call fills hit and returns true while the index is valid; past the end it returns false.
    for (int32_t i = 0; scene0().getCastRayResult(i, hit); ++i) names.push_back(hit.node->_name);
    return names;
  }
  std::vector<float> Distances() {
    std::vector<float> out;
    CastRayResult hit;
    for (int32_t i = 0; scene0().getCastRayResult(i, hit); ++i) out.push_back(hit.distance);
    return out;
  }
  // A ray along +x at y = z = 0.5 from x = -10, 1000 units long.
  int32_t CastX(SceneNode& start, int32_t maxResults, int32_t mask = 0) {
    // The direction also carries the length. A near face at x is hit at distance x + 10, so a box
    // at 0 gives 10, and y = z = 0.5 goes through the middle of the unit boxes.
    return scene0().castRay(start, Vec3f(-10, 0.5f, 0.5f), Vec3f(1000, 0, 0), maxResults, mask);
  }
  // A unit box whose near face sits at x.
  TestRenderable* At(SceneNode& parent, const std::string& name, float x) {
    return addRenderable(parent, name, Box(x, 0, 0, x + 1, 1, 1));
  }
};

TEST_F(SceneSearchTest, FindFromTheRootReadsTheTypeListsInHandleOrder) {
  SceneNode& group = *addGroup(root(), "group");
  addLight(group, "lamp", 5, false);
  // Created between the two lamps but under another parent, so handle order (lamp, sun, lamp)
  // differs from a walk through the tree.
  addLight(root(), "sun", 5, true);
  addLight(group, "lamp", 5, false);
  addRenderable(root(), "lamp", Box(0, 0, 0, 1, 1, 1));
  // An empty name matches every node of the type. The renderable called "lamp" is left out by its
  // type and counts only when the type is 0.
  EXPECT_EQ(scene0().findNodes(root(), "", SceneNodeTypes::Light), 3);
  EXPECT_EQ(Found(), (std::vector<std::string>{"lamp", "sun", "lamp"}));
  EXPECT_LT(scene0().getFindResult(0)->_handle, scene0().getFindResult(2)->_handle);
  EXPECT_EQ(scene0().findNodes(root(), "lamp", SceneNodeTypes::Light), 2);
  // Names must match as a whole; a prefix finds nothing.
  EXPECT_EQ(scene0().findNodes(root(), "lam", SceneNodeTypes::Light), 0);
  // The root is never a result; type 0 reads every list, still in handle order.
  EXPECT_EQ(scene0().findNodes(root(), "RootNode", SceneNodeTypes::Group), 0);
  EXPECT_EQ(scene0().findNodes(root(), "RootNode", 0), 0);
  // One group, three lights and one renderable.
  EXPECT_EQ(scene0().findNodes(root(), "", 0), 5);
  EXPECT_EQ(Found(), (std::vector<std::string>{"group", "lamp", "sun", "lamp", "lamp"}));
  EXPECT_EQ(scene0().findNodes(root(), "lamp", 0), 3);
  EXPECT_EQ(scene0().getFindResult(-1), nullptr);
}

TEST_F(SceneSearchTest, FindBelowANodeWalksItsSubtreeDepthFirst) {
  SceneNode& top = *addGroup(root(), "top");
  SceneNode& a = *addGroup(top, "a");
  // The box plays no part in a find, so a default one will do.
  addRenderable(a, "a1", BoundingBox());
  addGroup(a, "a2");
  addGroup(top, "b");
  addGroup(root(), "outside");
  // Unlike the root, a lower start node is itself a result, which makes five with its four
  // descendants.
  EXPECT_EQ(scene0().findNodes(top, "", 0), 5);
  EXPECT_EQ(Found(), (std::vector<std::string>{"top", "a", "a1", "a2", "b"}));
  EXPECT_EQ(scene0().findNodes(top, "", SceneNodeTypes::Group), 4);
  EXPECT_EQ(scene0().findNodes(top, "a2", 0), 1);
}

TEST_F(SceneSearchTest, HitsComeSortedAndCutToTheLimit) {
  SceneNode& group = *addGroup(root(), "group");
  // Visited in the order 5, 3, 4.
  At(group, "five", 5 - 10 + 0.0f);
  // The near face is at 3 - 10 = -7, which is 3 units from the origin at -10; the number in each
  // box's name is its distance.
  At(group, "three", 3 - 10 + 0.0f);
  At(group, "four", 4 - 10 + 0.0f);
  for (SceneNode* start : {&group, &root()}) {
    SCOPED_TRACE(start->_name);
    // The limit applies after sorting. Keeping the first two visited would give "five" and "three"
    // instead.
    EXPECT_EQ(CastX(*start, 2), 2);
    EXPECT_EQ(Hits(), (std::vector<std::string>{"three", "four"}));
    EXPECT_EQ(Distances(), (std::vector<float>{3, 4}));
  }
  // Below the root, 0 means every hit; from the root it keeps none.
  EXPECT_EQ(CastX(group, 0), 3);
  EXPECT_EQ(CastX(root(), 0), 0);
  CastRayResult untouched;
  untouched.distance = 42;
  // A failed read leaves the caller's struct as it was, so old values in it must not be taken for
  // a hit.
  EXPECT_FALSE(scene0().getCastRayResult(0, untouched));
  EXPECT_EQ(untouched.distance, 42);
}

TEST_F(SceneSearchTest, EqualDistancesKeepTheirOrderAndTheBiasComesNearer) {
  SceneNode& group = *addGroup(root(), "group");
  At(group, "first", 0);
  At(group, "second", 0);
  // The face at 5 is 15 units away and the bias reports 14.99. That is still behind the two boxes
  // at 10, so it stays last.
  TestRenderable& biased = *At(group, "biased", 5);
  biased.biasNearer = true;
  EXPECT_EQ(CastX(group, 0), 3);
  // Both boxes are at distance 10, so only a sort that keeps equal elements in order gives this
  // result reliably.
  EXPECT_EQ(Hits(), (std::vector<std::string>{"first", "second", "biased"}));
  EXPECT_NEAR(Distances()[2], 14.99f, 1e-4f);
  // The same from the root, every run: cells are walked in creation order.
  EXPECT_EQ(CastX(root(), 10), 3);
  EXPECT_EQ(Hits(), (std::vector<std::string>{"first", "second", "biased"}));
}

TEST_F(SceneSearchTest, RayFlagsAndMasksChooseTheCandidates) {
  SceneNode& group = *addGroup(root(), "group");
  SceneNode& skipped = *addGroup(group, "skipped subtree");
  At(skipped, "under NoRayQuery", 1);
  TestRenderable& masked = *At(group, "masked", 2);
  // 6 holds bits 2 and 4, so a mask of 2 matches: 6 & 2 = 2.
  masked.setParamI(SceneNodeParams::QueryFlagsI, 6);
  TestRenderable& uncullable = *At(group, "uncullable", 3);
  uncullable.setFlags(SceneNodeFlags::NoCullClass, false);
  TestRenderable& hidden = *At(group, "hidden", 4);
  hidden.setFlags(SceneNodeFlags::NoDraw, false);
  // Set on the parent only; the box below is skipped through inheritance, with no flag of its own.
  skipped.setFlags(SceneNodeFlags::NoRayQuery, false);

  // A mask of 0 filters nothing, and NoDraw does not keep a node from being hit.
  EXPECT_EQ(CastX(group, 0), 3);
  EXPECT_EQ(Hits(), (std::vector<std::string>{"masked", "uncullable", "hidden"}));
  // The other boxes were given no query flags, so any mask other than 0 drops them.
  EXPECT_EQ(CastX(group, 0, 2), 1);
  EXPECT_EQ(Hits(), (std::vector<std::string>{"masked"}));
  // From the root the uncullable class is never a candidate; the hidden one is.
  EXPECT_EQ(CastX(root(), 10), 2);
  EXPECT_EQ(Hits(), (std::vector<std::string>{"masked", "hidden"}));
  // A start node under NoRayQuery finds nothing, whatever is below it.
  EXPECT_EQ(CastX(skipped, 0), 0);
}

TEST_F(SceneSearchTest, CellsBehindTheOriginAreNotVisited) {
  // The boxes lie far out on both sides of the origin, and each ray is long enough to reach one:
  // "behind" ends at x = -599, within 1000 units.
  At(root(), "behind", -600);
  At(root(), "ahead", 600);
  EXPECT_EQ(scene0().castRay(root(), Vec3f(0, 0.5f, 0.5f), Vec3f(-1000, 0, 0), 10, 0), 1);
  EXPECT_EQ(Hits(), (std::vector<std::string>{"behind"}));
  EXPECT_EQ(scene0().castRay(root(), Vec3f(0, 0.5f, 0.5f), Vec3f(1000, 0, 0), 10, 0), 1);
  EXPECT_EQ(Hits(), (std::vector<std::string>{"ahead"}));
  // The segment ends before the box.
  EXPECT_EQ(scene0().castRay(root(), Vec3f(0, 0.5f, 0.5f), Vec3f(100, 0, 0), 10, 0), 0);
}

TEST_F(SceneSearchTest, DegenerateRaysMeetNothing) {
  At(root(), "box", 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Ray {
    const char* name;
    Vec3f origin, direction;
  };
  // These inputs give no usable unit direction or origin: dividing infinity by infinity is NaN,
  // and every ordered comparison with NaN is false, so a plain range check can let such values
  // through.
  const Ray rays[] = {
      {"length 0 inside the box", {0.5f, 0.5f, 0.5f}, {0, 0, 0}},
      {"NaN direction", {-10, 0.5f, 0.5f}, {nan, 0, 0}},
      {"NaN origin", {nan, 0.5f, 0.5f}, {100, 0, 0}},
      {"infinite direction", {-10, 0.5f, 0.5f}, {inf, 0, 0}},
  };
  for (const Ray& ray : rays) {
    SCOPED_TRACE(ray.name);
    // Covers both paths, from the root and from the box itself, since each has to turn the ray
    // down.
    for (SceneNode* start : {&root(), root()._children[0]}) {
      EXPECT_EQ(scene0().castRay(*start, ray.origin, ray.direction, 10, 0), 0);
      EXPECT_TRUE(Hits().empty());
    }
  }
}

TEST_F(SceneSearchTest, ACastBringsTheSceneUpToDateFirst) {
  TestRenderable& box = *At(root(), "box", 0);
  EXPECT_EQ(CastX(root(), 1), 1);
  // No update is called here, so the cast has to do it. The box now spans y = 100 to 101 and the
  // ray at y = 0.5 misses it; with the old bounds it would still hit.
  box.setTransform(Vec3f(0, 100, 0), Vec3f(), Vec3f(1, 1, 1));
  EXPECT_EQ(CastX(root(), 1), 0);
}

TEST_F(SceneSearchTest, VisibilityUsesTheCamerasFrustum) {
  TestCamera& camera = *addCamera(root(), "camera");
  camera.frustum = FrustumAt(0, 0, 100);
  TestRenderable& seen = *addRenderable(root(), "seen", Box(-1, -1, -1, 1, 1, 1));
  TestRenderable& behind = *addRenderable(root(), "behind", Box(-1, -1, 200, 1, 1, 201));
  // 0 means visible and -1 not visible.
  EXPECT_EQ(sceneMan().checkNodeVisibility(seen, camera, false), 0);
  EXPECT_EQ(sceneMan().checkNodeVisibility(behind, camera, true), -1);
  // Dirty nodes are brought up to date before the test.
  seen.setTransform(Vec3f(0, 0, 500), Vec3f(), Vec3f(1, 1, 1));
  EXPECT_EQ(sceneMan().checkNodeVisibility(seen, camera, false), -1);
  // -1 is also the answer for a wrong camera node, so the error state is what marks this one as a
  // real result.
  EXPECT_FALSE(Modules::getError());

  // A light is no camera.
  TestLight& light = *addLight(root(), "light", 5, false);
  // The node is already out of view, so -1 alone would prove nothing here; the error check below
  // is what shows the light was refused.
  EXPECT_EQ(sceneMan().checkNodeVisibility(seen, light, false), -1);
  EXPECT_TRUE(Modules::getError());
}

}  // namespace
}  // namespace Kiln3D::testing
