#pragma once

#include <memory>

#include "csg/point.h"
#include "game_engine/render_node.h"

namespace veldrin::game_engine {

class Material;
class RenderMesh;
struct GeometryInfo;

// A voxel model (voxel meshes and joints under an engine VoxelModel node) or
// a mesh model (an engine Model node over geometry of its own). It keeps its
// meshes alive and hands model-wide settings to each of them.
class RenderModel : public virtual RenderNode {
 public:
  // A plain mesh drawing a range of the model's geometry.
  virtual std::shared_ptr<RenderMesh> AddMesh(int batchStart, int batchCount, int vertRStart,
                                              int vertREnd, std::shared_ptr<Material> material) = 0;
  // A null or empty material name means the default voxel material.
  virtual std::shared_ptr<RenderMesh> AddVoxelMesh(const GeometryInfo& geometry,
                                                   const char* material) = 0;
  // Order of the remaining meshes is not kept; the mesh's node stays.
  virtual void RemoveMesh(std::shared_ptr<RenderMesh> mesh) = 0;
  virtual std::shared_ptr<RenderNode> AddJointNode(int jointIndex, const char* name) = 0;
  // Reaches the meshes there are now, not later ones.
  virtual void SetMaterial(std::shared_ptr<Material> material) = 0;
  virtual void SetMaterial(const char* material) = 0;
  virtual void SetModelScale(float scale) = 0;
  virtual void EnablePriorityOffset() = 0;
  virtual void SetQueryBoundingBoxOnly(bool on) = 0;
  virtual void ToggleMeshFlag(bool on) = 0;
  virtual void SetMeshesQueryFlags(bool on) = 0;
  // colour components from 0 to 1; a node already selected keeps its colour.
  virtual void SetSelected(bool selected, const csg::Point<double, 3>& colour) = 0;
};

}  // namespace veldrin::game_engine
