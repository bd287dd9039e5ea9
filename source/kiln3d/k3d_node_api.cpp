/*
 * Implements the flat node calls: callers hold int32_t handles, and the code here turns them into
 * scene nodes and resources, forwards the work to the node, its scene or the scene manager, and
 * turns nodes back into handles. The creation calls check the parent and then any resources, fill
 * a template for the node type and pass it to one shared helper that finds the factory in the
 * parent's scene. A failed check ends a call early with a neutral value such as 0, false, null or
 * -1, and output pointers then stay unwritten. Searches and ray casts take two steps: the query
 * returns an int and leaves its hits in the scene, and a second call reads them by scene id and
 * index. Some reads run the scene's node update first, so that they see current values.
 */
#include "kiln3d/k3d_node_api.h"

#include <algorithm>
#include <memory>
#include <string>

#include "kiln3d/animation_resource.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/detail/api_checks.h"
#include "kiln3d/emitter_node.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/frustum.h"
#include "kiln3d/geometry_resource.h"
#include "kiln3d/hud_nodes.h"
#include "kiln3d/instance_node.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/light_node.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/mesh_node.h"
#include "kiln3d/model_node.h"
#include "kiln3d/projector_node.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"

using namespace Kiln3D;
using namespace Kiln3D::detail;

namespace {

// Takes no function name, unlike checkedNode, so a handle that resolves to nothing leaves no
// report naming the API call. Used where a stale handle is simply ignored: k3dRemoveNode and
// k3dSetNodeAABB.
SceneNode* resolveQuietly(int32_t handle) {
  return Modules::sceneMan().resolveNodeHandle(handleBits(handle));
}

// The template goes once the node is made: the node holds its own
// references.
int32_t createNode(SceneNode& parent, const SceneNodeTpl& tpl, const char* functionName) {
  // Node types are looked up in the scene that owns the parent, so the same template type can only
  // be built where that scene has an entry for it.
  Scene* scene = Modules::sceneMan().sceneForNode(parent.getHandle());
  // A parent without a scene is folded into the missing entry case, so both end in the same log
  // line and the answer 0.
  NodeTypeEntry* entry = scene ? scene->findType(tpl.type) : nullptr;
  if (!entry || !entry->factoryFunc) {
    Modules::log().writeError("No factory for node type %d in %s", tpl.type, functionName);
    return 0;
  }
  SceneNode* node = entry->factoryFunc(tpl);
  // A factory may refuse the template by returning null. That gives 0 as well, but nothing is
  // logged here.
  if (!node) return 0;
  // The new node has no place in the scene until addNode attaches it to the parent; the handle for
  // the caller comes from that step.
  return static_cast<int32_t>(Modules::sceneMan().addNode(node, parent));
}

// Each output pointer is tested on its own, so a caller that wants only the translation can pass
// null for the other six.
void writeTransform(const Vec3f& t, const Vec3f& r, const Vec3f& s, float* tx, float* ty, float* tz,
                    float* rx, float* ry, float* rz, float* sx, float* sy, float* sz) {
  if (tx) *tx = t.x;
  if (ty) *ty = t.y;
  if (tz) *tz = t.z;
  if (rx) *rx = r.x;
  if (ry) *ry = r.y;
  if (rz) *rz = r.z;
  if (sx) *sx = s.x;
  if (sy) *sy = s.y;
  if (sz) *sz = s.z;
}

// Sorts each axis separately, so any two opposite corners will do. Corners (5, 0, 2) and (1, 3, 2)
// give min (1, 0, 2) and max (5, 3, 2); equal values leave the box flat on that axis.
BoundingBox boxOfCorners(float x1, float y1, float z1, float x2, float y2, float z2) {
  return BoundingBox(Vec3f(std::min(x1, x2), std::min(y1, y2), std::min(z1, z2)),
                     Vec3f(std::max(x1, x2), std::max(y1, y2), std::max(z1, z2)));
}

}  // namespace

// Node creation.

int32_t k3dAddGroupNode(int32_t parent, const char* name) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddGroupNode");
  if (!parentNode) return 0;
  // The template is a temporary that lives until the whole return expression is done, so
  // createNode can take it by reference.
  return createNode(*parentNode, GroupNodeTpl(safeStr(name, 0)), "k3dAddGroupNode");
}

// The parent is checked before the geometry, so with both handles bad only the parent check runs.
// Nothing has been created when either check fails.
int32_t k3dAddModelNode(int32_t parent, const char* name, int32_t geometryRes) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddModelNode");
  if (!parentNode) return 0;
  auto* geometry = checkedRes<GeometryResource>(geometryRes, "k3dAddModelNode");
  if (!geometry) return 0;
  return createNode(*parentNode, ModelNodeTpl(safeStr(name, 0), geometry), "k3dAddModelNode");
}

int32_t k3dAddMeshNode(int32_t parent, const char* name, int32_t materialRes, int batchStart,
                       int batchCount, int vertRStart, int vertREnd) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddMeshNode");
  if (!parentNode) return 0;
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dAddMeshNode");
  if (!material) return 0;
  // The counted reference inside the template holds the material while the factory runs.
  MeshNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material));
  tpl.batchStart = static_cast<uint32_t>(batchStart);
  tpl.batchCount = static_cast<uint32_t>(batchCount);
  tpl.vertRStart = static_cast<uint32_t>(vertRStart);
  tpl.vertREnd = static_cast<uint32_t>(vertREnd);
  return createNode(*parentNode, tpl, "k3dAddMeshNode");
}

int32_t k3dAddJointNode(int32_t parent, const char* name, int jointIndex) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddJointNode");
  if (!parentNode) return 0;
  return createNode(*parentNode, JointNodeTpl(safeStr(name, 0), static_cast<uint32_t>(jointIndex)),
                    "k3dAddJointNode");
}

int32_t k3dAddLightNode(int32_t parent, const char* name, const char* lightingContext,
                        const char* shadowContext, int directional) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddLightNode");
  if (!parentNode) return 0;
  // No resource parameter exists to fill the second template argument, so it is passed as {}. The
  // two context names go in with string indices of their own, 1 and 2, beside 0 for the node name.
  LightNodeTpl tpl(safeStr(name, 0), {}, safeStr(lightingContext, 1), safeStr(shadowContext, 2));
  // Any nonzero value counts as directional, not just 1.
  tpl.directional = directional != 0;
  return createNode(*parentNode, tpl, "k3dAddLightNode");
}

int32_t k3dAddCameraNode(int32_t parent, const char* name) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddCameraNode");
  if (!parentNode) return 0;
  return createNode(*parentNode, CameraNodeTpl(safeStr(name, 0)), "k3dAddCameraNode");
}

// The emitter type has no registry entry, so after the checks this finds no
// factory and answers 0.
int32_t k3dAddEmitterNode(int32_t parent, const char* name, int32_t materialRes,
                          int32_t particleEffectRes, int maxCount, int respawnCount) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddEmitterNode");
  if (!parentNode) return 0;
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dAddEmitterNode");
  if (!material) return 0;
  auto* effect = checkedRes<ParticleEffectResource>(particleEffectRes, "k3dAddEmitterNode");
  if (!effect) return 0;
  // A negative maxCount is raised to 0 before the unsigned cast; without that, -5 would become
  // 4294967291. respawnCount stays signed and is passed on as given, negative values included.
  const EmitterNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material), effect,
                           static_cast<uint32_t>(std::max(maxCount, 0)), respawnCount);
  return createNode(*parentNode, tpl, "k3dAddEmitterNode");
}

int32_t k3dAddVoxelModelNode(int32_t parent, const char* name) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddVoxelModelNode");
  if (!parentNode) return 0;
  return createNode(*parentNode, VoxelModelNodeTpl(safeStr(name, 0)), "k3dAddVoxelModelNode");
}

int32_t k3dAddVoxelMeshNode(int32_t parent, const char* name, int32_t materialRes,
                            int32_t voxelGeometryRes, bool noInstancing) {
  const char* fn = "k3dAddVoxelMeshNode";
  SceneNode* parentNode = checkedNode(parent, kAnyType, fn);
  if (!parentNode) return 0;
  auto* material = checkedRes<MaterialResource>(materialRes, fn);
  if (!material) return 0;
  auto* geometry = checkedRes<VoxelGeometryResource>(voxelGeometryRes, fn);
  if (!geometry) return 0;
  // The caller chooses only noInstancing; the last template argument is fixed to false for nodes
  // made through this call.
  const VoxelMeshNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material), geometry,
                             noInstancing, false);
  return createNode(*parentNode, tpl, fn);
}

int32_t k3dAddInstanceNode(int32_t parent, const char* name, int32_t materialRes,
                           int32_t instanceGeometryRes, int instanceCount) {
  const char* fn = "k3dAddInstanceNode";
  SceneNode* parentNode = checkedNode(parent, kAnyType, fn);
  if (!parentNode) return 0;
  // Here the geometry is checked before the material, the reverse of k3dAddVoxelMeshNode. When
  // both handles are bad, the geometry is the one that ends the call.
  auto* geometry = checkedRes<InstanceNodeGeometryResource>(instanceGeometryRes, fn);
  if (!geometry) return 0;
  auto* material = checkedRes<MaterialResource>(materialRes, fn);
  if (!material) return 0;
  const InstanceNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material), geometry,
                            instanceCount);
  return createNode(*parentNode, tpl, fn);
}

int32_t k3dAddProjectorNode(int32_t parent, const char* name, int32_t materialRes) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddProjectorNode");
  if (!parentNode) return 0;
  auto* material = checkedRes<MaterialResource>(materialRes, "k3dAddProjectorNode");
  if (!material) return 0;
  return createNode(*parentNode, ProjectorNodeTpl(safeStr(name, 0), CountedResourceRef<>(material)),
                    "k3dAddProjectorNode");
}

int32_t k3dAddHudWorldspaceRectNode(int32_t parent, const char* name, float width, float height,
                                    float xOffset, float yOffset, float r, float g, float b,
                                    float a, int32_t materialRes) {
  const char* fn = "k3dAddHudWorldspaceRectNode";
  SceneNode* parentNode = checkedNode(parent, kAnyType, fn);
  if (!parentNode) return 0;
  auto* material = checkedRes<MaterialResource>(materialRes, fn);
  if (!material) return 0;
  // Size and offset are floats here, while the screen-space variant takes whole numbers. The four
  // colour components are packed into one value in the order r, g, b, a.
  const HudWorldspaceRectNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material), width,
                                     height, xOffset, yOffset, {r, g, b, a});
  return createNode(*parentNode, tpl, fn);
}

int32_t k3dAddHudScreenspaceRectNode(int32_t parent, const char* name, int width, int height,
                                     int xOffset, int yOffset, float r, float g, float b, float a,
                                     int32_t materialRes) {
  const char* fn = "k3dAddHudScreenspaceRectNode";
  SceneNode* parentNode = checkedNode(parent, kAnyType, fn);
  if (!parentNode) return 0;
  auto* material = checkedRes<MaterialResource>(materialRes, fn);
  if (!material) return 0;
  const HudScreenspaceRectNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material), width,
                                      height, xOffset, yOffset, {r, g, b, a});
  return createNode(*parentNode, tpl, fn);
}

namespace {

// Added as user resources; a failed load still leaves the resource.
Resource* userResource(int32_t type, const std::string& name) {
  // The result of addResource is not used; the pointer comes from looking up the same type and
  // name afterwards. The two steps must therefore use identical arguments and keep this order.
  ResourceManager& resources = Modules::resMan();
  resources.addResource(type, name, 0, true);
  return resources.findResource(type, name);
}

}  // namespace

int32_t k3dAddHudTextNode(int32_t parent, const char* name, const char* text) {
  const char* fn = "k3dAddHudTextNode";
  // Its parent check reports as the world-space rectangle's.
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddHudWorldspaceRectNode");
  if (!parentNode) return 0;
  // The resources are requested only after the parent has passed its check, so a call with a bad
  // parent adds nothing to the resource manager.
  Resource* material = userResource(MaterialResource::kType, "fonts/toast_text.material.json");
  // The downcast relies on the lookup by FontResource::kType: whatever is registered under that
  // type has to be a FontResource.
  auto* font =
      static_cast<FontResource*>(userResource(FontResource::kType, HudTextNode::kFontName));
  const HudTextNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material), font,
                           safeStr(text, 1));
  return createNode(*parentNode, tpl, fn);
}

int32_t k3dAddVoxelJointNode(int32_t parent, const char* name, int jointIndex) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddVoxelJointNode");
  if (!parentNode) return 0;
  // Shares the joint template with k3dAddJointNode. The explicit type is what makes createNode
  // pick the voxel joint factory instead of the default one.
  const JointNodeTpl tpl(safeStr(name, 0), static_cast<uint32_t>(jointIndex),
                         SceneNodeTypes::VoxelJointNode);
  return createNode(*parentNode, tpl, "k3dAddVoxelJointNode");
}

// Does not go through createNode, because a scene graph resource describes what to build in place
// of a single template. The scene manager does the building and supplies the returned handle.
int32_t k3dAddNodes(int32_t parent, int32_t sceneGraphRes) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dAddNodes");
  if (!parentNode) return 0;
  Resource* sceneGraph = checkedRes(sceneGraphRes, ResourceTypes::SceneGraph, "k3dAddNodes");
  if (!sceneGraph) return 0;
  // A valid handle of the right type is not enough, since the resource may exist without its
  // content. That case is noted only as debug info, and the caller sees the same 0 as for a bad
  // handle.
  if (!sceneGraph->isLoaded()) {
    Modules::log().writeDebugInfo("Unloaded SceneGraph resource passed to k3dAddNodes");
    return 0;
  }
  return static_cast<int32_t>(Modules::sceneMan().addNodes(*parentNode, *sceneGraph));
}

// Node queries and changes.

void k3dRemoveNode(int32_t node) {
  // Removing a handle that no longer resolves does nothing, so callers need not track whether the
  // node has already gone.
  if (SceneNode* found = resolveQuietly(node)) Modules::sceneMan().removeNode(*found);
}

// Both handles must resolve before anything moves. Past that point the answer is relocateNode's
// own, so false can mean a bad handle or a refused move.
bool k3dSetNodeParent(int32_t node, int32_t parent) {
  SceneNode* child = checkedNode(node, kAnyType, "k3dSetNodeParent");
  if (!child) return false;
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dSetNodeParent");
  if (!parentNode) return false;
  return Modules::sceneMan().relocateNode(*child, *parentNode);
}

int32_t k3dGetNodeParent(int32_t node) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeParent");
  // A node without a parent gives 0, the same answer as a failed lookup; the result alone does not
  // tell the two apart.
  if (!found || !found->getParent()) return 0;
  return static_cast<int32_t>(found->getParent()->getHandle());
}

int32_t k3dGetNodeChild(int32_t node, int index) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeChild");
  // Negative indices are turned away before the cast to size_t. With three children, 0 to 2 give
  // handles while -1 and 3 give 0, so a caller can count upwards until it meets 0.
  if (!found || index < 0) return 0;
  const auto& children = found->getChildren();
  if (static_cast<size_t>(index) >= children.size()) return 0;
  return static_cast<int32_t>(children[static_cast<size_t>(index)]->getHandle());
}

int k3dGetNodeType(int32_t node) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeType");
  return found ? found->getType() : 0;
}

int k3dGetNodeFlags(int32_t node) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeFlags");
  // The answer 0 can mean that no flag is set or that the node was not found.
  return found ? static_cast<int>(found->_flags) : 0;
}

void k3dSetNodeFlags(int32_t node, int flags, bool recursive) {
  if (SceneNode* found = checkedNode(node, kAnyType, "k3dSetNodeFlags"))
    found->setFlags(static_cast<uint32_t>(flags), recursive);
}

void k3dSetToggleNodeFlags(int32_t node, int flags, bool on, bool recursive) {
  if (SceneNode* found = checkedNode(node, kAnyType, "k3dSetToggleNodeFlags"))
    found->toggleFlags(static_cast<uint32_t>(flags), on, recursive);
}

bool k3dCheckNodeTransFlag(int32_t node, bool reset) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dCheckNodeTransFlag");
  // With reset the query can also change the node's state, so it is not a plain read. A failed
  // lookup answers false, just like a node that has not been transformed.
  return found && found->checkTransformed(reset);
}

int k3dGetNodeParamI(int32_t node, int param) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeParamI");
  // Failure is signalled in the value itself, through kFailedParamI here and failedFloat() in the
  // float getter. A caller has to compare with those, as there is no separate status.
  return found ? found->getParamI(param) : kFailedParamI;
}

void k3dSetNodeParamI(int32_t node, int param, int value) {
  if (SceneNode* found = checkedNode(node, kAnyType, "k3dSetNodeParamI"))
    found->setParamI(param, value);
}

float k3dGetNodeParamF(int32_t node, int param, int compIdx) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeParamF");
  return found ? found->getParamF(param, compIdx) : failedFloat();
}

void k3dSetNodeParamF(int32_t node, int param, int compIdx, float value) {
  if (SceneNode* found = checkedNode(node, kAnyType, "k3dSetNodeParamF"))
    found->setParamF(param, compIdx, value);
}

const char* k3dGetNodeParamStr(int32_t node, int param) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeParamStr");
  // A failed lookup yields kEmptyApiString and not a null pointer.
  return found ? keepText(found->getParamStr(param)) : kEmptyApiString;
}

void k3dSetNodeParamStr(int32_t node, int param, const char* value) {
  // A null value is replaced before it reaches the node, by the same constant that the getter
  // returns on failure.
  if (SceneNode* found = checkedNode(node, kAnyType, "k3dSetNodeParamStr"))
    found->setParamStr(param, value ? value : kEmptyApiString);
}

// Null means that the node check failed or that mapParamV itself gave null, so test the pointer
// before using it. The matching call is k3dUnmapNodeParamV, which also passes a length to the
// node.
void* k3dMapNodeParamV(int32_t node, int param) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dMapNodeParamV");
  return found ? found->mapParamV(param) : nullptr;
}

void k3dUnmapNodeParamV(int32_t node, int param, int mappedLength) {
  if (SceneNode* found = checkedNode(node, kAnyType, "k3dUnmapNodeParamV"))
    found->unmapParamV(param, mappedLength);
}

// The outputs keep their old contents when the node is not found, and no status is returned, so
// callers should initialise them beforehand. Null outputs are skipped by writeTransform.
void k3dGetNodeTransform(int32_t node, float* tx, float* ty, float* tz, float* rx, float* ry,
                         float* rz, float* sx, float* sy, float* sz) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeTransform");
  if (!found) return;
  Vec3f t, r, s;
  found->getTransform(&t, &r, &s);
  writeTransform(t, r, s, tx, ty, tz, rx, ry, rz, sx, sy, sz);
}

void k3dGetNodeTransformFast(int32_t node, float* tx, float* ty, float* tz, float* rx, float* ry,
                             float* rz, float* sx, float* sy, float* sz) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeTransformFast");
  if (!found) return;
  Vec3f t, r, s;
  // The only step that differs from k3dGetNodeTransform: the values come from getTransformFast.
  // Checks and output handling are the same, so the two should be changed together.
  found->getTransformFast(&t, &r, &s);
  writeTransform(t, r, s, tx, ty, tz, rx, ry, rz, sx, sy, sz);
}

void k3dGetNodeAbsTransform(int32_t node, float* tx, float* ty, float* tz, float* rx, float* ry,
                            float* rz, float* sx, float* sy, float* sz) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeTransform");
  if (!found) return;
  Vec3f t, r, s;
  // Reads the absolute transform, where the two getters above use the node's own transform calls.
  // The outputs follow the same order of translation, rotation and scale.
  found->getAbsoluteTransform(&t, &r, &s);
  writeTransform(t, r, s, tx, ty, tz, rx, ry, rz, sx, sy, sz);
}

bool k3dSetNodeTransform(int32_t node, float tx, float ty, float tz, float rx, float ry, float rz,
                         float sx, float sy, float sz) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dSetNodeTransform");
  if (!found) return false;
  found->setTransform(Vec3f(tx, ty, tz), Vec3f(rx, ry, rz), Vec3f(sx, sy, sz));
  // True says only that the node was found; setTransform reports nothing back.
  return true;
}

bool k3dSetNodeTransMat(int32_t node, const float* mat) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dSetNodeTransMat");
  if (!found) return false;
  // The node is checked first, so a null matrix is reported only for a valid node. The pointer
  // must not reach setTransformMatrix as null.
  if (!mat) {
    Modules::setError("Invalid pointer in k3dSetNodeTransMat", nullptr);
    return false;
  }
  found->setTransformMatrix(mat);
  return true;
}

// Deals in pointers to matrices and does not fill a caller's buffer as k3dGetCameraProjMat does.
// When the node check fails neither pointer is written.
void k3dGetNodeTransMats(int32_t node, const float** relMat, const float** absMat) {
  if (SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeTransMats"))
    found->getTransMatrices(relMat, absMat);
}

void k3dGetNodeAABB(int32_t node, float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                    float* maxZ) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dGetNodeAABB");
  if (!found) return;
  // The update must come before the box is read, or the result could predate recent changes to the
  // scene. It covers the whole scene and not just this node, so calling this in a tight loop can
  // be costly.
  if (Scene* scene = Modules::sceneMan().sceneForNode(found->getHandle())) scene->updateNodes();
  const BoundingBox& box = found->getBBox();
  if (minX) *minX = box.min.x;
  if (minY) *minY = box.min.y;
  if (minZ) *minZ = box.min.z;
  if (maxX) *maxX = box.max.x;
  if (maxY) *maxY = box.max.y;
  if (maxZ) *maxZ = box.max.z;
}

// The corners may come in any order, as boxOfCorners sorts them. A handle that does not resolve is
// ignored without a report.
void k3dSetNodeAABB(int32_t node, float x1, float y1, float z1, float x2, float y2, float z2) {
  if (SceneNode* found = resolveQuietly(node))
    found->setAABB(boxOfCorners(x1, y1, z1, x2, y2, z2), true);
}

int k3dFindNodes(int32_t startNode, const char* name, int type) {
  SceneNode* start = checkedNode(startNode, kAnyType, "k3dFindNodes");
  if (!start) return 0;
  Scene* scene = Modules::sceneMan().sceneForNode(start->getHandle());
  // The hits stay with the scene that owns the start node. Read them with k3dGetNodeFindResult,
  // using that scene's id, which k3dGetNodeSceneId derives from the start handle.
  return scene ? scene->findNodes(*start, safeStr(name, 0), type) : 0;
}

int32_t k3dGetNodeFindResult(int sceneId, int index) {
  Scene* scene = checkedScene(sceneId, "k3dGetNodeFindResult");
  // A bad scene and an index without a result both end as a null node, and so as handle 0.
  SceneNode* found = scene ? scene->getFindResult(index) : nullptr;
  return found ? static_cast<int32_t>(found->getHandle()) : 0;
}

int k3dCastRay(int32_t node, float ox, float oy, float oz, float dx, float dy, float dz,
               int maxResults, int flags) {
  SceneNode* start = checkedNode(node, kAnyType, "k3dCastRay");
  // The flag is tested on the start node, and if set the whole query is dropped. The scene is not
  // called in that case, so hits from an earlier cast may still be readable there; go by the
  // returned value before fetching results.
  if (!start || (start->_flags & SceneNodeFlags::NoRayQuery)) return 0;
  Scene* scene = Modules::sceneMan().sceneForNode(start->getHandle());
  if (!scene) return 0;
  return scene->castRay(*start, Vec3f(ox, oy, oz), Vec3f(dx, dy, dz), maxResults, flags);
}

bool k3dGetCastRayResult(int sceneId, int index, int32_t* node, float* distance,
                         float* intersection, float* normal) {
  Scene* scene = checkedScene(sceneId, "k3dGetCastRayResult");
  CastRayResult hit;
  // getCastRayResult fills the local hit, and the caller's outputs are written only after it
  // succeeds. On false they are all left as they were.
  if (!scene || !scene->getCastRayResult(index, hit)) return false;
  // A hit whose node pointer is null still counts as a result: the handle is then 0 and the call
  // returns true.
  if (node) *node = hit.node ? static_cast<int32_t>(hit.node->getHandle()) : 0;
  if (distance) *distance = hit.distance;
  // When given, intersection and normal must each have room for three floats, in the order x, y,
  // z.
  if (intersection) {
    intersection[0] = hit.intersection.x;
    intersection[1] = hit.intersection.y;
    intersection[2] = hit.intersection.z;
  }
  if (normal) {
    normal[0] = hit.normal.x;
    normal[1] = hit.normal.y;
    normal[2] = hit.normal.z;
  }
  return true;
}

int k3dCheckNodeVisibility(int32_t node, int32_t camera, bool checkOcclusion) {
  SceneNode* found = checkedNode(node, kAnyType, "k3dCheckNodeVisibility");
  // Failure is -1 and not 0, which keeps a bad handle apart from a result of 0.
  if (!found) return -1;
  SceneNode* cameraNode = checkedNode(camera, kAnyType, "k3dCheckNodeVisibility");
  if (!cameraNode) return -1;
  return Modules::sceneMan().checkNodeVisibility(*found, *cameraNode, checkOcclusion);
}

void k3dWorldToScreenPos(int32_t camera, float x, float y, float z, float* sx, float* sy, float* sz,
                         float* sw) {
  // Asking checkedNode for the Camera type is what makes the static_cast valid. The other camera,
  // model and emitter calls follow the same pattern, so the type constant and the cast must stay
  // in step.
  auto* cameraNode =
      static_cast<CameraNode*>(checkedNode(camera, SceneNodeTypes::Camera, "k3dWorldToScreenPos"));
  if (!cameraNode) return;
  // The scene is brought up to date before projecting, so that a camera moved since the last
  // update does not project with its old matrices.
  if (Scene* scene = Modules::sceneMan().sceneForNode(cameraNode->getHandle()))
    scene->updateNodes();
  const ScreenPos pos = cameraNode->worldToScreen(Vec3f(x, y, z));
  if (sx) *sx = pos.x;
  if (sy) *sy = pos.y;
  if (sz) *sz = pos.depth;
  if (sw) *sw = pos.w;
}

int k3dAddScene(const char* name, int param) {
  return Modules::sceneMan().addScene(safeStr(name, 0), param);
}

int32_t k3dGetSceneRootNode(int sceneId) {
  Scene* scene = checkedScene(sceneId, "k3dGetSceneRootNode");
  return scene ? static_cast<int32_t>(scene->getRootHandle()) : 0;
}

int k3dGetNodeSceneId(int32_t node) {
  // The scene id is derived from the handle's bits without resolving the node. A valid id
  // therefore shows that the scene exists, not that the node still does.
  const int32_t sceneId = SceneManager::sceneIdFor(handleBits(node));
  return checkedScene(sceneId, "k3dGetNodeSceneId") ? sceneId : -1;
}

// Cameras, models and emitters.

void k3dSetupCameraView(int32_t camera, float fov, float aspect, float nearDist, float farDist) {
  if (auto* cameraNode = static_cast<CameraNode*>(
          checkedNode(camera, SceneNodeTypes::Camera, "k3dSetupCameraView")))
    cameraNode->setupView(fov, aspect, nearDist, farDist);
}

void k3dGetCameraProjMat(int32_t camera, float* projMat) {
  auto* cameraNode =
      static_cast<CameraNode*>(checkedNode(camera, SceneNodeTypes::Camera, "k3dGetCameraProjMat"));
  if (!cameraNode) return;
  if (!projMat) {
    Modules::setError("Invalid pointer in k3dGetCameraProjMat", nullptr);
    return;
  }
  const float* source = cameraNode->getProjMat().x;
  // Copies all 16 floats of the matrix, so projMat must have room for that many. The caller's copy
  // does not follow later changes to the camera.
  std::copy(source, source + 16, projMat);
}

void k3dGetCameraFrustum(int32_t camera, Frustum* frustum) {
  auto* cameraNode =
      static_cast<CameraNode*>(checkedNode(camera, SceneNodeTypes::Camera, "k3dGetCameraFrustum"));
  if (!cameraNode) return;
  if (!frustum) {
    Modules::setError("Invalid pointer in k3dGetCameraFrustum", nullptr);
    return;
  }
  // The caller owns the frustum and this call overwrites its contents. Unlike k3dWorldToScreenPos,
  // it runs no scene update of its own before taking the view matrix.
  frustum->buildViewFrustum(cameraNode->getViewMat(), cameraNode->getProjMat());
}

void k3dSetupModelAnimStage(int32_t model, int stage, int32_t animationRes, int layer,
                            const char* startNode, bool additive) {
  auto* modelNode =
      static_cast<ModelNode*>(checkedNode(model, SceneNodeTypes::Model, "k3dSetupModelAnimStage"));
  if (!modelNode) return;
  AnimationResource* animation = nullptr;
  // Handle 0 is a legal value that passes a null animation to the stage. A nonzero handle that
  // fails its check ends the call instead, so a mistaken handle leaves the stage as it was.
  if (animationRes != 0) {
    animation = checkedRes<AnimationResource>(animationRes, "k3dSetupModelAnimStage");
    if (!animation) return;
  }
  modelNode->setupAnimStage(stage, animation, layer, safeStr(startNode, 0), additive);
}

void k3dSetModelAnimParams(int32_t model, int stage, float time, float weight) {
  if (auto* modelNode = static_cast<ModelNode*>(
          checkedNode(model, SceneNodeTypes::Model, "k3dSetModelAnimParams")))
    modelNode->setAnimParams(stage, time, weight);
}

bool k3dSetModelMorpher(int32_t model, const char* target, float weight) {
  auto* modelNode =
      static_cast<ModelNode*>(checkedNode(model, SceneNodeTypes::Model, "k3dSetModelMorpher"));
  // False covers both a handle that is not a model and a setMorphWeight call that did not succeed.
  // The && also keeps the null pointer from being used.
  return modelNode && modelNode->setMorphWeight(safeStr(target, 0), weight);
}

void k3dAdvanceEmitterTime(int32_t emitter, float timeDelta) {
  if (auto* node = static_cast<EmitterNode*>(
          checkedNode(emitter, SceneNodeTypes::Emitter, "k3dAdvanceEmitterTime")))
    node->advanceTime(timeDelta);
}

bool k3dHasEmitterFinished(int32_t emitter) {
  auto* node = static_cast<EmitterNode*>(
      checkedNode(emitter, SceneNodeTypes::Emitter, "k3dHasEmitterFinished"));
  // A handle that is not an emitter answers false, as a running emitter does, so a loop that waits
  // for true on such a handle would never end.
  return node && node->hasFinished();
}
