/*
 * Holds the scenes in a vector whose index is the scene id, and forwards node calls to the scene
 * named by the upper bits of the node's handle. Node types live in a master registry: registerType
 * passes an entry to the scenes that exist, and addScene copies the registry into a new one, so
 * the two may come in either order. Two callbacks set from outside supply template roots and
 * camera frustums; until they are set, addNodes answers 0 and checkNodeVisibility reports an
 * error.
 */
#include "kiln3d/scene_manager.h"

#include "kiln3d/engine_log.h"
#include "kiln3d/frustum.h"
#include "kiln3d/modules.h"

namespace Kiln3D {

SceneManager::SceneManager() { reset(); }

// Scenes being destroyed are out of the list first, so that nothing resolves
// into them while their nodes go.
SceneManager::~SceneManager() { std::vector<std::unique_ptr<Scene>> gone = std::move(_scenes); }

int32_t SceneManager::addScene(const std::string& /*name*/, int32_t reserveHint) {
  // Ids run from 0 to 63. Id 64 shifted left by 26 would no longer fit in 32 bits, and its handles
  // would read as scene 0.
  if (_scenes.size() >= static_cast<size_t>(kMaxScenes)) {
    if (EngineLog* log = Modules::logIfCreated())
      log->writeError("No scene ids left (%d scenes in use)", kMaxScenes);
    return -1;
  }
  const int32_t id = static_cast<int32_t>(_scenes.size());
  auto scene = std::make_unique<Scene>(id, reserveHint);
  for (const auto& [type, entry] : _registry) scene->registerType(type, entry);
  _scenes.push_back(std::move(scene));
  return id;
}

void SceneManager::reset() {
  {
    // The inner block ends the old scenes before the new scene 0 is made. The registry is kept, so
    // the new scene knows the same types.
    std::vector<std::unique_ptr<Scene>> gone = std::move(_scenes);
    _scenes.clear();
  }
  addScene("default", 2000);
}

void SceneManager::clearAll() {
  for (const auto& scene : _scenes) scene->removeNode(scene->getRoot());
}

void SceneManager::registerType(int32_t type, const std::string& typeString,
                                NodeTypeEntry::ParseFunc parsingFunc,
                                NodeTypeEntry::FactoryFunc factoryFunc,
                                NodeTypeEntry::RenderFunc renderFunc,
                                NodeTypeEntry::InstancedRenderFunc instancedRenderFunc) {
  // Registering a type again overwrites its entry here and is passed on to the scenes as well.
  NodeTypeEntry& entry = _registry[type];
  entry.typeString = typeString;
  entry.parsingFunc = std::move(parsingFunc);
  entry.factoryFunc = std::move(factoryFunc);
  entry.renderFunc = std::move(renderFunc);
  entry.instancedRenderFunc = std::move(instancedRenderFunc);
  entry.nodes.clear();
  for (const auto& scene : _scenes) scene->registerType(type, entry);
}

Scene* SceneManager::getScene(int32_t sceneId) const {
  // Handles can name ids beyond the list: 0x08000001 >> 26 is 2, which is null while only scenes 0
  // and 1 exist.
  if (sceneId < 0 || static_cast<size_t>(sceneId) >= _scenes.size()) return nullptr;
  return _scenes[sceneId].get();
}

SceneNode* SceneManager::resolveNodeHandle(NodeHandle handle) const {
  // Without this test 0 would be looked up in scene 0, since its upper bits are 0 too.
  if (handle == 0) return nullptr;
  const Scene* scene = sceneForNode(handle);
  return scene ? scene->resolveNode(handle) : nullptr;
}

NodeHandle SceneManager::addNode(SceneNode* node, SceneNode& parent) {
  Scene* scene = sceneForNode(parent._handle);
  if (!scene) {
    // The node was handed over with the call, so the caller must not touch it after a 0.
    delete node;
    return 0;
  }
  return scene->addNode(node, parent);
}

NodeHandle SceneManager::addNodes(SceneNode& parent, Resource& sceneGraph) {
  Scene* scene = sceneForNode(parent._handle);
  if (!scene || !_sceneGraphRoot) return 0;
  const SceneNodeTpl* root = _sceneGraphRoot(sceneGraph);
  if (!root) return 0;
  return scene->addNodes(parent, *root, _sceneGraphRoot, &sceneGraph);
}

bool SceneManager::relocateNode(SceneNode& node, SceneNode& parent) {
  Scene* scene = sceneForNode(node._handle);
  return scene && scene->relocateNode(node, parent);
}

void SceneManager::removeNode(SceneNode& node) {
  if (Scene* scene = sceneForNode(node._handle)) scene->removeNode(node);
}

int32_t SceneManager::checkNodeVisibility(SceneNode& node, SceneNode& camera,
                                          bool /*checkOcclusion*/) {
  const Frustum* frustum = nullptr;
  if (camera._nodeType == SceneNodeTypes::Camera && _cameraFrustum)
    frustum = _cameraFrustum(camera);
  if (!frustum) {
    Modules::setError("Invalid node handle in ", "k3dCheckNodeVisibility");
    return -1;
  }
  // The box may be outdated while the node is dirty, so the scene is updated before the cull test.
  if (node._dirtyState != 0) {
    if (Scene* scene = sceneForNode(node._handle)) scene->updateNodes();
  }
  return frustum->cullBox(node._bBox) ? -1 : 0;
}

uint64_t SceneManager::getMemoryUsage() const {
  uint64_t bytes = 0;
  for (const auto& scene : _scenes) bytes += scene->getMemoryUsage();
  return bytes;
}

void SceneManager::clearQueryCaches() {
  for (const auto& scene : _scenes) scene->clearQueryCache();
}

void SceneManager::refreshAllFiled() {
  for (const auto& scene : _scenes) scene->refreshFiled();
}

}  // namespace Kiln3D
