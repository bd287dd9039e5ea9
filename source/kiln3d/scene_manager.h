#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/scene.h"

namespace Kiln3D {

class Frustum;

// Owns the scenes (scene 0, "default", from construction on) and the master
// registry of node types that every scene copies. Handles carry their scene
// in the upper 6 bits, so at most 64 scenes exist.
class SceneManager {
 public:
  static constexpr int32_t kMaxScenes = 64;
  // The frustum of a camera node, or null for a node that is no camera.
  using CameraFrustum = std::function<const Frustum*(const SceneNode& camera)>;

  SceneManager();
  ~SceneManager();
  SceneManager(const SceneManager&) = delete;
  SceneManager& operator=(const SceneManager&) = delete;

  // The name is not kept. -1 once 64 scenes exist.
  int32_t addScene(const std::string& name, int32_t reserveHint);
  // Deletes every scene, then makes scene 0 again.
  void reset();
  // Removes every node below every root.
  void clearAll();

  void registerType(int32_t type, const std::string& typeString,
                    NodeTypeEntry::ParseFunc parsingFunc, NodeTypeEntry::FactoryFunc factoryFunc,
                    NodeTypeEntry::RenderFunc renderFunc,
                    NodeTypeEntry::InstancedRenderFunc instancedRenderFunc);

  static int32_t sceneIdFor(NodeHandle handle) { return static_cast<int32_t>(handle >> 26); }
  // Null for an id that names no scene.
  Scene* getScene(int32_t sceneId) const;
  Scene* sceneForNode(NodeHandle handle) const { return getScene(sceneIdFor(handle)); }
  size_t sceneCount() const { return _scenes.size(); }
  // Null for 0, stale and garbage handles.
  SceneNode* resolveNodeHandle(NodeHandle handle) const;

  // In the parent's scene; takes the node (deleted on failure).
  NodeHandle addNode(SceneNode* node, SceneNode& parent);
  // The tree of a scene graph resource under the parent; 0 on failure.
  NodeHandle addNodes(SceneNode& parent, Resource& sceneGraph);
  // False for a root, a parent in another scene or inside the node's own
  // subtree, and a parent the node does not accept.
  bool relocateNode(SceneNode& node, SceneNode& parent);
  void removeNode(SceneNode& node);
  // -1 when the camera's frustum culls the node's box, 0 otherwise; -1 and
  // the invalid-handle report when the camera node is no camera.
  int32_t checkNodeVisibility(SceneNode& node, SceneNode& camera, bool checkOcclusion);

  uint64_t getMemoryUsage() const;
  void clearQueryCaches();
  // After option 13 changed: every filed node's uniforms again.
  void refreshAllFiled();

  // Filled by the scene graph resource and the camera node types.
  void setSceneGraphRoot(Scene::SceneGraphRoot rootOf) { _sceneGraphRoot = std::move(rootOf); }
  void setCameraFrustum(CameraFrustum frustumOf) { _cameraFrustum = std::move(frustumOf); }

 private:
  std::vector<std::unique_ptr<Scene>> _scenes;
  std::map<int32_t, NodeTypeEntry> _registry;
  Scene::SceneGraphRoot _sceneGraphRoot;
  CameraFrustum _cameraFrustum;
};

}  // namespace Kiln3D
