/*
 * Gathers coloured lines and triangles in two lists and draws them from one vertex buffer through
 * two child nodes, one per primitive. The add methods only extend the lists and a pending box;
 * nothing drawn changes until commit uploads the lists and hands each child its vertex range.
 * decode does the whole round for a message: clear, add, commit. The children are created on
 * attach and looked up by handle after that, so every use allows for their absence.
 */
#include "kiln3d/debug_shapes_node.h"

#include <algorithm>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "kiln3d/box_transform.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene_manager.h"
#include "protocols/geometry_values.h"
#include "protocols/veldrin.pb.h"

namespace Kiln3D {
namespace {

using veldrin::csg::Color4;
using veldrin::csg::Cube3;
using veldrin::csg::Point3;

constexpr int32_t kLines = GL_LINES;
constexpr int32_t kTriangles = GL_TRIANGLES;
// Six faces of four edges with two ends each. Neighbouring faces share edges, so each of a box's
// 12 edges is in the list twice.
constexpr size_t kBoxVertices = 48;

// Colour channels go from 0..255 to 0..1, so 51 becomes 0.2.
DebugVertex vertexAt(float x, float y, float z, const Color4& c) {
  return {x, y, z, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

// BoundingBox::addPoint over each vertex, with the loop kept inline.
void growBox(BoundingBox& box, const DebugVertex* vertices, size_t count) {
  // Starts from the corners the box already has, so calls for two lists one after the other give
  // their joint box, and a count of 0 changes nothing.
  Vec3f low = box.min, high = box.max;
  for (size_t i = 0; i < count; ++i) {
    const DebugVertex& v = vertices[i];
    low.x = std::min(low.x, v.x);
    low.y = std::min(low.y, v.y);
    low.z = std::min(low.z, v.z);
    high.x = std::max(high.x, v.x);
    high.y = std::max(high.y, v.y);
    high.z = std::max(high.z, v.z);
  }
  box.min = low;
  box.max = high;
}

DebugVertex vertexAt(const Point3& p, const Color4& c) {
  return vertexAt(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), c);
}

// A message without a colour draws opaque yellow.
template <typename M>
Color4 colourOf(const M& shape) {
  Color4 colour(255, 255, 0, 255);
  if (shape.has_color()) veldrin::protocol::LoadValue(shape.color(), colour);
  return colour;
}

Point3 pointOf(const veldrin::protocol::point3f& message) {
  Point3 p;
  veldrin::protocol::LoadValue<double, 3>(message, p);
  return p;
}

}  // namespace

DebugShapesNodeRenderable::DebugShapesNodeRenderable(const DebugShapesNodeRenderableTpl& tpl,
                                                     int32_t primitive)
    : SceneNode(tpl), _primitive(primitive) {
  _renderable = true;
  // Holds for the triangle child too; the primitive itself travels in the draw record.
  _batchMode = BatchMode::Line;
}

// lastVertex is inclusive, so an empty range has it one below firstVertex.
void DebugShapesNodeRenderable::setRange(uint32_t vertexBuffer, int32_t firstVertex,
                                         int32_t lastVertex) {
  _vertexBuffer = vertexBuffer;
  _firstVertex = firstVertex;
  _lastVertex = lastVertex;
}

void DebugShapesNodeRenderable::describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                                             DrawRecord& record) {
  // The cast is unchecked: the node passed in must be of this class.
  auto& shapes = static_cast<DebugShapesNodeRenderable&>(node);
  record.node = &shapes;
  record.primitive = shapes._primitive;
  record.indexFormat = GL_UNSIGNED_INT;
  record.indexBuffer = 0;
  record.vertexLayout = static_cast<uint8_t>(Modules::renderer().vertexLayouts().posColor);
  record.streamCount = 1;
  // The device's buffer id: the renderer looks up its GL object.
  record.streams[0] = {static_cast<int32_t>(shapes._vertexBuffer), sizeof(DebugVertex), 0};
  // There is no coarser version of the shapes, so both detail levels draw the same range.
  for (int lod = 0; lod < 2; ++lod) {
    record.firstVertex[lod] = shapes._firstVertex;
    record.lastVertex[lod] = shapes._lastVertex;
  }
  record.flags = static_cast<uint8_t>(shapes._effectiveFlags & 0xFF);
  // The uniform part is filled only when the mask asks for it. Without a material of the expected
  // class the location is -1, which OpenGL ignores.
  if (updateMask & RenderUpdate::Uniforms) {
    auto* material = dynamic_cast<MaterialResource*>(shapes._material.get());
    record.uniformCount = 1;
    record.uniforms[0].type = 4;
    record.uniforms[0].count = 1;
    record.uniforms[0].data = shapes._absoluteMatrix.x;
    record.uniforms[0].location =
        material ? material->getUniformLocation(static_cast<uint8_t>(contextId), "worldMat", 0)
                 : -1;
  }
}

DebugShapesNode::DebugShapesNode(const DebugShapesTpl& tpl) : SceneNode(tpl) {}

// The buffer goes with the node; its renderables are the scene's.
DebugShapesNode::~DebugShapesNode() { releaseBuffer(); }

// Attributes are not read: the template always has an empty name and no material.
SceneNodeTpl* DebugShapesNode::parsingFunc(const AttributeMap& /*attributes*/) {
  return new DebugShapesTpl("", {});
}

SceneNode* DebugShapesNode::factoryFunc(const SceneNodeTpl& tpl) {
  // The type is what makes the cast below valid, so it is tested first.
  if (tpl.type != SceneNodeTypes::DebugShapes) return nullptr;
  return new DebugShapesNode(static_cast<const DebugShapesTpl&>(tpl));
}

// Zero means no buffer. Resetting the id lets commit and the destructor both call this without
// destroying a buffer twice.
void DebugShapesNode::releaseBuffer() {
  if (_vertexBuffer != 0) Modules::renderDevice().destroyBuffer(_vertexBuffer);
  _vertexBuffer = 0;
  _bufferSize = 0;
}

void DebugShapesNode::onAttach(SceneNode& /*parentNode*/) {
  // A node attached again keeps the children it has; without this test it would gain a second
  // pair.
  if (!_children.empty()) return;
  SceneManager& scenes = Modules::sceneMan();
  const DebugShapesNodeRenderableTpl tpl(_material);
  auto* lines = new DebugShapesNodeRenderable(tpl, kLines);
  auto* triangles = new DebugShapesNodeRenderable(tpl, kTriangles);
  // Handles are kept, not pointers, because the scene owns the children and may drop them before
  // this node goes.
  _lineHandle = scenes.addNode(lines, *this);
  _triangleHandle = scenes.addNode(triangles, *this);
}

DebugShapesNodeRenderable* DebugShapesNode::renderable(NodeHandle handle) const {
  SceneNode* node = handle ? Modules::sceneMan().resolveNodeHandle(handle) : nullptr;
  // The parent is compared before the cast, so a handle that leads to a node elsewhere in the
  // scene gives null, like one that leads nowhere.
  return node && node->getParent() == this ? static_cast<DebugShapesNodeRenderable*>(node)
                                           : nullptr;
}

void DebugShapesNode::onPostUpdate() {
  // _shapesBox is in the node's own space and is set by commit. An empty one is not transformed,
  // since its corners describe no place. Both children get the box of lines and triangles
  // together.
  _bBox = _shapesBox.isEmpty() ? BoundingBox() : transformBox(_shapesBox, _absoluteMatrix);
  for (NodeHandle handle : {_lineHandle, _triangleHandle}) {
    if (DebugShapesNodeRenderable* child = renderable(handle)) child->setAABB(_bBox, false);
  }
}

uint64_t DebugShapesNode::getMemoryUsage() const {
  // Counts capacity, so the figure does not fall after clear, which keeps the storage. The vertex
  // buffer is not included.
  return SceneNode::getMemoryUsage() +
         (_lineVerts.capacity() + _triangleVerts.capacity()) * sizeof(DebugVertex);
}

// Every add extends the pending box along with its list; commit takes that box over without
// walking the vertices, so a new add method has to do the same.
void DebugShapesNode::addSegment(const DebugVertex& a, const DebugVertex& b) {
  _lineVerts.push_back(a);
  _lineVerts.push_back(b);
  _pendingBox.addPoint(Vec3f(a.x, a.y, a.z));
  _pendingBox.addPoint(Vec3f(b.x, b.y, b.z));
}

void DebugShapesNode::addBox(const Cube3& box, const Color4& colour) {
  const auto x0 = static_cast<float>(box.min.x), y0 = static_cast<float>(box.min.y),
             z0 = static_cast<float>(box.min.z);
  const auto x1 = static_cast<float>(box.max.x), y1 = static_cast<float>(box.max.y),
             z1 = static_cast<float>(box.max.z);
  // Each row walks round its face, so neighbouring corners in a row always share an edge.
  const float faces[6][4][3] = {
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
      {{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}},
      {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
      {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}},
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},
      {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
  };
  // Regions add boxes by the ten thousand: the colour once, the 48
  // vertices made on the stack and appended in one go.
  DebugVertex vertices[kBoxVertices];
  DebugVertex* out = vertices;
  const DebugVertex tint = vertexAt(0.0f, 0.0f, 0.0f, colour);
  for (const auto& face : faces) {
    for (int i = 0; i < 4; ++i) {
      // The pairs are 0-1, 1-2, 2-3 and 3-0; the remainder closes the loop.
      for (const float* corner : {face[i], face[(i + 1) % 4]}) {
        *out = tint;
        out->x = corner[0];
        out->y = corner[1];
        out->z = corner[2];
        ++out;
      }
    }
  }
  _lineVerts.insert(_lineVerts.end(), vertices, vertices + kBoxVertices);
  // Per axis the box's vertices reach exactly its two corners.
  _pendingBox.addPoint(Vec3f(x0, y0, z0));
  _pendingBox.addPoint(Vec3f(x1, y1, z1));
}

void DebugShapesNode::addLine(const Point3& p0, const Point3& p1, const Color4& colour) {
  addSegment(vertexAt(p0, colour), vertexAt(p1, colour));
}

void DebugShapesNode::addRect(const Point3& p0, const Point3& p1, const Color4& colour) {
  // The outline is flat, half a unit below p0: a y of 3 gives 2.5. The y of p1 is not used.
  const double h = p0.y - 0.5;
  const Point3 corners[4] = {Point3(p0.x - 0.5, h, p0.z), Point3(p1.x - 0.5, h, p0.z),
                             Point3(p1.x - 0.5, h, p1.z), Point3(p0.x - 0.5, h, p1.z)};
  addQuadOutline(corners, colour);
}

// The corners must come in order round the shape, or the outline crosses itself.
void DebugShapesNode::addQuadOutline(const Point3 corners[4], const Color4& colour) {
  for (int i = 0; i < 4; ++i) addLine(corners[i], corners[(i + 1) % 4], colour);
}

void DebugShapesNode::addTriangle(const Point3 corners[3], const Color4& colour) {
  for (int i = 0; i < 3; ++i) addTriangleVertex(vertexAt(corners[i], colour));
}

// The offset is subtracted from both corners, so sizes stay the same: with 0.5 on each axis a cube
// from 0 to 1 is drawn from -0.5 to 0.5.
void DebugShapesNode::addRegion(const veldrin::csg::Region<double, 3>& region, const Color4& colour,
                                const Point3& offset) {
  _lineVerts.reserve(_lineVerts.size() + region.GetContents().size() * kBoxVertices);
  for (const Cube3& box : region.GetContents())
    addBox(Cube3(box.min - offset, box.max - offset), colour);
}

void DebugShapesNode::addTriangleVertex(const DebugVertex& v) {
  _triangleVerts.push_back(v);
  _pendingBox.addPoint(Vec3f(v.x, v.y, v.z));
}

// Touches only the pending side. The buffer, its ranges and _shapesBox stay as they are, so the
// old shapes remain drawn until commit.
void DebugShapesNode::clear() {
  _lineVerts.clear();
  _triangleVerts.clear();
  _pendingBox = BoundingBox();
}

// Replaces whatever was there. A message without shapes therefore ends in a commit of two empty
// lists, which leaves no buffer.
void DebugShapesNode::decode(const veldrin::protocol::shapelist& shapes) {
  clear();
  size_t regionBoxes = 0;
  for (const auto& region : shapes.region())
    regionBoxes += static_cast<size_t>(region.cubes_size());
  // Sized up front so the lists do not regrow while filling. Two boxes, a region of 3 cubes and
  // one line need (2 + 3) * 48 + 2 = 242 vertices; quads and coords take two triangles each, hence
  // 6.
  _lineVerts.reserve((static_cast<size_t>(shapes.box_size()) + regionBoxes) * kBoxVertices +
                     static_cast<size_t>(shapes.line_size()) * 2);
  _triangleVerts.reserve(static_cast<size_t>(shapes.quad_size() + shapes.coords_size()) * 6);
  for (const auto& box : shapes.box())
    addBox(Cube3(pointOf(box.minimum()), pointOf(box.maximum())), colourOf(box));
  for (const auto& line : shapes.line())
    addLine(pointOf(line.p0()), pointOf(line.p1()), colourOf(line));
  for (const auto& quad : shapes.quad()) {
    const Point3 p[4] = {pointOf(quad.p0()), pointOf(quad.p1()), pointOf(quad.p2()),
                         pointOf(quad.p3())};
    const Color4 colour = colourOf(quad);
    // The quad is split along the diagonal from p0 to p2, so its points must come in order round
    // the edge.
    const Point3 first[3] = {p[0], p[1], p[2]};
    const Point3 second[3] = {p[2], p[3], p[0]};
    addTriangle(first, colour);
    addTriangle(second, colour);
  }
  for (const auto& coord : shapes.coords()) {
    const Color4 colour = colourOf(coord);
    const auto x = static_cast<float>(coord.x()), y = static_cast<float>(coord.y()),
               z = static_cast<float>(coord.z());
    // A coord becomes a flat unit square centred on its x and z at its own y: for x 3 and z 5 it
    // spans 2.5 to 3.5 and 4.5 to 5.5. The loop below splits it into a, b, c and c, d, a.
    const DebugVertex a = vertexAt(x - 0.5f, y, z - 0.5f, colour);
    const DebugVertex b = vertexAt(x - 0.5f, y, z + 0.5f, colour);
    const DebugVertex c = vertexAt(x + 0.5f, y, z + 0.5f, colour);
    const DebugVertex d = vertexAt(x + 0.5f, y, z - 0.5f, colour);
    for (const DebugVertex& v : {a, b, c, c, d, a}) addTriangleVertex(v);
  }
  for (const auto& message : shapes.region()) {
    veldrin::csg::Region<double, 3> region;
    veldrin::protocol::LoadValue<double, 3>(message, region);
    addRegion(region, colourOf(message), Point3(0.5, 0.5, 0.5));
  }
  commit();
}

// Makes the pending lists the drawn ones. The lists are kept, so later adds followed by another
// commit draw old and new shapes together.
void DebugShapesNode::commit() {
  releaseBuffer();
  // The counts reach the draw as int32 and the size as uint32: a list that
  // passes the cap is cut, lines first.
  uint64_t lines = _lineVerts.size();
  uint64_t triangles = _triangleVerts.size();
  if (lines + triangles > kMaxVertices) {
    Modules::log().writeWarning("DebugShapes node '%s': %llu vertices cut to %u", _name.c_str(),
                                static_cast<unsigned long long>(lines + triangles), kMaxVertices);
    lines = std::min<uint64_t>(lines, kMaxVertices);
    // Triangles get what the lines leave over, rounded down to whole ones: room for 100 vertices
    // keeps 99.
    triangles = std::min<uint64_t>(triangles, kMaxVertices - lines);
    triangles -= triangles % 3;
  }
  const auto lineCount = static_cast<int32_t>(lines);
  const auto total = static_cast<int32_t>(lines + triangles);
  _shapesBox = BoundingBox();
  if (total > 0) {
    // The one array is the two lists back to back in the buffer: no copy
    // of them on this side.
    _bufferSize = static_cast<uint32_t>(total) * sizeof(DebugVertex);
    RenderDevice& device = Modules::renderDevice();
    const auto lineBytes = static_cast<uint32_t>(lines * sizeof(DebugVertex));
    // With only one kind of shape the buffer is filled as it is created. With both, it is created
    // without data and the two updates below fill it.
    const bool single = lines == 0 || triangles == 0;
    const void* whole = lines == 0 ? static_cast<const void*>(_triangleVerts.data())
                                   : static_cast<const void*>(_lineVerts.data());
    _vertexBuffer =
        device.createVertexBuffer(_bufferSize, GL_STREAM_DRAW, single ? whole : nullptr);
    if (_vertexBuffer != 0 && !single) {
      device.updateBufferData(_vertexBuffer, 0, lineBytes, _lineVerts.data());
      // The triangles begin right behind the line bytes, which is why their first vertex below is
      // lineCount.
      device.updateBufferData(_vertexBuffer, lineBytes, _bufferSize - lineBytes,
                              _triangleVerts.data());
    }
    if (_vertexBuffer == 0) _bufferSize = 0;
    // The adds kept the box of every pending vertex; a cut list is walked.
    if (lines == _lineVerts.size() && triangles == _triangleVerts.size()) {
      _shapesBox = _pendingBox;
    } else {
      // Only the vertices that survived the cut are measured. The two calls add up, because
      // _shapesBox was emptied above.
      growBox(_shapesBox, _lineVerts.data(), static_cast<size_t>(lines));
      growBox(_shapesBox, _triangleVerts.data(), static_cast<size_t>(triangles));
    }
  }
  // The draw records hold the buffer and the ranges: the update rewrites them.
  if (DebugShapesNodeRenderable* lines = lineRenderable()) {
    // With 48 line and 6 triangle vertices the children get 0 to 47 and 48 to 53. Without lines
    // this range is 0 to -1.
    lines->setRange(_vertexBuffer, 0, lineCount - 1);
    lines->markDirty(SceneNodeDirtyKind::Ancestors);
  }
  if (DebugShapesNodeRenderable* triangles = triangleRenderable()) {
    triangles->setRange(_vertexBuffer, lineCount, total - 1);
    triangles->markDirty(SceneNodeDirtyKind::Ancestors);
  }
  // The node is marked along with its children because _shapesBox has changed, and onPostUpdate
  // derives the box of all three from it.
  markDirty(SceneNodeDirtyKind::Ancestors | SceneNodeDirtyKind::Children);
}

}  // namespace Kiln3D
