#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/lua/lua_kept_function.h"
#include "game_engine/staged_render_task.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// A square off-screen scene a script builds: set up with the scene's root
// node and camera, told when it is rendered, and handed the PNG's bytes.
// Each step's failure is reported and the renderer's sequence goes on.
class LuaStagedRenderTask : public game_engine::StagedRenderTask {
 public:
  LuaStagedRenderTask(int32_t size, KeptFunction setup, KeptFunction after, KeptFunction finished);

  csg::Point<int, 2> GetSize() const override { return {size_, size_}; }
  void PreRender(std::shared_ptr<game_engine::RenderNode> root,
                 std::shared_ptr<game_engine::Camera> camera) override;
  void PostRender(std::shared_ptr<game_engine::RenderNode> root,
                  std::shared_ptr<game_engine::Camera> camera) override;
  void OnImage(const std::string& image) override;

 private:
  int32_t size_;
  KeptFunction setup_;
  KeptFunction after_;
  KeptFunction finished_;
};

// `render_staged_scene`, for `_veldrin.client`.
luabind::scope StagedSceneBindings();

}  // namespace veldrin::lua::client
