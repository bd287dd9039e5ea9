/*
 * Binds a geometry to a tree of meshes and joints and deforms it on the CPU when morph targets or
 * software skinning ask for it. In that case the model writes into a private clone and keeps the
 * shared original as the base that each deformation starts from; otherwise it draws the original
 * and has no base. Setters only raise dirty flags. onPostUpdate then rebuilds the node lists and
 * animates, and onFinishedUpdate, which needs the children's new matrices, grows the boxes and
 * rewrites the vertices. Node lists hold plain pointers, so they are emptied whenever the tree
 * changes.
 */
#include "kiln3d/model_node.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kiln3d/animation_resource.h"
#include "kiln3d/attribute_map.h"
#include "kiln3d/box_transform.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/mesh_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/stat_manager.h"

namespace Kiln3D {

namespace P = ModelNodeParams;

namespace {

constexpr int32_t kGeometryTimer = 107;
constexpr const char* kBadGeometryHandle =
    "Invalid handle in k3dSetNodeParamI for K3DModel::GeoResI";

GeometryResource* asGeometry(Resource* resource) {
  if (!resource || resource->getType() != GeometryResource::kType) return nullptr;
  return static_cast<GeometryResource*>(resource);
}

// The joint index a static record names, or -1 when it names no joint: the
// stream is mappable, so anything may stand there.
int32_t jointOf(float value, uint32_t jointCount) {
  // Accepts just the values that round to 0..jointCount-1. With 3 joints, -0.4 gives 0 and 2.4
  // gives 2, while 2.5 would round to 3 and is refused. The comparisons are negated so that NaN,
  // which fails both, is refused too; with no joints nothing passes.
  if (!(value > -0.5f) || !(value < static_cast<float>(jointCount) - 0.5f)) return -1;
  return static_cast<int32_t>(std::lround(value));
}

}  // namespace

ModelNode::ModelNode(const ModelNodeTpl& tpl)
    : SceneNode(tpl), _softwareSkinning(tpl.softwareSkinning) {
  // Copied before the early return below, since _lodDists has no initializer of its own.
  std::copy(std::begin(tpl.lodDists), std::end(tpl.lodDists), _lodDists);
  if (!tpl.geoRes) return;
  GeometryResource* geometry =
      asGeometry(Modules::resMan().resolveResHandle(tpl.geoRes->getHandle()));
  if (geometry) {
    setGeometry(geometry);
  } else {
    Modules::setError(kBadGeometryHandle, nullptr);
  }
}

ModelNode::~ModelNode() = default;

SceneNodeTpl* ModelNode::parsingFunc(const AttributeMap& attributes) {
  if (!attributes.hasAttribute("geometry")) return nullptr;
  ResourceManager& resources = Modules::resMan();
  auto* tpl =
      new ModelNodeTpl("", asGeometry(resources.addOrFindResource(
                               GeometryResource::kType, attributes.attribute("geometry", ""))));
  const std::string skinning = attributes.attribute("softwareSkinning", "false");
  // "TRUE" and "1" turn skinning on; other text such as "yes" or "2" leaves it off.
  tpl->softwareSkinning =
      strcasecmp(skinning.c_str(), "true") == 0 || strcasecmp(skinning.c_str(), "1") == 0;
  const char* const lodNames[] = {"lodDist1", "lodDist2", "lodDist3", "lodDist4"};
  for (int i = 0; i < 4; ++i) {
    // A missing distance keeps the template's FLT_MAX.
    if (attributes.hasAttribute(lodNames[i]))
      tpl->lodDists[i] =
          static_cast<float>(std::strtod(attributes.attribute(lodNames[i], "").c_str(), nullptr));
  }
  return tpl;
}

SceneNode* ModelNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::Model) return nullptr;
  const auto* model = dynamic_cast<const ModelNodeTpl*>(&tpl);
  return model ? new ModelNode(*model) : nullptr;
}

int32_t ModelNode::getParamI(int32_t param) {
  switch (param) {
    case P::GeoResI:
      // For a morphed or skinned model this is the handle of the private clone, not the one that
      // was set.
      return _geometryRes ? static_cast<int32_t>(_geometryRes->getHandle()) : 0;
    case P::SWSkinningI:
      return _softwareSkinning ? 1 : 0;
  }
  return SceneNode::getParamI(param);
}

void ModelNode::bindByHandle(uint32_t handle) {
  GeometryResource* geometry = asGeometry(Modules::resMan().resolveResHandle(handle));
  // A bad handle raises the error flag and leaves the present geometry bound.
  if (!geometry) {
    Modules::setError(kBadGeometryHandle, nullptr);
    return;
  }
  setGeometry(geometry);
}

void ModelNode::setParamI(int32_t param, int32_t value) {
  switch (param) {
    case P::GeoResI:
      bindByHandle(static_cast<uint32_t>(value));
      return;
    case P::SWSkinningI:
      _softwareSkinning = value != 0;
      if (_softwareSkinning) {
        _skinningDirty = true;
        // No base means no clone yet. Binding the same geometry again, now with the flag set,
        // makes setGeometry create one.
        if (!_baseGeoRes && _geometryRes) bindByHandle(_geometryRes->getHandle());
      } else if (_morphers.empty() && _baseGeoRes) {
        bindByHandle(_baseGeoRes->getHandle());
      }
      return;
  }
  SceneNode::setParamI(param, value);
}

float ModelNode::getParamF(int32_t param, int32_t compIdx) {
  // The four ids are consecutive, so 204 reads _lodDists[2]. compIdx plays no part for them.
  if (param >= P::LodDist1F && param <= P::LodDist4F) return _lodDists[param - P::LodDist1F];
  return SceneNode::getParamF(param, compIdx);
}

void ModelNode::setParamF(int32_t param, int32_t compIdx, float value) {
  if (param >= P::LodDist1F && param <= P::LodDist4F) {
    _lodDists[param - P::LodDist1F] = value;
    return;
  }
  SceneNode::setParamF(param, compIdx, value);
}

void ModelNode::setGeometry(GeometryResource* geometry) {
  const size_t jointCount = geometry->getJoints().size();
  _skinMatRows.assign(jointCount * 12, 0.0f);
  for (size_t j = 0; j < jointCount; ++j) {
    // Identity rows until real matrices arrive, so skinning leaves the vertices in place. For
    // joint 1 the ones land at 12, 17 and 22.
    for (int r = 0; r < 3; ++r) _skinMatRows[j * 12 + r * 4 + r] = 1.0f;
  }
  const std::vector<MorphTarget>& targets = geometry->getMorphTargets();
  // Binding discards earlier weights: each morpher restarts at 0, which is why _morpherUsed is
  // cleared as well.
  _morphers.resize(targets.size());
  for (size_t i = 0; i < targets.size(); ++i)
    _morphers[i] = Morpher{targets[i].name, static_cast<uint32_t>(i), 0.0f};
  _morpherUsed = false;

  // Hold the new geometry before the old one may go.
  CountedResourceRef<GeometryResource> keep(geometry);
  if (!_morphers.empty() || _softwareSkinning) {
    ResourceManager& resources = Modules::resMan();
    Resource* clone = resources.resolveResHandle(resources.cloneResource(geometry, ""));
    // Ours alone: no user holds it, so it goes once the model lets go.
    if (clone) clone->setUserRefCount(0);
    // If cloning fails this becomes null; the box and vertex updates test for that and return.
    _geometryRes.reset(asGeometry(clone));
    _baseGeoRes = keep;
  } else {
    _geometryRes = keep;
    _baseGeoRes.reset();
  }
  _skinningDirty = true;
  // The meshes draw the new geometry: their render keys follow it.
  for (MeshNode* mesh : _meshList) mesh->setKeyGeometry(_geometryRes.get());
  // Vertex ranges now refer to other positions, so the local boxes have to be measured again.
  updateLocalMeshAABBs();
}

void ModelNode::setSkinningMatrix(uint32_t jointIndex, const Matrix4f& matrix) {
  if (jointIndex >= getJointCount()) return;
  float* rows = &_skinMatRows[size_t{jointIndex} * 12];
  for (int r = 0; r < 3; ++r) {
    // Transposes from column order to row order: translation x, at matrix.x[12], goes to rows[3].
    // Vertices change only once _skinningDirty is set, which this method does not do.
    for (int c = 0; c < 4; ++c) rows[r * 4 + c] = matrix.x[c * 4 + r];
  }
}

void ModelNode::markNodeListDirty() {
  _nodeListDirty = true;
  // The nodes may be on their way out: nothing may reach them through the
  // lists until they are rebuilt.
  _meshList.clear();
  _jointList.clear();
  _animCtrl.clearNodeList();
}

void ModelNode::rebuildNodeList() {
  _meshList.clear();
  _jointList.clear();
  _animCtrl.clearNodeList();
  // Must precede the two steps below, which work on the mesh list it fills.
  collectNodes(*this);
  for (MeshNode* mesh : _meshList) mesh->setKeyGeometry(_geometryRes.get());
  updateLocalMeshAABBs();
  _nodeListDirty = false;
}

void ModelNode::collectNodes(SceneNode& node) {
  if (node.getType() == SceneNodeTypes::Mesh) {
    auto* mesh = static_cast<MeshNode*>(&node);
    _meshList.push_back(mesh);
    _animCtrl.registerNode(mesh);
  } else if (node.getType() == SceneNodeTypes::Joint) {
    auto* joint = static_cast<JointNode*>(&node);
    _jointList.push_back(joint);
    _animCtrl.registerNode(joint);
  } else if (&node != this) {
    // Only this model, meshes and joints are descended into, so a nested model keeps its meshes to
    // itself. Parents are registered before their children.
    return;
  }
  for (SceneNode* child : node.getChildren()) collectNodes(*child);
}

void ModelNode::updateLocalMeshAABBs() {
  if (!_geometryRes) return;
  GeometryResource& geometry = *_geometryRes;
  const Vec3f* positions = geometry.getVertPosData();
  const uint32_t vertexCount = geometry.getVertCount();
  for (MeshNode* mesh : _meshList) {
    const uint32_t first = mesh->getVertRStart(), last = mesh->getVertREnd();
    // A range outside the geometry gets a zero box rather than reading past the positions. Because
    // last is inclusive, it must itself be below vertexCount, which also keeps the loop below from
    // overflowing.
    if (first >= vertexCount || last >= vertexCount || !positions) {
      mesh->setLocalAABB(BoundingBox(Vec3f(), Vec3f()));
      continue;
    }
    BoundingBox box;
    for (uint32_t v = first; v <= last; ++v) box.addPoint(positions[v]);
    // A flat box would give a degenerate volume to cull against.
    if (box.min.x == box.max.x) box.max.x += 0.01f;
    if (box.min.y == box.max.y) box.max.y += 0.01f;
    if (box.min.z == box.max.z) box.max.z += 0.01f;
    mesh->setLocalAABB(box);
  }
}

bool ModelNode::setMorphWeight(const std::string& targetName, float weight) {
  if (!_geometryRes || _morphers.empty()) return false;
  // Recomputed over all morphers, not just the matching ones. Setting the only nonzero weight back
  // to 0 leaves this false, and the next update then merely restores the base vertices.
  _morpherUsed = false;
  _morpherDirty = true;
  bool found = false;
  for (Morpher& morpher : _morphers) {
    if (targetName.empty() || morpher.name == targetName) {
      morpher.weight = weight;
      found = true;
    }
    if (morpher.weight != 0) _morpherUsed = true;
  }
  markDirty(SceneNodeDirtyKind::Ancestors);
  return found;
}

bool ModelNode::setupAnimStage(int32_t stage, AnimationResource* anim, int32_t layer,
                               const std::string& startNode, bool additive) {
  // markNodeListDirty has emptied the controller's nodes, so they are registered again before a
  // stage is set up on them.
  if (_nodeListDirty) rebuildNodeList();
  const bool changed = _animCtrl.setupStage(stage, anim, layer, startNode, additive);
  if (changed) markDirty(SceneNodeDirtyKind::Ancestors);
  return changed;
}

bool ModelNode::setAnimParams(int32_t stage, float time, float weight) {
  const bool changed = _animCtrl.setStageParams(stage, time, weight);
  if (changed) markDirty(SceneNodeDirtyKind::Ancestors);
  return changed;
}

void ModelNode::onPostUpdate() {
  // Comes before animate, which would otherwise run over an emptied node list.
  if (_nodeListDirty) rebuildNodeList();
  if (_animCtrl.animate()) {
    _skinningDirty = true;
    // The animation wrote relative matrices below: those nodes must be
    // updated now, after this one, or they would keep their old poses.
    markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
  }
}

void ModelNode::onFinishedUpdate() {
  // Has to run before updateGeometry, which clears _skinningDirty, even for a model without
  // software skinning.
  if (_skinningDirty && !_jointList.empty() && _geometryRes) {
    BoundingBox jointBox;
    for (const JointNode* joint : _jointList)
      jointBox.addPoint(joint->getRelModelMatrix().getTrans());
    const BoundingBox& skeleton = _geometryRes->getSkelAABB();
    for (MeshNode* mesh : _meshList) {
      BoundingBox box = mesh->getLocalAABB();
      // Each side moves out by as much as the joints have left the resting skeleton, and never
      // inward. With a skeleton maximum of 1.0 and joints reaching 1.5, max.x grows by 0.5; at 0.8
      // it stays.
      box.min.x += std::min(0.0f, jointBox.min.x - skeleton.min.x);
      box.min.y += std::min(0.0f, jointBox.min.y - skeleton.min.y);
      box.min.z += std::min(0.0f, jointBox.min.z - skeleton.min.z);
      box.max.x += std::max(0.0f, jointBox.max.x - skeleton.max.x);
      box.max.y += std::max(0.0f, jointBox.max.y - skeleton.max.y);
      box.max.z += std::max(0.0f, jointBox.max.z - skeleton.max.z);
      mesh->setAABBDirect(transformBox(box, mesh->_absoluteMatrix));
    }
  }
  _bBox = BoundingBox();
  for (const MeshNode* mesh : _meshList) _bBox.makeUnion(mesh->getBBox());
  updateGeometry();
}

void ModelNode::updateGeometry() {
  // A morph change forces skinning as well, because the copy from the base below wipes out the
  // skinned vertices. Without software skinning the flag is dropped here.
  _skinningDirty = (_skinningDirty || _morpherDirty) && _softwareSkinning;
  if (!_skinningDirty && !_morpherDirty) return;
  // Returning here or at the stream check keeps the dirty flags, so the work is tried again on the
  // next update.
  if (!_baseGeoRes || !_geometryRes) return;
  GeometryResource& base = *_baseGeoRes;
  GeometryResource& geometry = *_geometryRes;
  Vec3f* positions = geometry.getVertPosData();
  VertexDataTan* tangents = geometry.getVertTanData();
  const VertexDataStatic* statics = geometry.getVertStaticData();
  if (!positions || !tangents || !statics || !base.getVertPosData() || !base.getVertTanData())
    return;
  veldrin::perfmon::Timer* timer =
      Modules::config().gatherTimeStats ? Modules::stats().getTimer(kGeometryTimer) : nullptr;
  // Started after the last early return, so that each Start meets its Stop.
  if (timer) timer->Start();

  // The clone was made from the base; a count that differs would mean
  // someone rebound one of them behind the model's back.
  const uint32_t vertexCount = std::min(geometry.getVertCount(), base.getVertCount());
  // Each pass starts from the base vertices. Working on the previous result would add the same
  // morph again: a weight of 0.5 would count as 1.0 after two passes.
  std::copy(base.getVertPosData(), base.getVertPosData() + vertexCount, positions);
  std::copy(base.getVertTanData(), base.getVertTanData() + vertexCount, tangents);

  if (_morpherUsed) {
    for (const Morpher& morpher : _morphers) {
      const float w = morpher.weight;
      // Negative weights, tiny ones and NaN contribute nothing.
      if (!(w > 1e-6f)) continue;
      if (morpher.index >= geometry.getMorphTargets().size()) continue;
      for (const MorphDiff& diff : geometry.getMorphTargets()[morpher.index].diffs) {
        // Differences name vertices from the file: skip those past the end.
        if (diff.vertIndex >= vertexCount) continue;
        positions[diff.vertIndex] = positions[diff.vertIndex] + diff.posDiff * w;
        VertexDataTan& tan = tangents[diff.vertIndex];
        tan.normal = tan.normal + diff.normDiff * w;
        tan.tangent = tan.tangent + diff.tanDiff * w;
      }
    }
  }

  if (_skinningDirty) {
    const uint32_t jointCount = getJointCount();
    for (uint32_t v = 0; v < vertexCount; ++v) {
      // Blends the rows of up to four joints into one 3x4 matrix. With weights 0.75 and 0.25 and x
      // translations 0 and 4, m[3] becomes 1.
      float m[12] = {};
      bool known = true;
      for (int k = 0; k < 4 && known; ++k) {
        const float w = statics[v].weightVec[k];
        const int32_t joint = jointOf(statics[v].jointVec[k], jointCount);
        if (joint < 0) {
          // An unused slot may name any joint as long as its weight is exactly 0; a nonzero weight
          // on an unknown joint ends the loop and leaves the vertex unskinned.
          known = w == 0.0f;
          continue;
        }
        const float* rows = &_skinMatRows[size_t(joint) * 12];
        for (int e = 0; e < 12; ++e) m[e] += w * rows[e];
      }
      // A vertex bound to a joint the skeleton lacks stays as it was.
      if (!known) continue;
      const Vec3f p = positions[v];
      positions[v] = Vec3f(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
                           m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                           m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]);
      // Directions take only the 3x3 part; the translations in m[3], m[7] and m[11] must not shift
      // them.
      for (Vec3f* vec : {&tangents[v].normal, &tangents[v].tangent}) {
        const Vec3f n = *vec;
        *vec = Vec3f(m[0] * n.x + m[1] * n.y + m[2] * n.z, m[4] * n.x + m[5] * n.y + m[6] * n.z,
                     m[8] * n.x + m[9] * n.y + m[10] * n.z);
      }
    }
  } else if (_morpherUsed) {
    // Adding weighted differences changes the length of normals and tangents, so they are brought
    // back to unit length.
    for (uint32_t v = 0; v < vertexCount; ++v) {
      tangents[v].normal = tangents[v].normal.normalized();
      tangents[v].tangent = tangents[v].tangent.normalized();
    }
  }
  _morpherDirty = false;
  _skinningDirty = false;
  geometry.uploadDynamicStreams();
  if (timer) timer->Stop();
}

}  // namespace Kiln3D
