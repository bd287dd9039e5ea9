/*
 * Follows single render entities from creation through finishing to destruction, along with the
 * component renderers they make and drop and their place in the scene. Changes to an entity's
 * components arrive with Flush, and visibility is read from the nodes after a Frame. To see when
 * renderers come and go, tests register a factory for a renderer that writes its own making and
 * dropping into a journal held by the fixture. Factories are chosen by the component's type id,
 * while the finished renderers are looked up by name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/renderer/component_renderers.h"
#include "client/renderer/render_component.h"
#include "client/renderer/render_destination.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_mob.h"
#include "client/renderer/render_region_shape.h"
#include "client/renderer/render_render_info.h"
#include "client/renderer/render_sensor_list.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "kiln3d/k3d_node_api.h"
#include "om/components/destination.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/model_variants.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/render_info.h"
#include "om/components/sensor_list.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using testing::RendererTest;

// Reads the lowest bit of the engine's node flags, which is set on a node that is not drawn: flags
// 0 or 2 give true, 1 or 3 give false. It looks at this node alone and not at its parents.
bool Drawn(const std::shared_ptr<game_engine::RenderNode>& node) {
  return (k3dGetNodeFlags(node->GetNode()) & 1) == 0;
}

// Counts its own construction and destruction in a shared journal.
class JournalRenderer : public RenderComponent, public ClientOnlyEffects {
 public:
  // The journal is held by reference and the destructor writes to it as well, so it has to outlive
  // the renderer.
  JournalRenderer(std::vector<std::string>& journal, std::string name)
      : _journal(journal), _name(std::move(name)) {
    _journal.push_back("make " + _name);
  }
  ~JournalRenderer() override { _journal.push_back("drop " + _name); }
  void GetMemoryProfile(dm::MemoryProfile& profile) const override {
    profile["JournalRenderer"][this] = 1;
  }
  // The fixed id 7, the only one the stop call accepts, sets this renderer's answers apart from
  // the 0 and false of an entity without an effect list.
  int StartClientOnlyEffect(const std::string& name, const EffectParams&) override {
    _journal.push_back("start " + name);
    return 7;
  }
  bool StopClientOnlyEffect(int id) override { return id == 7; }

 private:
  std::vector<std::string>& _journal;
  std::string _name;
};

class RenderEntityTest : public RendererTest {
 protected:
  // Type ids without a renderer of this folder, borrowed for the journal.
  static constexpr int kJournalType = om::ModelVariants::kObjectType;

  // The factory captures the fixture, so it has to be unregistered before the fixture goes, or a
  // later test would call into a destroyed object.
  void TearDown() override {
    RegisterComponentRenderer(kJournalType, nullptr);
    RendererTest::TearDown();
  }

  // Renderers are numbered as they are made, so the journal can tell a replacement, "make 2", from
  // the one it replaces, "drop 1".
  void JournalFor(int typeId) {
    RegisterComponentRenderer(
        typeId, [this](RenderEntity&, const std::shared_ptr<dm::Object>&, uint32_t) {
          return std::make_shared<JournalRenderer>(journal_, std::to_string(++made_));
        });
  }

  std::vector<std::string> journal_;
  int made_ = 0;
};

TEST_F(RenderEntityTest, AnEntityWithoutComponentsGetsOnlyTheRenderInfoRenderer) {
  // Counts are compared with this starting value because the total covers every render entity
  // alive, not just this test's.
  const int32_t before = RenderEntity::GetTotalObjectCount();
  auto entity = MakeEntity();
  auto renderEntity = Render(entity);
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before + 1);
  EXPECT_TRUE(renderEntity->IsValid());
  std::ostringstream text;
  text << *entity;
  EXPECT_EQ(renderEntity->GetName(),
            "(" + text.str() + " store:2 id:" + std::to_string(entity->GetObjectId()) + ")");
  EXPECT_NE(std::string(renderEntity->GetNode()->GetName()).find(" offset"), std::string::npos);
  EXPECT_TRUE(std::dynamic_pointer_cast<RenderRenderInfo>(
      renderEntity->GetComponentRenderer(core::StaticString("render_info"))));
  dm::MemoryProfile profile;
  renderEntity->GetMemoryProfile(profile);
  EXPECT_EQ(profile["RenderEntity"].size(), 1u);
  EXPECT_EQ(profile["RenderRenderInfo"].size(), 1u);
  // Two keys in all means that no other component renderer was made.
  EXPECT_EQ(profile.size(), 2u);
  // Overrides on it reach the default renderer without error.
  renderEntity->SetMaterialOverride("materials/other.material.json");
  Frame(16);
  renderEntity->Destroy();
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before);
}

TEST_F(RenderEntityTest, FinishingTwiceOrAfterDestroyChangesNothing) {
  JournalFor(kJournalType);
  auto entity = MakeEntity();
  entity->AddComponent<om::ModelVariants>();
  // Created through the host because Render hands back a finished entity, and this test needs to
  // see it before that.
  auto renderEntity = renderHost_->CreateRenderEntity(Root(), entity, 0);
  EXPECT_FALSE(renderEntity->IsValid());
  renderEntity->FinishConstruction();
  renderEntity->FinishConstruction();
  EXPECT_EQ(journal_, (std::vector<std::string>{"make 1"}));

  auto late = Render(MakeEntity());
  // A destroyed render entity must not come back to life: finishing it leaves it invalid and
  // without nodes. A second Destroy just logs a message and must not lower the total again. The
  // name stays readable, which that message relies on.
  late->Destroy();
  late->FinishConstruction();
  EXPECT_FALSE(late->IsValid());
  EXPECT_FALSE(late->GetNode());
  const int32_t count = RenderEntity::GetTotalObjectCount();
  late->Destroy();
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), count);
  EXPECT_EQ(MessagesWith("render entity already destroyed " + late->GetName()).size(), 1u);
}

TEST_F(RenderEntityTest, RenderersFollowTheComponentsByTypeId) {
  JournalFor(kJournalType);
  auto entity = MakeEntity();
  auto renderEntity = Render(entity);
  entity->AddComponent<om::Mob>();
  entity->AddComponent<om::ModelVariants>();
  // Adding a component does not make its renderer at once. The lookup finds nothing until the
  // change is delivered by Flush.
  EXPECT_FALSE(renderEntity->GetComponentRenderer(core::StaticString("mob")));
  Flush();
  EXPECT_TRUE(std::dynamic_pointer_cast<RenderMob>(
      renderEntity->GetComponentRenderer(core::StaticString("mob"))));
  EXPECT_EQ(journal_, (std::vector<std::string>{"make 1"}));

  // A replaced native renderer goes after its successor is made.
  renderEntity->AddComponent(core::StaticString("model_variants"),
                             entity->GetComponent<om::ModelVariants>());
  // Old and new exist side by side for a moment, so a renderer cannot count on being the only one
  // for its component.
  EXPECT_EQ(journal_, (std::vector<std::string>{"make 1", "make 2", "drop 1"}));

  entity->RemoveComponent("model_variants");
  entity->RemoveComponent("mob");
  Flush();
  EXPECT_EQ(journal_.back(), "drop 2");
  EXPECT_FALSE(renderEntity->GetComponentRenderer(core::StaticString("mob")));

  // Without a factory the type makes nothing.
  RegisterComponentRenderer(kJournalType, nullptr);
  // The name is whatever the caller files the renderer under, and the component's type picks the
  // factory. So it is the missing factory that leaves "x" without a renderer, not the unusual
  // name.
  renderEntity->AddComponent(core::StaticString("x"), entity->AddComponent<om::ModelVariants>());
  EXPECT_FALSE(renderEntity->GetComponentRenderer(core::StaticString("x")));
}

// Carries a type as an ordinary argument. The generic lambda in the next test reads it back with
// decltype, so its callers can pass types without naming template arguments.
template <typename T>
struct Kind {
  using type = T;
};

// Each debug-shape component gets its renderer from the table, and loses it
// with the component.
TEST_F(RenderEntityTest, DebugShapeComponentsGetTheirRenderers) {
  auto entity = MakeEntity();
  auto renderEntity = Render(entity);
  // Takes a renderer and component pair through adding and removing, with a Flush after each step
  // since the renderer changes only then. Each round removes its component again, so all four can
  // share one entity.
  const auto expect = [&](auto renderer, auto component) {
    using Renderer = typename decltype(renderer)::type;
    using Component = typename decltype(component)::type;
    const core::StaticString name(Component::kClassName);
    entity->AddComponent<Component>();
    Flush();
    EXPECT_TRUE(std::dynamic_pointer_cast<Renderer>(renderEntity->GetComponentRenderer(name)))
        << Component::kClassName;
    entity->RemoveComponent(Component::kClassName);
    Flush();
    EXPECT_FALSE(renderEntity->GetComponentRenderer(name)) << Component::kClassName;
  };
  expect(Kind<RenderDestination>(), Kind<om::Destination>());
  expect(Kind<RenderSensorList>(), Kind<om::SensorList>());
  expect(Kind<RenderRegionCollisionShape>(), Kind<om::RegionCollisionShape>());
  expect(Kind<RenderMovementGuardShape>(), Kind<om::MovementGuardShape>());
}

TEST_F(RenderEntityTest, ClientOnlyEffectsGoToTheEffectListRenderer) {
  auto entity = MakeEntity();
  auto renderEntity = Render(entity);
  // Nothing handles effects yet, so starting one gives 0 and stopping reports false.
  EXPECT_EQ(renderEntity->StartClientOnlyEffect("fx", {}), 0);
  EXPECT_FALSE(renderEntity->StopClientOnlyEffect(7));

  JournalFor(kJournalType);
  // A model variants component is filed under effect_list on purpose: effects are sent to the
  // renderer held under that name, whatever component it was made for.
  renderEntity->AddComponent(core::StaticString("effect_list"),
                             entity->AddComponent<om::ModelVariants>());
  EXPECT_EQ(renderEntity->StartClientOnlyEffect("fx", {}), 7);
  EXPECT_TRUE(renderEntity->StopClientOnlyEffect(7));
  EXPECT_EQ(journal_.back(), "start fx");
  renderEntity->Destroy();
  EXPECT_EQ(renderEntity->StartClientOnlyEffect("fx", {}), 0);
}

// Traces the number of hiding handles: both hidden gives 2, showing the first again leaves 1 and
// the entity stays hidden, and releasing the second brings it to 0. If the repeated call counted
// as well, the entity would still be hidden at the end.
TEST_F(RenderEntityTest, VisibilityHandlesCountHides) {
  auto renderEntity = Render(MakeEntity());
  auto first = renderEntity->GetVisibilityOverrideHandle();
  auto second = renderEntity->GetVisibilityOverrideHandle();
  EXPECT_TRUE(renderEntity->GetVisibilityOverride());
  first->SetVisible(false);
  first->SetVisible(false);  // counts once
  second->SetVisible(false);
  Frame(16);
  EXPECT_FALSE(Drawn(renderEntity->GetGroupNode()));
  first->SetVisible(true);
  Frame(16);
  EXPECT_FALSE(renderEntity->GetVisibilityOverride());
  EXPECT_FALSE(Drawn(renderEntity->GetGroupNode()));
  second.reset();  // its destructor shows the entity again
  EXPECT_TRUE(renderEntity->GetVisibilityOverride());
  Frame(16);
  EXPECT_TRUE(Drawn(renderEntity->GetGroupNode()));
}

TEST_F(RenderEntityTest, NodeWalksSkipOtherRenderEntities) {
  auto parent = MakeEntity();
  auto parentRender = Render(parent);
  auto childRender = Render(MakeEntity());
  // The child now hangs below the parent's own offset node, so a plain walk of the scene tree
  // would reach its nodes and its marker too.
  childRender->SetParent(parentRender->GetNode());
  auto marker = parentRender->GetNode()->AddGroupNode("marker");
  auto childMarker = childRender->GetNode()->AddGroupNode("marker");

  std::vector<std::string> names;
  parentRender->ForEachNode([&](const std::shared_ptr<game_engine::RenderNode>& node) {
    names.push_back(node->GetName());
  });
  // Group node, offset node and marker are visited in this order, parents first. The child's group
  // node ends the walk on that branch, so even its own name cannot be found from the parent.
  EXPECT_EQ(names, (std::vector<std::string>{parentRender->GetName(),
                                             parentRender->GetName() + " offset", "marker"}));
  EXPECT_EQ(parentRender->FindNode("marker"), marker);
  EXPECT_FALSE(parentRender->FindNode(childRender->GetName()));
}

TEST_F(RenderEntityTest, PositionIsWorldPositionAndAnEmptyParentParks) {
  auto parentRender = Render(MakeEntity());
  auto renderEntity = Render(MakeEntity());
  parentRender->GetGroupNode()->SetPosition(csg::Point3(10, 0, 0));
  renderEntity->SetParent(parentRender->GetGroupNode());
  renderEntity->GetGroupNode()->SetPosition(csg::Point3(1, 0, 0));
  // 10 from the parent plus 1 of its own gives 11, where the local position would be 1.
  EXPECT_EQ(renderEntity->GetPosition(), csg::Point3(11, 0, 0));

  renderEntity->SetParent(nullptr);
  // Without a parent the node is not taken out of the scene: it goes to the unparented root, so
  // GetParent does not return null.
  EXPECT_EQ(renderEntity->GetParent(), game_engine::GameEngine::GetInstance()->GetUnparentedRoot(
                                           renderEntity->GetGroupNode()));
}

TEST_F(RenderEntityTest, MaterialPathsComeFromTheEntityData) {
  WriteFile("entities/painted.json", R"({"entity_data": {
    "brindlemoor:render_materials": {"body": "materials/body.material.json"}}})");
  // Resetting comes after the file is written and before the entity is made, so that the entity is
  // built from the new data.
  Reset();
  auto entity = MakeEntity("rtest/entities/painted.json");
  auto renderEntity = Render(entity);
  // A listed name gives its path and an unlisted one the caller's default, "d". An entity whose
  // file is missing does not get that default, and neither does one that is gone.
  EXPECT_EQ(renderEntity->GetMaterialPath("body", "d"), "materials/body.material.json");
  EXPECT_EQ(renderEntity->GetMaterialPath("legs", "d"), "d");
  auto unreadable = Render(MakeEntity("rtest/entities/missing.json"));
  EXPECT_EQ(unreadable->GetMaterialPath("body", "d"), "");
  // The render entity does not keep its entity alive, so looking up a path has to cope with the
  // entity having gone.
  entity.reset();
  EXPECT_EQ(renderEntity->GetMaterialPath("body", "d"), "");
}

}  // namespace
}  // namespace veldrin::client
