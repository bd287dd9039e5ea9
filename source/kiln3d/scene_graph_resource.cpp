/*
 * Builds a tree of node templates from XML. load parses the bytes and gives the root element to
 * parseNode, which makes a template for an element, hangs it under the parent's template and
 * recurses into the children. Node types are looked up in scene 0's registry, so they have to be
 * registered before a load; Reference elements go through the resource manager instead. _rootNode
 * owns the tree through nested unique pointers, while parents are passed down as plain pointers.
 */
#include "kiln3d/scene_graph_resource.h"

#include <cstdlib>

#include "kiln3d/attribute_map.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D {
namespace {

const char* const kCommonAttributes[] = {"name", "tx", "ty", "tz", "rx",
                                         "ry",   "rz", "sx", "sy", "sz"};

// Decimal text read as double; text that is no number reads as 0.
float number(const AttributeMap& attributes, const char* name, float fallback) {
  // The fallback serves missing attributes only: without sx the scale is 1, but sx="" gives 0.
  if (!attributes.hasAttribute(name)) return fallback;
  return static_cast<float>(std::strtod(attributes.attribute(name, "").c_str(), nullptr));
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
  // load answers true once a root element exists, whatever parseNode makes of it.
  parseNode(root, nullptr);
  return true;
}

void SceneGraphResource::parseNode(const XmlNode& element, SceneNodeTpl* parent) {
  const std::string name = element.name();
  // The reader answers an attribute's first occurrence; here the last wins.
  const AttributeMap attributes(element);
  std::unique_ptr<SceneNodeTpl> tpl;
  if (name != "Reference") {
    Scene* scene = Modules::sceneMan().getScene(0);
    const NodeTypeEntry* entry = scene ? scene->findTypeByName(name) : nullptr;
    if (entry && entry->parsingFunc) {
      AttributeMap own = attributes;
      // The type's parser gets only its own attributes; the common ones are read below in the same
      // way for all types.
      for (const char* common : kCommonAttributes) own.erase(common);
      tpl.reset(entry->parsingFunc(own));
    }
  } else {
    const std::string target = attributes.attribute("sceneGraph", "");
    if (!target.empty()) {
      ResourceManager& resources = Modules::resMan();
      resources.addResource(kType, target, 0, false);
      // Fetched by type and name after the add, whose result is not used. If nothing is found, tpl
      // stays null and the element is logged and dropped.
      if (Resource* sceneGraph = resources.findResource(kType, target))
        tpl = std::make_unique<ReferenceNodeTpl>("", CountedResourceRef<>(sceneGraph));
    }
  }

  SceneNodeTpl* childParent = nullptr;
  if (tpl) {
    tpl->name = attributes.attribute("name", "");
    tpl->trans = Vec3f(number(attributes, "tx", 0), number(attributes, "ty", 0),
                       number(attributes, "tz", 0));
    tpl->rot = Vec3f(number(attributes, "rx", 0), number(attributes, "ry", 0),
                     number(attributes, "rz", 0));
    tpl->scale = Vec3f(number(attributes, "sx", 1), number(attributes, "sy", 1),
                       number(attributes, "sz", 1));
    const XmlNode attachment = element.firstChild("Attachment");
    if (!attachment.isNull()) attachment.printTo(tpl->attachmentString);
    // Taken before the move below. The template keeps its address when ownership passes to the
    // parent or to _rootNode.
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
    // An Attachment was stored as text above. Parsed as a node it would pass a null parent to its
    // own children, and a known type among them would replace _rootNode.
    if (child.name() != "Attachment") parseNode(child, childParent);
  }
}

}  // namespace Kiln3D
