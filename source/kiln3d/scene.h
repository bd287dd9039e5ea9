#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include "kiln3d/frustum.h"
#include "kiln3d/grid_spatial_graph.h"
#include "kiln3d/query_cache.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

struct DrawRecord;
struct InstanceSurface;
class RenderBatcher;
class RenderQueues;

// One registered node type. Any function may be empty.
struct NodeTypeEntry {
  using ParseFunc = std::function<SceneNodeTpl*(const AttributeMap& attributes)>;
  // Null when the template's type is not the entry's.
  using FactoryFunc = std::function<SceneNode*(const SceneNodeTpl& tpl)>;
  using RenderFunc =
      std::function<void(SceneNode& node, int32_t contextId, int32_t updateMask, DrawRecord& rec)>;
  using InstancedRenderFunc =
      std::function<void(SceneNode& node, int32_t contextId, int32_t updateMask,
                         InstanceSurface& surface, int32_t slot)>;

  std::string typeString;
  ParseFunc parsingFunc;
  FactoryFunc factoryFunc;
  RenderFunc renderFunc;
  InstancedRenderFunc instancedRenderFunc;
  // In a scene's copy only: the live nodes of the type, by handle, so that
  // what a search from the root returns has one order in every run.
  absl::btree_map<NodeHandle, SceneNode*> nodes;
};

struct CastRayResult {
  SceneNode* node = nullptr;
  float distance = 0.0f;
  Vec3f intersection;
  Vec3f normal;
};

// A scene owns every node of its tree, its root, its copy of the type
// registry, its spatial graph, its query caches and the results of its
// last search and ray cast. Client thread only.
class Scene {
 public:
  using ShadowListener = std::function<void(const SceneNode& changed)>;
  // The root template of a scene graph resource, or null.
  using SceneGraphRoot = std::function<const SceneNodeTpl*(Resource& sceneGraph)>;

  Scene(int32_t sceneId, int32_t reserveHint);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void registerType(int32_t type, const NodeTypeEntry& entry);
  NodeTypeEntry* findType(int32_t type);
  const NodeTypeEntry* findTypeByName(const std::string& typeString) const;

  SceneNode* resolveNode(NodeHandle handle) const;
  // Takes the node: on failure it is deleted and 0 returned.
  NodeHandle addNode(SceneNode* node, SceneNode& parent);
  // source: the scene graph resource the template comes from, if any.
  NodeHandle addNodes(SceneNode& parent, const SceneNodeTpl& tpl, const SceneGraphRoot& rootOf,
                      const Resource* source = nullptr);
  bool relocateNode(SceneNode& node, SceneNode& parent);
  // Removes the node with its subtree; the root stays and only loses its
  // children.
  void removeNode(SceneNode& node);
  // Whether node goes with the subtree being removed right now: its
  // siblings may already be deleted, so nothing may mark through it.
  bool isBeingRemoved(const SceneNode& node) const;

  void updateNodes();
  // The spatial steps of an update, for a node whose spatial data changed
  // without a transformation change.
  void refreshNode(SceneNode& node);
  // Called by SceneNode::updateSubtree after a node's subtree is done.
  void onNodeUpdated(SceneNode& node);

  void addShadowListener(SceneNode& light, ShadowListener listener);
  void removeShadowListener(SceneNode& light);
  void notifyShadowListeners(const SceneNode& node);

  // Fills the find results. An empty name matches every name; from a node
  // other than the root, type 0 matches every type.
  int32_t findNodes(SceneNode& startNode, const std::string& name, int32_t type);
  SceneNode* getFindResult(int32_t index) const;
  // The segment from origin to origin + direction; the hits sorted by
  // distance. maxResults 0 keeps every hit of a cast below the root.
  int32_t castRay(SceneNode& startNode, const Vec3f& origin, const Vec3f& direction,
                  int32_t maxResults, int32_t mask);
  bool getCastRayResult(int32_t index, CastRayResult& result) const;

  // Results stay valid until the frame's caches are cleared; uncached ones
  // until the next uncached query or collection.
  std::vector<GridItem>& queryScene(const Frustum& frustum, int32_t filter, int32_t form,
                                    bool useCache);
  std::vector<int32_t>& querySceneGrid(const Frustum& frustum, int32_t filter, bool useCache);
  std::vector<GridItem>& collectGridItems(SceneNode& subtreeRoot);
  void clearQueryCache();
  // Rewrites the uniforms of every filed node, whose locations depend on
  // the engine options.
  void refreshFiled();

  int32_t getSceneId() const { return _sceneId; }
  // While clear deletes the nodes; their destructors must leave the scene be.
  bool isClearing() const { return _clearing; }
  NodeHandle getRootHandle() const { return _rootHandle; }
  SceneNode& getRoot() const { return *_root; }
  GridSpatialGraph& getSpatialGraph() { return *_spatialGraph; }
  RenderQueues& renderQueues() { return *_renderQueues; }
  RenderBatcher& renderBatcher() { return *_renderBatcher; }
  size_t getNodeCount() const { return _nodes.size(); }
  // The nodes' estimates.
  uint64_t getMemoryUsage() const;
  // Bytes held by the render queues.
  uint64_t getStructureMemoryUsage() const;
  const QueryCache<GridItem>& sceneQueryCache() const { return _queryCache; }
  const QueryCache<int32_t>& gridQueryCache() const { return _gridQueryCache; }

 private:
  void init();
  void clear();
  void removeSubtree(SceneNode& node);
  void detachChild(SceneNode& parent, int32_t parentPos);
  bool queryCacheOn(bool useCache) const;
  NodeHandle instantiate(SceneNode& parent, const SceneNodeTpl& tpl, const SceneGraphRoot& rootOf,
                         std::vector<const Resource*>& chain);
  void insertSorted(const CastRayResult& hit, int32_t maxResults, bool fromRoot);
  bool hits(SceneNode& node, CastRayResult& hit) const;

  int32_t _reserveHint;
  int32_t _sceneId;
  NodeHandle _rootHandle = 0;
  SceneNode* _root = nullptr;
  // Every node, the root included. Only looked up and summed, never walked in
  // an order that shows, so a hash map: removing a region's nodes stays cheap.
  absl::flat_hash_map<NodeHandle, SceneNode*> _nodes;
  std::vector<SceneNode*> _findResults;
  std::vector<CastRayResult> _castRayResults;
  std::unique_ptr<GridSpatialGraph> _spatialGraph;
  std::unique_ptr<RenderQueues> _renderQueues;
  std::unique_ptr<RenderBatcher> _renderBatcher;
  std::map<int32_t, NodeTypeEntry> _types;
  Vec3f _rayOrigin;
  Vec3f _rayDirection;
  int32_t _rayMaxResults = 0;
  QueryCache<GridItem> _queryCache;
  QueryCache<int32_t> _gridQueryCache;
  // By the light's handle, so that listeners run in one order every run.
  absl::btree_map<NodeHandle, std::pair<SceneNode*, ShadowListener>> _shadowListeners;
  // Set while clear deletes nodes: destructors must not reach the scene.
  bool _clearing = false;
  // The top of the subtree removeNode is taking away, or null.
  const SceneNode* _removalTop = nullptr;
};

}  // namespace Kiln3D
