/*
 * Gathers the meshes and joints below a voxel model and derives from them the bone matrices for
 * drawing and the boxes of the meshes. Attaching or detaching a mesh marks the lists dirty, and
 * the next onPostUpdate rebuilds them, including one box per bone made from the vertices. Later
 * updates only move those bone boxes by the joints' current matrices, so animation does not walk
 * the vertices again. onFinishedUpdate then joins the mesh boxes into the model's own.
 */
#include "kiln3d/voxel_model_node.h"

#include <cmath>
#include <cstdlib>

#include "kiln3d/attribute_map.h"
#include "kiln3d/box_transform.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/voxel_geometry_resource.h"
#include "kiln3d/voxel_mesh_node.h"

namespace Kiln3D {

namespace P = VoxelModelNodeParams;

namespace {

bool differs(const BoundingBox& a, const BoundingBox& b) {
  const float av[6] = {a.min.x, a.min.y, a.min.z, a.max.x, a.max.y, a.max.z};
  const float bv[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
  for (int i = 0; i < 6; ++i)
    if (!(std::fabs(av[i] - bv[i]) <= 1e-6f)) return true;
  return false;
}

}  // namespace

VoxelModelNode* findVoxelModel(SceneNode* node) {
  while (node && node->getType() != SceneNodeTypes::VoxelModel) node = node->getParent();
  // The node itself counts as a match. When no model is found the pointer is null and stays null
  // through the cast.
  return static_cast<VoxelModelNode*>(node);
}

VoxelModelNode::VoxelModelNode(const VoxelModelNodeTpl& tpl) : SceneNode(tpl) {
  for (int i = 0; i < 4; ++i) _lodDists[i] = tpl.lodDists[i];
}

VoxelModelNode::~VoxelModelNode() = default;

SceneNodeTpl* VoxelModelNode::parsingFunc(const AttributeMap& attributes) {
  auto* tpl = new VoxelModelNodeTpl("");
  const char* const names[] = {"lodDist1", "lodDist2", "lodDist3", "lodDist4"};
  // A missing attribute keeps the template's default, while text that is no number becomes 0.
  // lodDist2="25.5" sets entry 1 to 25.5.
  for (int i = 0; i < 4; ++i) {
    if (attributes.hasAttribute(names[i]))
      tpl->lodDists[i] =
          static_cast<float>(std::strtod(attributes.attribute(names[i], "").c_str(), nullptr));
  }
  return tpl;
}

SceneNode* VoxelModelNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::VoxelModel) return nullptr;
  const auto* model = dynamic_cast<const VoxelModelNodeTpl*>(&tpl);
  return model ? new VoxelModelNode(*model) : nullptr;
}

void VoxelModelNode::setParamI(int32_t param, int32_t value) {
  switch (param) {
    case P::NearerBiasI:
      _nearerBias = value != 0;
      return;
    case P::BoxRayTestI:
      _boxRayTest = value != 0;
      return;
  }
  SceneNode::setParamI(param, value);
}

float VoxelModelNode::getParamF(int32_t param, int32_t compIdx) {
  // The parameter doubles as an index, LodDist3F giving entry 2, so the four constants have to
  // stay consecutive.
  if (param >= P::LodDist1F && param <= P::LodDist4F) return _lodDists[param - P::LodDist1F];
  return SceneNode::getParamF(param, compIdx);
}

void VoxelModelNode::setParamF(int32_t param, int32_t compIdx, float value) {
  if (param >= P::LodDist1F && param <= P::LodDist4F) {
    _lodDists[param - P::LodDist1F] = value;
    return;
  }
  if (param == P::PolygonOffsetF) {
    // Components other than 0 and 1 are ignored. The meshes are refreshed only while this node is
    // the one its handle resolves to.
    if (compIdx == 0 || compIdx == 1) _polygonOffset[compIdx] = value;
    Scene* scene = Modules::sceneMan().sceneForNode(_handle);
    if (scene && scene->resolveNode(_handle) == this)
      for (VoxelMeshNode* mesh : _meshList) scene->refreshNode(*mesh);
    return;
  }
  if (param == P::ModelScaleF) {
    _modelScale = value;
    // Children are marked too, so that the meshes take the new scale into their render keys in
    // onPostUpdate.
    markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
    return;
  }
  SceneNode::setParamF(param, compIdx, value);
}

uint64_t VoxelModelNode::getMemoryUsage() const {
  return SceneNode::getMemoryUsage() + sizeof(VoxelModelNode) + 8 * _meshList.capacity() +
         8 * _jointList.capacity() + 64 * _boneMatrices.capacity() + 24 * _boneBoxes.size();
}

void VoxelModelNode::markMeshesDirty() {
  _meshesDirty = true;
  // A detached mesh may be on its way out: nothing reaches it through the
  // lists until they are rebuilt.
  _meshList.clear();
  _jointList.clear();
  markDirty(SceneNodeDirtyKind::Ancestors);
}

void VoxelModelNode::rebuildLists() {
  _meshList.clear();
  _jointList.clear();
  _boneBoxes.clear();
  for (SceneNode* child : _children) {
    if (child->getType() == SceneNodeTypes::VoxelJointNode) {
      auto* joint = static_cast<VoxelJointNode*>(child);
      const uint32_t index = joint->getJointIndex();
      // The list is indexed by joint number, with null for gaps: a lone joint 3 gives four
      // entries, three of them null. Of two joints with the same number the later child stays.
      if (index >= _jointList.size()) _jointList.resize(size_t{index} + 1, nullptr);
      _jointList[index] = joint;
    } else if (child->getType() == SceneNodeTypes::VoxelMesh) {
      _meshList.push_back(static_cast<VoxelMeshNode*>(child));
    }
  }
  for (const VoxelMeshNode* mesh : _meshList) {
    const VoxelGeometryResource* geometry = mesh->getGeometry();
    const VoxelVertex* vertices = geometry ? geometry->getVertices() : nullptr;
    if (!vertices) continue;
    // Only level 0 feeds the boxes. The boxes are kept per bone across all listed meshes, before
    // any joint matrix is applied.
    const uint32_t end = geometry->getVertexStart(0) + geometry->getVertexCount(0);
    for (uint32_t v = geometry->getVertexStart(0); v < end; ++v) {
      const float bone = vertices[v].boneIndex;
      // Out-of-range bone values land on one key rather than overflowing.
      const auto key = std::isfinite(bone) && std::fabs(bone) < 2.0e9f
                           ? static_cast<int32_t>(bone)
                           : std::numeric_limits<int32_t>::min();
      _boneBoxes[key].addPoint(vertices[v].pos * _modelScale);
    }
  }
  _meshesDirty = false;
}

void VoxelModelNode::updateMeshBoxes() {
  BoundingBox local;
  for (const auto& [bone, box] : _boneBoxes) {
    // A key without a joint, such as the one for out-of-range values, leaves its box unmoved in
    // model space.
    const VoxelJointNode* joint =
        bone >= 0 && static_cast<size_t>(bone) < _jointList.size() ? _jointList[bone] : nullptr;
    local.makeUnion(joint ? transformBox(box, joint->_relativeMatrix) : box);
  }
  // A flat model gets 0.01 of thickness, so a sheet at y = 0 reaches up to 0.01. An empty box is
  // left alone, as widening it makes no sense.
  if (!local.isEmpty()) {
    if (local.max.x == local.min.x) local.max.x += 0.01f;
    if (local.max.y == local.min.y) local.max.y += 0.01f;
    if (local.max.z == local.min.z) local.max.z += 0.01f;
  }
  const BoundingBox world = transformBox(local, _absoluteMatrix);
  for (VoxelMeshNode* mesh : _meshList) {
    // Compared before the setters overwrite the old boxes. Each mesh gets the box of the whole
    // model, and its ancestors are marked only on a real change.
    const bool changed = differs(mesh->getLocalAABB(), local) || differs(mesh->getBBox(), world);
    mesh->setLocalAABB(local);
    mesh->setAABB(world, false);
    if (changed) mesh->markDirty(SceneNodeDirtyKind::Ancestors);
  }
}

void VoxelModelNode::onPostUpdate() {
  // The lists must be current first, since both the boxes and the bone matrices read them.
  if (_meshesDirty) rebuildLists();
  updateMeshBoxes();
  // Bone i is joint number i, the index that vertices carry; gaps get a default matrix to keep the
  // numbering.
  _boneMatrices.resize(_jointList.size());
  for (size_t i = 0; i < _jointList.size(); ++i)
    _boneMatrices[i] = _jointList[i] ? _jointList[i]->_relativeMatrix : Matrix4f();
}

void VoxelModelNode::onFinishedUpdate() {
  // Starts from a fresh box so that it can shrink as well as grow.
  _bBox = BoundingBox();
  for (const VoxelMeshNode* mesh : _meshList) _bBox.makeUnion(mesh->getBBox());
}

}  // namespace Kiln3D
