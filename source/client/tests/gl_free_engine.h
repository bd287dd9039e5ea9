/*
 * Brings up the engine core and a game engine with a recording renderer on construction, and takes
 * them down in reverse order on destruction. The engine is the global GameEngine instance
 * meanwhile, so lifetimes must not overlap.
 */
#pragma once

#include <memory>

#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/tests/recording_renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"

namespace veldrin::client::testing {

// The 3-D engine's GL-free core under the game engine, for the test's
// scope.
class GlFreeEngine {
 public:
  GlFreeEngine() {
    Kiln3D::Modules::initCore();
    Kiln3D::Modules::getError();
    // Reports success for each resource without loading anything.
    k3dSetResourceLoader([](int32_t) { return true; });
    game_engine::GameEngine::SetInstance(&engine_);
    engine_.GetRenderer();
    engine_.Initialize();
  }
  ~GlFreeEngine() {
    engine_.Shutdown();
    game_engine::GameEngine::SetInstance(nullptr);
    Kiln3D::Modules::release();
  }
  GlFreeEngine(const GlFreeEngine&) = delete;
  GlFreeEngine& operator=(const GlFreeEngine&) = delete;

  game_engine::GameEngine& Get() { return engine_; }

 private:
  std::shared_ptr<game_engine::testing::RecordingRenderer> renderer_ =
      std::make_shared<game_engine::testing::RecordingRenderer>();
  // The lambda captures this, so a copied engine_ would still refer to the source object's
  // renderer_.
  game_engine::LegacyGameEngine engine_{[this] { return renderer_; }};
};

}  // namespace veldrin::client::testing
