/*
 * Adds debug shapes, animated lights and cube emitters to scenes and advances the latter two over
 * time. Creation follows one path: check the parent and resources, let the node type's factory in
 * the parent's scene build the node, then give it to the scene, which returns its handle or 0. The
 * advance calls gather handles first and work through them backwards, removing nodes that have
 * ended. Debug shape calls resolve their node each time and forward to it.
 */
#include "kiln3d/k3d_extension_api.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kiln3d/animated_light_node.h"
#include "kiln3d/cubemitter_node.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/detail/api_checks.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/frustum.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/light_node.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/voxel_mesh_node.h"

using namespace Kiln3D;
using namespace Kiln3D::detail;

namespace {

// The null of a failed check passes through the cast, so callers test the result once and return
// false.
DebugShapesNode* debugShapes(int32_t handle, const char* functionName) {
  return static_cast<DebugShapesNode*>(
      checkedNode(handle, SceneNodeTypes::DebugShapes, functionName));
}

// Looks the type up in the scene that holds the parent, so a type not registered there gives null.
// The new node is not yet attached; the caller must pass it to addNode, which takes it over.
SceneNode* createNode(SceneNode& parent, const SceneNodeTpl& tpl) {
  Scene* scene = Modules::sceneMan().sceneForNode(parent.getHandle());
  NodeTypeEntry* entry = scene ? scene->findType(tpl.type) : nullptr;
  return entry && entry->factoryFunc ? entry->factoryFunc(tpl) : nullptr;
}

}  // namespace

namespace {

std::pair<int32_t, DebugShapesNode*> addDebugShapes(SceneNode& parent, const std::string& name) {
  // A user reference per call; a material that failed to load is still the
  // one the node draws with.
  const char* materialName = "materials/debug_shape.material.json";
  k3dAddResource(MaterialResource::kType, materialName, 0);
  Resource* materialRes = Modules::resMan().findResource(MaterialResource::kType, materialName);
  SceneNode* node = createNode(parent, DebugShapesTpl(name, CountedResourceRef<>(materialRes)));
  if (!node) return {0, nullptr};
  // The flag is set while the node is certainly alive. After addNode the pointer may be used only
  // if the handle is not 0.
  node->setFlags(SceneNodeFlags::NoCullClass, true);
  const auto handle = static_cast<int32_t>(Modules::sceneMan().addNode(node, parent));
  // A refused node is deleted by the scene.
  if (handle == 0) return {0, nullptr};
  return {handle, static_cast<DebugShapesNode*>(node)};
}

}  // namespace

int32_t k3dVeldrinAddDebugShapes(int32_t parent, const char* name) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dVeldrinAddDebugShapes");
  if (!parentNode) return 0;
  // A copy: adding the material reuses the scratch slot the name sits in.
  const std::string nodeName = safeStr(name, 0);
  Modules::log().writeDebugInfo("Adding Debug Shape node '%s'", nodeName.c_str());
  return addDebugShapes(*parentNode, nodeName).first;
}

// Differs from the overload above in two ways: a bad parent gives an empty pair without recording
// an error, and the node pointer comes back too, so the caller can add shapes without resolving
// the handle again.
std::pair<int32_t, DebugShapesNode*> k3dVeldrinAddDebugShapes(int32_t parent,
                                                              const std::string& name) {
  SceneNode* parentNode = Modules::sceneMan().resolveNodeHandle(handleBits(parent));
  if (!parentNode) return {0, nullptr};
  return addDebugShapes(*parentNode, name);
}

bool k3dVeldrinAddDebugBox(int32_t node, const veldrin::csg::Cube3& box,
                           const veldrin::csg::Color4& colour) {
  DebugShapesNode* shapes = debugShapes(node, "k3dVeldrinAddDebugBox");
  if (!shapes) return false;
  shapes->addBox(box, colour);
  return true;
}

// Shares its name with the box overload but draws a single line between the two points.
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
  // Colour and offset change places between this signature and addRegion.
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

int32_t k3dVeldrinAddAnimatedLight(int32_t parent, const char* name, int32_t animatedLightRes) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dVeldrinAddAnimatedLight");
  if (!parentNode) return 0;
  auto* resource =
      checkedRes<AnimatedLightResource>(animatedLightRes, "k3dVeldrinAddAnimatedLight");
  if (!resource) return 0;
  SceneNode* node = createNode(*parentNode, AnimatedLightNodeTpl(safeStr(name, 0), resource));
  if (!node) return 0;
  // The animated node must be in the scene first, because its light is created as a child under
  // this handle.
  const auto handle = static_cast<int32_t>(Modules::sceneMan().addNode(node, *parentNode));
  if (handle == 0) return 0;
  // Dark until the first update: a radius of 0 is not drawn.
  const int32_t light = k3dAddLightNode(handle, "ln", "OMNI_LIGHTING_NO_SHADOW", "", 0);
  k3dSetNodeParamF(light, LightNodeParams::FovF, 0, 360.0f);
  k3dSetNodeParamI(light, LightNodeParams::ShadowMapCountI, 0);
  for (int i = 0; i < 3; ++i) k3dSetNodeParamF(light, LightNodeParams::ColorF3, i, 0.0f);
  k3dSetNodeParamF(light, LightNodeParams::Radius1F, 0, 0.0f);
  k3dSetNodeParamF(light, LightNodeParams::Radius2F, 0, 0.0f);
  // The node keeps its light by handle rather than by pointer, so a light removed elsewhere can be
  // noticed when the handle no longer resolves.
  static_cast<AnimatedLightNode*>(node)->setLight(handleBits(light));
  return handle;
}

void k3dVeldrinAdvanceAnimatedLightTime(float dt) {
  AnimatedLightNode::removeOrphanedLights();
  SceneManager& scenes = Modules::sceneMan();
  for (size_t sceneId = 0; sceneId < scenes.sceneCount(); ++sceneId) {
    const int32_t root = k3dGetSceneRootNode(static_cast<int>(sceneId));
    // A scene without a valid root is reported and skipped, so the remaining scenes still advance.
    // A found node of the wrong type further down ends the whole call instead.
    if (!scenes.resolveNodeHandle(handleBits(root))) {
      Modules::setError("Invalid node handle in ", "k3dFindNodes");
      continue;
    }
    const int count = k3dFindNodes(root, "", SceneNodeTypes::AnimatedLight);
    // By handle: removing one light can take another below it.
    std::vector<int32_t> found;
    for (int i = 0; i < count; ++i)
      found.push_back(k3dGetNodeFindResult(static_cast<int>(sceneId), i));
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      SceneNode* node = scenes.resolveNodeHandle(handleBits(*it));
      // Not an error: removing an earlier light in this loop may have taken this one with it.
      if (!node) continue;
      if (node->getType() != SceneNodeTypes::AnimatedLight) {
        Modules::setError("Invalid node handle in ", "k3dVeldrinAdvanceAnimatedLightTime");
        return;
      }
      auto* light = static_cast<AnimatedLightNode*>(node);
      if (!light->isActive())
        scenes.removeNode(*light);
      else
        light->advance(dt);
    }
  }
}

namespace {

// Filled once from the renderer's cube: every emitter shares its buffers.
// The cube every emitter instances. Each call keeps a user reference, so
// the cube stays after the last emitter goes.
InstanceNodeGeometryResource* cubemitterGeometry() {
  ResourceManager& resources = Modules::resMan();
  // The loader is skipped because the contents are filled in below, from memory.
  const uint32_t handle = resources.addResource(InstanceNodeGeometryResource::kType,
                                                "cubemitterGeo", ResourceFlags::SkipLoader, true);
  Resource* found = resources.resolveResHandle(handle);
  if (!found || found->getType() != InstanceNodeGeometryResource::kType) return nullptr;
  auto* geometry = static_cast<InstanceNodeGeometryResource*>(found);
  // Vertices present mean an earlier call has filled the cube, so the shared buffers are loaded
  // once.
  if (geometry->getVertexCount() != 0) return geometry;
  const std::vector<uint8_t>& cube = Modules::renderer().cubemitterCube();
  VoxelVertex vertices[8];
  uint32_t indices[36];
  // The copies below read exactly 8 vertices followed by 36 indices (12 triangles, 144 bytes of
  // indices), so the size must match to the byte. Otherwise the geometry is returned empty and a
  // later call tries again.
  if (cube.size() != sizeof vertices + sizeof indices) return geometry;
  std::memcpy(vertices, cube.data(), sizeof vertices);
  std::memcpy(indices, cube.data() + sizeof vertices, sizeof indices);
  // Each offset pair bounds one range: vertices 0 up to 8 and indices 0 up to 36, matching the
  // count of 1 passed to loadData.
  const uint32_t vertexOffsets[] = {0, 8};
  const uint32_t indexOffsets[] = {0, 36};
  geometry->loadData(vertices, vertexOffsets, indices, indexOffsets, 1);
  return geometry;
}

CubemitterNode* cubemitter(int32_t handle, const char* functionName) {
  return static_cast<CubemitterNode*>(
      checkedNode(handle, SceneNodeTypes::Cubemitter, functionName));
}

}  // namespace

int32_t k3dVeldrinAddCubemitterNode(int32_t parent, const char* name, int32_t cubemitterRes) {
  SceneNode* parentNode = checkedNode(parent, kAnyType, "k3dVeldrinAddCubemitterNode");
  if (!parentNode) return 0;
  auto* resource = checkedRes<CubemitterResource>(cubemitterRes, "k3dVeldrinAddCubemitterNode");
  if (!resource) return 0;
  // The material keeps a user reference per call too. An emitter without
  // one (an empty name, as an unloaded resource has) is not made.
  ResourceManager& resources = Modules::resMan();
  Resource* material = resources.resolveResHandle(
      resources.addResource(MaterialResource::kType, resource->materialName(), 0, true));
  InstanceNodeGeometryResource* geometry = cubemitterGeometry();
  // Either resource missing, or a name that belongs to another resource type, is reported as one
  // invalid handle before a template is built from them.
  if (!geometry || !material || material->getType() != MaterialResource::kType) {
    Modules::setError("Invalid resource handle in ", "k3dVeldrinAddCubemitterNode");
    return 0;
  }
  const CubemitterNodeTpl tpl(safeStr(name, 0), CountedResourceRef<>(material), resource, geometry);
  SceneNode* node = createNode(*parentNode, tpl);
  if (!node) return 0;
  return static_cast<int32_t>(Modules::sceneMan().addNode(node, *parentNode));
}

// Removes finished emitters of one scene and advances the others, choosing how each is shown from
// the camera's frustum. With camera 0 the frustum stays as constructed. An invalid root ends the
// call without an error from here.
void k3dAdvanceCubemitterTime(float dt, int sceneId, int32_t cameraNode) {
  Frustum frustum;
  if (cameraNode != 0) k3dGetCameraFrustum(cameraNode, &frustum);
  const int32_t root = k3dGetSceneRootNode(sceneId);
  SceneManager& scenes = Modules::sceneMan();
  if (!scenes.resolveNodeHandle(handleBits(root))) return;
  const int count = k3dFindNodes(root, "", SceneNodeTypes::Cubemitter);
  std::vector<int32_t> found;
  // A negative count would become a huge size_t and make reserve throw, so it is raised to 0.
  found.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) found.push_back(k3dGetNodeFindResult(sceneId, i));
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    SceneNode* node = scenes.resolveNodeHandle(handleBits(*it));
    if (!node || node->getType() != SceneNodeTypes::Cubemitter) {
      Modules::setError("Invalid node handle in ", "k3dAdvanceCubemitterTime");
      return;
    }
    auto* emitter = static_cast<CubemitterNode*>(node);
    if (emitter->isFinished()) {
      scenes.removeNode(*emitter);
      // The emitter must not be touched after its removal, so the loop moves on before visibility
      // and time are set.
      continue;
    }
    // An emitter stays hidden unless its box survives culling; then the distance from the
    // frustum's origin decides. A distance of exactly kNearDistance still counts as near. Hidden
    // emitters have their time advanced as well.
    int32_t mode = CubemitterNode::Hidden;
    if (!frustum.cullBox(emitter->getBBox())) {
      const Vec3f offset = emitter->_absoluteMatrix.getTrans() - frustum.getOrigin();
      mode = offset.length() > CubemitterNode::kNearDistance ? CubemitterNode::Far
                                                             : CubemitterNode::Near;
    }
    emitter->setVisibilityMode(mode);
    emitter->advanceTime(dt);
  }
}

void k3dSetCubemitterParam(int32_t node, const veldrin::json::Node& params) {
  // A value of the wrong kind leaves as the reader's InvalidJson, so the
  // caller hears of it; the parts read before it stay.
  if (CubemitterNode* emitter = cubemitter(node, "k3dSetCubemitterParam")) emitter->setData(params);
}

void k3dStopCubemitter(int32_t node) {
  if (CubemitterNode* emitter = cubemitter(node, "k3dAdvanceCubemitterTime")) emitter->stop();
}

// Tells the scene's shadow listeners that something changed inside a box, by showing them a
// temporary voxel mesh node with those bounds.
void k3dMarkLightsDirty(int sceneId, float x1, float y1, float z1, float x2, float y2, float z2) {
  Scene* scene = checkedScene(sceneId, "k3dMarkLightsDirty");
  if (!scene) return;
  NodeTypeEntry* entry = scene->findType(SceneNodeTypes::VoxelMesh);
  if (!entry || !entry->factoryFunc) return;
  // A stand-in for whatever changed there; it never enters the scene.
  const VoxelMeshNodeTpl tpl("dirtyLightProxy", {}, nullptr, true, false);
  // Owned here because the scene never takes it over. It is destroyed on return, so listeners must
  // not keep a reference to it.
  const std::unique_ptr<SceneNode> proxy(entry->factoryFunc(tpl));
  if (!proxy) return;
  // The corners may come in any order: x1 = 5 and x2 = -3 give a box from -3 to 5. The bounds must
  // be set before the listeners are notified, as they are what marks the changed area.
  proxy->setAABB(BoundingBox(Vec3f(std::min(x1, x2), std::min(y1, y2), std::min(z1, z2)),
                             Vec3f(std::max(x1, x2), std::max(y1, y2), std::max(z1, z2))),
                 true);
  scene->notifyShadowListeners(*proxy);
}
