/*
 * Builds joint nodes from parsed attributes and turns each skeleton joint's pose into a skinning
 * matrix on its model. Parsing yields a template, the factory yields a node, and attaching finds
 * the model that later receives the result. During the post-update pass the relative matrices are
 * chained down the joint hierarchy. Voxel joints share the parsing and the template but take no
 * part in skinning.
 */
#include "kiln3d/joint_node.h"

#include <cstdlib>

#include "kiln3d/attribute_map.h"
#include "kiln3d/geometry_resource.h"
#include "kiln3d/mesh_node.h"
#include "kiln3d/model_node.h"

namespace Kiln3D {

namespace {

SceneNodeTpl* parseJoint(const AttributeMap& attributes, int32_t type) {
  // A missing index gives no template, while text that is not a number reads as 0. A value of -1
  // wraps to 4294967295, which the range test in onPostUpdate then leaves out of skinning.
  if (!attributes.hasAttribute("jointIndex")) return nullptr;
  const auto index = static_cast<uint32_t>(
      std::strtol(attributes.attribute("jointIndex", "0").c_str(), nullptr, 10));
  return new JointNodeTpl("", index, type);
}

}  // namespace

JointNode::JointNode(const JointNodeTpl& tpl) : SceneNode(tpl), _jointIndex(tpl.jointIndex) {}

JointNode::~JointNode() = default;

SceneNodeTpl* JointNode::parsingFunc(const AttributeMap& attributes) {
  return parseJoint(attributes, SceneNodeTypes::Joint);
}

SceneNode* JointNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::Joint) return nullptr;
  const auto* joint = dynamic_cast<const JointNodeTpl*>(&tpl);
  return joint ? new JointNode(*joint) : nullptr;
}

int32_t JointNode::getParamI(int32_t param) {
  if (param == JointNodeParams::JointIndexI) return static_cast<int32_t>(_jointIndex);
  return SceneNode::getParamI(param);
}

bool JointNode::canAttach(const SceneNode& parent) const {
  return parent.getType() == SceneNodeTypes::Model || parent.getType() == SceneNodeTypes::Joint;
}

IAnimatableNode* JointNode::getAnimParent() {
  SceneNode* parent = getParent();
  if (!parent) return nullptr;
  // Casting to the concrete class first lets the compiler adjust the pointer to the
  // IAnimatableNode base. A model parent ends the chain with null.
  if (parent->getType() == SceneNodeTypes::Joint) return static_cast<JointNode*>(parent);
  if (parent->getType() == SceneNodeTypes::Mesh) return static_cast<MeshNode*>(parent);
  return nullptr;
}

void JointNode::onAttach(SceneNode& parentNode) {
  _parentModel = findParentModel(&parentNode);
  adoptAnimatedSubtree(*this, _parentModel);
  if (_parentModel) _parentModel->markNodeListDirty();
}

void JointNode::onDetach(SceneNode&) {
  if (_parentModel) _parentModel->markNodeListDirty();
}

void JointNode::onTransformSet(bool) {
  _ignoreAnim = true;
  if (_parentModel) _parentModel->markSkinningDirty();
}

void JointNode::onPostUpdate() {
  GeometryResource* geometry = _parentModel ? _parentModel->getGeometryResource() : nullptr;
  if (!geometry) return;
  SceneNode* parent = getParent();
  if (parent && parent->getType() == SceneNodeTypes::Joint) {
    // Reads the parent's result from this pass, so parents must be updated before their children.
    _relModelMat = static_cast<JointNode*>(parent)->_relModelMat * _relativeMatrix;
  } else {
    _relModelMat = _relativeMatrix;
  }
  if (_jointIndex < _parentModel->getJointCount() && _jointIndex < geometry->getJoints().size())
    _parentModel->setSkinningMatrix(_jointIndex, _relModelMat * geometry->getJoints()[_jointIndex]);
}

SceneNodeTpl* VoxelJointNode::parsingFunc(const AttributeMap& attributes) {
  return parseJoint(attributes, SceneNodeTypes::VoxelJointNode);
}

SceneNode* VoxelJointNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::VoxelJointNode) return nullptr;
  const auto* joint = dynamic_cast<const JointNodeTpl*>(&tpl);
  return joint ? new VoxelJointNode(*joint) : nullptr;
}

}  // namespace Kiln3D
