#pragma once

#include <string>

#include "kiln3d/scene_node.h"

namespace Kiln3D {

struct ProjectorNodeTpl : SceneNodeTpl {
  ProjectorNodeTpl(const std::string& name_, CountedResourceRef<> material_)
      : SceneNodeTpl(SceneNodeTypes::ProjectorNode, name_, std::move(material_)) {}
};

// A placed transform carrying a material; nothing is drawn for it.
class ProjectorNode : public SceneNode {
 public:
  explicit ProjectorNode(const ProjectorNodeTpl& tpl) : SceneNode(tpl) {}

  // The registry's functions of type 16; a scene graph's projector has no
  // material.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);
};

}  // namespace Kiln3D
