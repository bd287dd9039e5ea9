/*
 * Turns an index range of a model's geometry into draw records. Attributes fill a template, a node
 * is made from it, and attaching looks up the owning model, which supplies the geometry at draw
 * time. The node stores only ranges, so a model that swaps its geometry also changes what its
 * meshes draw. Attaching and detaching empty the model's node lists, which the model later refills
 * by walking its children.
 */
#include "kiln3d/mesh_node.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>

#include "kiln3d/attribute_map.h"
#include "kiln3d/box_transform.h"
#include "kiln3d/geometry_resource.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/model_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"

namespace Kiln3D {

namespace P = MeshNodeParams;

ModelNode* findParentModel(SceneNode* node) {
  while (node && node->getType() != SceneNodeTypes::Model) node = node->getParent();
  return static_cast<ModelNode*>(node);
}

void adoptAnimatedSubtree(SceneNode& node, ModelNode* model) {
  // Recursion stops at nodes of other types, so a model nested below keeps its own meshes and
  // joints. A null model is passed down too and clears the pointers.
  for (SceneNode* child : node.getChildren()) {
    if (child->getType() == SceneNodeTypes::Mesh) {
      static_cast<MeshNode*>(child)->setParentModel(model);
    } else if (child->getType() == SceneNodeTypes::Joint) {
      static_cast<JointNode*>(child)->setParentModel(model);
    } else {
      continue;
    }
    adoptAnimatedSubtree(*child, model);
  }
}

MeshNode::MeshNode(const MeshNodeTpl& tpl)
    : SceneNode(tpl),
      _batchStart(tpl.batchStart),
      _batchCount(tpl.batchCount),
      _vertRStart(tpl.vertRStart),
      _vertREnd(tpl.vertREnd),
      _lodLevel(tpl.lodLevel) {
  _renderable = true;
}

MeshNode::~MeshNode() = default;

SceneNodeTpl* MeshNode::parsingFunc(const AttributeMap& attributes) {
  // lodLevel is not required and falls back to 0. The check precedes the material lookup, so a
  // rejected node adds no resource.
  for (const char* name : {"material", "batchStart", "batchCount", "vertRStart", "vertREnd"}) {
    if (!attributes.hasAttribute(name)) return nullptr;
  }
  ResourceManager& resources = Modules::resMan();
  auto* tpl =
      new MeshNodeTpl("", CountedResourceRef<>(resources.addOrFindResource(
                              ResourceTypes::Material, attributes.attribute("material", ""))));
  const auto number = [&](const char* name) {
    // Text without a leading number gives 0, and "-1" wraps to 4294967295; describeDraw clamps the
    // ranges before they reach a draw.
    return static_cast<uint32_t>(std::strtol(attributes.attribute(name, "0").c_str(), nullptr, 10));
  };
  tpl->batchStart = number("batchStart");
  tpl->batchCount = number("batchCount");
  tpl->vertRStart = number("vertRStart");
  tpl->vertREnd = number("vertREnd");
  tpl->lodLevel = number("lodLevel");
  return tpl;
}

SceneNode* MeshNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::Mesh) return nullptr;
  const auto* mesh = dynamic_cast<const MeshNodeTpl*>(&tpl);
  return mesh ? new MeshNode(*mesh) : nullptr;
}

int32_t MeshNode::getParamI(int32_t param) {
  switch (param) {
    case P::BatchStartI:
      return static_cast<int32_t>(_batchStart);
    case P::BatchCountI:
      return static_cast<int32_t>(_batchCount);
    case P::VertRStartI:
      return static_cast<int32_t>(_vertRStart);
    case P::VertREndI:
      return static_cast<int32_t>(_vertREnd);
    case P::LodLevelI:
      return static_cast<int32_t>(_lodLevel);
  }
  return SceneNode::getParamI(param);
}

void MeshNode::setParamI(int32_t param, int32_t value) {
  // The four ranges are fixed at construction: getParamI reads them, while a write to them goes on
  // to SceneNode.
  if (param == P::LodLevelI) {
    _lodLevel = static_cast<uint32_t>(value);
    return;
  }
  SceneNode::setParamI(param, value);
}

bool MeshNode::canAttach(const SceneNode& parent) const {
  const int32_t type = parent.getType();
  return type == SceneNodeTypes::Model || type == SceneNodeTypes::Mesh ||
         type == SceneNodeTypes::Joint;
}

// The chain ends with null at the model. IAnimatableNode is a second base beside SceneNode, so the
// pointer must go through the concrete type to be adjusted correctly.
IAnimatableNode* MeshNode::getAnimParent() {
  SceneNode* parent = getParent();
  if (!parent) return nullptr;
  if (parent->getType() == SceneNodeTypes::Mesh) return static_cast<MeshNode*>(parent);
  if (parent->getType() == SceneNodeTypes::Joint) return static_cast<JointNode*>(parent);
  return nullptr;
}

// World box of the resting pose. When joints have moved, ModelNode::onFinishedUpdate replaces it
// with an enlarged one.
void MeshNode::onPostUpdate() { _bBox = transformBox(_localBox, _absoluteMatrix); }

void MeshNode::onAttach(SceneNode& parentNode) {
  _parentModel = findParentModel(&parentNode);
  // Runs even when no model was found, so that the children do not keep pointing at a former one.
  adoptAnimatedSubtree(*this, _parentModel);
  if (!_parentModel) return;
  _parentModel->markNodeListDirty();
  setKeyGeometry(_parentModel->getGeometryResource());
}

void MeshNode::onDetach(SceneNode&) {
  if (_parentModel) _parentModel->markNodeListDirty();
}

void MeshNode::onTransformSet(bool asMatrix) {
  _ignoreAnim = true;
  if (asMatrix && _parentModel) _parentModel->markSkinningDirty();
}

void MeshNode::describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                            DrawRecord& record) {
  auto& mesh = static_cast<MeshNode&>(node);
  GeometryResource* geometry =
      mesh._parentModel ? mesh._parentModel->getGeometryResource() : nullptr;
  if (updateMask & RenderUpdate::Geometry) {
    record.node = &mesh;
    record.flags = static_cast<uint8_t>(mesh._effectiveFlags & 0xFF);
    const uint32_t indexCount = geometry ? geometry->getIndexCount() : 0;
    const uint32_t vertexCount = geometry ? geometry->getVertCount() : 0;
    // Ranges come from files: the draw never reaches past the geometry.
    const uint32_t first = std::min(mesh._batchStart, indexCount);
    // first is at most indexCount, so the subtraction cannot wrap. With 100 indices, start 90 and
    // count 30 give 10 indices; start 200 gives first 100 and count 0.
    const uint32_t count = std::min(mesh._batchCount, indexCount - first);
    // The last vertex is inclusive, hence vertexCount - 1; the test for zero keeps that from
    // wrapping to the largest uint32_t.
    const uint32_t lastVertex = vertexCount ? std::min(mesh._vertREnd, vertexCount - 1) : 0;
    const uint32_t firstVertex = std::min(mesh._vertRStart, lastVertex);
    // Both LOD slots get the same range.
    for (int lod = 0; lod < 2; ++lod) {
      record.firstIndex[lod] = static_cast<int32_t>(first);
      record.indexCount[lod] = static_cast<int32_t>(count);
      record.firstVertex[lod] = static_cast<int32_t>(firstVertex);
      record.lastVertex[lod] = static_cast<int32_t>(lastVertex);
    }
    record.streamCount = 0;
    if (geometry) {
      record.indexFormat = geometry->is16BitIndices() ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
      record.indexBuffer = geometry->getIndexBuf();
      // Records carry device buffer handles.
      const auto handle = [](uint32_t buffer) { return static_cast<int32_t>(buffer); };
      record.streamCount = 4;
      record.streams[0] = {handle(geometry->getPosVBuf()), 12, 0};
      record.streams[1] = {handle(geometry->getTanVBuf()), 28, 0};
      record.streams[2] = {handle(geometry->getTanVBuf()), 28, 12};
      record.streams[3] = {handle(geometry->getStaticVBuf()), 48, 0};
    }
    record.vertexLayout = static_cast<uint8_t>(Modules::renderer().vertexLayouts().model);
  }
  if (updateMask & RenderUpdate::Uniforms) {
    auto* material = dynamic_cast<MaterialResource*>(mesh._material.get());
    record.uniformCount = 1;
    record.uniforms[0].type = 4;
    record.uniforms[0].count = 1;
    // The record points into the node and copies nothing: it follows later matrix changes and must
    // not outlive the node.
    record.uniforms[0].data = mesh._absoluteMatrix.x;
    // Without a material the location is -1, which OpenGL ignores when a uniform is set.
    record.uniforms[0].location =
        material ? material->getUniformLocation(static_cast<uint8_t>(contextId), "worldMat", 0)
                 : -1;
  }
}

}  // namespace Kiln3D
