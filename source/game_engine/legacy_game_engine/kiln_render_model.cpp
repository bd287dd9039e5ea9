/*
 * Implements models, either voxel or built from vertex arrays, as engine nodes that hold a list of
 * their meshes. Each constructor adds the engine node and Attaches it; AddMesh and AddVoxelMesh
 * then create child meshes and put them in the list through Keep. Material, flag and query-mask
 * changes walk that list, while the remaining settings go to the model's own node. Destroy lets go
 * of the meshes before the base class removes the model's node.
 */
#include "game_engine/legacy_game_engine/kiln_render_model.h"

#include "core/log.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/kiln_render_mesh.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

constexpr int kNameParam = 1;
constexpr int kQueryMaskParam = 3;
constexpr int kPreferredHitParam = 205;
constexpr int kPriorityOffsetParam = 206;
constexpr int kBoxOnlyQueryParam = 207;
constexpr int kModelScaleParam = 208;
constexpr int kVoxelMeshType = 9;
constexpr int kNoLightRefreshFlag = 16;

}  // namespace

KilnRenderModel::KilnRenderModel(const std::shared_ptr<RenderNode>& parent, const char* name) {
  const K3DNode parentNode = parent->GetNode();
  const K3DNode node = k3dAddVoxelModelNode(parentNode, name);
  Attach(node);
  LOG(game_engine, 8) << "creating voxel KilnRenderModel ( name: " << name
                      << " parentNode: " << parentNode << " node: " << node << " )";
}

KilnRenderModel::KilnRenderModel(const std::shared_ptr<RenderNode>& parent, const char* name,
                                 int numVertices, int numTriangleIndices, const float* positions,
                                 const uint32_t* indices, const int16_t* normals,
                                 const int16_t* tangents, const int16_t* bitangents,
                                 const float* texCoords1, const float* texCoords2) {
  const K3DNode parentNode = parent->GetNode();
  // The geometry resource has to exist first, because the model node is created from its handle.
  const K3DRes geometry =
      Kiln3DUtils::createGeometryResource(name, numVertices, numTriangleIndices, positions, indices,
                                          normals, tangents, bitangents, texCoords1, texCoords2);
  const K3DNode node = k3dAddModelNode(parentNode, name, geometry);
  Attach(node);
  LOG(game_engine, 8) << "creating KilnRenderModel ( parentNode: " << parentNode
                      << " node: " << node << " numVertices: " << numVertices
                      << " numTriangleIndices: " << numTriangleIndices << " )";
}

// Qualified because a virtual call could not reach a further derived class from here anyway. The
// base destructor calls its own Destroy afterwards, which returns at once as the handle is already
// 0.
KilnRenderModel::~KilnRenderModel() { KilnRenderModel::Destroy(); }

void KilnRenderModel::Destroy() {
  // Meshes held only by this list remove their engine nodes here, while the parent node still
  // exists. Those also held elsewhere survive and are left for the base Destroy to park. After an
  // engine reset GetNode() is 0, and the list is simply released with the object.
  if (GetNode() != 0) {
    _meshes.clear();
    _material.reset();
  }
  KilnRenderNode::Destroy();
}

void KilnRenderModel::SetName(const char* name) {
  KilnRenderNode::SetName(name);
  // Walks the engine's children rather than _meshes, until the engine returns handle 0. Children
  // of other types, such as joints and meshes added by batch range, keep their own names.
  for (int i = 0;; ++i) {
    const K3DNode child = k3dGetNodeChild(GetNode(), i);
    if (child == 0) break;
    if (k3dGetNodeType(child) == kVoxelMeshType) k3dSetNodeParamStr(child, kNameParam, name);
  }
}

// The list shares ownership, so a mesh stays alive even if the caller ignores the returned
// pointer.
std::shared_ptr<RenderMesh> KilnRenderModel::Keep(std::shared_ptr<RenderMesh> mesh) {
  _meshes.push_back(mesh);
  return mesh;
}

std::shared_ptr<RenderMesh> KilnRenderModel::AddMesh(int batchStart, int batchCount, int vertRStart,
                                                     int vertREnd,
                                                     std::shared_ptr<Material> material) {
  return Keep(std::make_shared<KilnRenderMesh>(Self(), batchStart, batchCount, vertRStart, vertREnd,
                                               material));
}

std::shared_ptr<RenderMesh> KilnRenderModel::AddVoxelMesh(const GeometryInfo& geometry,
                                                          const char* material) {
  return Keep(std::make_shared<KilnRenderMesh>(Self(), geometry, material));
}

void KilnRenderModel::RemoveMesh(std::shared_ptr<RenderMesh> mesh) {
  for (size_t i = 0; i < _meshes.size(); ++i) {
    if (_meshes[i] != mesh) continue;
    // The last mesh fills the gap, so order is not kept: removing A from A, B, C leaves C, B. An
    // unknown mesh changes nothing. The engine node goes only when the last pointer to the mesh
    // does, which may be the caller's.
    _meshes[i] = std::move(_meshes.back());
    _meshes.pop_back();
    return;
  }
}

std::shared_ptr<RenderNode> KilnRenderModel::AddJointNode(int jointIndex, const char* name) {
  const K3DNode joint = k3dAddVoxelJointNode(GetNode(), name, jointIndex);
  // Starts the joint at no translation or rotation and a scale of 1.
  k3dSetNodeTransform(joint, 0, 0, 0, 0, 0, 0, 1, 1, 1);
  LOG(game_engine, 8) << "creating voxel model joint node ( parent: " << GetNode()
                      << " jointNode: " << joint << " )";
  // The joint is not kept by the model: the caller's pointer owns it, and dropping that pointer
  // removes the engine node.
  return std::make_shared<KilnRenderNode>(joint, name);
}

void KilnRenderModel::SetMaterial(std::shared_ptr<Material> material) {
  _material = material;
  // Reaches only the meshes listed now; one added later uses the material given to its own Add
  // call.
  for (const auto& mesh : _meshes) mesh->SetMaterial(material);
}

void KilnRenderModel::SetMaterial(const char* material) {
  SetMaterial(GeometryCreationUtils::GetInstance().CreateMaterial(material));
}

void KilnRenderModel::SetModelScale(float scale) {
  LOG(game_engine, 8) << "setting model scale of " << GetNode() << " to " << scale;
  k3dSetNodeParamF(GetNode(), kModelScaleParam, 0, scale);
}

void KilnRenderModel::EnablePriorityOffset() {
  k3dSetNodeParamI(GetNode(), kPreferredHitParam, 1);
  // The offset is one parameter with two components, selected by the index argument: 0 takes -0.05
  // and 1 takes -4.
  k3dSetNodeParamF(GetNode(), kPriorityOffsetParam, 0, -0.05f);
  k3dSetNodeParamF(GetNode(), kPriorityOffsetParam, 1, -4.0f);
}

void KilnRenderModel::SetQueryBoundingBoxOnly(bool on) {
  k3dSetNodeParamI(GetNode(), kBoxOnlyQueryParam, on ? 1 : 0);
}

void KilnRenderModel::ToggleMeshFlag(bool on) {
  for (const auto& mesh : _meshes)
    k3dSetToggleNodeFlags(mesh->GetNode(), kNoLightRefreshFlag, on, false);
}

void KilnRenderModel::SetMeshesQueryFlags(bool on) {
  // Sets the mask on each mesh's node, not on the model's node, which SetCanQuery controls through
  // a flag.
  for (const auto& mesh : _meshes) k3dSetNodeParamI(mesh->GetNode(), kQueryMaskParam, on ? 1 : 0);
}

void KilnRenderModel::SetSelected(bool selected, const csg::Point<double, 3>& colour) {
  k3dSetNodeSelected(GetNode(), selected, static_cast<float>(colour.x),
                     static_cast<float>(colour.y), static_cast<float>(colour.z));
}

}  // namespace veldrin::game_engine
