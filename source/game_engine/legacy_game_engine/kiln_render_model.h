/*
 * Declares the model node, which combines the RenderModel interface with the handle ownership of
 * KilnRenderNode. Meshes made through it are shared between its list and the caller, and material
 * and flag changes are passed on to that list.
 */
#pragma once

#include <memory>
#include <vector>

#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/render_model.h"

namespace veldrin::game_engine {

// Must be held by a shared pointer before meshes are added, since they receive the model as their
// parent through Self().
class KilnRenderModel : public RenderModel, public KilnRenderNode {
 public:
  // A voxel model.
  KilnRenderModel(const std::shared_ptr<RenderNode>& parent, const char* name);
  // A mesh model over geometry built from the arrays, named as the model.
  KilnRenderModel(const std::shared_ptr<RenderNode>& parent, const char* name, int numVertices,
                  int numTriangleIndices, const float* positions, const uint32_t* indices,
                  const int16_t* normals, const int16_t* tangents, const int16_t* bitangents,
                  const float* texCoords1, const float* texCoords2);
  ~KilnRenderModel() override;

  // May be called early; the destructor's later call then finds no node and does nothing.
  void Destroy() override;
  // The voxel meshes directly below take the name too.
  void SetName(const char* name) override;

  std::shared_ptr<RenderMesh> AddMesh(int batchStart, int batchCount, int vertRStart, int vertREnd,
                                      std::shared_ptr<Material> material) override;
  std::shared_ptr<RenderMesh> AddVoxelMesh(const GeometryInfo& geometry,
                                           const char* material) override;
  // Drops the model's share only; a mesh the caller still holds stays in the scene.
  void RemoveMesh(std::shared_ptr<RenderMesh> mesh) override;
  std::shared_ptr<RenderNode> AddJointNode(int jointIndex, const char* name) override;
  void SetMaterial(std::shared_ptr<Material> material) override;
  void SetMaterial(const char* material) override;
  void SetModelScale(float scale) override;
  void EnablePriorityOffset() override;
  void SetQueryBoundingBoxOnly(bool on) override;
  void ToggleMeshFlag(bool on) override;
  void SetMeshesQueryFlags(bool on) override;
  void SetSelected(bool selected, const csg::Point<double, 3>& colour) override;

 private:
  // Adds the mesh to the list and hands the same pointer back.
  std::shared_ptr<RenderMesh> Keep(std::shared_ptr<RenderMesh> mesh);

  // In insertion order until RemoveMesh.
  std::vector<std::shared_ptr<RenderMesh>> _meshes;
  std::shared_ptr<Material> _material;
};

}  // namespace veldrin::game_engine
