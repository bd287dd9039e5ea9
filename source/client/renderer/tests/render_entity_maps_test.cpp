/*
 * Exercises the maps that keep one registered render entity for each entity, together with the
 * queue of those not yet finished. Create adds to that queue, CreateRenderEntities works it off,
 * and Flush brings the end of an entity to the maps, which then let its render entity go.
 * Off-screen render entities pass through the same queue but are not kept in the maps, so whoever
 * asked for one has to hold it. Entities are told apart by store as well as by object id, because
 * ids repeat between stores.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/renderer/component_renderers.h"
#include "client/renderer/render_component.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_entity_maps.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_node.h"
#include "om/components/model_variants.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using testing::RendererTest;

class RenderEntityMapsTest : public RendererTest {
 protected:
  RenderEntityMaps& Maps() { return renderHost_->GetMaps(); }
  // The word for off-screen brings its own trailing space: "offscreen " and flags 2 for entity 5
  // give "creating offscreen render object (sid:2 id:5 flags:2)". The store id is fixed at 2, that
  // of the entities MakeEntity gives, so this does not fit authored ones.
  std::string Created(const std::shared_ptr<om::Entity>& entity, const char* offscreen, int flags) {
    return std::string("creating ") + offscreen +
           "render object (sid:2 id:" + std::to_string(entity->GetObjectId()) +
           " flags:" + std::to_string(flags) + ")";
  }
};

TEST_F(RenderEntityMapsTest, OneRegisteredRenderEntityPerEntity) {
  auto entity = MakeEntity();
  auto first = Maps().Create(Root(), entity, 0);
  auto again = Maps().Create(Root(), entity, 0);
  EXPECT_EQ(first, again);
  EXPECT_EQ(Maps().Get(entity), first);
  EXPECT_EQ(MessagesWith(Created(entity, "", 0)).size(), 1u);

  // Each off-screen request makes a new object, even for an entity that is already registered, and
  // leaves the registered one in place.
  auto offscreen = Maps().Create(Root(), entity, RenderEntity::kOffscreen);
  auto offscreen2 = Maps().Create(Root(), entity, RenderEntity::kOffscreen);
  EXPECT_NE(offscreen, first);
  EXPECT_NE(offscreen, offscreen2);
  EXPECT_EQ(Maps().Get(entity), first);
  EXPECT_EQ(MessagesWith(Created(entity, "offscreen ", 2)).size(), 2u);
  EXPECT_EQ(Maps().GetCount(), 1u);
}

TEST_F(RenderEntityMapsTest, EachStoreKeepsItsOwn) {
  auto replica = MakeEntity();
  auto authored = authoring_->AllocObject<om::Entity>();
  // Equal ids are the point of the test, since with different ones a map keyed by the id alone
  // would pass too.
  ASSERT_EQ(replica->GetObjectId(), authored->GetObjectId());
  auto first = Maps().Create(Root(), replica, 0);
  auto second = Maps().Create(Root(), authored, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(Maps().Get(authored), second);
  EXPECT_EQ(MessagesWith("creating render object (sid:3 id:" +
                         std::to_string(authored->GetObjectId()) + " flags:0)")
                .size(),
            1u);
  Maps().CreateRenderEntities(std::nullopt);
  authored.reset();
  // The authored entity's end reaches the maps here. Just its own entry may go, although the
  // replica has the same id.
  Flush();
  EXPECT_EQ(Maps().GetCount(), 1u);
  EXPECT_EQ(Maps().Get(replica), first);
}

TEST_F(RenderEntityMapsTest, AskingUnderAnotherParentMovesItUnlessThatIsTheParkingGroup) {
  auto entity = MakeEntity();
  auto renderEntity = Maps().Create(Root(), entity, 0);
  auto holder = Root()->AddGroupNode("holder");
  // Called for its side effect: the entity is already registered, so nothing is made and the
  // existing render entity is moved.
  Maps().Create(holder, entity, 0);
  EXPECT_EQ(renderEntity->GetParent(), holder);
  auto parking = game_engine::GameEngine::GetInstance()->GetUnparentedRoot(holder);
  Maps().Create(parking, entity, 0);
  EXPECT_EQ(renderEntity->GetParent(), holder);
}

TEST_F(RenderEntityMapsTest, ADestroyedEntityTakesItsRenderEntityAlong) {
  const int32_t before = RenderEntity::GetTotalObjectCount();
  auto entity = MakeEntity();
  const uint32_t id = entity->GetObjectId();
  // Only a weak pointer is kept, so that expired() tells when the maps have let go.
  std::weak_ptr<RenderEntity> renderEntity = Maps().Create(Root(), entity, 0);
  Maps().CreateRenderEntities(std::nullopt);
  entity.reset();
  // The entity is gone, but its destruction is reported only with the next Flush. Until then a
  // render entity can exist without its entity.
  EXPECT_FALSE(renderEntity.expired());
  Flush();
  EXPECT_TRUE(renderEntity.expired());
  EXPECT_EQ(Maps().GetCount(), 0u);
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before);
  EXPECT_EQ(
      MessagesWith("destroying render object in trace callback 2, " + std::to_string(id)).size(),
      1u);

  auto kept = MakeEntity();
  std::weak_ptr<RenderEntity> removed = Maps().Create(Root(), kept, 0);
  // Removing by store id and object id works at once, without a Flush and while the entity itself
  // is still alive.
  Maps().Remove(2, kept->GetObjectId());
  EXPECT_TRUE(removed.expired());
  EXPECT_FALSE(Maps().Get(kept));
}

TEST_F(RenderEntityMapsTest, PendingRenderEntitiesFinishLatestFirstSkippingReleasedOnes) {
  std::vector<std::string> order;
  // This factory makes no renderer and just notes the entity's id, so the list shows the order in
  // which render entities are finished.
  RegisterComponentRenderer(
      om::ModelVariants::kObjectType,
      [&](RenderEntity& entity, const std::shared_ptr<dm::Object>&, uint32_t) {
        order.push_back(std::to_string(entity.GetObjectId()));
        return nullptr;
      });
  std::vector<std::shared_ptr<om::Entity>> entities;
  for (int i = 0; i < 3; ++i) {
    entities.push_back(MakeEntity());
    entities.back()->AddComponent<om::ModelVariants>();
    Maps().Create(Root(), entities.back(), 0);
  }
  auto dropped = MakeEntity();
  dropped->AddComponent<om::ModelVariants>();
  Maps().Create(Root(), dropped, RenderEntity::kOffscreen);  // nobody keeps it
  // Four are queued but only three get finished, because the queue does not keep its entries alive
  // and the off-screen one lost its last reference right after Create.
  EXPECT_EQ(Maps().GetPendingCount(), 4u);
  EXPECT_EQ(Maps().CreateRenderEntities(std::nullopt), 3);
  // The registration would outlast the test while its lambda refers to the local list, so it has
  // to be taken back here.
  RegisterComponentRenderer(om::ModelVariants::kObjectType, nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{std::to_string(entities[2]->GetObjectId()),
                                             std::to_string(entities[1]->GetObjectId()),
                                             std::to_string(entities[0]->GetObjectId())}));
  EXPECT_EQ(Maps().GetPendingCount(), 0u);
  for (const auto& entity : entities) EXPECT_TRUE(Maps().Get(entity)->IsValid());

  dm::MemoryProfile profile;
  Maps().GetMemoryProfile(profile);
  EXPECT_EQ(profile["RenderEntity"].size(), 3u);
  EXPECT_EQ(profile["render_entities"].size(), 1u);
}

TEST_F(RenderEntityMapsTest, ScenesQueriesFindTheEntityOfARegisteredNode) {
  auto entity = MakeEntity();
  auto renderEntity = Maps().Create(Root(), entity, 0);
  // The handle is read before Destroy, after which the nodes can no longer be asked for, so that
  // the test can show that an old handle leads nowhere.
  const auto handle = renderEntity->GetGroupNode()->GetNode();
  EXPECT_EQ(renderHost_->GetNodeEntity(handle).lock(), entity);
  // Only the group node is registered. The offset node beneath it belongs to the same render
  // entity but finds no entity.
  EXPECT_TRUE(renderHost_->GetNodeEntity(renderEntity->GetNode()->GetNode()).expired());
  renderEntity->Destroy();
  EXPECT_TRUE(renderHost_->GetNodeEntity(handle).expired());
}

}  // namespace
}  // namespace veldrin::client
