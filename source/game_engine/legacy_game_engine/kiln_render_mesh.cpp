/*
 * Creates engine mesh nodes below a parent node and lets their material be swapped later. Both
 * constructors take a fresh name, turn the shared material and geometry objects into engine
 * handles, add the node and Attach it, which registers it with the base class. From then on the
 * base class owns the node's removal.
 */
#include "game_engine/legacy_game_engine/kiln_render_mesh.h"

#include <cstdint>
#include <string>

#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "game_engine/legacy_game_engine/kiln_geometry.h"
#include "game_engine/legacy_game_engine/kiln_material.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

constexpr const char* kDefaultVoxelMaterial = "materials/voxel.material.json";
constexpr int kMaterialParam = 4;

uint32_t _meshCount = 0;

std::string NextMeshName() { return "mesh" + std::to_string(_meshCount++); }

// Gives 0 for an empty pointer as well as for a material of another class, since the dynamic cast
// yields null in both cases.
K3DRes ResourceOf(const std::shared_ptr<Material>& material) {
  auto kiln = std::dynamic_pointer_cast<KilnMaterial>(material);
  return kiln ? kiln->GetResource() : 0;
}

K3DRes ResourceOf(const std::shared_ptr<Geometry>& geometry) {
  auto kiln = std::dynamic_pointer_cast<KilnGeometry>(geometry);
  return kiln ? kiln->GetResource() : 0;
}

}  // namespace

KilnRenderMesh::KilnRenderMesh(const std::shared_ptr<RenderNode>& parent,
                               const GeometryInfo& geometry, const char* material) {
  const std::string name = NextMeshName();
  if (!material || !*material) material = kDefaultVoxelMaterial;
  // Held only until the constructor ends; the node is given the handle, not the object.
  const std::shared_ptr<Material> created =
      GeometryCreationUtils::GetInstance().CreateMaterial(material);
  Attach(k3dAddVoxelMeshNode(parent->GetNode(), name.c_str(), ResourceOf(created),
                             ResourceOf(geometry.geometry), geometry.noInstancing));
}

KilnRenderMesh::KilnRenderMesh(const std::shared_ptr<RenderNode>& parent, int batchStart,
                               int batchCount, int vertRStart, int vertREnd,
                               const std::shared_ptr<Material>& material) {
  const std::string name = NextMeshName();
  Attach(k3dAddMeshNode(parent->GetNode(), name.c_str(), ResourceOf(material), batchStart,
                        batchCount, vertRStart, vertREnd));
}

KilnRenderMesh::~KilnRenderMesh() { _material.reset(); }

std::shared_ptr<RenderMesh> KilnRenderMesh::SetMaterial(std::shared_ptr<Material> material) {
  auto self = std::static_pointer_cast<KilnRenderMesh>(Self());
  auto kiln = std::dynamic_pointer_cast<KilnMaterial>(material);
  // Checked before the assignment, so a rejected material leaves the previous one in place.
  if (!kiln) return self;
  _material = std::move(kiln);
  // With no live node the material is still remembered, but nothing is sent to the engine.
  if (GetNode() != 0) k3dSetNodeParamI(GetNode(), kMaterialParam, _material->GetResource());
  return self;
}

std::shared_ptr<RenderMesh> KilnRenderMesh::SetMaterial(const char* material) {
  return SetMaterial(GeometryCreationUtils::GetInstance().CreateMaterial(material));
}

}  // namespace veldrin::game_engine
