#pragma once

#include <cstdint>
#include <string>

#include "kiln3d/bounding_box.h"
#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/scene_node.h"
#include "kiln3d/voxel_geometry_resource.h"

namespace Kiln3D {

class VoxelModelNode;
struct DrawRecord;
struct InstanceSurface;

namespace VoxelMeshNodeParams {
constexpr int32_t NoInstancingI = 305;
}  // namespace VoxelMeshNodeParams

struct VoxelMeshNodeTpl : SceneNodeTpl {
  VoxelMeshNodeTpl(const std::string& name_, CountedResourceRef<> material_,
                   VoxelGeometryResource* geometry_, bool noInstancing_, bool noBatching_)
      : SceneNodeTpl(SceneNodeTypes::VoxelMesh, name_, std::move(material_)),
        geometry(geometry_),
        noInstancing(noInstancing_),
        noBatching(noBatching_) {}
  CountedResourceRef<VoxelGeometryResource> geometry;
  bool noInstancing;
  bool noBatching;
};

// Draws one voxel geometry below its voxel model, skinned by the model's
// bones and scaled by its scale, alone or instanced with the meshes of its
// render key; answers ray queries on its triangles.
class VoxelMeshNode : public SceneNode {
 public:
  explicit VoxelMeshNode(const VoxelMeshNodeTpl& tpl);
  ~VoxelMeshNode() override;

  // The registry's functions of type 9; meshes never come from files.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);
  static void describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                           DrawRecord& record);
  static void describeInstance(SceneNode& node, int32_t contextId, int32_t updateMask,
                               InstanceSurface& surface, int32_t slot);

  int32_t getParamI(int32_t param) override;
  void setParamI(int32_t param, int32_t value) override;
  // Refused without a voxel model at or above the parent.
  bool canAttach(const SceneNode& parent) const override;
  bool checkIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, Vec3f& intsPos, Vec3f& intsNorm,
                         bool& nearerBias) const override;
  uint64_t getMemoryUsage() const override;
  void onPostUpdate() override;
  void onAttach(SceneNode& parentNode) override;
  void onDetach(SceneNode& parentNode) override;

  VoxelModelNode* getModel() const { return _model; }
  VoxelGeometryResource* getGeometry() const { return _geometry.get(); }
  bool noBatching() const { return _noBatching; }
  const BoundingBox& getLocalAABB() const { return _localBox; }
  // Set by the model.
  void setLocalAABB(const BoundingBox& box) { _localBox = box; }

 private:
  void setBatchMode(uint32_t mode);

  VoxelModelNode* _model = nullptr;
  BoundingBox _localBox;
  CountedResourceRef<VoxelGeometryResource> _geometry;
  bool _noBatching;
};

}  // namespace Kiln3D
