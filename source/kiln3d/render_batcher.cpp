/*
 * Merges voxel meshes of one grid cell that share a material into a "super node", a model with one
 * mesh whose vertices are already in world space. batchCells picks the cells that are due,
 * rebuildCell groups their meshes, and buildSuperNode makes the geometry and the nodes. Members
 * stay in the scene with _batchExcluded set, while _superNodes and _nodeToSupernodeLookup link the
 * two sides and have to change together. When a member changes or a subtree goes, onNodeChanged or
 * onRemovingSubtree unlinks the members and has dissolve refile or merge what is left.
 */
#include "kiln3d/render_batcher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/config.h"
#include "core/timer.h"
#include "kiln3d/assert_files.h"
#include "kiln3d/grid_spatial_graph.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/voxel_geometry_resource.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"

namespace Kiln3D {

namespace perfmon = veldrin::perfmon;

namespace {

constexpr int32_t kQueueMask = RenderUpdate::Geometry | RenderUpdate::Uniforms;

// Shared by every scene, so that super node names never repeat.
uint32_t superNodeCounter = 0;

// A node counts as part of its own subtree; a null node is in none.
bool inSubtree(const SceneNode* node, const SceneNode& top) {
  for (; node; node = node->getParent())
    if (node == &top) return true;
  return false;
}

// Rows of the inverse transpose of m's upper 3x3 up to a positive factor:
// the cofactors, turned when the determinant is negative. Normals keep
// perpendicular under scales and are normalised afterwards.
void normalMatrix(const Matrix4f& m, float n[9]) {
  const float* x = m.x;
  const float a = x[0], b = x[4], c = x[8];
  const float d = x[1], e = x[5], f = x[9];
  const float g = x[2], h = x[6], i = x[10];
  const float rows[9] = {e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                         b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
  // Expanded along the first row, reusing its cofactors. Nothing is divided, so a zero determinant
  // gives no infinities. A scale of (2, 1, 1) has cofactors 1, 2, 2 on the diagonal, turning the
  // normal (1, 1, 0) into (1, 2, 0) before it is normalised.
  const float det = a * rows[0] + b * rows[1] + c * rows[2];
  for (int k = 0; k < 9; ++k) n[k] = det < 0.0f ? -rows[k] : rows[k];
}

}  // namespace

// The setting is read once here, so a later change in the configuration does not reach an existing
// batcher.
RenderBatcher::RenderBatcher(Scene& scene)
    : _scene(scene),
      _enabled(
          veldrin::core::Config::GetInstance().Get<bool>("renderer.enable_render_batching", true)),
      _clock(sceneClockMs) {}

RenderBatcher::~RenderBatcher() = default;

// Kept as a handle and resolved on each call, so the group is made on first use and made again if
// it has been removed from the scene. The result can be null, which buildSuperNode checks.
SceneNode* RenderBatcher::superNodeParent() {
  if (SceneNode* parent = _scene.resolveNode(_superNodeParent)) return parent;
  _superNodeParent =
      _scene.addNode(new GroupNode(GroupNodeTpl("superNodeParent")), _scene.getRoot());
  return _scene.resolveNode(_superNodeParent);
}

SceneNode* RenderBatcher::superNodeOf(const SceneNode& node) const {
  const auto found = _nodeToSupernodeLookup.find(&node);
  return found == _nodeToSupernodeLookup.end() ? nullptr : found->second;
}

// The vector belongs to _superNodes: it is emptied and then erased when the super node is
// dissolved, so don't keep the pointer across scene changes. The const_cast only serves the key
// lookup.
const std::vector<VoxelMeshNode*>* RenderBatcher::membersOf(const SceneNode& superNode) const {
  const auto found = _superNodes.find(const_cast<SceneNode*>(&superNode));
  return found == _superNodes.end() ? nullptr : &found->second;
}

void RenderBatcher::batchCells() {
  if (!_enabled) return;
  // One time for the whole pass; rebuildCell measures how long meshes have been stable against it.
  _now = _clock();
  perfmon::Timer timer;
  timer.Start();
  const std::vector<GridCell*>& cells = _scene.getSpatialGraph().cells();
  // By index: merging may add cells behind the walk.
  for (size_t c = 0; c < cells.size(); ++c) {
    const int32_t key = cells[c]->key;
    const auto last = _cellBatchTimes.find(key);
    if (last == _cellBatchTimes.end() || _now >= last->second + kCellInterval) rebuildCell(key);
    // Tested after the visit, so a pass handles at least its first due cell however long that
    // takes. The walk restarts at index 0 each time, but cells done within kCellInterval are
    // skipped, which lets later passes get further.
    if (perfmon::CounterToMicroseconds(timer.GetElapsed()) > kBudgetUs) break;
  }
  _lastBatchUs = perfmon::CounterToMicroseconds(timer.Stop());
}

void RenderBatcher::rebuildCell(int32_t gridId) {
  GridCell* cell = _scene.getSpatialGraph().findCell(gridId);
  if (!cell) return;
  // Groups in the order their materials were first met, so that super
  // nodes come out alike in every run.
  std::vector<std::pair<Resource*, std::vector<VoxelMeshNode*>>> groups;
  // Only collects. Super nodes are built after this loop, because adding nodes to the scene could
  // change the item list being walked.
  for (const GridItem& item : cell->items[0]) {
    SceneNode* node = item.node;
    if (!node || node->getType() != SceneNodeTypes::VoxelMesh) continue;
    auto* mesh = static_cast<VoxelMeshNode*>(node);
    if (!mesh->_batchRegistered || mesh->_batchMode != BatchMode::Singular || mesh->_batchExcluded)
      continue;
    if (mesh->noBatching() || !mesh->_material) continue;
    if (!mesh->getModel() || !mesh->getModel()->getJointList().empty()) continue;
    // A mesh stamped later than _now counts as just changed; testing that first keeps a negative
    // difference out of the comparison. Meshes that keep changing are left out, as each change
    // would dissolve their super node.
    if (mesh->_lastChangeTime > _now || _now - mesh->_lastChangeTime < kStableTime) continue;
    Resource* material = mesh->_material.get();
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& entry) { return entry.first == material; });
    if (group == groups.end()) group = groups.insert(groups.end(), {material, {}});
    group->second.push_back(mesh);
  }
  for (const auto& [material, nodes] : groups) buildSuperNode(material, nodes);
  // Stamped even when nothing was merged, so an unsuitable cell also waits out the interval.
  _cellBatchTimes[gridId] = _clock();
}

// Merges nodes that share the material into new geometry under a new model. Fewer than two nodes
// is no batch and leaves everything as it was. The lookups and flags are written only at the end,
// once both scene nodes exist, so the early returns leave no links behind.
void RenderBatcher::buildSuperNode(Resource* material, const std::vector<VoxelMeshNode*>& nodes) {
  KILN3D_ASSERT(nodes.size() > 0, kSceneFile);
  if (nodes.size() < 2) return;
  size_t vertexTotal = 0, indexTotal = 0;
  for (const VoxelMeshNode* node : nodes) {
    if (const VoxelGeometryResource* geometry = node->getGeometry()) {
      vertexTotal += geometry->getVertexCount();
      indexTotal += geometry->getIndexCount();
    }
  }
  std::vector<VoxelVertex> vertices;
  std::vector<uint32_t> indices;
  vertices.reserve(vertexTotal);
  indices.reserve(indexTotal);
  for (const VoxelMeshNode* node : nodes) {
    const VoxelGeometryResource* geometry = node->getGeometry();
    if (!geometry || !geometry->getVertices() || !geometry->getIndices()) continue;
    // Vertices already merged, which is the offset this node's indices need.
    const auto v = static_cast<uint32_t>(vertices.size());
    // Level 0 is the vertices up to the next level's start.
    const uint32_t count = geometry->getVertexStart(0) + geometry->getVertexCount(0);
    if (count == 0) continue;
    const VoxelVertex* source = geometry->getVertices();
    const Matrix4f& a = node->_absoluteMatrix;
    const float s = node->_renderKey.modelScale;
    const size_t at = vertices.size();
    vertices.insert(vertices.end(), source, source + count);
    // With the identity matrix and scale 1 the copied vertices are already right.
    if (!(a == Matrix4f() && s == 1.0f)) {
      // Where the unmerged draw puts them: world x (s p); normals by the
      // inverse transpose, unless the matrix only moves.
      const float* m = a.x;
      const bool turned = m[0] != 1 || m[1] != 0 || m[2] != 0 || m[4] != 0 || m[5] != 1 ||
                          m[6] != 0 || m[8] != 0 || m[9] != 0 || m[10] != 1;
      float n[9];
      normalMatrix(a, n);
      for (size_t i = at; i < vertices.size(); ++i) {
        VoxelVertex& out = vertices[i];
        // The model scale comes first, then the matrix: with s = 0.1 and a move of 5 along x, (10,
        // 0, 0) ends at (6, 0, 0).
        out.pos = a * (out.pos * s);
        if (!turned) continue;
        const Vec3f in = out.normal;
        out.normal =
            Vec3f(n[0] * in.x + n[1] * in.y + n[2] * in.z, n[3] * in.x + n[4] * in.y + n[5] * in.z,
                  n[6] * in.x + n[7] * in.y + n[8] * in.z)
                .normalized();
      }
    }
    const uint32_t* levelIndices = geometry->getIndices() + geometry->getIndexStart(0);
    // Clamped to this node's own vertices, so a stray index cannot reach into the next node's:
    // with v = 100 and count = 24, index 30 becomes 123.
    for (uint32_t j = 0; j < geometry->getIndexCount(0); ++j)
      indices.push_back(v + std::min(levelIndices[j], count - 1));
  }

  const std::string name = "supervgr" + std::to_string(superNodeCounter++);
  ResourceManager& resources = Modules::resMan();
  auto* merged = dynamic_cast<VoxelGeometryResource*>(resources.resolveResHandle(
      resources.addResource(VoxelGeometryResource::kType, name, 0, true)));
  if (!merged) return;
  // A single level: its start, then its end.
  const uint32_t vertexOffsets[] = {0, static_cast<uint32_t>(vertices.size())};
  const uint32_t indexOffsets[] = {0, static_cast<uint32_t>(indices.size())};
  const NodeTypeEntry* modelType = _scene.findType(SceneNodeTypes::VoxelModel);
  const NodeTypeEntry* meshType = _scene.findType(SceneNodeTypes::VoxelMesh);
  SceneNode* parent = superNodeParent();
  if (!parent || !modelType || !meshType ||
      !merged->loadData(vertices.data(), vertexOffsets, indices.data(), indexOffsets, 1)) {
    resources.removeResource(merged, true);
    return;
  }
  SceneNode* model = modelType->factoryFunc(VoxelModelNodeTpl(name));
  if (!model) {
    resources.removeResource(merged, true);
    return;
  }
  model->setFlags(SceneNodeFlags::NoRayQuery, true);
  model = _scene.resolveNode(_scene.addNode(model, *parent));
  SceneNode* mesh = model ? meshType->factoryFunc(VoxelMeshNodeTpl(
                                name, CountedResourceRef<>(material), merged, true, true))
                          : nullptr;
  // By now the model may be in the scene, so it has to be taken out again along with the geometry.
  if (!mesh || _scene.addNode(mesh, *model) == 0) {
    if (model) _scene.removeNode(*model);
    resources.removeResource(merged, true);
    return;
  }

  // The key is the model, not the mesh below it that holds the geometry; that is why dissolve and
  // releaseAll look through the children.
  _superNodes[model] = nodes;
  RenderQueues& queues = _scene.renderQueues();
  for (VoxelMeshNode* node : nodes) {
    _nodeToSupernodeLookup[node] = model;
    // On a rebuild from dissolve the members are still excluded, so their queue entries need no
    // second update.
    if (node->_batchExcluded) continue;
    node->_batchExcluded = true;
    queues.update(*node, node->_gridId, node->_renderKey, kQueueMask);
  }
}

// Lets a node be drawn by itself again. The flag is cleared before the queues are updated,
// mirroring buildSuperNode, which sets it first.
void RenderBatcher::refile(SceneNode& node, int32_t gridId, const RenderKey& key) {
  node._batchExcluded = false;
  _scene.renderQueues().update(node, gridId, key, kQueueMask);
}

// Settles the remaining members and drops the merged geometry; the node itself is left for the
// caller to remove. Callers erase the members' lookup entries beforehand, since a rebuild writes
// new ones. If a batch of two loses one, the last is refiled; if a batch of three loses one, the
// other two are merged again when rebuild is set and kRebuildLimit allows. An empty list only
// cleans up.
void RenderBatcher::dissolve(SceneNode* superNode, std::vector<VoxelMeshNode*> affectedNodes,
                             bool rebuild) {
  const size_t n = affectedNodes.size();
  if (n == 1) {
    KILN3D_ASSERT(affectedNodes[0]->getGridId() != 3, kSceneFile);
    refile(*affectedNodes[0], affectedNodes[0]->_gridId, affectedNodes[0]->_renderKey);
  } else if (n >= 2 && n < kRebuildLimit && rebuild) {
    buildSuperNode(affectedNodes[0]->_material.get(), affectedNodes);
  } else {
    // Drawn singly until their cell's next visit merges them again.
    for (VoxelMeshNode* node : affectedNodes) refile(*node, node->_gridId, node->_renderKey);
  }
  // buildSuperNode made this geometry for this super node alone, so nothing else keeps a use for
  // it.
  for (const SceneNode* child : superNode->getChildren()) {
    if (child->getType() != SceneNodeTypes::VoxelMesh) continue;
    if (Resource* geometry = static_cast<const VoxelMeshNode*>(child)->getGeometry())
      Modules::resMan().removeResource(geometry, true);
  }
  _superNodes.erase(superNode);
}

// Returns false when the node is not batched and nothing was done. Otherwise the node leaves its
// super node, is filed under its old cell and key, and true is returned.
bool RenderBatcher::onNodeChanged(SceneNode& node, int32_t oldGridId, const RenderKey& oldKey) {
  if (!_enabled || !node._batchExcluded) return false;
  const auto nl = _nodeToSupernodeLookup.find(&node);
  KILN3D_ASSERT(nl != _nodeToSupernodeLookup.end(), kSceneFile);
  if (nl == _nodeToSupernodeLookup.end()) {
    refile(node, oldGridId, oldKey);
    return true;
  }
  SceneNode* superNode = nl->second;
  std::vector<VoxelMeshNode*> members = std::move(_superNodes[superNode]);
  refile(node, oldGridId, oldKey);
  // Has to precede dissolve: erasing afterwards would delete the links a rebuild has just made.
  for (const VoxelMeshNode* member : members) _nodeToSupernodeLookup.erase(member);
  const auto self = std::find(members.begin(), members.end(), &node);
  if (self != members.end()) {
    *self = members.back();
    members.pop_back();
  }
  dissolve(superNode, std::move(members), true);
  _scene.removeNode(*superNode);
  return true;
}

void RenderBatcher::onRemovingSubtree(SceneNode& node) {
  if (_superNodes.empty()) return;
  // Gathered first, because dissolve erases from _superNodes and a rebuild inserts into it, which
  // must not happen during the walk.
  std::vector<SceneNode*> affected;
  for (const auto& [superNode, members] : _superNodes) {
    // A super node is affected if it lies in the subtree itself or if at least one member does.
    bool hit = inSubtree(superNode, node);
    for (const VoxelMeshNode* member : members) hit = hit || inSubtree(member, node);
    if (hit) affected.push_back(superNode);
  }
  // One order in every run.
  std::sort(affected.begin(), affected.end(),
            [](const SceneNode* a, const SceneNode* b) { return a->getHandle() < b->getHandle(); });
  for (SceneNode* superNode : affected) {
    std::vector<VoxelMeshNode*> members = std::move(_superNodes[superNode]);
    std::vector<VoxelMeshNode*> remaining;
    for (VoxelMeshNode* member : members) {
      _nodeToSupernodeLookup.erase(member);
      if (inSubtree(member, node))
        member->_batchExcluded = false;
      else
        remaining.push_back(member);
    }
    // A super node inside the subtree goes with it; nothing is built where
    // it stood.
    const bool goes = inSubtree(superNode, node);
    dissolve(superNode, std::move(remaining), !goes);
    if (!goes) _scene.removeNode(*superNode);
  }
}

// Drops the merged geometry and both lookups only. Unlike dissolve it refiles no member and clears
// no _batchExcluded flag, and the super nodes stay in the scene.
void RenderBatcher::releaseAll() {
  for (const auto& [superNode, members] : _superNodes)
    for (const SceneNode* child : superNode->getChildren())
      if (child->getType() == SceneNodeTypes::VoxelMesh)
        if (Resource* geometry = static_cast<const VoxelMeshNode*>(child)->getGeometry())
          Modules::resMan().removeResource(geometry, true);
  _superNodes.clear();
  _nodeToSupernodeLookup.clear();
}

}  // namespace Kiln3D
