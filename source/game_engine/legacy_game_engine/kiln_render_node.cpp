/*
 * Ties shared C++ objects to engine node handles and keeps the two lifetimes consistent. Attach
 * records a handle in the static tables, lookups go back from handle to object through FromHandle,
 * and Destroy undoes the registration and removes the engine node. Before a node is removed,
 * children owned by other objects are moved to a hidden group in the same scene. Initialize turns
 * that parking on; Shutdown turns it off and empties the tables, and ForgetNodes then cuts
 * surviving objects off from their handles.
 */
#include "game_engine/legacy_game_engine/kiln_render_node.h"

#include <iterator>

#include "core/assert.h"
#include "core/log.h"
#include "core/not_tested.h"
#include "game_engine/legacy_game_engine/kiln_billboard.h"
#include "game_engine/legacy_game_engine/kiln_camera.h"
#include "game_engine/legacy_game_engine/kiln_debug_shapes_node.h"
#include "game_engine/legacy_game_engine/kiln_light.h"
#include "game_engine/legacy_game_engine/kiln_render_model.h"
#include "game_engine/legacy_game_engine/kiln_render_particle_system.h"
#include "game_engine/legacy_game_engine/kiln_text_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {

// Holds raw pointers that own nothing; an entry is usable because Destroy erases it before the
// object goes away.
absl::flat_hash_map<K3DNode, KilnRenderNode*> KilnRenderNode::_allRenderNodes;
absl::flat_hash_set<K3DNode> KilnRenderNode::_ownedNodes;
// Keyed by scene id. These shared pointers keep each parking group alive until Shutdown.
absl::flat_hash_map<int, std::shared_ptr<KilnRenderNode>> KilnRenderNode::_unparentedNodes;
bool KilnRenderNode::_initialized = false;
// The number inside is never read. This is the lasting strong reference, so resetting it expires
// the weak token of every node at once.
std::shared_ptr<const int> KilnRenderNode::_generation;

namespace {

constexpr const char* kUnnamed = "-unnamed-";
constexpr int kNameParam = 1;
constexpr int kNoDraw = 1;
constexpr int kNoCastShadow = 2;
constexpr int kNoRayQuery = 4;
// 15 is the three bits above, 1 + 2 + 4 = 7, plus the bit of value 8.
constexpr int kParkingFlags = 15;

// Replaces only null; an empty name is passed on unchanged.
const char* NameOrUnnamed(const char* name) { return name ? name : kUnnamed; }

// By engine node type, 0 to 21.
constexpr RenderNode::NodeType kNodeTypes[] = {
    RenderNode::UNKNOWN,
    RenderNode::GROUP,
    RenderNode::MODEL,
    RenderNode::MESH,
    RenderNode::JOINT,
    RenderNode::LIGHT,
    RenderNode::CAMERA,
    RenderNode::PARTICLE_SYSTEM,
    RenderNode::MODEL,
    RenderNode::MESH,
    RenderNode::BILLBOARD,
    RenderNode::BILLBOARD,
    RenderNode::TEXT,
    RenderNode::UNKNOWN,
    RenderNode::UNKNOWN,
    RenderNode::UNKNOWN,
    RenderNode::UNKNOWN,
    RenderNode::JOINT,
    RenderNode::PARTICLE_SYSTEM,
    RenderNode::DEBUG_SHAPES,
    RenderNode::DEBUG_SHAPES,
    RenderNode::LIGHT,
};

// Translation, rotation and scale in the order the engine takes them. The defaults are the neutral
// transform, which stands if a read writes nothing.
struct Components {
  float t[3] = {0, 0, 0};
  float r[3] = {0, 0, 0};
  float s[3] = {1, 1, 1};
};

Components ReadComponents(K3DNode node) {
  Components c;
  k3dGetNodeTransform(node, &c.t[0], &c.t[1], &c.t[2], &c.r[0], &c.r[1], &c.r[2], &c.s[0], &c.s[1],
                      &c.s[2]);
  return c;
}

void WriteComponents(K3DNode node, const Components& c) {
  k3dSetNodeTransform(node, c.t[0], c.t[1], c.t[2], c.r[0], c.r[1], c.r[2], c.s[0], c.s[1], c.s[2]);
}

void SetFloats(float* out, const csg::Point<double, 3>& p) {
  out[0] = static_cast<float>(p.x);
  out[1] = static_cast<float>(p.y);
  out[2] = static_cast<float>(p.z);
}

}  // namespace

KilnRenderNode::KilnRenderNode(K3DNode node, const char* name) {
  Attach(node);
  LOG(game_engine, 8) << "created node " << static_cast<const void*>(this) << " " << node << " "
                      << (name ? name : "");
}

KilnRenderNode::~KilnRenderNode() {
  LOG(game_engine, 9) << "destroying node " << static_cast<const void*>(this) << " " << _node;
  KilnRenderNode::Destroy();
}

void KilnRenderNode::Attach(K3DNode node) {
  // One object takes one handle in its life between Destroy calls; a second Attach would lose
  // track of the first node.
  ASSERT(_node == 0);
  // The first node after a reset starts a new generation, which all nodes made until the next
  // reset share.
  if (!_generation) _generation = std::make_shared<const int>(0);
  _generationToken = _generation;
  _node = node;
  LOG(game_engine, 9) << "attaching KilnRenderNode to " << node;
  _ownedNodes.insert(node);
  // Replaces any earlier object registered for the handle, which is why Destroy compares the entry
  // with itself before erasing.
  _allRenderNodes[node] = this;
}

std::shared_ptr<KilnRenderNode> KilnRenderNode::Self() {
  // RenderNode is a virtual base, so a static cast down from it is not possible. A shared pointer
  // must already own the object, so this cannot be used in a constructor or destructor.
  return std::dynamic_pointer_cast<KilnRenderNode>(shared_from_this());
}

void KilnRenderNode::Destroy() {
  // Makes repeated calls harmless, such as an explicit Destroy followed by the destructor's.
  if (_node == 0) return;
  if (_generationToken.expired()) {
    // The engine's scene went with its shutdown: the handle may name a
    // node of the next game by now.
    _keepAlive.clear();
    _node = 0;
    return;
  }
  LOG(game_engine, 7) << "Destroying KilnRenderNode " << _node;
  // Has to come before k3dRemoveNode, which would take the children along. Wrappers that do not
  // own their node skip it, because the node and its children stay where they are.
  if (_initialized && _ownsNode) ParkOwnedChildren();
  // Kept nodes that nobody else holds are destroyed here; if they were children they have just
  // been parked, and they remove themselves from the parking group.
  _keepAlive.clear();
  // Only our own entry: a later object may have taken the handle over.
  auto entry = _allRenderNodes.find(_node);
  if (entry != _allRenderNodes.end() && entry->second == this) _allRenderNodes.erase(entry);
  if (_ownsNode) {
    LOG(game_engine, 9) << "releasing KilnRenderNode on " << _node;
    k3dRemoveNode(_node);
    _ownedNodes.erase(_node);
  }
  // Cleared last, because the steps above still need the handle.
  _node = 0;
}

void KilnRenderNode::ParkOwnedChildren() {
  // A leaf has nothing to park: no need to find, or make, the group.
  if (k3dGetNodeChild(GetNode(), 0) == 0) return;
  const std::shared_ptr<KilnRenderNode> parking = GetUnparentedRoot(GetNode());
  if (!parking) return;
  const K3DNode parkingNode = parking->GetNode();
  // A moved child's place is taken by the last child, so the index only
  // advances past children that stay.
  int index = 0;
  while (const K3DNode child = k3dGetNodeChild(GetNode(), index)) {
    // If this node is the scene root, the parking group is itself a child and must stay. A refused
    // move also advances the index, so the loop ends. With owned A and C and unowned B as children
    // A, B, C: A moves and C takes place 0, C moves and B takes place 0, B stays and index 1 finds
    // nothing.
    if (child == parkingNode || !_ownedNodes.contains(child) ||
        !k3dSetNodeParent(child, parkingNode))
      ++index;
  }
}

RenderNode::NodeType KilnRenderNode::GetType() const {
  const int type = k3dGetNodeType(GetNode());
  // The table has 22 entries, so -1 or 22 gives UNKNOWN, while 3 and 9 both give MESH.
  if (type < 0 || type >= static_cast<int>(std::size(kNodeTypes))) return UNKNOWN;
  return kNodeTypes[type];
}

// Read from the engine node, not from the name given to the constructor, which is only logged.
const char* KilnRenderNode::GetName() const { return k3dGetNodeParamStr(GetNode(), kNameParam); }

void KilnRenderNode::SetName(const char* name) { k3dSetNodeParamStr(GetNode(), kNameParam, name); }

void KilnRenderNode::SetVisible(bool visible) {
  // The engine flags are negative, hence the inversion: visible = false sets them. The ray query
  // flag is also the one SetCanQuery writes, so the later of the two calls decides it.
  k3dSetToggleNodeFlags(GetNode(), kNoDraw, !visible, false);
  k3dSetToggleNodeFlags(GetNode(), kNoRayQuery, !visible, false);
}

void KilnRenderNode::SetCastsShadows(bool casts) {
  k3dSetToggleNodeFlags(GetNode(), kNoCastShadow, !casts, true);
}

csg::Cube<double, 3> KilnRenderNode::GetAABB() const {
  // Zeroed first, so the result is an empty box at the origin if the engine writes nothing.
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
  k3dGetNodeAABB(GetNode(), &lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2]);
  csg::Cube<double, 3> box;
  box.min = csg::Point<double, 3>(lo[0], lo[1], lo[2]);
  box.max = csg::Point<double, 3>(hi[0], hi[1], hi[2]);
  return box;
}

void KilnRenderNode::SetAABB(const csg::Cube<double, 3>& box) {
  k3dSetNodeAABB(GetNode(), static_cast<float>(box.min.x), static_cast<float>(box.min.y),
                 static_cast<float>(box.min.z), static_cast<float>(box.max.x),
                 static_cast<float>(box.max.y), static_cast<float>(box.max.z));
}

void KilnRenderNode::SetCanQuery(bool canQuery) {
  k3dSetToggleNodeFlags(GetNode(), kNoRayQuery, !canQuery, false);
}

std::shared_ptr<RenderNode> KilnRenderNode::GetParent() const {
  // A parent that no object is registered for comes back as a temporary wrapper; handle 0 gives an
  // empty pointer.
  return FromHandle(k3dGetNodeParent(GetNode()));
}

void KilnRenderNode::SetParent(std::shared_ptr<RenderNode> parent) {
  ASSERT(parent);
  if (!parent) return;
  // Only the engine hierarchy changes. The parent object does not hold the child, whose lifetime
  // stays with its own shared pointers.
  k3dSetNodeParent(GetNode(), parent->GetNode());
}

std::shared_ptr<RenderNode> KilnRenderNode::GetChild(int index) const {
  return FromHandle(k3dGetNodeChild(GetNode(), index));
}

void KilnRenderNode::KeepAlive(std::shared_ptr<RenderNode> node) {
  std::shared_ptr<KilnRenderNode> hr = std::dynamic_pointer_cast<KilnRenderNode>(node);
  ASSERT(hr);
  // Held until this node's Destroy. Two nodes that keep each other alive are freed only by an
  // explicit Destroy on one of them.
  if (hr) _keepAlive.push_back(std::move(hr));
}

csg::Point<double, 3> KilnRenderNode::GetPosition() const {
  return GetTransform().GetTranslation();
}

void KilnRenderNode::SetPosition(const csg::Point<double, 3>& position) {
  // The engine sets all nine values at once, so the others are read first and written back. Moving
  // a node at (1, 2, 3) with scale 2 to (5, 0, 0) rewrites its rotation and scale as they were.
  Components c = ReadComponents(GetNode());
  SetFloats(c.t, position);
  WriteComponents(GetNode(), c);
}

void KilnRenderNode::SetRotation(const csg::Point<double, 3>& angles) {
  Components c = ReadComponents(GetNode());
  SetFloats(c.r, angles);
  WriteComponents(GetNode(), c);
}

void KilnRenderNode::SetScale(const csg::Point<double, 3>& scale) {
  Components c = ReadComponents(GetNode());
  SetFloats(c.s, scale);
  WriteComponents(GetNode(), c);
}

void KilnRenderNode::SetTransform(float tx, float ty, float tz, float rx, float ry, float rz,
                                  float sx, float sy, float sz) {
  // Failure is only logged; the caller gets no sign of it.
  if (!k3dSetNodeTransform(GetNode(), tx, ty, tz, rx, ry, rz, sx, sy, sz))
    LOG(game_engine, 1) << "failed to set transform on node " << GetNode() << ".";
}

void KilnRenderNode::SetTransform(const csg::Matrix4& matrix) {
  if (!k3dSetNodeTransMat(GetNode(), matrix.GetData()))
    LOG(game_engine, 1) << "failed to set transform on node " << GetNode() << ".";
}

csg::Matrix4 KilnRenderNode::GetTransform() const {
  const float* relative = nullptr;
  // Asks for the relative matrix only and passes null for the other. If the engine supplies none,
  // the result is a default-constructed matrix.
  k3dGetNodeTransMats(GetNode(), &relative, nullptr);
  csg::Matrix4 matrix;
  if (relative) matrix.Set(relative);
  return matrix;
}

void KilnRenderNode::GetTransformComponents(float* tx, float* ty, float* tz, float* rx, float* ry,
                                            float* rz, float* sx, float* sy, float* sz) const {
  k3dGetNodeTransform(GetNode(), tx, ty, tz, rx, ry, rz, sx, sy, sz);
}

void KilnRenderNode::GetWorldTransformComponents(float* tx, float* ty, float* tz, float* rx,
                                                 float* ry, float* rz, float* sx, float* sy,
                                                 float* sz) const {
  k3dGetNodeAbsTransform(GetNode(), tx, ty, tz, rx, ry, rz, sx, sy, sz);
}

std::shared_ptr<RenderNode> KilnRenderNode::AddGroupNode(const char* name) {
  // Replaced once up front, so the engine node and the log line show the same name.
  name = NameOrUnnamed(name);
  // The returned pointer is the only owner: dropping it removes the group from the scene. The
  // parent needs KeepAlive to hold it.
  return std::make_shared<KilnRenderNode>(k3dAddGroupNode(GetNode(), name), name);
}

std::shared_ptr<RenderModel> KilnRenderNode::AddModel(
    const char* name, int numVertices, int numTriangleIndices, const float* positions,
    const uint32_t* indices, const int16_t* normals, const int16_t* tangents,
    const int16_t* bitangents, const float* texCoords1, const float* texCoords2) {
  // Models take the parent as an object and read its handle themselves, hence Self() where cameras
  // and lights get GetNode().
  return std::make_shared<KilnRenderModel>(Self(), NameOrUnnamed(name), numVertices,
                                           numTriangleIndices, positions, indices, normals,
                                           tangents, bitangents, texCoords1, texCoords2);
}

std::shared_ptr<RenderModel> KilnRenderNode::AddRenderModel(const char* name) {
  return std::make_shared<KilnRenderModel>(Self(), NameOrUnnamed(name));
}

std::shared_ptr<DebugShapesNode> KilnRenderNode::AddDebugShapesNode(const char* name) {
  LOG(game_engine, 8) << "creating debug shapes node ( parent: " << GetNode() << " )";
  return std::make_shared<KilnDebugShapesNode>(GetNode(), name);
}

std::shared_ptr<Camera> KilnRenderNode::AddCamera(const char* name) {
  return std::make_shared<KilnCamera>(GetNode(), name);
}

std::shared_ptr<Light> KilnRenderNode::AddDirectionalLight(const char* name) {
  return std::make_shared<KilnLight>(
      k3dAddLightNode(GetNode(), name, "DIRECTIONAL_LIGHTING", "DIRECTIONAL_SHADOWMAP", 1));
}

std::shared_ptr<Light> KilnRenderNode::AddAnimatedLight(const char* name, const char* resource) {
  constexpr int kAnimatedLightType = 16;
  // The resource is added first because the light node is created from its handle.
  const K3DRes light = k3dAddResource(kAnimatedLightType, resource, 0);
  return std::make_shared<KilnLight>(k3dVeldrinAddAnimatedLight(GetNode(), name, light));
}

std::shared_ptr<RenderParticleSystem> KilnRenderNode::AddParticleSystem(const char* name) {
  return std::make_shared<KilnRenderParticleSystem>(GetNode(), name);
}

std::shared_ptr<Billboard> KilnRenderNode::AddBillboard(int screenSpace, const json::Node& material,
                                                        const char* name, float width, float height,
                                                        float xOffset, float yOffset,
                                                        const csg::Point<double, 4>& colour) {
  // Any non-zero screenSpace counts as true.
  return std::make_shared<KilnBillboard>(GetNode(), screenSpace != 0, material, name,
                                         KilnBillboard::Rect{width, height, xOffset, yOffset},
                                         colour);
}

std::shared_ptr<TextNode> KilnRenderNode::AddTextNode(const char* name) {
  return std::make_shared<KilnTextNode>(Self(), name);
}

std::shared_ptr<RenderNode> KilnRenderNode::FromHandle(K3DNode node) {
  if (node == 0) return nullptr;
  auto entry = _allRenderNodes.find(node);
  // Shares ownership with the existing holders, so one handle does not end up with two independent
  // owners.
  if (entry != _allRenderNodes.end()) return entry->second->shared_from_this();
  auto wrapper = std::make_shared<KilnRenderNode>(node, "render node for unrecognized node");
  // The constructor's Attach has just claimed the node as owned. Both marks are taken back, so
  // that dropping the wrapper leaves the engine node in place and a parent's Destroy does not park
  // it.
  wrapper->_ownsNode = false;
  _ownedNodes.erase(node);
  ASSERT(_allRenderNodes.count(node) == 1);
  return wrapper;
}

std::shared_ptr<KilnRenderNode> KilnRenderNode::GetUnparentedRoot(K3DNode node) {
  const int sceneId = k3dGetNodeSceneId(node);
  if (sceneId < 0) return nullptr;
  // One group per scene, reused by every later call.
  auto entry = _unparentedNodes.find(sceneId);
  if (entry != _unparentedNodes.end()) return entry->second;
  const K3DNode group = k3dAddGroupNode(k3dGetSceneRootNode(sceneId), "unparented render nodes");
  k3dSetNodeTransform(group, 0, 0, 0, 0, 0, 0, 1, 1, 1);
  // Sets the drawing, shadow and ray query bits, so that parked nodes stay out of sight and out of
  // queries.
  k3dSetNodeFlags(group, kParkingFlags, true);
  auto root = std::make_shared<KilnRenderNode>(group, "unparented root node");
  // The table's pointer keeps the group alive when callers drop theirs.
  _unparentedNodes[sceneId] = root;
  return root;
}

std::shared_ptr<KilnRenderNode> KilnRenderNode::GetUnparentedRoot(
    const std::shared_ptr<KilnRenderNode>& node) {
  // A null object is looked up as handle 0.
  return GetUnparentedRoot(node ? node->GetNode() : 0);
}

void KilnRenderNode::Initialize() { _initialized = true; }

void KilnRenderNode::Shutdown() {
  LOG(game_engine, 8) << "entering KilnRenderNode::Shutdown";
  NOT_TESTED();
  // Must come first: otherwise destroying the parking groups below would try to park their
  // children again and create new groups.
  _initialized = false;
  // Moved to a local so that the static table is already empty while the groups are being
  // destroyed.
  auto parkingGroups = std::move(_unparentedNodes);
  _unparentedNodes.clear();
  {
    // These are raw pointers, so no object is destroyed here. Emptying the registry before the
    // groups go means their Destroy finds no entry to erase.
    auto registered = std::move(_allRenderNodes);
    _allRenderNodes.clear();
  }
  // Each group not held elsewhere now removes its engine node, together with what is still parked
  // below it.
  parkingGroups.clear();
  ASSERT(_unparentedNodes.empty());
  ASSERT(_allRenderNodes.empty());
}

void KilnRenderNode::ForgetNodes() {
  // Handles may be reused after the reset, so an old entry could mark a stranger's node as owned.
  // The registry is not cleared here; Shutdown must have done that, since an expired object leaves
  // without erasing its entry.
  _ownedNodes.clear();
  // From here GetNode() gives 0 for all earlier objects, and their Destroy makes no engine call.
  _generation.reset();
}

}  // namespace veldrin::game_engine
