/*
 * Tests how an animation controller drives a bone over time: refused starts, looping, blending,
 * the stack of animations, turning bones to a point and custom poses. Two animations slide bone
 * "b" along x over ranges that do not overlap, 0 to 30 and 100 to 130, so the bone's x tells which
 * one is showing. Frame advances the clock, X reads the bone, and At gives the x the animation
 * itself has at that time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "client/renderer/animation_controller.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "csg/matrix4.h"
#include "game_engine/render_node.h"
#include "lib/json/node.h"
#include "om/components/mob.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/animation.h"

namespace veldrin::client {
namespace {

using testing::RendererTest;

// 31 frames in which bone "b" moves along x from `from` to `to`.
std::string Slide(double from, double to) {
  std::string text = R"({"type": "animation", "frames": [)";
  for (int i = 0; i <= 30; ++i) {
    const double x = from + (to - from) * i / 30.0;
    text += (i ? ", " : "") + std::string(R"({"b": {"pos": [)") + std::to_string(x) +
            R"(, 0, 0], "rot": [1, 0, 0, 0]}})";
  }
  return text + "]}";
}

// A parse error fails the test with the parser's message but does not stop it, since EXPECT does
// not return.
std::shared_ptr<res::Animation> MakeAnimation(const std::string& text, const std::string& name) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return std::make_shared<res::Animation>(res::Animation::JsonToBinary(node), name);
}

class AnimationControllerTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    entity_ = MakeEntity();
    renderEntity_ = Render(entity_);
    a_ = MakeAnimation(Slide(0, 30), "a");
    b_ = MakeAnimation(Slide(100, 130), "b");
    d_ = a_->GetDuration();
  }
  // The render entity is let go before the entity it draws, and both before the base fixture is
  // taken down.
  void TearDown() override {
    renderEntity_.reset();
    entity_.reset();
    RendererTest::TearDown();
  }
  AnimationController& Controller() { return renderEntity_->GetAnimationController(); }
  double X() {
    // Asking for the bone creates it when no animation has moved it yet, so this can be read at
    // any time while the render entity lives.
    return renderEntity_->GetSkeleton().GetBoneNode("b")->GetTransform().GetTranslation().x;
  }
  // Where animation `a` or `b` puts the bone at time t.
  double At(const std::shared_ptr<res::Animation>& animation, int t) {
    // Stays 0 when the animation moves nothing; the bone name is ignored because these animations
    // hold one bone.
    double x = 0;
    animation->MoveNodes(
        t, 1.0f, [&](const std::string&, const csg::Transform& pose) { x = pose.position.x; });
    return x;
  }

  std::shared_ptr<om::Entity> entity_;
  std::shared_ptr<RenderEntity> renderEntity_;
  std::shared_ptr<res::Animation> a_;
  std::shared_ptr<res::Animation> b_;
  int d_ = 0;
};

TEST_F(AnimationControllerTest, StartsAreNumberedAndBadRangesRefused) {
  ASSERT_GT(d_, 900);
  EXPECT_EQ(Controller().StartAnimation(a_, 0, -1, 1, 0, 0), 1);
  EXPECT_EQ(Controller().StartAnimation(a_, 0, -1, 1, 0, 0), 2);
  const std::string d = std::to_string(d_);
  struct Refusal {
    int start, end, loops, blend;
    std::string message;
  };
  // Each row breaks one limit. The start may be 0 but not the duration, the end must lie after the
  // start, and an end of -1 passes as no end given.
  const Refusal refusals[] = {
      {d_, -1, 0, 0, "; startTimeMs = " + d + " not in range [0, " + d + "]"},
      {-1, -1, 0, 0, "; startTimeMs = -1 not in range [0, " + d + "]"},
      {0, d_ + 200, 0, 0,
       "; endTimeMs = " + std::to_string(d_ + 200) + " not in range (startTimeMs, " + d + ")"},
      {500, 500, 0, 0, "; endTimeMs = 500 not in range (startTimeMs, " + d + ")"},
      {0, -1, -1, 0, "; loops = -1 < 0"},
      {0, -1, 0, -5, "; blendTimeMs = -5 < 0"},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(Controller().StartAnimation(a_, refusal.start, refusal.end, 1, refusal.loops,
                                          refusal.blend),
              0)
        << refusal.message;
    EXPECT_EQ(MessagesWith(refusal.message).size(), 1u) << refusal.message;
  }
  EXPECT_EQ(Controller().GetStackSize(), 2u);
  // A speed that is too low is clamped instead of refused. The number 3 also shows that the
  // refused starts used up none.
  EXPECT_EQ(Controller().StartAnimation(a_, 0, -1, 0.001f, 0, 0), 3);
  EXPECT_EQ(MessagesWith("speedFactor = 0.001 clamped to 0.01").size(), 1u);
}

TEST_F(AnimationControllerTest, TheTopEntryAdvancesAndLoops) {
  struct Case {
    int loops;
    int expected;  // time after 990 + 20 ms
  };
  // With a duration of 999 ms, 1010 ms leaves the single loop held at 998, while the endless one
  // wraps to 11 and reads 111 after 100 ms more.
  for (const Case& c : {Case{1, d_ - 1}, Case{0, (1010) % d_}}) {
    auto renderEntity = Render(MakeEntity());
    AnimationController& controller = renderEntity->GetAnimationController();
    controller.StartAnimation(a_, 0, -1, 1, c.loops, 0);
    auto bone = renderEntity->GetSkeleton().GetBoneNode("b");
    Frame(990);
    EXPECT_NEAR(bone->GetTransform().GetTranslation().x, At(a_, 990), 1e-4);
    Frame(20);
    EXPECT_NEAR(bone->GetTransform().GetTranslation().x, At(a_, c.expected), 1e-4)
        << "loops " << c.loops;
    Frame(100);
    const int later = c.loops ? d_ - 1 : c.expected + 100;
    EXPECT_NEAR(bone->GetTransform().GetTranslation().x, At(a_, later), 1e-4);
  }
}

TEST_F(AnimationControllerTest, APausedFrameChangesNoPose) {
  Controller().StartAnimation(a_, 0, -1, 1, 0, 0);
  Frame(300);
  const double x = X();
  // No time passes, so the pose must be equal to the last bit, not just near.
  Frame(0);
  EXPECT_EQ(X(), x);
}

TEST_F(AnimationControllerTest, BlendsFromThePoseCapturedAtTheLastStop) {
  // Nothing captured yet: the new animation shows at once.
  const int first = Controller().StartAnimation(a_, 0, -1, 1, 0, 300);
  EXPECT_NEAR(X(), At(a_, 0), 1e-4);
  Frame(400);
  const double shown = X();
  Controller().StopAnimation(first);
  Controller().StartAnimation(b_, 0, -1, 1, 0, 300);
  EXPECT_NEAR(X(), shown, 1e-4);
  // Half of the 300 ms blend: the captured pose and the new animation at 150 ms weigh the same.
  Frame(150);
  EXPECT_NEAR(X(), (shown + At(b_, 150)) / 2, 1e-3);
  Frame(150);
  EXPECT_NEAR(X(), At(b_, 300), 1e-4);
}

TEST_F(AnimationControllerTest, AFiniteAnimationBlendsNoLongerThanItPlays) {
  const int first = Controller().StartAnimation(a_, 0, -1, 1, 0, 0);
  Controller().StopAnimation(first);
  const double captured = X();
  // One loop of 100 ms caps a blend of 5000 ms at 100 ms.
  Controller().StartAnimation(b_, 0, 100, 1, 1, 5000);
  // Halfway through the capped blend, so both poses weigh one half; uncapped, the new one would
  // weigh 50 / 5000.
  Frame(50);
  EXPECT_NEAR(X(), (captured + At(b_, 50)) / 2, 1e-3);
}

TEST_F(AnimationControllerTest, StoppingTheTopResumesTheEntryBelow) {
  Controller().StartAnimation(a_, 0, -1, 1, 0, 0);
  Frame(200);
  const int top = Controller().StartAnimation(b_, 0, -1, 1, 0, 0);
  Frame(300);
  EXPECT_NEAR(X(), At(b_, 300), 1e-4);
  EXPECT_TRUE(Controller().StopAnimation(top));
  EXPECT_FALSE(Controller().StopAnimation(top));
  // The lower entry stood at 200 ms while the other played, so 100 ms more brings it to 300, not
  // 600.
  Frame(100);
  EXPECT_NEAR(X(), At(a_, 300), 1e-4);
  EXPECT_EQ(
      MessagesWith("stopping [Animation b] on entity " + renderEntity_->GetName() + " at time 300/")
          .size(),
      1u);
}

TEST_F(AnimationControllerTest, BonesTurnToFaceAPoint) {
  auto mob = entity_->AddComponent<om::Mob>();
  mob->MoveTo(csg::Point3(1, 0, 1));
  luabind::object bones = luabind::newtable(L);
  bones[1] = "b";
  Controller().SetBoneTransformNodes(bones);
  Controller().StartAnimation(a_, 0, -1, 1, 0, 0);
  Controller().RotateBonesToFace(csg::Point3(6, 0, 1));  // straight along +x
  Frame(1);
  // Three quarters of a turn about y takes x onto +z.
  const csg::Point3 turned =
      renderEntity_->GetSkeleton().GetBoneNode("b")->GetTransform() * csg::Point3(0, 0, 0);
  const double x = At(a_, 1);
  EXPECT_NEAR(turned.x, 0, 1e-4);
  EXPECT_NEAR(turned.z, x, 1e-4);

  // The mob's own x and z change nothing; clearing restores the plain pose.
  Controller().RotateBonesToFace(csg::Point3(1, 5, 1));
  // The target is straight above the mob and gives no direction, so the earlier turn stays and z
  // follows the animation at 2 ms.
  Frame(1);
  EXPECT_NEAR(renderEntity_->GetSkeleton().GetBoneNode("b")->GetTransform().GetTranslation().z,
              At(a_, 2), 1e-4);
  Controller().ClearBoneTransforms();
  // No frame runs in between: clearing the turn poses the bone again at once.
  EXPECT_NEAR(X(), At(a_, 2), 1e-4);
}

TEST_F(AnimationControllerTest, CustomPosesComeFromTheAnimationRoot) {
  WriteFile("animations/thing/wave.json", Slide(0, 30));
  WriteFile("data/thing_table.json", R"({"animation_root": "rtest/animations/thing"})");
  Reset();
  EXPECT_FALSE(Controller().HasAnimation("wave.json"));  // no render info yet
  auto info = entity_->AddComponent<om::RenderInfo>();
  info->SetAnimationTable("rtest/data/thing_table.json");
  EXPECT_EQ(Controller().GetAnimationRoot(), "rtest/animations/thing");
  EXPECT_TRUE(Controller().HasAnimation("wave.json"));
  EXPECT_FALSE(Controller().HasAnimation("missing.json"));
  EXPECT_FALSE(Controller().ApplyCustomPose("missing.json", 0));
  EXPECT_TRUE(Controller().ApplyCustomPose("wave.json", 500));
  EXPECT_NEAR(X(), At(a_, 500), 1e-4);
  // A custom pose moves the bones directly and puts no entry on the stack.
  EXPECT_EQ(Controller().GetStackSize(), 0u);
}

}  // namespace
}  // namespace veldrin::client
