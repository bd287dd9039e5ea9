#pragma once

#include "game_engine/scene.h"

namespace veldrin::game_engine {

// One engine scene; it lives until the engine is reset.
class KilnScene : public Scene {
 public:
  KilnScene() = default;  // the default scene, 0
  explicit KilnScene(int sceneId) : _sceneId(sceneId) {}
  // "default" is scene 0; any other name makes a new engine scene.
  explicit KilnScene(const char* name);

  std::shared_ptr<RenderNode> GetRootNode() override;
  int GetSceneId() const { return _sceneId; }

 private:
  int _sceneId = 0;
};

}  // namespace veldrin::game_engine
