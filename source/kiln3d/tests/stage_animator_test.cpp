/*
 * Runs StageAnimator on small animations built in memory and checks the matrices it leaves in the
 * nodes. A test makes animations with Anim, registers FakeNodes, fills stages, sets their time and
 * weight, calls animate and reads the result, mostly as the x translation alone. Stage parameters
 * come after setupStage because an empty stage refuses them. The expected numbers pin down how
 * frames are sampled and how stages are ordered, weighted and added.
 */
#include "kiln3d/stage_animator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/animatable_node.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/core_modules.h"
#include "kiln3d/tests/h3d_files.h"

namespace Kiln3D {
namespace {

using testing::H3daEntity;
using testing::H3daFrame;
using testing::H3daSpec;

// Hands out references to its own fields, so animate works directly on rel and ignore and the test
// reads them afterwards. The parent is not owned and has to outlive the node's use.
struct FakeNode : IAnimatableNode {
  explicit FakeNode(std::string name_, FakeNode* parent_ = nullptr)
      : name(std::move(name_)), parent(parent_) {}
  const std::string& getAnimName() override { return name; }
  IAnimatableNode* getAnimParent() override { return parent; }
  Matrix4f& getAnimRelMatrix() override { return rel; }
  bool& getAnimIgnoreFlag() override { return ignore; }

  std::string name;
  FakeNode* parent;
  Matrix4f rel;
  bool ignore = false;
};

// Only x and a uniform scale vary, so a blended pose can be checked as a single number.
H3daFrame At(float x, float scale = 1.0f) {
  H3daFrame frame;
  frame.translation = Vec3f(x, 0, 0);
  frame.scale = Vec3f(scale, scale, scale);
  return frame;
}

class StageAnimatorTest : public testing::CoreModulesTest {
 protected:
  // Anim adds resources of this type, so it is registered before any test body runs.
  StageAnimatorTest() {
    Modules::resMan().registerType(AnimationResource::kType, "Animation", nullptr, nullptr,
                                   AnimationResource::factoryFunc);
  }
  // An animation of the given entities, each with its frames.
  AnimationResource* Anim(const std::vector<H3daEntity>& entities) {
    H3daSpec spec;
    spec.entities = entities;
    // The longest entity decides the frame count.
    for (const H3daEntity& entity : entities)
      spec.frameCount = std::max<uint32_t>(spec.frameCount, uint32_t(entity.frames.size()));
    // The counter gives every animation of a test its own name, so a second call does not ask for
    // a resource that already exists.
    const std::string name = "anim" + std::to_string(count_++);
    const uint32_t handle = Modules::resMan().addResource(AnimationResource::kType, name,
                                                          ResourceFlags::SkipLoader, false);
    auto* anim = static_cast<AnimationResource*>(Modules::resMan().resolveResHandle(handle));
    const std::string file = testing::H3daFile(spec);
    // ASSERT_TRUE returns without a value and would not compile in a function that returns a
    // pointer.
    EXPECT_TRUE(anim->load(file.data(), int32_t(file.size())));
    return anim;
  }
  static float X(const FakeNode& node) { return node.rel.x[12]; }

  int count_ = 0;
};

// The four frames make x ten times the frame number. Time wraps at the frame count: 5.5 is 1.5 in
// the second round, so x is 15, or 10 on the fast path, which drops the fraction.
TEST_F(StageAnimatorTest, SamplesFramesByTimeWithAndWithoutInterpolation) {
  struct Case {
    float time;
    bool fast;
    float x;
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {2.25f, false, 22.5f},  // a quarter from frame 2 to 3
      {3.5f, false, 30.0f},   // the last frame does not step back to 0
      {5.5f, false, 15.0f},   // frame 1 towards 2 by a half
      {2.25f, true, 20.0f},
      {5.5f, true, 10.0f},
      // Times no integer holds read as the nearest end, never undefined.
      {-3.0f, false, 0.0f},
      {kNaN, false, 0.0f},
      {1e20f, false, 0.0f},
      {-3.0f, true, 0.0f},
      {1e20f, true, 0.0f},
  };
  AnimationResource* anim = Anim({{"n", false, {At(0), At(10), At(20), At(30)}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.time) + (c.fast ? " fast" : " interpolated"));
    Modules::config().fastAnimation = c.fast;
    // A fresh animator and node per case, so no pose or stage carries over.
    StageAnimator animator;
    FakeNode node("n");
    animator.registerNode(&node);
    ASSERT_TRUE(animator.setupStage(0, anim, 0, "", false));
    ASSERT_TRUE(animator.setStageParams(0, c.time, 1.0f));
    ASSERT_TRUE(animator.animate());
    EXPECT_FLOAT_EQ(X(node), c.x);
  }
}

// The only stage has weight 0. The fast path ignores that and copies the baked matrix of frame 1;
// blending honours it and leaves the node alone. The first half relies on fastAnimation being on
// when the test starts.
TEST_F(StageAnimatorTest, FastPathTakesTheOneStageWholeWhateverItsWeight) {
  AnimationResource* anim = Anim({{"n", false, {At(0), At(10, 2)}}});
  StageAnimator animator;
  FakeNode node("n");
  animator.registerNode(&node);
  animator.setupStage(3, anim, 0, "", false);
  animator.setStageParams(3, 1.0f, 0.0f);
  ASSERT_TRUE(animator.animate());
  EXPECT_EQ(node.rel, anim->getEntities()[0].frames[1].bakedTransMat);

  // Blending instead: a weight of 0 gives the layer nothing to share.
  Modules::config().fastAnimation = false;
  node.rel = Matrix4f();
  // The values are the same as before, but the call marks the stage as changed; without it animate
  // would have nothing to do.
  animator.setStageParams(3, 1.0f, 0.0f);
  ASSERT_TRUE(animator.animate());
  EXPECT_EQ(node.rel, Matrix4f());
}

TEST_F(StageAnimatorTest, InterpolatedRotationTakesTheShorterArc) {
  Modules::config().fastAnimation = false;
  // 0.7071 is both the sine and cosine of 45 degrees: the half angle in the quaternion below, and
  // the coordinates expected from (1, 0, 0) after half the turn.
  const float s = std::sqrt(0.5f);
  H3daFrame turned;
  // A negated quaternion is the same rotation, yet its dot product with the unrotated first frame
  // is negative. Blending without flipping the sign would go the long way round instead of through
  // 45 degrees.
  turned.rotation = Quaternion(0, 0, -s, -s);  // 90 degrees about z, negated
  AnimationResource* anim = Anim({{"n", false, {H3daFrame(), turned}}});
  StageAnimator animator;
  FakeNode node("n");
  animator.registerNode(&node);
  animator.setupStage(0, anim, 0, "", false);
  animator.setStageParams(0, 0.5f, 1.0f);
  animator.animate();
  const Vec3f p = node.rel * Vec3f(1, 0, 0);
  EXPECT_NEAR(p.x, s, 1e-6);
  EXPECT_NEAR(p.y, s, 1e-6);
}

// Within a layer each further stage pulls the pose towards itself by its weight over the layer's
// sum. Two equal stages start at 10 and go half way to 0, which is 5. With three, the sum is 4: 60
// goes to 52.5, then to 39.375. In the quarter case 100 goes three quarters of the way to 0, which
// is 25.
TEST_F(StageAnimatorTest, LayersShareTheWeightFromTheTopDown) {
  struct StageSpec {
    int32_t layer;
    float weight;
    float x;
  };
  struct Case {
    const char* name;
    std::vector<StageSpec> stages;
    float x;
  };
  const Case cases[] = {
      {"two equal stages on one layer", {{0, 1, 0}, {0, 1, 10}}, 5},
      {"a full upper layer wins", {{0, 1, 0}, {1, 1, 10}}, 10},
      // The first stage is taken whole; the layer below gets what is left.
      {"a quarter upper layer", {{0, 1, 0}, {1, 0.25f, 100}}, 25},
      // The later stage of a layer comes first: 60, then a quarter towards 30,
      // then a quarter towards 0.
      {"three on one layer", {{2, 1, 0}, {2, 1, 30}, {2, 2, 60}}, 39.375f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageAnimator animator;
    FakeNode node("n");
    animator.registerNode(&node);
    for (size_t i = 0; i < c.stages.size(); ++i) {
      const StageSpec& st = c.stages[i];
      // The stage number follows the list position, and the order within a layer depends on it.
      // With a single frame, time plays no part.
      animator.setupStage(int32_t(i), Anim({{"n", false, {At(st.x)}}}), st.layer, "", false);
      animator.setStageParams(int32_t(i), 0, st.weight);
    }
    ASSERT_TRUE(animator.animate());
    EXPECT_FLOAT_EQ(X(node), c.x);
  }
}

// Additive stages go behind all others, even stage 4 on layer 5 behind stage 9 on layer -4. Within
// each group the layer falls, and on equal layers the stage number falls: 3 before 1, 5 before 0.
// Numbers never set up do not appear.
TEST_F(StageAnimatorTest, ActiveOrderRunsFromTheHighestLayerWithAdditiveStagesLast) {
  AnimationResource* anim = Anim({{"n", false, {At(0)}}});
  StageAnimator animator;
  const struct {
    int32_t stage, layer;
    bool additive;
  } setups[] = {{0, 0, false}, {1, 2, false}, {2, 1, false}, {3, 2, false},
                {4, 5, true},  {5, 0, false}, {7, -1, true}, {9, -4, false}};
  for (const auto& s : setups) animator.setupStage(s.stage, anim, s.layer, "", s.additive);
  EXPECT_EQ(animator.getActiveOrder(), (std::vector<uint32_t>{3, 1, 2, 5, 0, 9, 4, 7}));
  // A null animation empties the stage; the others keep their order.
  animator.setupStage(1, nullptr, 0, "", false);
  EXPECT_EQ(animator.getActiveOrder(), (std::vector<uint32_t>{3, 2, 5, 0, 9, 4, 7}));
}

TEST_F(StageAnimatorTest, AdditiveStagesAddTheirChangeFromFrameZero) {
  AnimationResource* base = Anim({{"n", false, {At(10, 2)}}});
  // From frame 0 to frame 1 "n" moves by 3 and its scale triples. At weight 0.5 that adds 1.5 to
  // x, giving 11.5, and takes the base scale from 2 to 4.
  AnimationResource* wave = Anim({{"n", false, {At(1), At(4, 3)}}, {"m", false, {At(1), At(4)}}});
  StageAnimator animator;
  FakeNode node("n"), lone("m");
  // Not the identity, so a pose left alone can be told from one that was reset.
  lone.rel = Matrix4f::translation(7, 7, 7);
  animator.registerNode(&node);
  animator.registerNode(&lone);
  animator.setupStage(0, base, 0, "", false);
  animator.setupStage(1, wave, 0, "", true);
  // Stage 0 gets no such call: setupStage already gives it a weight of 1.
  animator.setStageParams(1, 1.0f, 0.5f);
  ASSERT_TRUE(animator.animate());
  EXPECT_FLOAT_EQ(X(node), 10 + 0.5f * (4 - 1));
  // Scale 2 grows by half of its threefold change.
  EXPECT_FLOAT_EQ(node.rel.x[0], 2 + 0.5f * (2 * 3 - 2));
  // No other stage gave "m" a pose: it keeps its own.
  EXPECT_EQ(lone.rel, Matrix4f::translation(7, 7, 7));
}

TEST_F(StageAnimatorTest, StartNodeLimitsAStageToItsSubtree) {
  AnimationResource* anim = Anim({{"hip", false, {At(1)}},
                                  {"knee", false, {At(2)}},
                                  {"foot", false, {At(3)}},
                                  {"arm", false, {At(4)}}});
  // The foot hangs below the knee through its parent pointer and is animated with it. The hip
  // above and the separate arm keep the identity, so their x stays 0.
  FakeNode hip("hip"), knee("knee", &hip), foot("foot", &knee), arm("arm");
  StageAnimator animator;
  for (FakeNode* node : {&hip, &knee, &foot, &arm}) animator.registerNode(node);
  animator.setupStage(0, anim, 0, "knee", false);
  ASSERT_TRUE(animator.animate());
  EXPECT_EQ(X(hip), 0);
  EXPECT_EQ(X(knee), 2);
  EXPECT_EQ(X(foot), 3);
  EXPECT_EQ(X(arm), 0);
}

TEST_F(StageAnimatorTest, ExplicitTransformationSurvivesOneRun) {
  AnimationResource* anim = Anim({{"j", false, {At(1), At(2)}}});
  StageAnimator animator;
  FakeNode joint("j");
  animator.registerNode(&joint);
  animator.setupStage(0, anim, 0, "", false);
  animator.setStageParams(0, 1, 1);
  // 9 is in neither frame, so it can only be the value set here.
  joint.rel = Matrix4f::translation(9, 0, 0);
  // The flag makes the next run leave rel alone. That run also clears it, so the following one
  // animates the joint again.
  joint.ignore = true;
  ASSERT_TRUE(animator.animate());
  EXPECT_EQ(X(joint), 9);
  EXPECT_FALSE(joint.ignore);
  EXPECT_FALSE(animator.animate());  // nothing changed since
  // Even unchanged values make the stage due again; x then comes from frame 1.
  animator.setStageParams(0, 1, 1);
  ASSERT_TRUE(animator.animate());
  EXPECT_EQ(X(joint), 2);
}

TEST_F(StageAnimatorTest, BadStagesAreApiErrorsAndEmptyStagesDoNothing) {
  AnimationResource* anim = Anim({{"n", false, {At(1)}}});
  StageAnimator animator;
  FakeNode node("n");
  animator.registerNode(&node);
  // Reading the error flag has to clear it: each call in the loop raises it anew, and the check
  // after the loop finds it down.
  for (int32_t stage : {16, -1, 1000}) {
    EXPECT_FALSE(animator.setupStage(stage, anim, 0, "", false));
    EXPECT_TRUE(Modules::getError());
    EXPECT_FALSE(animator.setStageParams(stage, 0, 1));
    EXPECT_TRUE(Modules::getError());
  }
  // A valid number with no animation only returns false and raises no error.
  EXPECT_FALSE(animator.setStageParams(2, 0, 1));
  EXPECT_FALSE(Modules::getError());
  // The refused setups must not have taken a reference.
  EXPECT_EQ(anim->getRefCount(), 0u);

  ASSERT_TRUE(animator.setupStage(2, anim, 0, "", false));
  EXPECT_EQ(anim->getRefCount(), 1u);
  EXPECT_EQ(animator.getStage(2).weight, 1.0f);
  // Emptying a stage returns false too, though it does its work: the reference is released and the
  // stage leaves the order.
  EXPECT_FALSE(animator.setupStage(2, nullptr, 0, "", false));
  EXPECT_EQ(anim->getRefCount(), 0u);
  EXPECT_TRUE(animator.getActiveOrder().empty());
  EXPECT_FALSE(animator.animate());
  EXPECT_EQ(node.rel, Matrix4f());
}

}  // namespace
}  // namespace Kiln3D
