/*
 * Draws many copies of one mesh from transform and colour arrays that the application fills
 * through map and unmap. Attaching the node to a scene prepares one of two paths, chosen by
 * whether the device can do instancing; unmapping then pushes the arrays down that path. With
 * instancing, one child owns a cloned mesh and two device buffers. Without it, children of up to
 * 32 instances share a repeated mesh and pass their transforms and colours as uniforms. The parent
 * holds the arrays, while the children's static describe functions fill in the draw records.
 */
#include "kiln3d/instance_node.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"

namespace Kiln3D {

namespace {

constexpr uint32_t kStreamDraw = 35040;

SceneNodeTpl childTemplate(int32_t type, const SceneNode& parent) {
  return SceneNodeTpl(type, "", parent._material);
}

}  // namespace

// A negative maximum becomes 0. _maxInstances is declared before the arrays, so it is already set
// when they are sized from it.
InstanceNode::InstanceNode(const InstanceNodeTpl& tpl)
    : SceneNode(tpl),
      _maxInstances(std::max(tpl.maxInstances, 0)),
      _transforms(static_cast<size_t>(_maxInstances)),
      _colors(static_cast<size_t>(_maxInstances) * 4, 0.0f),
      _geometry(tpl.geometry) {}

InstanceNode::~InstanceNode() {
  if (_instanceIndexBuffer != 0 && Modules::rendererIfCreated())
    Modules::renderDevice().destroyBuffer(_instanceIndexBuffer);
}

// The template has no geometry and room for 0 instances, so a node made from it gets no child on
// attach.
SceneNodeTpl* InstanceNode::parsingFunc(const AttributeMap&) {
  return new InstanceNodeTpl("", {}, nullptr, 0);
}

SceneNode* InstanceNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::Instance) return nullptr;
  // The type number alone does not prove the template's class, so the cast is checked too; a
  // mismatch in either gives null.
  const auto* instance = dynamic_cast<const InstanceNodeTpl*>(&tpl);
  return instance ? new InstanceNode(*instance) : nullptr;
}

Scene* InstanceNode::scene() const {
  if (_handle == 0) return nullptr;
  Scene* scene = Modules::sceneMan().sceneForNode(_handle);
  // The handle must lead back to this very node; one that resolves to another node counts as
  // having no scene.
  return scene && scene->resolveNode(_handle) == this ? scene : nullptr;
}

// The arrays are not resized after construction, so a mapped pointer stays good for the node's
// life. Writes reach the children at the next unmap.
void* InstanceNode::mapParamV(int32_t param) {
  if (param == InstanceNodeParams::TransformsV)
    return _transforms.empty() ? nullptr : _transforms.front().x;
  if (param == InstanceNodeParams::ColorsV) return _colors.empty() ? nullptr : _colors.data();
  return SceneNode::mapParamV(param);
}

void InstanceNode::unmapParamV(int32_t param, int32_t count) {
  if (param != InstanceNodeParams::TransformsV && param != InstanceNodeParams::ColorsV) {
    SceneNode::unmapParamV(param, count);
    return;
  }
  // Either parameter sends both arrays, and the latest count decides how many instances are drawn:
  // unmapping colours with 10 after transforms with 50 leaves 10. The constructor keeps
  // _maxInstances at 0 or more, as std::clamp needs.
  count = std::clamp(count, 0, _maxInstances);
  if (Modules::renderDevice().caps().instancing)
    uploadInstanced(count);
  else
    uploadFallback(count);
  markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
}

void InstanceNode::onAttach(SceneNode&) {
  // Attaching again must not build a second child or batch mesh. The node also needs its handle in
  // a scene by now, because the child is added through that scene.
  if (!_geometry || !_children.empty() || _batchGeometry) return;
  Scene* owner = scene();
  if (!owner) return;
  if (Modules::renderDevice().caps().instancing) {
    std::unique_ptr<InstanceNodeGeometryResource> clone(
        static_cast<InstanceNodeGeometryResource*>(_geometry->clone()));
    auto* child =
        new InstanceNodeWithInstancing(childTemplate(SceneNodeTypes::InstanceWithInstancing, *this),
                                       _maxInstances, std::move(clone));
    owner->addNode(child, *this);
    return;
  }
  // Only the shared mesh and its copy numbers are made here; the batch children follow in
  // uploadFallback, once a count is known. A mesh of 24 vertices becomes one of 768.
  _batchGeometry.reset(_geometry->makeBatchCopies(kBatchSize));
  _instanceIndexBuffer = _batchGeometry->createInstanceIndexBuffer(kBatchSize);
}

void InstanceNode::uploadInstanced(int32_t count) {
  // A node without geometry never made its child.
  if (_children.size() != 1) return;
  auto* child = dynamic_cast<InstanceNodeWithInstancing*>(_children.front());
  if (!child) return;
  child->upload(count, _transforms.empty() ? nullptr : _transforms.front().x, _colors.data());
}

void InstanceNode::uploadFallback(int32_t count) {
  Scene* owner = scene();
  if (!owner || !_batchGeometry) return;
  // Rounds up: 70 instances give (70 + 31) / 32 = 3 batches, and 0 gives none, which removes the
  // children left from before.
  const auto batches = static_cast<size_t>((count + kBatchSize - 1) / kBatchSize);
  while (_children.size() > batches) owner->removeNode(*_children.front());
  // This loop and the removal above end only because the scene changes _children during the call.
  while (_children.size() < batches) {
    auto* child =
        new InstanceNodeWithFallback(childTemplate(SceneNodeTypes::InstanceWithFallback, *this),
                                     _instanceIndexBuffer, kBatchSize, *_batchGeometry);
    // A refused child ends the upload before the batches below receive new data.
    if (owner->addNode(child, *this) == 0) return;
  }
  for (size_t b = 0; b < batches; ++b) {
    const int32_t first = static_cast<int32_t>(b) * kBatchSize;
    // For 70 instances the batches take 32, 32 and 6; the last starts at transform 64 and colour
    // float 256. Rounding up leaves no batch empty, so both element addresses stay inside the
    // arrays.
    const int32_t n = std::min(kBatchSize, count - first);
    static_cast<InstanceNodeWithFallback*>(_children[b])
        ->assign(n, &_transforms[first], &_colors[static_cast<size_t>(first) * 4]);
  }
}

void InstanceNode::onPostUpdate() {
  for (SceneNode* child : _children) {
    // Children work out no bounds of their own; each batch takes the box of the whole node, not
    // just of its own instances.
    child->setAABB(_bBox, false);
    child->markDirty(0);
  }
}

InstanceNodeWithInstancing::InstanceNodeWithInstancing(
    const SceneNodeTpl& tpl, int32_t maxInstances,
    std::unique_ptr<InstanceNodeGeometryResource> geometry)
    : SceneNode(tpl), _maxInstances(maxInstances), _geometry(std::move(geometry)) {
  _renderable = true;
  _batchMode = BatchMode::OwnInstances;
  RenderDevice& device = Modules::renderDevice();
  const auto n = static_cast<uint32_t>(_maxInstances);
  // Sized once for the maximum and left unfilled: 100 instances take 1600 bytes of colours, four
  // floats each, and 6400 of transforms, sixteen floats each. upload() later rewrites just the
  // front part.
  _colorBuffer = device.createVertexBuffer(n * 16, kStreamDraw, nullptr);
  _transformBuffer = device.createVertexBuffer(n * 64, kStreamDraw, nullptr);
}

InstanceNodeWithInstancing::~InstanceNodeWithInstancing() {
  if (!Modules::rendererIfCreated()) return;
  RenderDevice& device = Modules::renderDevice();
  device.destroyBuffer(_colorBuffer);
  device.destroyBuffer(_transformBuffer);
}

void InstanceNodeWithInstancing::onAttach(SceneNode&) {
  setKeyGeometry(_geometry.get());
  setKeyModelScale(1.0f);
}

void InstanceNodeWithInstancing::upload(int32_t count, const float* transforms,
                                        const float* colors) {
  _instanceCount = std::clamp(count, 0, _maxInstances);
  // Returns before the pointers are read, since the parent passes null transforms when it has room
  // for no instances.
  if (_instanceCount == 0) return;
  RenderDevice& device = Modules::renderDevice();
  const auto n = static_cast<uint32_t>(_instanceCount);
  device.updateBufferData(_transformBuffer, 0, n * 64, transforms);
  device.updateBufferData(_colorBuffer, 0, n * 16, colors);
}

void InstanceNodeWithInstancing::describeInstance(SceneNode& node, int32_t, int32_t updateMask,
                                                  InstanceSurface& surface, int32_t) {
  auto& self = static_cast<InstanceNodeWithInstancing&>(node);
  surface.ownInstances = true;
  surface.ownInstanceCount = static_cast<uint32_t>(self._instanceCount);
  // The count above changes with uploads and is written on each call. The buffer handles below
  // stay the same for the node's life, so they are needed only with the Geometry bit.
  if (!(updateMask & RenderUpdate::Geometry)) return;
  const InstanceNodeGeometryResource& geometry = *self._geometry;
  // Records carry device buffer handles.
  const auto handle = [](uint32_t buffer) { return static_cast<int32_t>(buffer); };
  surface.indexFormat = GL_UNSIGNED_INT;
  surface.vertexLayout =
      static_cast<uint8_t>(Modules::renderer().vertexLayouts().cubemitterInstanced);
  surface.indexBuffer = geometry.getIndexBuffer();
  surface.streamCount = 3;
  // The second number is the bytes of one element: a position, a matrix, a colour. The order has
  // to match the vertex layout chosen above.
  surface.streams[0] = {handle(geometry.getVertexBuffer()), 12, 0};
  surface.streams[1] = {handle(self._transformBuffer), 64, 0};
  surface.streams[2] = {handle(self._colorBuffer), 16, 0};
  for (int lod = 0; lod < 2; ++lod) {
    surface.firstIndex[lod] = 0;
    surface.indexCount[lod] = static_cast<int32_t>(geometry.getIndexCount());
    surface.firstVertex[lod] = 0;
    // The last vertex is inclusive, so 24 vertices give 23. An empty mesh gives 0, not -1.
    surface.lastVertex[lod] =
        geometry.getVertexCount() ? static_cast<int32_t>(geometry.getVertexCount()) - 1 : 0;
  }
}

InstanceNodeWithFallback::InstanceNodeWithFallback(
    const SceneNodeTpl& tpl, uint32_t instanceIndexBuffer, int32_t batchSize,
    const InstanceNodeGeometryResource& batchGeometry)
    : SceneNode(tpl),
      _vertsPerInstance(static_cast<int32_t>(batchGeometry.getVertexCount()) / batchSize),
      _indicesPerInstance(static_cast<int32_t>(batchGeometry.getIndexCount()) / batchSize),
      _batchSize(batchSize),
      _instanceIndexBuffer(instanceIndexBuffer),
      _geometry(batchGeometry) {
  _renderable = true;
  _batchMode = BatchMode::Singular;
  setKeyGeometry(const_cast<InstanceNodeGeometryResource*>(&batchGeometry));
}

// Destroys no device buffers: the mesh and the copy numbers are shared between batches and belong
// to the InstanceNode.
InstanceNodeWithFallback::~InstanceNodeWithFallback() = default;

// Keeps its own copy because describeDraw hands out pointers into these arrays. Resizing can move
// them, so a record needs its uniforms described again after an assign.
void InstanceNodeWithFallback::assign(int32_t count, const Matrix4f* transforms,
                                      const float* colors) {
  _instanceCount = std::clamp(count, 0, _batchSize);
  _transforms.resize(static_cast<size_t>(_instanceCount) * 16);
  _colors.resize(static_cast<size_t>(_instanceCount) * 4);
  for (int32_t i = 0; i < _instanceCount; ++i)
    std::memcpy(&_transforms[static_cast<size_t>(i) * 16], transforms[i].x, 64);
  if (_instanceCount > 0) std::memcpy(_colors.data(), colors, _colors.size() * sizeof(float));
}

void InstanceNodeWithFallback::describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                                            DrawRecord& record) {
  auto& self = static_cast<InstanceNodeWithFallback&>(node);
  record.ownInstances = false;
  for (int lod = 0; lod < 2; ++lod) {
    record.firstIndex[lod] = 0;
    // Copies lie one after another in the mesh, so a shorter range draws just the first ones: 6
    // instances of 36 indices and 24 vertices use 216 indices and vertices 0 to 143.
    record.indexCount[lod] = self._instanceCount * self._indicesPerInstance;
    record.firstVertex[lod] = 0;
    record.lastVertex[lod] = std::max(self._instanceCount * self._vertsPerInstance - 1, 0);
  }
  record.flags = static_cast<uint8_t>(self._effectiveFlags & 0xFF);
  if (updateMask & RenderUpdate::Geometry) {
    record.indexFormat = GL_UNSIGNED_INT;
    record.vertexLayout = static_cast<uint8_t>(Modules::renderer().vertexLayouts().cubeBatch);
    record.indexBuffer = self._geometry.getIndexBuffer();
    record.streamCount = 2;
    record.streams[0] = {static_cast<int32_t>(self._geometry.getVertexBuffer()), 12, 0};
    // One float per vertex, the copy number from 0 to 31. It matches the position of that
    // instance's entry in the uniform arrays below.
    record.streams[1] = {static_cast<int32_t>(self._instanceIndexBuffer), 4, 0};
  }
  if (updateMask & RenderUpdate::Uniforms) {
    auto* material = dynamic_cast<MaterialResource*>(self._material.get());
    const auto location = [&](const char* name) {
      // Without a MaterialResource the location is -1, which OpenGL ignores when a uniform is set.
      return material ? material->getUniformLocation(static_cast<uint8_t>(contextId), name, 0) : -1;
    };
    record.uniformCount = 2;
    record.uniforms[0] = {4, static_cast<int32_t>(self._transforms.size() / 16),
                          self._transforms.data(), location("cubeBatchTransformArray")};
    record.uniforms[1] = {3, static_cast<int32_t>(self._colors.size() / 4), self._colors.data(),
                          location("cubeBatchColorArray")};
  }
}

}  // namespace Kiln3D
