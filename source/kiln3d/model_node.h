#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/geometry_resource.h"
#include "kiln3d/scene_node.h"
#include "kiln3d/stage_animator.h"

namespace Kiln3D {

class AnimationResource;
class JointNode;
class MeshNode;

namespace ModelNodeParams {
constexpr int32_t GeoResI = 200;
constexpr int32_t SWSkinningI = 201;
constexpr int32_t LodDist1F = 202;
constexpr int32_t LodDist4F = 205;
}  // namespace ModelNodeParams

struct ModelNodeTpl : SceneNodeTpl {
  ModelNodeTpl(const std::string& name_, GeometryResource* geometry_)
      : SceneNodeTpl(SceneNodeTypes::Model, name_, {}), geoRes(geometry_) {}
  CountedResourceRef<GeometryResource> geoRes;
  float lodDists[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
  bool softwareSkinning = false;
};

// The root of a model's meshes and joints: binds a geometry, runs the
// animation stages over them, morphs and skins on the CPU into a clone of
// its own. Draws nothing itself.
class ModelNode : public SceneNode {
 public:
  struct Morpher {
    std::string name;
    uint32_t index = 0;
    float weight = 0.0f;
  };

  explicit ModelNode(const ModelNodeTpl& tpl);
  ~ModelNode() override;

  // The registry's functions of type 2.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  int32_t getParamI(int32_t param) override;
  void setParamI(int32_t param, int32_t value) override;
  float getParamF(int32_t param, int32_t compIdx) override;
  void setParamF(int32_t param, int32_t compIdx, float value) override;
  void onPostUpdate() override;
  void onFinishedUpdate() override;

  void setGeometry(GeometryResource* geometry);
  // An empty name sets every morpher; false without morphers or when none
  // matched.
  bool setMorphWeight(const std::string& targetName, float weight);
  bool setupAnimStage(int32_t stage, AnimationResource* anim, int32_t layer,
                      const std::string& startNode, bool additive);
  bool setAnimParams(int32_t stage, float time, float weight);
  // The first three rows of the joint's skinning matrix; indices past the
  // joint count are ignored.
  void setSkinningMatrix(uint32_t jointIndex, const Matrix4f& matrix);
  // Meshes and joints came or went below: the lists are stale until the
  // next rebuild and are emptied at once.
  void markNodeListDirty();
  void markSkinningDirty() { _skinningDirty = true; }

  GeometryResource* getGeometryResource() const { return _geometryRes.get(); }
  GeometryResource* getBaseGeometryResource() const { return _baseGeoRes.get(); }
  const std::vector<MeshNode*>& getMeshList() const { return _meshList; }
  const std::vector<JointNode*>& getJointList() const { return _jointList; }
  // Four floats a row, three rows a joint.
  const std::vector<float>& getSkinMatRows() const { return _skinMatRows; }
  uint32_t getJointCount() const { return static_cast<uint32_t>(_skinMatRows.size() / 12); }
  const std::vector<Morpher>& getMorphers() const { return _morphers; }
  bool isSoftwareSkinning() const { return _softwareSkinning; }
  bool isNodeListDirty() const { return _nodeListDirty; }

 private:
  void rebuildNodeList();
  void collectNodes(SceneNode& node);
  void updateLocalMeshAABBs();
  void updateGeometry();
  void bindByHandle(uint32_t handle);

  CountedResourceRef<GeometryResource> _geometryRes;
  CountedResourceRef<GeometryResource> _baseGeoRes;
  float _lodDists[4];
  std::vector<MeshNode*> _meshList;
  std::vector<JointNode*> _jointList;
  std::vector<float> _skinMatRows;
  StageAnimator _animCtrl;
  std::vector<Morpher> _morphers;
  bool _softwareSkinning;
  bool _skinningDirty = false;
  bool _nodeListDirty = false;
  bool _morpherUsed = false;
  bool _morpherDirty = false;
};

}  // namespace Kiln3D
