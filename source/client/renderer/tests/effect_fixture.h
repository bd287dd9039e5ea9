#pragma once

#include <memory>
#include <string>

#include "client/core/authoring_entities.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "core/tests/category_level.h"
#include "kiln3d/tests/recording_gl.h"
#include "lib/json/node.h"

namespace veldrin::om {
class Effect;
class EffectList;
}  // namespace veldrin::om

namespace veldrin::client {
class RenderEffectList;
}

namespace veldrin::client::testing {

// 31 frames at 30 per second: a 999 ms animation of bone "b".
std::string Animation();
json::Node Parse(const std::string& text);

// An entity with an animation table and an effect list, rendered under
// the scene root, with the effect-list renderer registered over the
// fixture's stores: client-only effects in "tmp", attached items made and
// destroyed through the client's authoring entities, looked up in "game".
// The engine runs on a recording driver, so that cubemitter, light and
// material resources exist.
class RenderEffectListTest : public RendererTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the effect and starts it now on the server side.
  std::shared_ptr<om::Effect> Start(const std::string& name, const std::string& json);
  void Remove(const std::shared_ptr<om::Effect>& effect);
  RenderEffectList& List();
  // Animations on the entity's stack.
  size_t Playing();
  bool Drawn(const std::string& bone);

  std::unique_ptr<Kiln3D::testing::RecordingGl> gl_;
  std::unique_ptr<veldrin::testing::ScopedCategoryLevel> level_;
  std::unique_ptr<AuthoringEntities> authoringEntities_;
  std::shared_ptr<om::Entity> entity_;
  std::shared_ptr<om::EffectList> effects_;
  std::shared_ptr<RenderEntity> renderEntity_;
};

}  // namespace veldrin::client::testing
