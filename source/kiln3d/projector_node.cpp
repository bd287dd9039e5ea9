/*
 * Makes projector templates without reading any attributes, and nodes from templates whose type
 * tag proves the downcast valid.
 */
#include "kiln3d/projector_node.h"

namespace Kiln3D {

SceneNodeTpl* ProjectorNode::parsingFunc(const AttributeMap& /*attributes*/) {
  return new ProjectorNodeTpl("", {});
}

SceneNode* ProjectorNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::ProjectorNode) return nullptr;
  return new ProjectorNode(static_cast<const ProjectorNodeTpl&>(tpl));
}

}  // namespace Kiln3D
