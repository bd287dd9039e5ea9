/*
 * Runs a scene's node tree and keeps the structures around it in step: the handle map, the lists
 * per type, the spatial graph, the render queues, the batcher and the shadow listeners. A node
 * enters all of its places in addNode and leaves them in removeSubtree. In between, changes only
 * mark nodes dirty, and updateNodes carries them through the tree to onNodeUpdated, which passes
 * them on. Searches and ray casts leave their results in the scene until the next call of the same
 * kind, while frustum queries go through caches that removing a node empties.
 */
#include "kiln3d/scene.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "kiln3d/assert_files.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/handle_counters.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_batcher.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/scene_manager.h"

namespace Kiln3D {

namespace perfmon = veldrin::perfmon;

namespace {

// Handed to the render queues as a callback. A resource that is no material yields an empty list,
// not an error.
std::vector<uint8_t> materialContexts(Resource& material) {
  auto* resource = dynamic_cast<MaterialResource*>(&material);
  return resource ? resource->getContextIds() : std::vector<uint8_t>{};
}

// The types whose changes never reach the shadow listeners.
bool castsNoShadow(int32_t type) {
  // A type not listed here, including one registered later under a new id, counts as casting a
  // shadow.
  switch (type) {
    case SceneNodeTypes::Group:
    case SceneNodeTypes::Joint:
    case SceneNodeTypes::Light:
    case SceneNodeTypes::Camera:
    case SceneNodeTypes::HudWorldspaceRect:
    case SceneNodeTypes::HudScreenspaceRect:
    case SceneNodeTypes::ProjectorNode:
      return true;
  }
  return false;
}

// The separating-axis test of the segment p0-p1 against the box, in
// doubled coordinates; touching counts as a hit.
bool segmentMeetsBox(const Vec3f& p0, const Vec3f& p1, const BoundingBox& box) {
  // c is twice the offset between the centers, e the full box size and a the full segment extent,
  // so no halving is needed. On x, a segment from 0 to 4 against a box from 5 to 7 gives c = -8, e
  // = 2, a = 4, and 8 > 6 separates them. Against a box from 4 to 6, c is -6, and 6 > 6 fails,
  // which is the touching case.
  const Vec3f c = p0 + p1 - box.min - box.max;
  const Vec3f e = box.max - box.min;
  const Vec3f m = p1 - p0;
  const Vec3f a(std::fabs(m.x), std::fabs(m.y), std::fabs(m.z));
  if (std::fabs(c.x) > e.x + a.x || std::fabs(c.y) > e.y + a.y || std::fabs(c.z) > e.z + a.z)
    return false;
  // For a segment nearly parallel to an axis, the cross products below shrink toward zero and
  // rounding could decide them. The small addition tips such cases toward a hit.
  constexpr float kEps = 1e-6f;
  if (std::fabs(m.z * c.y - m.y * c.z) > e.y * (a.z + kEps) + e.z * (a.y + kEps)) return false;
  if (std::fabs(m.z * c.x - m.x * c.z) > e.x * (a.z + kEps) + e.z * (a.x + kEps)) return false;
  if (std::fabs(m.y * c.x - m.x * c.y) > e.x * (a.y + kEps) + e.y * (a.x + kEps)) return false;
  return true;
}

// Visits a node before its children, and siblings in list order. The visitor must not change any
// child list on the way, because the loop is still iterating over it.
template <typename Visit>
void walkDepthFirst(SceneNode& node, const Visit& visit) {
  visit(node);
  for (SceneNode* child : node._children) walkDepthFirst(*child, visit);
}

}  // namespace

// A negative hint is raised to 0 before the cast, which would otherwise turn it into a huge cache
// size.
Scene::Scene(int32_t sceneId, int32_t reserveHint)
    : _reserveHint(reserveHint),
      _sceneId(sceneId),
      _queryCache(static_cast<size_t>(std::max(reserveHint, 0))),
      _gridQueryCache(static_cast<size_t>(std::max(reserveHint, 0))) {
  init();
}

Scene::~Scene() { clear(); }

// The root is made by hand because addNode needs a parent. It enters the handle map but no type
// list, so a search from the root does not return the root itself.
void Scene::init() {
  _root = new GroupNode(GroupNodeTpl("RootNode"));
  _root->_handle = (static_cast<uint32_t>(_sceneId) << kNodeSerialBits) | takeNodeSerial();
  _rootHandle = _root->_handle;
  _nodes[_rootHandle] = _root;
  _spatialGraph = std::make_unique<GridSpatialGraph>(*this, _sceneId);
  _renderQueues = std::make_unique<RenderQueues>(*this, materialContexts);
  _renderBatcher = std::make_unique<RenderBatcher>(*this);
  _queryCache.clear();
  _gridQueryCache.clear();
}

void Scene::clear() {
  // From here resolveNode finds nothing and removeNode returns at once, so node destructors that
  // call back leave the containers alone.
  _clearing = true;
  // No listener may run for a node that is already gone.
  _shadowListeners.clear();
  // The batcher lets go while the nodes, the queues and the spatial graph it works with still
  // exist.
  if (_renderBatcher) _renderBatcher->releaseAll();
  _renderBatcher.reset();
  _spatialGraph.reset();
  _renderQueues.reset();
  _findResults.clear();
  _castRayResults.clear();
  _queryCache.clear();
  _gridQueryCache.clear();
  if (_root) {
    // Children before their parents.
    std::vector<SceneNode*> order;
    order.reserve(_nodes.size());
    // The pointers are collected first, so no node is read after its deletion. A root with
    // children a and b, where a has child a1, is listed as root, a, a1, b and deleted as b, a1, a,
    // root.
    walkDepthFirst(*_root, [&](SceneNode& node) { order.push_back(&node); });
    for (auto it = order.rbegin(); it != order.rend(); ++it) delete *it;
  }
  _nodes.clear();
  for (auto& [type, entry] : _types) entry.nodes.clear();
  _root = nullptr;
  _rootHandle = 0;
  _clearing = false;
}

void Scene::registerType(int32_t type, const NodeTypeEntry& entry) {
  NodeTypeEntry& copy = _types[type];
  copy = entry;
  // The list of live nodes belongs to one scene, so whatever list the given entry carries is
  // dropped.
  copy.nodes.clear();
}

// The pointer stays valid while other types are registered. An entry may exist without functions,
// because addNode creates one for a type nobody registered; callers therefore test the function
// they need as well.
NodeTypeEntry* Scene::findType(int32_t type) {
  const auto found = _types.find(type);
  return found == _types.end() ? nullptr : &found->second;
}

const NodeTypeEntry* Scene::findTypeByName(const std::string& typeString) const {
  // Searches in ascending type id, so the lowest id wins if two types share a name.
  for (const auto& [type, entry] : _types)
    if (entry.typeString == typeString) return &entry;
  return nullptr;
}

SceneNode* Scene::resolveNode(NodeHandle handle) const {
  if (_clearing) return nullptr;
  const auto found = _nodes.find(handle);
  return found == _nodes.end() ? nullptr : found->second;
}

NodeHandle Scene::addNode(SceneNode* node, SceneNode& parent) {
  if (!node) return 0;
  KILN3D_ASSERT(Modules::sceneMan().sceneIdFor(parent._handle) == _sceneId, kSceneFile);
  KILN3D_ASSERT(node->_handle != parent._handle, kSceneFile);
  // Asked before anything is linked, so a refusal needs no undoing beyond deleting the node.
  if (!node->canAttach(parent)) {
    Modules::log().writeDebugInfo("Can't attach node '%s' to parent '%s'", node->_name.c_str(),
                                  parent._name.c_str());
    delete node;
    return 0;
  }
  // A serial of 0 means none could be had. The handle joins the scene id in the upper bits with
  // the serial in the lower ones, which lets a handle alone tell its scene.
  const uint32_t serial = takeNodeSerial();
  if (serial == 0) {
    delete node;
    return 0;
  }
  node->_parent = &parent;
  node->_handle = (static_cast<uint32_t>(_sceneId) << kNodeSerialBits) | serial;
  _nodes[node->_handle] = node;
  _types[node->_nodeType].nodes[node->_handle] = node;
  LOG(kiln.scene, 9) << "adding child (handle:" << node->_handle << " name:" << node->_name
                     << ") to node (handle:" << parent._handle << " name:" << parent._name << ")";
  // The position is the child count before the push: with three children present the new one gets
  // 3. _childUpToDate runs parallel to _children and must grow with it.
  node->_parentPos = static_cast<int32_t>(parent._children.size());
  parent._children.push_back(node);
  parent._childUpToDate.push_back(false);
  node->onAttach(parent);
  // Needs the parent link set above, since the ancestors are reached through it.
  node->markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
  // Reads the flags after attaching. A node that is not drawn stays out of the spatial graph but
  // is still given to the render queues.
  if (!(node->_effectiveFlags & SceneNodeFlags::NoDraw)) _spatialGraph->addNode(*node);
  _renderQueues->add(*node);
  return node->_handle;
}

NodeHandle Scene::addNodes(SceneNode& parent, const SceneNodeTpl& tpl, const SceneGraphRoot& rootOf,
                           const Resource* source) {
  std::vector<const Resource*> chain;
  // Starting the chain with the template's own resource refuses a reference back to it at the
  // first level.
  if (source) chain.push_back(source);
  return instantiate(parent, tpl, rootOf, chain);
}

// Makes one node, then recurses into the template's children. When the node itself fails, its
// children are skipped and 0 is returned; when a child fails, only that branch is missing and the
// rest stays. An ordinary template goes through its type's factory, and a reference is replaced by
// the root of the scene graph it names.
NodeHandle Scene::instantiate(SceneNode& parent, const SceneNodeTpl& tpl,
                              const SceneGraphRoot& rootOf, std::vector<const Resource*>& chain) {
  SceneNode* node = nullptr;
  if (tpl.type != SceneNodeTypes::Undefined) {
    NodeTypeEntry* entry = findType(tpl.type);
    if (!entry || !entry->factoryFunc) return 0;
    SceneNode* made = entry->factoryFunc(tpl);
    if (!made || addNode(made, parent) == 0) return 0;
    node = made;
  } else {
    const auto* ref = dynamic_cast<const ReferenceNodeTpl*>(&tpl);
    Resource* sceneGraph = ref ? ref->sceneGraph.get() : nullptr;
    if (!sceneGraph || !rootOf) return 0;
    // A scene graph that names itself, directly or not, would never end.
    if (std::find(chain.begin(), chain.end(), sceneGraph) != chain.end()) {
      Modules::log().writeWarning(
          "SceneGraph resource '%s': Unknown node type or missing attribute for '%s'",
          sceneGraph->getName().c_str(), "Reference");
      return 0;
    }
    const SceneNodeTpl* root = rootOf(*sceneGraph);
    if (!root) return 0;
    // The chain holds only the graphs being expanded right now. Two sibling references to the same
    // graph both work, while A containing B containing A is refused at the second A.
    chain.push_back(sceneGraph);
    node = resolveNode(instantiate(parent, *root, rootOf, chain));
    chain.pop_back();
    if (!node) return 0;
    // The graph's root takes on the name, transform and attachment of the reference, replacing
    // those of its own template. The reference's children are then added below, after those the
    // graph brought along.
    node->_name = tpl.name;
    node->setTransform(tpl.trans, tpl.rot, tpl.scale);
    node->_attachment = tpl.attachmentString;
  }
  for (const auto& child : tpl.children) instantiate(*node, *child, rootOf, chain);
  return node->_handle;
}

void Scene::detachChild(SceneNode& parent, int32_t parentPos) {
  // The leaving child may already be deleted: only a last child that stays
  // is touched.
  const size_t back = parent._children.size() - 1;
  if (static_cast<size_t>(parentPos) != back) {
    SceneNode* last = parent._children[back];
    parent._children[parentPos] = last;
    last->_parentPos = parentPos;
    parent._childUpToDate[parentPos] = parent._childUpToDate[back];
  }
  parent._children.pop_back();
  parent._childUpToDate.pop_back();
}

// Moves a node with its subtree while its handle stays the same. The root cannot move, and a move
// to the current parent succeeds without work. The checks all come before the first change, so a
// refused move leaves the tree as it was.
bool Scene::relocateNode(SceneNode& node, SceneNode& parent) {
  if (&node == _root) return false;
  if (node._parent == &parent) return true;
  const int32_t nodeSceneId = SceneManager::sceneIdFor(node._handle);
  const int32_t parentSceneId = SceneManager::sceneIdFor(parent._handle);
  if (nodeSceneId != parentSceneId) {
    LOG(kiln.scene, 0) << "node (id:" << node._handle << "  scene:" << nodeSceneId << ") "
                       << node._name << " is not in the same scene as "
                       << "parent node (id:" << parent._handle << "  scene:" << parentSceneId
                       << ")!" << parent._name;
    return false;
  }
  // Under itself or its own subtree the node would leave the tree.
  bool ownSubtree = false;
  // Starts at the new parent itself, so making a node its own parent is caught too.
  for (const SceneNode* up = &parent; up; up = up->_parent) ownSubtree |= up == &node;
  if (ownSubtree || !node.canAttach(parent)) {
    Modules::log().writeDebugInfo("Can't attach node to parent in k3dSetNodeParent");
    return false;
  }
  SceneNode* oldParent = node._parent;
  // Detach hooks run while the old link still stands, attach hooks once the new one does.
  node.onDetach(*oldParent);
  KILN3D_ASSERT(((int)node._parent->_children.size()) > node._parentPos, kSceneFile);
  detachChild(*oldParent, node._parentPos);
  LOG(kiln.scene, 9) << "adding child (handle:" << node._handle << " name:" << node._name
                     << ") from node (handle:" << parent._handle << " name:" << parent._name
                     << ") relocate";
  node._parentPos = static_cast<int32_t>(parent._children.size());
  parent._children.push_back(&node);
  parent._childUpToDate.push_back(false);
  node._parent = &parent;
  node.onAttach(parent);
  node.markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
  // The node's own mark now climbs the new branch only, so the old parent, which lost a child,
  // needs one of its own.
  oldParent->markDirty(SceneNodeDirtyKind::Ancestors);
  return true;
}

void Scene::removeNode(SceneNode& node) {
  // A node of no scene (never attached, or refused) has nothing to undo.
  if (_clearing || resolveNode(node._handle) != &node) return;
  // Merged meshes leave their super nodes first; that may add or remove
  // super nodes, so the node's place is read afterwards.
  _renderBatcher->onRemovingSubtree(node);
  if (resolveNode(node._handle) != &node) return;
  // Copied now because removeSubtree deletes the node, while the parent's list and the log message
  // still need these values.
  SceneNode* parent = node._parent;
  const int32_t parentPos = node._parentPos;
  const NodeHandle handle = node._handle;
  const std::string name = node._name;
  const bool wasRoot = &node == _root;
  // Saved and restored, so that a removal started by a hook during this one does not end the outer
  // one's mark.
  const SceneNode* outerTop = _removalTop;
  _removalTop = &node;
  removeSubtree(node);
  _removalTop = outerTop;
  // Cached query results would point at the deleted nodes.
  _queryCache.clear();
  _gridQueryCache.clear();
  // removeSubtree has deleted everything below the root but kept the root, which has no parent
  // list to leave.
  if (wasRoot) {
    _root->_children.clear();
    _root->_childUpToDate.clear();
    _root->markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
    return;
  }
  KILN3D_ASSERT(((int)parent->_children.size()) > parentPos, kSceneFile);
  LOG(kiln.scene, 9) << "removing child (handle:" << handle << " name:" << name
                     << ") from node (handle:" << parent->_handle << " name:" << parent->_name
                     << ")";
  // The slot is given up after the node is deleted, which works because detachChild does not look
  // at the leaving child.
  detachChild(*parent, parentPos);
  parent->markDirty(SceneNodeDirtyKind::Ancestors);
}

bool Scene::isBeingRemoved(const SceneNode& node) const {
  if (_clearing) return true;
  // Climbing is possible because a parent is deleted after its children. With no removal under way
  // _removalTop is null and matches no node, as the loop stops before up is null.
  for (const SceneNode* up = &node; up; up = up->_parent)
    if (up == _removalTop) return true;
  return false;
}

// Takes a subtree apart from the bottom up: a node is deleted once its children are gone. Its
// parent's child list is left alone, so the loop over the children stays valid during the
// recursion and the caller clears the list afterwards.
void Scene::removeSubtree(SceneNode& node) {
  if (&node != _root) node.onDetach(*node._parent);
  if (NodeTypeEntry* entry = findType(node._nodeType)) entry->nodes.erase(node._handle);
  for (SceneNode* child : node._children) removeSubtree(*child);
  node._children.clear();
  node._childUpToDate.clear();
  // Listeners hear of the node while its bounds can still be read, so a light it overlapped learns
  // of the change.
  notifyShadowListeners(node);
  if (&node == _root) return;
  _renderQueues->remove(node);
  _spatialGraph->removeNode(node);
  _shadowListeners.erase(node._handle);
  // Looked up before the delete, since the handle goes with the node.
  const auto i = _nodes.find(node._handle);
  KILN3D_ASSERT(i != _nodes.end(), kSceneFile);
  delete &node;
  if (i != _nodes.end()) _nodes.erase(i);
}

void Scene::updateNodes() {
  perfmon::TimelineCounterGuard timer("updateNodes");
  // A clean root means a clean tree, because marks climb to it; an unchanged scene then costs one
  // test.
  if (_root && _root->_dirtyState != 0) _root->updateSubtree(*this);
}

void Scene::refreshNode(SceneNode& node) { onNodeUpdated(node); }

void Scene::onNodeUpdated(SceneNode& node) {
  // Read first, since the spatial graph may give the node a new grid id and the batcher and queues
  // need the old one to find where it was filed.
  const int32_t oldGridId = node._gridId;
  _spatialGraph->updateNode(node);
  // The batcher is asked first, and the queues are updated only when it does not take the change.
  // Listeners come last and see the new bounds.
  if (!_renderBatcher->onNodeChanged(node, oldGridId, node._renderKey))
    _renderQueues->update(node, oldGridId, node._renderKey,
                          RenderUpdate::Uniforms | RenderUpdate::Transform);
  notifyShadowListeners(node);
}

void Scene::addShadowListener(SceneNode& light, ShadowListener listener) {
  // A second listener for the same light replaces the first.
  _shadowListeners[light._handle] = {&light, std::move(listener)};
}

void Scene::removeShadowListener(SceneNode& light) { _shadowListeners.erase(light._handle); }

void Scene::notifyShadowListeners(const SceneNode& node) {
  if (node._flags & (SceneNodeFlags::NoCastShadow | SceneNodeFlags::NoShadowNotify)) return;
  if (!node._renderable || castsNoShadow(node._nodeType)) return;
  // A light hears only of nodes whose box overlaps its own. Listeners must not add or remove
  // listeners here, as that would invalidate the iteration.
  for (const auto& [handle, listener] : _shadowListeners)
    if (listener.first->_bBox.overlaps(node._bBox)) listener.second(node);
}

// From the root the type lists answer without a tree walk, in handle order. From another node the
// subtree is walked depth first, so the start node can itself be a result and the order follows
// the tree.
int32_t Scene::findNodes(SceneNode& startNode, const std::string& name, int32_t type) {
  _findResults.clear();
  if (&startNode == _root) {
    const auto take = [&](const NodeTypeEntry& entry) {
      for (const auto& [handle, node] : entry.nodes)
        if (name.empty() || node->_name == name) _findResults.push_back(node);
    };
    if (type != 0) {
      // An unknown type gets an empty entry here and so finds nothing.
      take(_types[type]);
    } else {
      // Any type: every list, merged into the handle order a single list has.
      for (const auto& [nodeType, entry] : _types) take(entry);
      std::sort(_findResults.begin(), _findResults.end(),
                [](const SceneNode* a, const SceneNode* b) { return a->_handle < b->_handle; });
    }
  } else {
    walkDepthFirst(startNode, [&](SceneNode& node) {
      if ((type == 0 || node._nodeType == type) && (name.empty() || node._name == name))
        _findResults.push_back(&node);
    });
  }
  return static_cast<int32_t>(_findResults.size());
}

SceneNode* Scene::getFindResult(int32_t index) const {
  // The cast turns a negative index into a huge one, so a single comparison covers both ends.
  if (static_cast<uint32_t>(index) >= _findResults.size()) return nullptr;
  return _findResults[index];
}

bool Scene::hits(SceneNode& node, CastRayResult& hit) const {
  // The cheap box test spares most nodes the exact intersection.
  if (!segmentMeetsBox(_rayOrigin, _rayOrigin + _rayDirection, node._bBox)) return false;
  bool nearerBias = false;
  if (!node.checkIntersection(_rayOrigin, _rayDirection, hit.intersection, hit.normal, nearerBias))
    return false;
  hit.node = &node;
  hit.distance = (hit.intersection - _rayOrigin).length();
  // A biased node wins near ties: at a true distance of 5 it sorts as 4.99.
  if (nearerBias) hit.distance += -0.01f;
  return true;
}

// Inserts before the first farther hit, so equal distances keep their order of arrival. With a
// limit of 3 and distances 1, 2, 4, a hit at 3 goes in before 4 and 4 drops off. From the root a
// limit of 0 keeps nothing, because an empty list is already full; below the root it means no
// limit.
void Scene::insertSorted(const CastRayResult& hit, int32_t maxResults, bool fromRoot) {
  const auto at = std::find_if(_castRayResults.begin(), _castRayResults.end(),
                               [&](const CastRayResult& r) { return r.distance > hit.distance; });
  const bool inserted = at != _castRayResults.end();
  if (inserted)
    _castRayResults.insert(at, hit);
  else if (!fromRoot || static_cast<int32_t>(_castRayResults.size()) < maxResults)
    _castRayResults.push_back(hit);
  const bool limited = fromRoot ? inserted : maxResults > 0;
  if (limited && static_cast<int32_t>(_castRayResults.size()) > maxResults)
    _castRayResults.pop_back();
}

int32_t Scene::castRay(SceneNode& startNode, const Vec3f& origin, const Vec3f& direction,
                       int32_t maxResults, int32_t mask) {
  // Emptied before any early return, so a refused cast does not leave old hits behind. The update
  // that follows makes the boxes current.
  _castRayResults.clear();
  updateNodes();
  if (startNode._effectiveFlags & SceneNodeFlags::NoRayQuery) return 0;
  // A ray without length or with NaN components meets nothing.
  if (!origin.isFinite() || !direction.isFinite() || direction == Vec3f()) return 0;
  _rayOrigin = origin;
  _rayDirection = direction;
  _rayMaxResults = maxResults;

  if (&startNode == _root) {
    _spatialGraph->castRay(origin, direction, [&](const std::vector<GridItem>& items) {
      for (const GridItem& item : items) {
        SceneNode& node = *item.node;
        if (node._effectiveFlags & SceneNodeFlags::NoRayQuery) continue;
        // Every bit of the mask must be set on the node: flags 4 fail mask 6, and mask 0 lets all
        // nodes through.
        if ((node._queryFlags & mask) != mask) continue;
        CastRayResult hit;
        if (hits(node, hit)) insertSorted(hit, maxResults, true);
      }
    });
  } else {
    const std::function<void(SceneNode&)> visit = [&](SceneNode& node) {
      // This flag cuts off the whole branch, whereas a failed mask test skips the node alone and
      // its children are still tried.
      if (node._effectiveFlags & SceneNodeFlags::NoRayQuery) return;
      CastRayResult hit;
      if ((node._queryFlags & mask) == mask && hits(node, hit))
        insertSorted(hit, maxResults, false);
      for (SceneNode* child : node._children) visit(*child);
    };
    visit(startNode);
  }
  return static_cast<int32_t>(_castRayResults.size());
}

bool Scene::getCastRayResult(int32_t index, CastRayResult& result) const {
  // Out of range, negative included, leaves result unchanged.
  if (static_cast<uint32_t>(index) >= _castRayResults.size()) return false;
  result = _castRayResults[index];
  return true;
}

bool Scene::queryCacheOn(bool useCache) const {
  // Without a configuration the cache stays off, even when the caller asks for it.
  const EngineConfig* config = Modules::configIfCreated();
  return useCache && config && config->sceneQueryCache;
}

std::vector<GridItem>& Scene::queryScene(const Frustum& frustum, int32_t filter, int32_t form,
                                         bool useCache) {
  perfmon::TimelineCounterGuard timer("queryScene");
  const bool cached = queryCacheOn(useCache);
  if (cached) {
    if (std::vector<GridItem>* results = _queryCache.find(frustum, filter)) return *results;
  }
  // The last argument decides whether a later query may find this list again; an uncached query
  // gets scratch space that is soon reused.
  std::vector<GridItem>& results = _queryCache.take(frustum, filter, cached);
  _spatialGraph->query(frustum, results, filter, form);
  return results;
}

std::vector<int32_t>& Scene::querySceneGrid(const Frustum& frustum, int32_t filter, bool useCache) {
  perfmon::TimelineCounterGuard timer("querySceneGrid");
  const bool cached = queryCacheOn(useCache);
  if (cached) {
    if (std::vector<int32_t>* results = _gridQueryCache.find(frustum, filter)) return *results;
  }
  std::vector<int32_t>& results = _gridQueryCache.take(frustum, filter, cached);
  _spatialGraph->queryIndices(frustum, results, filter);
  return results;
}

// Lists a subtree without a frustum. Nodes outside the spatial graph are left out, and boxes and
// matrices are copied as the last update left them, since none is run here. The list is shared
// scratch space, so copy what must last.
std::vector<GridItem>& Scene::collectGridItems(SceneNode& subtreeRoot) {
  std::vector<GridItem>& results = _queryCache.takeScratchFor(&subtreeRoot);
  walkDepthFirst(subtreeRoot, [&](SceneNode& node) {
    if (!node._renderable || node._gridId == GridClass::Hidden) return;
    if (!_spatialGraph->getGridItem(node)) return;
    GridItem item;
    item.bounds = node._bBox;
    item.node = &node;
    item.absTrans = node._absoluteMatrix;
    results.push_back(item);
  });
  return results;
}

void Scene::clearQueryCache() {
  LOG(kiln.scene, 5) << "clearing query cache";
  _queryCache.clear();
  _gridQueryCache.clear();
}

void Scene::refreshFiled() {
  // Passing the current grid id and key as the old ones keeps each node where it is filed and
  // rewrites its uniforms only.
  for (const auto& [handle, node] : _nodes)
    if (node->_batchRegistered)
      _renderQueues->update(*node, node->_gridId, node->_renderKey, RenderUpdate::Uniforms);
}

uint64_t Scene::getMemoryUsage() const {
  uint64_t bytes = 0;
  for (const auto& [handle, node] : _nodes) bytes += node->getMemoryUsage();
  return bytes;
}

uint64_t Scene::getStructureMemoryUsage() const {
  // The queues are already gone while clear deletes the nodes, hence the test.
  return _renderQueues ? _renderQueues->getMemoryUsage() : 0;
}

}  // namespace Kiln3D
