/*
 * Implements the state and update cycle of scene tree nodes. Setters change a node's own matrix or
 * flags and call markDirty, which records the change down the subtree and up towards the root.
 * Later the scene runs updateSubtree, which follows only the marked children and derives absolute
 * matrices and effective flags from the parent's. _dirtyState is 0 for up to date, 1 for a node to
 * visit whose children may be partly clean, and 2 for a subtree marked throughout. Render key
 * changes take a separate path and re-file the node at once.
 */
#include "kiln3d/scene_node.h"

#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/log.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/numeric.h"
#include "kiln3d/render_batcher.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"

namespace Kiln3D {

namespace perfmon = veldrin::perfmon;

uint64_t sceneClockMs() {
  const int64_t count = perfmon::GetCurrentCounterValue();
  if (perfmon::IsLowResolution()) return static_cast<uint64_t>(count);
  // The frequency is divided first, giving ticks per millisecond, which avoids multiplying a large
  // count. At 10,000,000 ticks a second a count of 25,000 gives 25,000 / 10,000 = 2.
  return static_cast<uint64_t>(count / (perfmon::kCounterFrequency / 1000));
}

// Only the three lowest flags have a text; others show in the number alone, so 9 gives "(flags
// (9): NoDraw )".
std::string flagText(uint32_t flags) {
  std::string text = "(flags (" + std::to_string(flags) + "): ";
  if (flags & SceneNodeFlags::NoDraw) text += "NoDraw ";
  if (flags & SceneNodeFlags::NoCastShadow) text += "NoCastShadow ";
  if (flags & SceneNodeFlags::NoRayQuery) text += "NoRayQuery ";
  return text + ")";
}

SceneNode::SceneNode(const SceneNodeTpl& tpl)
    : _nodeType(tpl.type),
      _material(tpl.material),
      _name(tpl.name),
      _attachment(tpl.attachmentString) {
  // Written directly, without markDirty: a new node starts in state 2 and has no parent to tell.
  _relativeMatrix = Matrix4f::fromTransform(tpl.trans, tpl.rot, tpl.scale);
  _renderKey.owner = this;
  _renderKey.material = _material.get();
  _renderKey.hash = renderKeyHash(_renderKey.material, nullptr, _renderKey.modelScale);
}

void SceneNode::setKeyMaterial(Resource* material) {
  if (material == _renderKey.material && !std::isnan(_renderKey.modelScale)) return;
  // The old key is copied before the change because the batcher and the queues need it to find
  // where the node is filed now.
  const RenderKey oldKey = _renderKey;
  _renderKey.material = material;
  onKeyChanged(oldKey);
}

void SceneNode::setKeyGeometry(Resource* geometry) {
  if (geometry == _renderKey.geometry && !std::isnan(_renderKey.modelScale)) return;
  const RenderKey oldKey = _renderKey;
  _renderKey.geometry = geometry;
  onKeyChanged(oldKey);
}

void SceneNode::setKeyModelScale(float modelScale) {
  // A NaN key could never be found again to take the node out.
  if (std::isnan(modelScale) || modelScale == _renderKey.modelScale) return;
  const RenderKey oldKey = _renderKey;
  _renderKey.modelScale = modelScale;
  onKeyChanged(oldKey);
}

void SceneNode::onKeyChanged(const RenderKey& oldKey) {
  // The hash has to match the key's fields before the batcher or the queues see the node.
  _renderKey.hash = renderKeyHash(_renderKey.material, _renderKey.geometry, _renderKey.modelScale);
  // Handle 0 means the node is in no scene yet, so there is nothing to re-file.
  if (_handle == 0) return;
  Scene* scene = Modules::sceneMan().sceneForNode(_handle);
  // When the batcher answers true, the queues are left alone.
  if (!scene || scene->renderBatcher().onNodeChanged(*this, _gridId, oldKey)) return;
  scene->renderQueues().update(*this, _gridId, oldKey,
                               RenderUpdate::Geometry | RenderUpdate::Uniforms);
}

SceneNode::~SceneNode() = default;

int32_t SceneNode::getParamI(int32_t param) {
  switch (param) {
    case SceneNodeParams::QueryFlagsI:
      return _queryFlags;
    case SceneNodeParams::MatResI:
      return _material ? static_cast<int32_t>(_material->getHandle()) : 0;
  }
  Modules::setError("Invalid param in k3dGetNodeParamI", nullptr);
  return std::numeric_limits<int32_t>::min();
}

void SceneNode::setParamI(int32_t param, int32_t value) {
  switch (param) {
    case SceneNodeParams::QueryFlagsI:
      _queryFlags = value;
      return;
    case SceneNodeParams::MatResI: {
      // The handle must resolve to a material. Otherwise the error is set and _material stays as
      // it was.
      Resource* res = Modules::resMan().resolveResHandle(static_cast<uint32_t>(value));
      if (res && res->getType() == ResourceTypes::Material)
        _material.reset(res);
      else
        Modules::setError("Invalid handle in k3dSetNodeParamI for SceneNodeParams::MatResI",
                          nullptr);
      _lastChangeTime = sceneClockMs();
      setKeyMaterial(_material.get());
      return;
    }
  }
  Modules::setError("Invalid param in k3dSetNodeParamI", nullptr);
}

float SceneNode::getParamF(int32_t /*param*/, int32_t /*compIdx*/) {
  Modules::setError("Invalid param in k3dGetNodeParamF", nullptr);
  return apiNaN();
}

void SceneNode::setParamF(int32_t /*param*/, int32_t /*compIdx*/, float /*value*/) {
  Modules::setError("Invalid param in k3dSetNodeParamF", nullptr);
}

std::string SceneNode::getParamStr(int32_t param) {
  switch (param) {
    case SceneNodeParams::NameStr:
      return _name;
    case SceneNodeParams::AttachmentStr:
      return _attachment;
  }
  Modules::setError("Invalid param in k3dGetNodeParamStr", nullptr);
  return std::string();
}

void SceneNode::setParamStr(int32_t param, const std::string& value) {
  switch (param) {
    case SceneNodeParams::NameStr:
      // Neither text enters the matrices or the render key, so nothing is marked dirty.
      _name = value;
      return;
    case SceneNodeParams::AttachmentStr:
      _attachment = value;
      return;
  }
  Modules::setError("Invalid param in k3dSetNodeParamStr", nullptr);
}

void* SceneNode::mapParamV(int32_t /*param*/) {
  Modules::setError("Invalid param in k3dMapParamV", nullptr);
  return nullptr;
}

void SceneNode::unmapParamV(int32_t /*param*/, int32_t /*mappedLength*/) {
  Modules::setError("Invalid param in k3dUnmapParamV", nullptr);
}

bool SceneNode::canAttach(const SceneNode& /*parent*/) const { return true; }

bool SceneNode::checkIntersection(const Vec3f& /*rayOrig*/, const Vec3f& /*rayDir*/,
                                  Vec3f& /*intsPos*/, Vec3f& /*intsNorm*/,
                                  bool& /*nearerBias*/) const {
  return false;
}

uint64_t SceneNode::getMemoryUsage() const {
  return sizeof(SceneNode) + _name.capacity() + _attachment.capacity() + 8 * _children.capacity() +
         _childUpToDate.capacity();
}

// Changes this node's own flags, then refreshes the effective flags of the whole subtree. Without
// recursive the children get Inherit, which leaves their own flags alone: if the parent is set to
// 1, a child with own flags 2 keeps 2 but gets the effective flags 1 | 2 = 3.
void SceneNode::applyFlags(uint32_t flags, FlagMode mode, bool recursive) {
  switch (mode) {
    case FlagMode::Set:
      _flags = flags;
      LOG(kiln.scene, 8) << "setting flags on node " << _handle << " to " << flagText(flags);
      break;
    case FlagMode::Add:
    case FlagMode::Remove: {
      const uint32_t old = _flags;
      _flags = mode == FlagMode::Add ? (old | flags) : (old & ~flags);
      LOG(kiln.scene, 8) << "twiddling " << flagText(flags) << " flags on node " << _handle
                         << " (was:" << flagText(old) << " now:" << flagText(_flags);
      break;
    }
    case FlagMode::Inherit:
      break;
  }
  // Has to come before the children, which read this value as their parent's.
  _effectiveFlags = (_parent ? _parent->_effectiveFlags : 0) | _flags;
  for (SceneNode* child : _children)
    child->applyFlags(flags, recursive ? mode : FlagMode::Inherit, recursive);
}

void SceneNode::setFlags(uint32_t flags, bool recursive) {
  // A recursive call goes on even when this node's flags match, because those of its descendants
  // may differ.
  if (flags == _flags && !recursive) {
    LOG(kiln.scene, 8) << "ignorning identity, non-recursive set flags on node " << _handle
                       << " to " << flagText(flags);
    return;
  }
  applyFlags(flags, FlagMode::Set, recursive);
  // The effective flags are already right; the marks make the next update report the subtree to
  // the scene.
  markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
}

void SceneNode::toggleFlags(uint32_t flags, bool on, bool recursive) {
  applyFlags(flags, on ? FlagMode::Add : FlagMode::Remove, recursive);
  markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
}

// Reads the flag that markDirty sets on a node and markChildrenDirty on those below. Flag and box
// changes set it too, so true does not prove that the matrix changed. Ancestors marked on the way
// up do not get it.
bool SceneNode::checkTransformed(bool reset) {
  const bool transformed = _transformed;
  if (reset) _transformed = false;
  return transformed;
}

bool SceneNode::setRelativeMatrix(const Matrix4f& mat) {
  if (mat == _relativeMatrix) return false;
  // A script's 0/0 position must not reach the update or the grid.
  if (!mat.isFinite()) {
    Modules::log().writeDebugInfo("Invalid transform! Zero edition.");
    return false;
  }
  _relativeMatrix = mat;
  markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
  return true;
}

void SceneNode::setTransform(const Vec3f& trans, const Vec3f& rot, const Vec3f& scale) {
  onTransformSet(false);
  LOG(kiln.scene, 9) << "setting relative transform for node (" << _handle << ") " << _name
                     << " to (" << trans.x << ", " << trans.y << ", " << trans.z << ")";
  setRelativeMatrix(Matrix4f::fromTransform(trans, rot, scale));
}

void SceneNode::setTransformMatrix(const float* mat4x4) {
  // Copied first: the caller's array may alias engine memory that the set
  // changes.
  Matrix4f mat;
  // Such a pointer can come from getTransMatrices, which hands out the node's own arrays.
  for (int i = 0; i < 16; ++i) mat.x[i] = mat4x4[i];
  onTransformSet(true);
  setRelativeMatrix(mat);
}

void SceneNode::updateIfDirty() {
  if (_dirtyState == 0 || _handle == 0) return;
  // Updates the scene rather than this node alone, since the absolute matrix depends on ancestors
  // that may be dirty too.
  if (Scene* scene = Modules::sceneMan().sceneForNode(_handle)) scene->updateNodes();
}

void SceneNode::getTransform(Vec3f* trans, Vec3f* rot, Vec3f* scale) {
  updateIfDirty();
  getTransformFast(trans, rot, scale);
}

void SceneNode::getTransformFast(Vec3f* trans, Vec3f* rot, Vec3f* scale) const {
  Vec3f t, r, s;
  // rot is read as well as written: its old value is handed to decompose, so the caller should
  // initialise it.
  if (rot) r = *rot;
  _relativeMatrix.decompose(t, r, s);
  if (trans) *trans = t;
  if (rot) *rot = r;
  if (scale) *scale = s;
}

void SceneNode::getAbsoluteTransform(Vec3f* trans, Vec3f* rot, Vec3f* scale) {
  updateIfDirty();
  Vec3f t, r, s;
  if (rot) r = *rot;
  _absoluteMatrix.decompose(t, r, s);
  if (trans) *trans = t;
  if (rot) *rot = r;
  if (scale) *scale = s;
}

void SceneNode::getTransMatrices(const float** relMat, const float** absMat) {
  // Both pointers lead into the node itself, so they are valid only as long as it lives, and the
  // values change with later updates.
  if (relMat) *relMat = _relativeMatrix.x;
  if (absMat) {
    updateIfDirty();
    *absMat = _absoluteMatrix.x;
  }
}

// Marks this node, with Children its subtree, and with Ancestors the path upwards. Take a root
// with clean children A and B. Marking B with both kinds sets B to 2 and the root to 1, because A
// is still 0. Marking A the same way then finds both children at 2 and raises the root to 2.
void SceneNode::markDirty(uint32_t dirtyKind) {
  _transformed = true;
  _lastChangeTime = sceneClockMs();
  // A node that is already dirty had its entry in the parent cleared when it was first marked. The
  // update relies on this: a dirty child whose entry is true would be skipped.
  if (_dirtyState == 0 && _parent) _parent->_childUpToDate[_parentPos] = false;
  _dirtyState = 1;
  LOG(kiln.scene, 9) << "marking node (handle:" << _handle << " name:" << _name << " dirty";

  if (dirtyKind & SceneNodeDirtyKind::Children) {
    markChildrenDirty();
    // Set before the walk upwards, which reads this state to decide between 1 and 2 for the
    // parent.
    _dirtyState = 2;
  }
  if (!(dirtyKind & SceneNodeDirtyKind::Ancestors)) return;
  for (SceneNode* node = _parent; node; node = node->_parent) {
    LOG(kiln.scene, 9) << "marking ancestor node (handle:" << node->_handle
                       << " name:" << node->_name << " dirty via SceneNodeDirtyKind::Ancestors";
    if (node->_dirtyState == 0 && node->_parent)
      node->_parent->_childUpToDate[node->_parentPos] = false;
    const int32_t old = node->_dirtyState;
    // 2 is the highest state, so this mark adds nothing here or further up.
    if (old == 2) break;
    // Assumed first, then lowered to 1 by the first child that is not at 2.
    node->_dirtyState = 2;
    for (const SceneNode* child : node->_children) {
      if (child->_dirtyState != 2) {
        node->_dirtyState = 1;
        break;
      }
    }
    // With an unchanged state the ancestors above would come out as before too, so the walk can
    // end early.
    if (node->_dirtyState == old) break;
  }
}

void SceneNode::markChildrenDirty() {
  for (size_t i = 0; i < _children.size(); ++i) {
    SceneNode* child = _children[i];
    // State 2 covers everything below, so the subtree is skipped. A child in state 1 is still
    // entered, because some of its descendants may be clean.
    if (child->_dirtyState == 2) {
      LOG(kiln.scene, 9) << "skipping child node (handle:" << child->_handle
                         << " name:" << child->_name
                         << " dirty via markChildrenDirty (already dirty)";
      continue;
    }
    LOG(kiln.scene, 9) << "marking  child node (handle:" << child->_handle
                       << " name:" << child->_name << " dirty via markChildrenDirty ";
    _childUpToDate[i] = false;
    child->_dirtyState = 2;
    child->_transformed = true;
    child->markChildrenDirty();
  }
}

void SceneNode::setAABB(const BoundingBox& box, bool markAncestors) {
  _bBox = box;
  // Without markAncestors the box is only stored, and the dirty state stays untouched.
  if (markAncestors) markDirty(SceneNodeDirtyKind::Ancestors);
}

// Expects the parent's absolute matrix and effective flags to be current, which the recursion
// ensures by finishing them before it visits the children.
void SceneNode::updateSubtree(Scene& scene) {
  LOG(kiln.scene, 9) << "updating node (handle:" << _handle << " name:" << _name << ")";
  if (_parent) {
    const float* p = _parent->_absoluteMatrix.x;
    const float* r = _relativeMatrix.x;
    float* a = _absoluteMatrix.x;
    // Parent times relative matrix, stored by columns with the translation in elements 12 to 14.
    // The bottom row is not multiplied but written as 0, 0, 0, 1. With a parent scaled by 2 at x =
    // 10 and a child at x = 3, a[12] is 2 * 3 + 10 * 1 = 16.
    for (int c = 0; c < 3; ++c) {
      for (int row = 0; row < 3; ++row)
        a[c * 4 + row] = p[row] * r[c * 4] + p[4 + row] * r[c * 4 + 1] + p[8 + row] * r[c * 4 + 2];
      a[c * 4 + 3] = 0.0f;
    }
    for (int row = 0; row < 3; ++row)
      a[12 + row] = p[row] * r[12] + p[4 + row] * r[13] + p[8 + row] * r[14] + p[12 + row] * r[15];
    a[15] = 1.0f;
    LOG(kiln.scene, 9) << "calculated absolute transform for (handle:" << _handle
                       << " name:" << _name << " to (" << a[12] << ", " << a[13] << ", " << a[14]
                       << ") matrix addr:" << static_cast<const void*>(a);
  } else {
    _absoluteMatrix = _relativeMatrix;
  }
  // Derived again here, so that the flags follow the current parent even when applyFlags has not
  // run.
  _effectiveFlags = (_parent ? _parent->_effectiveFlags : 0) | _flags;
  onPostUpdate();
  // Cleared after onPostUpdate, so a mark which that hook puts on this node itself does not
  // outlast the visit.
  _dirtyState = 0;
  for (size_t i = 0; i < _children.size(); ++i) {
    if (_childUpToDate[i]) continue;
    // Set before the recursion. If the child is marked again during its own update, markDirty
    // clears the entry, and setting it afterwards would lose that mark.
    _childUpToDate[i] = true;
    _children[i]->updateSubtree(scene);
  }
  onFinishedUpdate();
  // Comes after the children, so the scene hears of a node only once its marked descendants are
  // done.
  scene.onNodeUpdated(*this);
}

// A group has no attributes of its own. The name is left empty because parseNode fills in the
// common values afterwards, and the caller takes ownership of the template.
SceneNodeTpl* GroupNode::parsingFunc(const AttributeMap& /*attributes*/) {
  return new GroupNodeTpl("");
}

SceneNode* GroupNode::factoryFunc(const SceneNodeTpl& tpl) {
  // A template of another type is refused with null; otherwise the caller owns the new node.
  if (tpl.type != SceneNodeTypes::Group) return nullptr;
  return new GroupNode(tpl);
}

}  // namespace Kiln3D
