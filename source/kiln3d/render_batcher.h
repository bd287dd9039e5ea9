#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>

#include "kiln3d/scene_node.h"

namespace Kiln3D {

class Resource;
class Scene;
class VoxelMeshNode;

// Merges the static voxel meshes of a cell that share a material into one
// super node drawn with one call; the merged meshes stay in the graph for
// rays and the spatial index but leave the render queues. Any change to a
// merged mesh takes it out again. Client thread only.
class RenderBatcher {
 public:
  // Milliseconds on the scene clock.
  using Clock = std::function<uint64_t()>;
  static constexpr uint64_t kCellInterval = 5000;  // ms between visits of a cell
  static constexpr uint64_t kStableTime = 5000;    // ms a mesh stays unchanged first
  static constexpr int64_t kBudgetUs = 1000;       // per frame, checked after each cell
  static constexpr size_t kRebuildLimit = 50;      // larger groups fall apart instead

  explicit RenderBatcher(Scene& scene);
  ~RenderBatcher();
  RenderBatcher(const RenderBatcher&) = delete;
  RenderBatcher& operator=(const RenderBatcher&) = delete;

  // Visits the cells due from the first, within the frame's budget.
  void batchCells();
  void rebuildCell(int32_t gridId);
  // Nothing happens for fewer than two nodes.
  void buildSuperNode(Resource* material, const std::vector<VoxelMeshNode*>& nodes);
  // True when the node was merged: it is filed again here, its super node
  // rebuilt from the rest or dissolved, and the caller leaves the queues.
  bool onNodeChanged(SceneNode& node, int32_t oldGridId, const RenderKey& oldKey);
  // Before node's subtree leaves the scene: the super nodes in it or with
  // members in it go, and members outside it are merged again or filed.
  void onRemovingSubtree(SceneNode& node);

  // The scene is going: gives back the merged geometries and forgets the
  // super nodes without touching them.
  void releaseAll();

  bool enabled() const { return _enabled; }
  void setClock(Clock clock) { _clock = std::move(clock); }
  size_t superNodeCount() const { return _superNodes.size(); }
  // The super node (a voxel model) that holds node, or null.
  SceneNode* superNodeOf(const SceneNode& node) const;
  const std::vector<VoxelMeshNode*>* membersOf(const SceneNode& superNode) const;
  // Made on the first merge; a removed one is made again.
  SceneNode* superNodeParent();
  // Time taken by the last batchCells, in microseconds.
  int64_t lastBatchMicroseconds() const { return _lastBatchUs; }

 private:
  void refile(SceneNode& node, int32_t gridId, const RenderKey& key);
  void dissolve(SceneNode* superNode, std::vector<VoxelMeshNode*> remaining, bool rebuild);

  Scene& _scene;
  // node_hash_map: the member lists stay where they are while others are
  // added.
  absl::node_hash_map<SceneNode*, std::vector<VoxelMeshNode*>> _superNodes;
  absl::flat_hash_map<const SceneNode*, SceneNode*> _nodeToSupernodeLookup;
  absl::flat_hash_map<int32_t, uint64_t> _cellBatchTimes;
  NodeHandle _superNodeParent = 0;
  uint64_t _now = 0;
  int64_t _lastBatchUs = 0;
  bool _enabled;
  Clock _clock;
};

}  // namespace Kiln3D
