/*
 * Queues an off-screen render whose steps are Lua functions. The binding wraps the three functions
 * in a task and hands it to the engine's renderer, which calls back into the task as the render
 * proceeds. The task owns the kept functions, so the script need not hold them until the image
 * arrives.
 */
#include "client/lua/lua_staged_scene.h"

#include <stdexcept>
#include <utility>

#include "client/lua/client_parts.h"
#include "client/lua/lua_client.h"
#include "game_engine/camera.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_node.h"
#include "game_engine/renderer.h"

namespace veldrin::lua::client {
namespace {

void RenderStagedScene(lua_State* L, int32_t size, const luabind::object& setup,
                       const luabind::object& after, const luabind::object& finished) {
  game_engine::GameEngine* engine = GetClientParts(L, "render_staged_scene").engine();
  // Both the engine and its renderer are tested before anything is kept or queued, so a client
  // without them raises a Lua error and leaves no task behind.
  if (!engine || !engine->GetRenderer()) {
    throw std::logic_error("render_staged_scene: the client has no renderer");
  }
  engine->GetRenderer()->QueueStagedRenderTask(std::make_shared<LuaStagedRenderTask>(
      size, KeptFunction(L, setup), KeptFunction(L, after), KeptFunction(L, finished)));
}

}  // namespace

LuaStagedRenderTask::LuaStagedRenderTask(int32_t size, KeptFunction setup, KeptFunction after,
                                         KeptFunction finished)
    : size_(size),
      setup_(std::move(setup)),
      after_(std::move(after)),
      finished_(std::move(finished)) {}

void LuaStagedRenderTask::PreRender(std::shared_ptr<game_engine::RenderNode> root,
                                    std::shared_ptr<game_engine::Camera> camera) {
  setup_(root, camera);
}

// The script's `after` function gets no arguments; one that needs the root or camera must keep
// them from `setup`.
void LuaStagedRenderTask::PostRender(std::shared_ptr<game_engine::RenderNode>,
                                     std::shared_ptr<game_engine::Camera>) {
  after_();
}

void LuaStagedRenderTask::OnImage(const std::string& image) { finished_(image); }

luabind::scope StagedSceneBindings() {
  return luabind::def("render_staged_scene", &RenderStagedScene);
}

}  // namespace veldrin::lua::client
