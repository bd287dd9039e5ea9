/*
 * Checks where the renderer of an entity container puts the render entities of its children. Each
 * test fills an om::EntityContainer and then calls Flush or Render, because a change to a
 * component reaches the renderers only then. The cases are children added before the container is
 * rendered, children that already have a render entity of their own, and a container rendered
 * off-screen.
 */
#include <gtest/gtest.h>

#include <memory>

#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_node.h"
#include "om/components/entity_container.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using testing::RendererTest;

class RenderEntityContainerTest : public RendererTest {
 protected:
  std::string Added(const std::shared_ptr<om::Entity>& child) {
    return "adding child entity to container " + std::to_string(child->GetObjectId());
  }
};

TEST_F(RenderEntityContainerTest, ChildrenPresentAtCreationHangUnderTheContainer) {
  auto container = MakeEntity();
  auto first = MakeEntity();
  auto second = MakeEntity();
  auto component = container->AddComponent<om::EntityContainer>();
  component->AddChild(first);
  component->AddChildToBone(second, "hand");
  Flush();
  auto containerRender = Render(container);
  // Both ways of adding a child end under the group node and log one message each, so the bone
  // name given for the second child does not choose its parent here.
  for (const auto& child : {first, second}) {
    EXPECT_EQ(MessagesWith(Added(child)).size(), 1u);
    auto childRender = renderHost_->GetRenderEntity(child);
    ASSERT_TRUE(childRender);
    EXPECT_EQ(childRender->GetParent(), containerRender->GetGroupNode());
  }
}

TEST_F(RenderEntityContainerTest, ParkedChildrenMoveInAndPlacedOnesStay) {
  auto container = MakeEntity();
  auto containerRender = Render(container);
  auto component = container->AddComponent<om::EntityContainer>();
  Flush();

  // The children's mobs (AddChild gives them one) would place them too;
  // fixed parents leave the placing to the container renderer.
  auto parked = MakeEntity();
  auto parkedRender = Render(parked);
  parkedRender->SetParentOverride(true);
  // A null parent moves the entity to the unparented root, which is what marks it as parked.
  parkedRender->SetParent(nullptr);
  auto carrierRender = Render(MakeEntity());
  auto placed = MakeEntity();
  auto placedRender = Render(placed);
  placedRender->SetParentOverride(true);
  // This bone belongs to an entity outside the container, so a move by the container would show as
  // a changed parent.
  placedRender->SetParent(carrierRender->GetSkeleton().GetBoneNode("hand"));

  component->AddChild(parked);
  component->AddChild(placed);
  Flush();
  EXPECT_EQ(parkedRender->GetParent(), containerRender->GetGroupNode());
  EXPECT_EQ(placedRender->GetParent(), carrierRender->GetSkeleton().GetBoneNode("hand"));

  // Leaving the container moves nothing.
  component->RemoveChild(static_cast<int>(parked->GetObjectId()));
  Flush();
  EXPECT_EQ(parkedRender->GetParent(), containerRender->GetGroupNode());
}

TEST_F(RenderEntityContainerTest, AnOffscreenContainerHasOffscreenChildren) {
  auto container = MakeEntity();
  auto child = MakeEntity();
  container->AddComponent<om::EntityContainer>()->AddChild(child);
  Flush();
  // The container is rendered with the off-screen flag, and the flags:2 in the expected message
  // shows that the child was created with it too.
  auto containerRender = Render(container, RenderEntity::kOffscreen);
  // Made, but off-screen: the maps do not keep it.
  EXPECT_EQ(MessagesWith("creating offscreen render object (sid:2 id:" +
                         std::to_string(child->GetObjectId()) + " flags:2)")
                .size(),
            1u);
  EXPECT_FALSE(renderHost_->GetRenderEntity(child));
}

}  // namespace
}  // namespace veldrin::client
