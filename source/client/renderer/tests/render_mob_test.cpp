/*
 * Checks how a mob's transform, parent, bone and grid alignment reach the nodes of its render
 * entity. The group node carries the position, and the inner node from GetNode carries the
 * rotation and the alignment offset. Tests change the mob, call Flush to deliver the traces and
 * Frame to run a frame with a given interpolation fraction, then read the nodes back. Without
 * interpolation the move lands at Flush; with it, at Frame. Parent changes need neither.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/renderer/component_field.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/matrix4.h"
#include "dm/boxed.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using testing::RendererTest;

class RenderMobTest : public RendererTest {
 protected:
  // Transform and flags are set before the caller renders the entity, so they count as its
  // starting state and not as a move.
  std::shared_ptr<om::Entity> MobAt(const csg::Point3& position, int flags = 0) {
    auto entity = MakeEntity();
    auto mob = entity->AddComponent<om::Mob>();
    mob->SetTransform(csg::Transform(position, csg::Quaternion()));
    ComponentField<dm::Boxed<int, 5>>(*mob, "flags") = flags;
    return entity;
  }
  static csg::Point3 Translation(const std::shared_ptr<game_engine::RenderNode>& node) {
    return node->GetTransform().GetTranslation();
  }
  // The tolerance absorbs the rounding of rotations and interpolation, where exact equality could
  // fail.
  static void ExpectNear(const csg::Point3& a, const csg::Point3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
  }
};

TEST_F(RenderMobTest, WithoutInterpolationNodesMoveAtTheFireTracesStep) {
  auto entity = MobAt(csg::Point3(1, 2, 3));
  auto renderEntity = Render(entity);
  // The starting position is applied by Render, without a Flush.
  EXPECT_EQ(Translation(renderEntity->GetGroupNode()), csg::Point3(1, 2, 3));
  entity->GetComponent<om::Mob>()->MoveTo(csg::Point3(4, 5, 6));
  Frame(16, 0.0f);
  // The mob has moved but its trace has not been delivered, so a frame alone still shows the old
  // position.
  EXPECT_EQ(Translation(renderEntity->GetGroupNode()), csg::Point3(1, 2, 3));
  Flush();
  EXPECT_EQ(Translation(renderEntity->GetGroupNode()), csg::Point3(4, 5, 6));
  Frame(16, 0.5f);  // no frame callbacks
  EXPECT_EQ(Translation(renderEntity->GetGroupNode()), csg::Point3(4, 5, 6));
}

TEST_F(RenderMobTest, InterpolationRunsFromTheLastTargetToTheNewOne) {
  auto entity = MobAt(csg::Point3(0, 0, 0), om::Mob::INTERPOLATE_MOVEMENT);
  auto renderEntity = Render(entity);
  auto mob = entity->GetComponent<om::Mob>();
  renderHost_->FireServerTick(1);
  mob->MoveTo(csg::Point3(10, 0, 0));
  Flush();
  Frame(16, 0.5f);
  // Halfway from the old target 0 to the new target 10.
  ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(5, 0, 0));
  Frame(16, 1.0f);
  ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(10, 0, 0));

  // A skip request snaps once; the replica keeps the flag as it was set.
  renderHost_->FireServerTick(2);
  mob->SetSkipInterpolation(true);
  mob->MoveTo(csg::Point3(20, 0, 0));
  Flush();
  EXPECT_TRUE(mob->GetSkipInterpolation());
  // Fraction 0 tells the two cases apart: interpolation would still show 10, a snap shows 20.
  Frame(16, 0.0f);
  ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(20, 0, 0));
  // Taken, it lets the next move interpolate.
  renderHost_->FireServerTick(3);
  mob->MoveTo(csg::Point3(24, 0, 0));
  Flush();
  Frame(16, 0.5f);
  // The run starts from the snapped position: 20 + 0.5 * (24 - 20) = 22.
  ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(22, 0, 0));
  // Set again, it snaps again.
  renderHost_->FireServerTick(4);
  // The flag is still true from the first request, so setting the same value again has to count as
  // a new one.
  mob->SetSkipInterpolation(true);
  mob->MoveTo(csg::Point3(28, 0, 0));
  Flush();
  Frame(16, 0.0f);
  ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(28, 0, 0));

  // Turning interpolation off drops the frame callbacks.
  mob->SetInterpolateMovement(false);
  // Delivered on its own, so interpolation is already off when the next move arrives.
  Flush();
  mob->MoveTo(csg::Point3(30, 0, 0));
  Flush();
  // At fraction 0 a mob that still interpolated would stay at 28.
  Frame(16, 0.0f);
  ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(30, 0, 0));
}

TEST_F(RenderMobTest, GridAlignmentShiftsTowardTheNegativeSide) {
  // origin is the model's own origin, and offset is the place where it must land under the node's
  // transform.
  struct Case {
    csg::Point3 origin;
    csg::Point3 offset;
  };
  // An origin at 0.5 lands on 0, and one at 0 lands on -0.5: both move by half a unit toward the
  // negative side.
  for (const Case& c : {Case{csg::Point3(0.5, 0, 0.5), csg::Point3(0, 0, 0)},
                        Case{csg::Point3(0, 0, 0), csg::Point3(-0.5, 0, -0.5)}}) {
    // The angle must not matter. T(-o) brings the origin to zero, the rotation leaves zero where
    // it is, and T(a) then moves it to the offset.
    for (double degrees : {0.0, 90.0, 180.0, 270.0}) {
      auto entity = MobAt(csg::Point3(0, 0, 0));
      auto mob = entity->GetComponent<om::Mob>();
      // With this value the expected offsets appear on x and z, while y stays 0.
      ComponentField<dm::Boxed<int, 5>>(*mob, "align_to_grid_flags") = 5;
      ComponentField<dm::Boxed<csg::Point3, 5>>(*mob, "model_origin") = c.origin;
      mob->TurnTo(static_cast<float>(degrees));
      auto renderEntity = Render(entity);
      // T(a) R(q) T(-o): where the model's origin lands.
      const csg::Point3 origin = renderEntity->GetNode()->GetTransform() * c.origin;
      ExpectNear(origin, c.offset);
    }
  }
}

TEST_F(RenderMobTest, TheOffsetLineShowsTheOffsetAndTheMatrixItMade) {
  // The offset and transform lines are read from the log, so the category's level is raised before
  // Render writes them.
  veldrin::testing::ScopedCategoryLevel spam(log::categories.renderer.mob, 9);
  auto entity = MobAt(csg::Point3(2, 0, 0));
  auto mob = entity->GetComponent<om::Mob>();
  ComponentField<dm::Boxed<int, 5>>(*mob, "align_to_grid_flags") = 5;
  auto renderEntity = Render(entity);
  const std::string id = std::to_string(entity->GetObjectId());
  // Taken after Render, and kept as a copy so that the iterators below stay valid.
  const std::vector<std::string> lines = log_->Lines();
  const auto offset = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("render offset for " + id + " is ") != std::string::npos;
  });
  ASSERT_NE(offset, lines.end());
  // Guards the indexing below: the offset line, three more matrix rows and at least one line for
  // the transform.
  ASSERT_GE(lines.end() - offset, 5);
  // The first matrix row shares the line with the offset. The translation is the last column, so x
  // shows in this row and z in the third.
  EXPECT_NE(offset->find("render offset for " + id +
                         " is (-0.50, 0.00, -0.50) computed:| 1.00 0.00 0.00 -0.50 |"),
            std::string::npos)
      << *offset;
  EXPECT_EQ(offset[1], "| 0.00 1.00 0.00 0.00 |");
  EXPECT_EQ(offset[2], "| 0.00 0.00 1.00 -0.50 |");
  EXPECT_EQ(offset[3], "| 0.00 0.00 0.00 1.00 |");
  // Then the transform the offset belongs to.
  const auto transform = std::find_if(offset, lines.end(), [&](const std::string& line) {
    return line.find("transform for " + id + " is (position: (2.00, 0.00, 0.00)") !=
           std::string::npos;
  });
  // The search began at the offset line, so a transform written before it would not be found.
  EXPECT_NE(transform, lines.end());
}

// A mob that moves without turning keeps its offset node, and each move
// still writes the offset it is drawn with.
TEST_F(RenderMobTest, EveryMoveWritesTheOffsetLine) {
  veldrin::testing::ScopedCategoryLevel spam(log::categories.renderer.mob, 9);
  auto entity = MobAt(csg::Point3(2, 0, 0));
  auto mob = entity->GetComponent<om::Mob>();
  auto renderEntity = Render(entity);
  const std::string line = "render offset for " + std::to_string(entity->GetObjectId()) + " is ";
  // Counted after Render, which may write such lines itself, so only the moves below are measured.
  const size_t before = MessagesWith(line).size();
  for (double x : {3.0, 4.0}) {
    mob->MoveTo(csg::Point3(x, 0, 0));
    // Each move gets its own Flush, so the two are delivered separately and must add two lines.
    Flush();
  }
  EXPECT_EQ(MessagesWith(line).size(), before + 2);
  ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(4, 0, 0));
}

// The node's transform is the mob's own at every move, with or without
// interpolation, whatever a client script set on it in between.
TEST_F(RenderMobTest, AScriptsTransformOnTheNodeIsReplacedAtTheNextMove) {
  // The cast gives both list elements the type int, which the loop needs to deduce its list.
  for (int flags : {0, int(om::Mob::INTERPOLATE_MOVEMENT)}) {
    SCOPED_TRACE(flags);
    auto entity = MobAt(csg::Point3(0, 0, 0), flags);
    auto renderEntity = Render(entity);
    auto mob = entity->GetComponent<om::Mob>();
    // What render_entity:get_node():set_transform does.
    renderEntity->GetNode()->SetTransform(csg::Matrix4::MakeTranslation(csg::Point3(0, 9, 0)));
    renderHost_->FireServerTick(1);
    mob->MoveTo(csg::Point3(1, 0, 0));
    Flush();
    // Fraction 1 lets the interpolating mob reach its target; the other has already moved at
    // Flush.
    Frame(16, 1.0f);
    // Zero maps to zero again, so the script's shift of 9 on y is gone, while the move itself
    // shows on the group node.
    ExpectNear(renderEntity->GetNode()->GetTransform() * csg::Point3(0, 0, 0),
               csg::Point3(0, 0, 0));
    ExpectNear(Translation(renderEntity->GetGroupNode()), csg::Point3(1, 0, 0));
  }
}

TEST_F(RenderMobTest, ParentsAreTheParentsGroupNodeOrBone) {
  auto carrier = MakeEntity();
  auto entity = MobAt(csg::Point3(0, 0, 0));
  auto renderEntity = Render(entity);
  auto parking = game_engine::GameEngine::GetInstance()->GetUnparentedRoot(Root());
  // A mob without a parent hangs under the engine's root for unparented nodes, not under Root().
  EXPECT_EQ(renderEntity->GetParent(), parking);
  // Nothing has rendered the carrier yet. Its render entity appears when the mob is parented to it
  // below.
  EXPECT_FALSE(renderHost_->GetRenderEntity(carrier));

  auto mob = entity->GetComponent<om::Mob>();
  // Set before the parent, so the first attachment already goes to the bone. Clearing the bone
  // later falls back to the group node.
  mob->SetBone("hand");
  mob->SetParent(carrier);  // category 0: at once
  auto carrierRender = renderHost_->GetRenderEntity(carrier);
  ASSERT_TRUE(carrierRender);
  EXPECT_EQ(renderEntity->GetParent(), carrierRender->GetSkeleton().GetBoneNode("hand"));
  mob->SetBone("");
  EXPECT_EQ(renderEntity->GetParent(), carrierRender->GetGroupNode());

  // A creator that placed the render entity keeps it placed.
  auto placed = MobAt(csg::Point3(0, 0, 0));
  auto placedRender = renderHost_->CreateRenderEntity(Root(), placed, 0);
  // Has to be set before FinishConstruction, so the placement under Root() is already fixed when
  // construction ends and when the parent changes afterwards.
  placedRender->SetParentOverride(true);
  placedRender->FinishConstruction();
  placed->GetComponent<om::Mob>()->SetParent(carrier);
  EXPECT_EQ(placedRender->GetParent(), Root());
}

TEST_F(RenderMobTest, OffscreenMobsInstallNoTraces) {
  auto entity = MobAt(csg::Point3(7, 0, 0));
  auto renderEntity = Render(entity, RenderEntity::kOffscreen);
  // Even the starting position 7 is not applied, so the node stays at zero and later moves do not
  // reach it.
  EXPECT_EQ(Translation(renderEntity->GetGroupNode()), csg::Point3(0, 0, 0));
  entity->GetComponent<om::Mob>()->MoveTo(csg::Point3(8, 0, 0));
  Flush();
  EXPECT_EQ(Translation(renderEntity->GetGroupNode()), csg::Point3(0, 0, 0));
  EXPECT_EQ(renderEntity->GetParent(), Root());
}

TEST_F(RenderMobTest, UnusableReplicatedTransformsKeepTheLastGoodPlacement) {
  auto entity = MobAt(csg::Point3(1, 0, 0));
  auto renderEntity = Render(entity);
  auto mob = entity->GetComponent<om::Mob>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Unusable in both parts: a position that is not a number, and a quaternion of length zero,
  // which describes no rotation.
  mob->SetTransform(csg::Transform(csg::Point3(nan, 0, 0), csg::Quaternion(0, 0, 0, 0)));
  Flush();
  EXPECT_EQ(Translation(renderEntity->GetGroupNode()), csg::Point3(1, 0, 0));
  const csg::Matrix4 rotation = renderEntity->GetNode()->GetTransform();
  // The point maps to itself, so the inner node still has the identity rotation from before the
  // bad transform.
  ExpectNear(rotation * csg::Point3(1, 0, 0), csg::Point3(1, 0, 0));
  EXPECT_EQ(
      MessagesWith("mob: unusable transform for object " + std::to_string(entity->GetObjectId()))
          .size(),
      1u);
}

}  // namespace
}  // namespace veldrin::client
