#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kiln3d/resource.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

class XmlNode;

// A tree of node templates read from XML, instantiated by k3dAddNodes as
// often as wanted. Until a load gives it more, the tree is one group named
// after the resource.
class SceneGraphResource : public Resource {
 public:
  static constexpr int32_t kType = ResourceTypes::SceneGraph;

  SceneGraphResource(const std::string& name, int32_t flags);

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  void initDefault() override;
  void release() override;
  // Unknown elements and elements missing what their type needs are
  // logged and left out with everything below them.
  bool load(const char* data, int32_t size) override;

  // Null after release.
  const SceneNodeTpl* getRootNode() const { return _rootNode.get(); }

 private:
  void parseNode(const XmlNode& element, SceneNodeTpl* parent);

  std::unique_ptr<SceneNodeTpl> _rootNode;
};

}  // namespace Kiln3D
