#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/scene.h"
#include "game_engine/tests/recording_renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"

namespace veldrin::game_engine::testing {

// The facade over a started engine, as the client leaves it after its
// set-up: the renderer made, the engine initialised, the instance stored.
// Without GL only the engine's GL-free modules run; the GL program starts
// the whole engine on its context.
class FacadeTest : public ::testing::Test {
 protected:
  explicit FacadeTest(bool gl = false) : gl_(gl) {
    if (gl_) {
      started_ = k3dInit(2, 0, false, false);
    } else {
      Kiln3D::Modules::initCore();
      started_ = true;
    }
    Kiln3D::Modules::getError();
    // As the renderer's hook does: every added resource is accepted and
    // waits for the resource pass.
    if (started_) k3dSetResourceLoader([](int32_t) { return true; });
    GameEngine::SetInstance(&engine_);
    engine_.GetRenderer();
    engine_.Initialize();
  }
  ~FacadeTest() override {
    engine_.Shutdown();
    GameEngine::SetInstance(nullptr);
    if (gl_)
      k3dRelease();
    else
      Kiln3D::Modules::release();
  }
  void SetUp() override { ASSERT_TRUE(started_); }

  std::shared_ptr<RenderNode> Root() { return engine_.GetScene("default")->GetRootNode(); }

  std::shared_ptr<RecordingRenderer> renderer_ = std::make_shared<RecordingRenderer>();
  LegacyGameEngine engine_{[this] { return renderer_; }};

 private:
  bool gl_;
  bool started_ = false;
};

class FacadeGlTest : public FacadeTest {
 protected:
  FacadeGlTest() : FacadeTest(true) {}
};

}  // namespace veldrin::game_engine::testing
