/*
 * Builds the scene that the effect tests share and drives effects through it. SetUp brings up the
 * driver and engine modules, the base fixture, the services effects call, then the resources and
 * one rendered entity; TearDown takes these down in nearly the reverse order. Start writes an
 * effect, adds it to the entity's effect list and flushes, so what a track makes at once can be
 * checked as soon as Start returns.
 */
#include "client/renderer/tests/effect_fixture.h"

#include "client/renderer/animation_controller.h"
#include "client/renderer/component_renderers.h"
#include "client/renderer/render_effect_list.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/skeleton.h"
#include "dm/store.h"
#include "game_engine/render_node.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/effect.h"
#include "om/components/effect_list.h"
#include "om/components/render_info.h"
#include "om/entity.h"

namespace veldrin::client::testing {

std::string Animation() {
  std::string text = R"({"type": "animation", "frames": [)";
  for (int i = 0; i <= 30; ++i) {
    text += (i ? ", " : "") + std::string(R"({"b": {"pos": [)") + std::to_string(i) +
            R"(, 0, 0], "rot": [1, 0, 0, 0]}})";
  }
  return text + "]}";
}

json::Node Parse(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

void RenderEffectListTest::SetUp() {
  // The driver must exist before the modules start, and TearDown releases it last.
  gl_ = std::make_unique<Kiln3D::testing::RecordingGl>();
  ASSERT_TRUE(Kiln3D::Modules::init(2, 0, false, false));
  RendererTest::SetUp();
  level_ = std::make_unique<veldrin::testing::ScopedCategoryLevel>(
      log::categories.renderer.effects_list, 8);
  authoringEntities_ = std::make_unique<AuthoringEntities>(
      [this] { return host_->GetCallbackThread(); },
      [this](const om::Entity& entity) { renderHost_->DestroyRenderEntity(entity); });
  authoringEntities_->Attach(*authoring_);
  ClientEffectServices services;
  services.allocateEffect = [this] { return authoring_->AllocObject<om::Effect>(); };
  // Read through the fixture at each call, so effects see now_ as it stands then and not its value
  // during SetUp.
  services.now = [this] { return now_; };
  services.createAuthoringEntity = [this](const std::string& uri) {
    return authoringEntities_->CreateAuthoringEntity(nullptr, uri);
  };
  services.destroyAuthoringEntity = [this](int32_t id) {
    authoringEntities_->DestroyAuthoringEntity(nullptr, id);
  };
  services.fetchGameEntity = [this](int32_t id) { return store_->FetchObject<om::Entity>(id); };
  renderHost_->SetEffectServices(std::move(services));
  // The table names the folder the animation lies in, so both files are written before Reset and
  // before the entity points its render info at the table.
  WriteFile("animations/thing/wave.json", Animation());
  WriteFile("data/thing_table.json", R"({"animation_root": "rtest/animations/thing"})");
  Reset();
  now_ = 10000;
  entity_ = MakeEntity();
  entity_->AddComponent<om::RenderInfo>()->SetAnimationTable("rtest/data/thing_table.json");
  effects_ = entity_->AddComponent<om::EffectList>();
  renderEntity_ = Render(entity_);
}

void RenderEffectListTest::TearDown() {
  // Effects that end with the render entity may call back into authoringEntities_, so it goes
  // before that and before the base fixture.
  renderEntity_.reset();
  effects_.reset();
  entity_.reset();
  level_.reset();
  authoringEntities_.reset();
  RendererTest::TearDown();
  gl_.reset();
}

std::shared_ptr<om::Effect> RenderEffectListTest::Start(const std::string& name,
                                                        const std::string& json) {
  WriteFile("effects/" + name + ".json", json);
  Reset();
  auto effect = effects_->AddEffect("rtest/effects/" + name + ".json", now_);
  Flush();
  return effect;
}

void RenderEffectListTest::Remove(const std::shared_ptr<om::Effect>& effect) {
  effects_->RemoveEffect(effect);
  Flush();
}

RenderEffectList& RenderEffectListTest::List() {
  auto list = std::dynamic_pointer_cast<RenderEffectList>(
      renderEntity_->GetComponentRenderer(core::StaticString("effect_list")));
  EXPECT_TRUE(list);
  return *list;
}

size_t RenderEffectListTest::Playing() {
  return renderEntity_->GetAnimationController().GetStackSize();
}

// The node is drawn while the lowest flag bit is clear. A bone not asked for before is created by
// the lookup.
bool RenderEffectListTest::Drawn(const std::string& bone) {
  auto node = renderEntity_->GetSkeleton().GetBoneNode(bone);
  return (k3dGetNodeFlags(node->GetNode()) & 1) == 0;
}

}  // namespace veldrin::client::testing
