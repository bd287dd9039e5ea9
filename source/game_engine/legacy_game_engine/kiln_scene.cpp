/*
 * Turns a scene name into an engine scene id, then looks up and wraps that scene's root node at
 * each request.
 */
#include "game_engine/legacy_game_engine/kiln_scene.h"

#include <cstring>

#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {

KilnScene::KilnScene(const char* name) {
  // Null is tested first because strcmp may not be given it; a null name goes on to k3dAddScene.
  if (name && std::strcmp(name, "default") == 0) return;
  _sceneId = k3dAddScene(name, 1);
}

std::shared_ptr<RenderNode> KilnScene::GetRootNode() {
  return KilnRenderNode::FromHandle(k3dGetSceneRootNode(_sceneId));
}

}  // namespace veldrin::game_engine
