#pragma once

#include <memory>

namespace veldrin::game_engine {

class RenderNode;

// One scene graph of the 3-D engine.
class Scene {
 public:
  virtual ~Scene() = default;
  virtual std::shared_ptr<RenderNode> GetRootNode() = 0;
};

}  // namespace veldrin::game_engine
