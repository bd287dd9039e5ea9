/*
 * Checks how scene nodes keep track of being dirty and how an update pass recomputes their
 * matrices, on one small fixed tree. The fixture builds five nodes, runs an update so that they
 * start clean, and zeroes their counters. The tests then change transforms or mark nodes and read
 * the states first, since updateNodes clears them, and the matrices and counters after it. In the
 * state lists 0 is clean, 1 partly dirty and 2 dirty together with the whole subtree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_node.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Compares component by component, so a failure names the axis that is off.
void ExpectNear(const Vec3f& a, const Vec3f& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// root > a > (b > (c, d), e): renderables, so updates are counted.
class NodeUpdateTest : public SceneTest {
 protected:
  NodeUpdateTest() {
    a = addRenderable(root(), "a", Box(0, 0, 0, 1, 1, 1));
    b = addRenderable(*a, "b", Box(0, 0, 0, 1, 1, 1));
    c = addRenderable(*b, "c", Box(0, 0, 0, 1, 1, 1));
    d = addRenderable(*b, "d", Box(0, 0, 0, 1, 1, 1));
    e = addRenderable(*a, "e", Box(0, 0, 0, 1, 1, 1));
    // Settles whatever building the tree left pending. The counters are zeroed only after it, so a
    // test counts just the updates it causes itself.
    scene0().updateNodes();
    for (TestRenderable* n : all()) n->postUpdates = 0;
  }

  // This order fixes the positions in the lists from states() and updates(): {1, 2, 2, 2, 0} means
  // a partly dirty, b, c and d wholly dirty, e clean.
  std::vector<TestRenderable*> all() const { return {a, b, c, d, e}; }
  std::vector<int> states() const {
    std::vector<int> out;
    for (TestRenderable* n : all()) out.push_back(n->_dirtyState);
    return out;
  }
  // The counts add up over a test: a node visited by two passes shows 2.
  std::vector<int> updates() const {
    std::vector<int> out;
    for (TestRenderable* n : all()) out.push_back(n->postUpdates);
    return out;
  }

  TestRenderable *a, *b, *c, *d, *e;
};

TEST_F(NodeUpdateTest, AnUnchangedTransformMarksNothing) {
  // The trace of setTransform needs level 9, so the category is opened before the call.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.scene, 9);
  LogFile file;
  // These values equal what the node already holds. The call is still logged, which tells an early
  // return from a call that never happened.
  b->setTransform(Vec3f(), Vec3f(), Vec3f(1, 1, 1));
  EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(root()._dirtyState, 0);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("setting relative transform for node (" + std::to_string(b->_handle) +
                             ") b to (0, 0, 0)"),
            std::string::npos)
      << messages[0];
}

TEST_F(NodeUpdateTest, AChangeMarksTheSubtreeWhollyAndTheAncestorsPartly) {
  b->setTransform(Vec3f(1, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  // The change goes down from b to c and d as 2 and up through a to the root as 1. The sibling e
  // is on neither path.
  EXPECT_EQ(states(), (std::vector<int>{1, 2, 2, 2, 0}));
  EXPECT_EQ(root()._dirtyState, 1);
  scene0().updateNodes();
  // e is clean and not visited.
  EXPECT_EQ(updates(), (std::vector<int>{1, 1, 1, 1, 0}));
  EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0}));
  // c has no offset of its own, so its absolute position is the one b passes down.
  ExpectNear(c->_absoluteMatrix.getTrans(), Vec3f(1, 0, 0));
  // A clean root means no work at all.
  scene0().updateNodes();
  EXPECT_EQ(updates(), (std::vector<int>{1, 1, 1, 1, 0}));
}

TEST_F(NodeUpdateTest, MarkingALeafWithAncestorsVisitsOnlyItsPath) {
  // Without Children the leaf itself gets only 1, and its sibling d stays clean.
  c->markDirty(SceneNodeDirtyKind::Ancestors);
  EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 0, 0}));
  scene0().updateNodes();
  EXPECT_EQ(updates(), (std::vector<int>{1, 1, 1, 0, 0}));
}

TEST_F(NodeUpdateTest, MarkingAloneWaitsForTheParentsNextUpdate) {
  // With no flag the mark stops at the parent's record: b's entry for its first child is cleared,
  // but b's own state stays 0. A pass from the root therefore doesn't get as far as c until b is
  // marked too, which line by line is what follows.
  c->markDirty(0);
  EXPECT_EQ(b->_dirtyState, 0);
  EXPECT_FALSE(b->_childUpToDate[0]);
  scene0().updateNodes();
  EXPECT_EQ(c->postUpdates, 0);
  b->markDirty(SceneNodeDirtyKind::Ancestors);
  scene0().updateNodes();
  EXPECT_EQ(updates(), (std::vector<int>{1, 1, 1, 0, 0}));
}

TEST_F(NodeUpdateTest, AncestorMarkingStopsWhereNothingChanges) {
  c->markDirty(SceneNodeDirtyKind::Ancestors);
  d->markDirty(SceneNodeDirtyKind::Ancestors);
  // Both children dirty but not wholly: b stays 1, and so does a.
  EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 1, 0}));
  // When every child is wholly dirty the ancestor is too.
  SceneNode& lone = *addGroup(*e, "lone");
  // Settles the new node and also clears the marks on c and d, so the states below come from the
  // single mark on lone.
  scene0().updateNodes();
  lone.markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
  // lone is the only child of e, so all children of e are wholly dirty and e becomes 2. a has b as
  // a clean child and stays at 1.
  EXPECT_EQ(e->_dirtyState, 2);
  EXPECT_EQ(a->_dirtyState, 1);
}

TEST_F(NodeUpdateTest, TheUpdateComposesParentAndChildAffinely) {
  // Scale, rotation and translation of a act in that order on b's offset: (1, 0, 0) becomes (2, 0,
  // 0), then (0, 0, -2), then (10, 0, -2).
  a->setTransform(Vec3f(10, 0, 0), Vec3f(0, 90, 0), Vec3f(2, 2, 2));
  b->setTransform(Vec3f(1, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  // b's x offset turns onto -z and doubles.
  ExpectNear(b->_absoluteMatrix.getTrans(), Vec3f(10, 0, -2));
  ExpectNear(b->_bBox.min, Vec3f(10, 0, -2));

  // Element 15 of the relative matrix scales the parent's translation.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
  a->setTransform(Vec3f(3, 4, 5), Vec3f(), Vec3f(1, 1, 1));
  b->setTransformMatrix(m);
  scene0().updateNodes();
  // (3, 4, 5) times element 15, which is 2, gives (6, 8, 10). The product's own element 15 still
  // has to be 1.
  ExpectNear(b->_absoluteMatrix.getTrans(), Vec3f(6, 8, 10));
  EXPECT_EQ(b->_absoluteMatrix.x[15], 1.0f);
}

TEST_F(NodeUpdateTest, ReadBackUpdatesWhenDirtyAndDecomposes) {
  b->setTransform(Vec3f(1, 2, 3), Vec3f(0, 90, 0), Vec3f(2, 2, 2));
  a->setTransform(Vec3f(10, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  Vec3f t, r, s;
  // Reads the node's own transform, which needs no parent, so it leaves the node dirty.
  b->getTransformFast(&t, &r, &s);
  EXPECT_NE(b->_dirtyState, 0);
  ExpectNear(t, Vec3f(1, 2, 3));
  ExpectNear(r, Vec3f(0, 90, 0), 2e-2f);
  ExpectNear(s, Vec3f(2, 2, 2));
  // The absolute transform depends on a, so this call updates first: 10 from a plus 1 from b gives
  // 11.
  b->getAbsoluteTransform(&t, nullptr, nullptr);
  EXPECT_EQ(b->_dirtyState, 0);
  ExpectNear(t, Vec3f(11, 2, 3));

  const float* rel = nullptr;
  const float* abs = nullptr;
  c->setTransform(Vec3f(0, 1, 0), Vec3f(), Vec3f(1, 1, 1));
  // Asking only for the relative matrix leaves c dirty; asking for the absolute one forces the
  // update.
  c->getTransMatrices(&rel, nullptr);
  EXPECT_NE(c->_dirtyState, 0);
  c->getTransMatrices(nullptr, &abs);
  EXPECT_EQ(c->_dirtyState, 0);
  // b's y of 2 plus c's 1 under b's scale of 2.
  EXPECT_EQ(abs[13], 4.0f);
  // The pointer leads into the node's own storage and is not a copy, so it is valid only while the
  // node lives.
  EXPECT_EQ(rel, c->_relativeMatrix.x);
}

TEST_F(NodeUpdateTest, NonFiniteTransformsAreRefusedAndLogged) {
  b->setTransform(Vec3f(4, 5, 6), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  const Matrix4f before = b->_relativeMatrix;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  // Each bad value sits on a different axis, so a check that skips one component would be noticed.
  for (const Vec3f& bad : {Vec3f(nan, 0, 0), Vec3f(0, inf, 0), Vec3f(0, 0, -inf)}) {
    LogFile file;
    b->setTransform(bad, Vec3f(), Vec3f(1, 1, 1));
    b->setTransform(Vec3f(), bad, Vec3f(1, 1, 1));
    // Elements 12 to 14 hold the translation.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, bad.x, bad.y, bad.z, 1};
    b->setTransformMatrix(m);
    EXPECT_EQ(b->_relativeMatrix, before);
    EXPECT_EQ(b->_dirtyState, 0);
    const auto messages = file.Messages();
    // One message for each of the three setters. The log file is new in each round, so earlier
    // rounds don't count.
    ASSERT_EQ(messages.size(), 3u);
    for (const std::string& line : messages)
      EXPECT_NE(line.find("kiln.general | Invalid transform! Zero edition."), std::string::npos);
  }
  scene0().updateNodes();
  EXPECT_TRUE(b->_absoluteMatrix.isFinite());
}

TEST_F(NodeUpdateTest, OverflowingScalesFileTheNodeNowhere) {
  // Each input is finite and passes the setters, but 1e30 times 1e30 is beyond the float range of
  // about 3.4e38, so the product becomes infinite. Such a node must end up without a grid cell.
  a->setTransform(Vec3f(), Vec3f(), Vec3f(1e30f, 1e30f, 1e30f));
  b->setTransform(Vec3f(1e30f, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  EXPECT_FALSE(b->_absoluteMatrix.isFinite());
  EXPECT_EQ(b->_gridId, GridClass::None);
  EXPECT_EQ(b->_gridPos, -1);
}

TEST_F(NodeUpdateTest, TheUpdateTracesAtLevelNine) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.scene, 9);
  // Marked before the log file is opened, so that the first message in the file is the one about
  // e.
  c->markDirty(SceneNodeDirtyKind::Ancestors);
  LogFile file;
  e->markDirty(SceneNodeDirtyKind::Children);
  scene0().updateNodes();
  const auto messages = file.Messages();
  const std::string eHandle = std::to_string(e->_handle);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages[0].find("marking node (handle:" + eHandle + " name:e dirty"),
            std::string::npos);
  // The updates of other nodes are logged too, so the line for c may stand anywhere.
  bool updatedC = false;
  for (const std::string& line : messages)
    updatedC |= line.find("updating node (handle:" + std::to_string(c->_handle) + " name:c)") !=
                std::string::npos;
  EXPECT_TRUE(updatedC);
}

}  // namespace
}  // namespace Kiln3D::testing
