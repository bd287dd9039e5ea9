#pragma once

#include <cstdint>
#include <string>

#include "kiln3d/animatable_node.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

class ModelNode;

namespace JointNodeParams {
constexpr int32_t JointIndexI = 400;
}  // namespace JointNodeParams

struct JointNodeTpl : SceneNodeTpl {
  JointNodeTpl(const std::string& name_, uint32_t jointIndex_,
               int32_t type_ = SceneNodeTypes::Joint)
      : SceneNodeTpl(type_, name_, {}), jointIndex(jointIndex_) {}
  uint32_t jointIndex;
};

// One joint of a model's skeleton: its pose relative to the model, with the
// geometry's inverse bind matrix, gives the model's skinning rows.
class JointNode : public SceneNode, public IAnimatableNode {
 public:
  explicit JointNode(const JointNodeTpl& tpl);
  ~JointNode() override;

  // The registry's functions of type 4.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  int32_t getParamI(int32_t param) override;
  bool canAttach(const SceneNode& parent) const override;
  void onPostUpdate() override;
  void onAttach(SceneNode& parentNode) override;
  void onDetach(SceneNode& parentNode) override;
  void onTransformSet(bool asMatrix) override;

  const std::string& getAnimName() override { return _name; }
  IAnimatableNode* getAnimParent() override;
  Matrix4f& getAnimRelMatrix() override { return _relativeMatrix; }
  bool& getAnimIgnoreFlag() override { return _ignoreAnim; }

  uint32_t getJointIndex() const { return _jointIndex; }
  ModelNode* getParentModel() const { return _parentModel; }
  void setParentModel(ModelNode* model) { _parentModel = model; }
  const Matrix4f& getRelModelMatrix() const { return _relModelMat; }

 private:
  uint32_t _jointIndex;
  ModelNode* _parentModel = nullptr;
  Matrix4f _relModelMat;
  bool _ignoreAnim = false;
};

// A bone of a voxel model: only its index, by which the voxel model finds
// it.
class VoxelJointNode : public SceneNode {
 public:
  explicit VoxelJointNode(const JointNodeTpl& tpl) : SceneNode(tpl), _jointIndex(tpl.jointIndex) {}

  // The registry's functions of type 17.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  uint64_t getMemoryUsage() const override { return SceneNode::getMemoryUsage() + 8; }
  uint32_t getJointIndex() const { return _jointIndex; }

 private:
  uint32_t _jointIndex;
};

}  // namespace Kiln3D
