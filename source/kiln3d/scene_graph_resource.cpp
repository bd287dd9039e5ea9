#include "kiln3d/scene_graph_resource.h"

#include <cstdlib>

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D {
namespace {

// Decimal text read as double; text that is no number reads as 0.
float number(const XmlNode& element, const char* name, float fallback) {
  if (!element.hasAttribute(name)) return fallback;
  return static_cast<float>(std::strtod(element.attribute(name, "").c_str(), nullptr));
}

}  // namespace

SceneGraphResource::SceneGraphResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

Resource* SceneGraphResource::factoryFunc(const std::string& name, int32_t flags) {
  return new SceneGraphResource(name, flags);
}

void SceneGraphResource::initDefault() { _rootNode = std::make_unique<GroupNodeTpl>(_name); }

void SceneGraphResource::release() { _rootNode.reset(); }

bool SceneGraphResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  // The document keeps a zero-terminated copy of the bytes.
  XmlDocument doc;
  doc.parse(data, size);
  const XmlNode root = doc.root();
  if (root.isNull()) return false;
  parseNode(root, nullptr);
  return true;
}

void SceneGraphResource::parseNode(const XmlNode& element, SceneNodeTpl* parent) {
  const std::string name = element.name();
  std::unique_ptr<SceneNodeTpl> tpl;
  if (name != "Reference") {
    Scene* scene = Modules::sceneMan().getScene(0);
    const NodeTypeEntry* entry = scene ? scene->findTypeByName(name) : nullptr;
    if (entry && entry->parsingFunc) tpl.reset(entry->parsingFunc(element));
  } else {
    const std::string target = element.attribute("sceneGraph", "");
    if (!target.empty()) {
      ResourceManager& resources = Modules::resMan();
      resources.addResource(kType, target, 0, false);
      if (Resource* sceneGraph = resources.findResource(kType, target))
        tpl = std::make_unique<ReferenceNodeTpl>("", CountedResourceRef<>(sceneGraph));
    }
  }

  SceneNodeTpl* childParent = nullptr;
  if (tpl) {
    tpl->name = element.attribute("name", "");
    tpl->trans =
        Vec3f(number(element, "tx", 0), number(element, "ty", 0), number(element, "tz", 0));
    tpl->rot = Vec3f(number(element, "rx", 0), number(element, "ry", 0), number(element, "rz", 0));
    tpl->scale =
        Vec3f(number(element, "sx", 1), number(element, "sy", 1), number(element, "sz", 1));
    const XmlNode attachment = element.firstChild("Attachment");
    if (!attachment.isNull()) attachment.printTo(tpl->attachmentString);
    childParent = tpl.get();
    if (parent) {
      parent->children.push_back(std::move(tpl));
    } else {
      _rootNode = std::move(tpl);
    }
  } else if (name != "Attachment") {
    Modules::log().writeWarning(
        "SceneGraph resource '%s': Unknown node type or missing attribute for '%s'", _name.c_str(),
        name.c_str());
    return;
  }
  for (XmlNode child = element.firstChild(nullptr); !child.isNull();
       child = child.nextSibling(nullptr)) {
    if (child.name() != "Attachment") parseNode(child, childParent);
  }
}

}  // namespace Kiln3D
