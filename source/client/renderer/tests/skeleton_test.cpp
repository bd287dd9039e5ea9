/*
 * Exercises the bones a render entity creates on demand: their numbering, counted visibility,
 * scaling and what is left after the entity is destroyed. The tests share one render entity made
 * in SetUp and reach its skeleton through Bones, then read the effects back from the engine nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "csg/matrix4.h"
#include "game_engine/render_node.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::client {
namespace {

using testing::RendererTest;

class SkeletonTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    renderEntity_ = Render(MakeEntity());
  }
  void TearDown() override {
    // Released before the base class tears down the render host and the engine its nodes live in.
    renderEntity_.reset();
    RendererTest::TearDown();
  }
  Skeleton& Bones() { return renderEntity_->GetSkeleton(); }
  static bool Drawn(const std::shared_ptr<game_engine::RenderNode>& node) {
    // A node counts as drawn while bit 0 of its flags is clear.
    return (k3dGetNodeFlags(node->GetNode()) & 1) == 0;
  }
  static double X(const std::shared_ptr<game_engine::RenderNode>& node) {
    return node->GetTransform().GetTranslation().x;
  }

  std::shared_ptr<RenderEntity> renderEntity_;
};

// Asking for a number creates the bone too. The names are chosen against alphabetical order, so
// zeta keeps 0 and alpha gets 1 only if creation order decides.
TEST_F(SkeletonTest, BonesAreNumberedInCreationOrderAndMadeOnce) {
  EXPECT_EQ(Bones().GetBoneNumber("zeta"), 0);
  EXPECT_EQ(Bones().GetBoneNumber("alpha"), 1);
  auto node = Bones().GetBoneNode("zeta");
  EXPECT_EQ(Bones().GetBoneNode("zeta"), node);
  EXPECT_EQ(Bones().GetBoneNumber("zeta"), 0);
  const std::string name = node->GetName();
  EXPECT_EQ(name.rfind("Skeleton ", 0), 0u);
  EXPECT_NE(name.find(" zeta bone"), std::string::npos);
  EXPECT_EQ(node->GetType(), game_engine::RenderNode::JOINT);
}

TEST_F(SkeletonTest, HidesAndShowsAreCounted) {
  Bones().SetBoneVisible("hand", false);  // made hidden
  auto hand = Bones().GetBoneNode("hand");
  EXPECT_FALSE(Drawn(hand));
  Bones().SetBoneVisible("hand", true);
  EXPECT_TRUE(Drawn(hand));
  // Two hides need two shows: after the first show one hide is still outstanding and the bone
  // stays hidden.
  Bones().SetBoneVisible("hand", false);
  Bones().SetBoneVisible("hand", false);
  Bones().SetBoneVisible("hand", true);
  EXPECT_FALSE(Drawn(hand));
  Bones().SetBoneVisible("hand", true);
  EXPECT_TRUE(Drawn(hand));
}

TEST_F(SkeletonTest, ScaleMovesBoneTranslations) {
  auto bone = Bones().GetBoneNode("arm");
  bone->SetTransform(csg::Matrix4::MakeTranslation(csg::Point3(10, 0, 0)));
  // The expected x is the unscaled translation of 10 times the scale. The repeated 0.1 must leave
  // x at 1 and not shrink it to 0.1, which shows that scales replace one another and do not
  // multiply up.
  struct Step {
    float scale;
    double x;
  };
  // A scale of 0 and back restores the bones instead of dividing by 0.
  for (const Step& step : {Step{0.1f, 1}, Step{0.1f, 1}, Step{1.0f, 10}, Step{0.0f, 0},
                           Step{0.5f, 5}, Step{2.0f, 20}}) {
    Bones().SetScale(step.scale);
    EXPECT_NEAR(X(bone), step.x, 1e-5) << "scale " << step.scale;
    EXPECT_FALSE(std::isnan(X(bone)));
  }
  EXPECT_EQ(Bones().GetScale(), 2.0f);
}

TEST_F(SkeletonTest, ADestroyedRenderEntityMakesNoBones) {
  renderEntity_->Destroy();
  EXPECT_FALSE(Bones().GetBoneNode("arm"));
  EXPECT_EQ(Bones().GetBoneNumber("arm"), -1);
  // There is no value to check here; hiding a bone that cannot be made simply has to return.
  Bones().SetBoneVisible("arm", false);
}

}  // namespace
}  // namespace veldrin::client
