#include "kiln3d/k3d_extension_api.h"

#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/detail/api_checks.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/scene.h"

using namespace Kiln3D;
using namespace Kiln3D::detail;

namespace {

DebugShapesNode* debugShapes(int32_t handle, const char* functionName) {
  return static_cast<DebugShapesNode*>(
      checkedNode(handle, SceneNodeTypes::DebugShapes, functionName));
}

}  // namespace

int32_t k3dVeldrinAddDebugShapes(int32_t parent, const char* name) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dVeldrinAddDebugShapes");
  if (!parentNode) return 0;
  const std::string& nodeName = safeStr(name, 0);
  Modules::log().writeDebugInfo("Adding Debug Shape node '%s'", nodeName.c_str());
  // A user reference per call; a material that failed to load is still the
  // one the node draws with.
  const char* materialName = "materials/debug_shape.material.json";
  k3dAddResource(MaterialResource::kType, materialName, 0);
  Resource* materialRes = Modules::resMan().findResource(MaterialResource::kType, materialName);
  Scene* scene = Modules::sceneMan().sceneForNode(parentNode->getHandle());
  NodeTypeEntry* entry = scene ? scene->findType(SceneNodeTypes::DebugShapes) : nullptr;
  if (!entry || !entry->factoryFunc) return 0;
  const DebugShapesTpl tpl(nodeName, CountedResourceRef<>(materialRes));
  SceneNode* node = entry->factoryFunc(tpl);
  if (!node) return 0;
  node->setFlags(SceneNodeFlags::NoCullClass, true);
  return static_cast<int32_t>(Modules::sceneMan().addNode(node, *parentNode));
}

bool k3dVeldrinAddDebugBox(int32_t node, const veldrin::csg::Cube3& box,
                           const veldrin::csg::Color4& colour) {
  DebugShapesNode* shapes = debugShapes(node, "k3dVeldrinAddDebugBox");
  if (!shapes) return false;
  shapes->addBox(box, colour);
  return true;
}

bool k3dVeldrinAddDebugBox(int32_t node, const veldrin::csg::Point3& p0,
                           const veldrin::csg::Point3& p1, const veldrin::csg::Color4& colour) {
  DebugShapesNode* shapes = debugShapes(node, "k3dVeldrinAddDebugBox");
  if (!shapes) return false;
  shapes->addLine(p0, p1, colour);
  return true;
}

bool k3dVeldrinAddDebugRect(int32_t node, const veldrin::csg::Point3& p0,
                            const veldrin::csg::Point3& p1, const veldrin::csg::Color4& colour) {
  DebugShapesNode* shapes = debugShapes(node, "k3dVeldrinAddDebugBox");
  if (!shapes) return false;
  shapes->addRect(p0, p1, colour);
  return true;
}

bool k3dVeldrinAddDebugRegion(int32_t node, const veldrin::csg::Region<double, 3>& region,
                              const veldrin::csg::Point3& offset,
                              const veldrin::csg::Color4& colour) {
  DebugShapesNode* shapes = debugShapes(node, "k3dVeldrinAddDebugRegion");
  if (!shapes) return false;
  shapes->addRegion(region, colour, offset);
  return true;
}

bool k3dVeldrinDecodeDebugShapes(int32_t node, const veldrin::protocol::shapelist& shapes) {
  DebugShapesNode* found = debugShapes(node, "k3dVeldrinDecodeDebugShapes");
  if (!found) return false;
  found->decode(shapes);
  return true;
}

bool k3dVeldrinClearDebugShape(int32_t node) {
  DebugShapesNode* shapes = debugShapes(node, "k3dVeldrinClearDebugShape");
  if (!shapes) return false;
  shapes->clear();
  return true;
}

bool k3dVeldrinCommitDebugShape(int32_t node) {
  DebugShapesNode* shapes = debugShapes(node, "k3dVeldrinCommitDebugShape");
  if (!shapes) return false;
  shapes->commit();
  return true;
}
