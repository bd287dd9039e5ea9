#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kiln3d/bounding_box.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

class VoxelJointNode;
class VoxelMeshNode;

namespace VoxelModelNodeParams {
constexpr int32_t LodDist1F = 201;
constexpr int32_t LodDist4F = 204;
constexpr int32_t NearerBiasI = 205;
constexpr int32_t PolygonOffsetF = 206;
constexpr int32_t BoxRayTestI = 207;
constexpr int32_t ModelScaleF = 208;
}  // namespace VoxelModelNodeParams

struct VoxelModelNodeTpl : SceneNodeTpl {
  explicit VoxelModelNodeTpl(const std::string& name_)
      : SceneNodeTpl(SceneNodeTypes::VoxelModel, name_, {}) {}
  // Distances 2 and 4 are the largest float, not 1 and 2 then the rest.
  float lodDists[4] = {400.0f, FLT_MAX, 700.0f, FLT_MAX};
};

// The root of voxel meshes and voxel joints: the scale, bones and boxes its
// meshes share. Draws nothing and never enters the spatial graph.
class VoxelModelNode : public SceneNode {
 public:
  explicit VoxelModelNode(const VoxelModelNodeTpl& tpl);
  ~VoxelModelNode() override;

  // The registry's functions of type 8.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  void setParamI(int32_t param, int32_t value) override;
  float getParamF(int32_t param, int32_t compIdx) override;
  void setParamF(int32_t param, int32_t compIdx, float value) override;
  uint64_t getMemoryUsage() const override;
  void onPostUpdate() override;
  void onFinishedUpdate() override;

  // A mesh came or went below: lists and bone boxes are rebuilt at the
  // next update.
  void markMeshesDirty();

  // A reference: draw records point at it.
  const float& getModelScale() const { return _modelScale; }
  const std::vector<VoxelMeshNode*>& getMeshList() const { return _meshList; }
  // Positions without a joint are null.
  const std::vector<VoxelJointNode*>& getJointList() const { return _jointList; }
  const std::vector<Matrix4f>& getBoneMatrices() const { return _boneMatrices; }
  const absl::flat_hash_map<int32_t, BoundingBox>& getBoneBoxes() const { return _boneBoxes; }
  bool hasNearerBias() const { return _nearerBias; }
  bool useBoxRayTest() const { return _boxRayTest; }
  const float* getPolygonOffset() const { return _polygonOffset; }

 private:
  void rebuildLists();
  void updateMeshBoxes();

  float _lodDists[4];
  float _modelScale = 1.0f;
  std::vector<VoxelMeshNode*> _meshList;
  std::vector<VoxelJointNode*> _jointList;
  std::vector<Matrix4f> _boneMatrices;
  absl::flat_hash_map<int32_t, BoundingBox> _boneBoxes;
  bool _meshesDirty = false;
  float _polygonOffset[2] = {0.0f, 0.0f};
  bool _nearerBias = false;
  bool _boxRayTest = false;
};

// The first voxel model at or above node, or null.
VoxelModelNode* findVoxelModel(SceneNode* node);

}  // namespace Kiln3D
