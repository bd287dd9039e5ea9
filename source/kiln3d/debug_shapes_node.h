#pragma once

#include <cstdint>
#include <vector>

#include "csg/forward.h"
#include "kiln3d/scene_node.h"

namespace veldrin::protocol {
class shapelist;
}  // namespace veldrin::protocol

namespace Kiln3D {

struct DrawRecord;

namespace SceneNodeTypes {
constexpr int32_t DebugShapes = 19;
constexpr int32_t DebugShapesRenderable = 20;
}  // namespace SceneNodeTypes

struct DebugShapesTpl : SceneNodeTpl {
  DebugShapesTpl(const std::string& name_, CountedResourceRef<> material_)
      : SceneNodeTpl(SceneNodeTypes::DebugShapes, name_, std::move(material_)) {}
};

struct DebugShapesNodeRenderableTpl : SceneNodeTpl {
  explicit DebugShapesNodeRenderableTpl(CountedResourceRef<> material_)
      : SceneNodeTpl(SceneNodeTypes::DebugShapesRenderable, "", std::move(material_)) {}
};

// Position in node space, then the colour bytes over 255.
struct DebugVertex {
  float x, y, z;
  float r, g, b, a;
};
static_assert(sizeof(DebugVertex) == 28, "the debug vertex stride");

// One of the two children of a debug shapes node: a range of the parent's
// buffer drawn as lines or as triangles.
class DebugShapesNodeRenderable : public SceneNode {
 public:
  DebugShapesNodeRenderable(const DebugShapesNodeRenderableTpl& tpl, int32_t primitive);

  static void describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                           DrawRecord& record);

  // The buffer stays the parent's.
  void setRange(uint32_t vertexBuffer, int32_t firstVertex, int32_t lastVertex);
  int32_t firstVertex() const { return _firstVertex; }
  int32_t lastVertex() const { return _lastVertex; }
  int32_t primitive() const { return _primitive; }

 private:
  uint32_t _vertexBuffer = 0;
  int32_t _firstVertex = 0;
  int32_t _lastVertex = -1;  // inclusive: below the first draws nothing
  int32_t _primitive;
};

// Wire boxes, lines and flat triangles collected on the CPU and drawn,
// after a commit, by two child renderables from one vertex buffer.
class DebugShapesNode : public SceneNode {
 public:
  // A commit holds at most this many vertices; the rest is cut and logged.
  static constexpr uint32_t kMaxVertices = 1u << 24;

  explicit DebugShapesNode(const DebugShapesTpl& tpl);
  ~DebugShapesNode() override;

  // The registry's functions of type 19.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  void onPostUpdate() override;
  void onAttach(SceneNode& parentNode) override;
  uint64_t getMemoryUsage() const override;

  void addBox(const veldrin::csg::Cube3& box, const veldrin::csg::Color4& colour);
  void addLine(const veldrin::csg::Point3& p0, const veldrin::csg::Point3& p1,
               const veldrin::csg::Color4& colour);
  // The outline of a horizontal rectangle: x and y are moved by -0.5.
  void addRect(const veldrin::csg::Point3& p0, const veldrin::csg::Point3& p1,
               const veldrin::csg::Color4& colour);
  void addQuadOutline(const veldrin::csg::Point3 corners[4], const veldrin::csg::Color4& colour);
  void addTriangle(const veldrin::csg::Point3 corners[3], const veldrin::csg::Color4& colour);
  // Every box moved by -offset.
  void addRegion(const veldrin::csg::Region<double, 3>& region, const veldrin::csg::Color4& colour,
                 const veldrin::csg::Point3& offset);
  // The pending shapes only; what was committed stays drawn.
  void clear();
  bool isEmpty() const { return _lineVerts.empty() && _triangleVerts.empty(); }
  // Replaces the content with the list's shapes and commits.
  void decode(const veldrin::protocol::shapelist& shapes);
  void commit();

  uint32_t vertexBuffer() const { return _vertexBuffer; }
  uint32_t bufferSize() const { return _bufferSize; }
  const std::vector<DebugVertex>& lineVertices() const { return _lineVerts; }
  const std::vector<DebugVertex>& triangleVertices() const { return _triangleVerts; }
  // Null once removed on their own.
  DebugShapesNodeRenderable* lineRenderable() const { return renderable(_lineHandle); }
  DebugShapesNodeRenderable* triangleRenderable() const { return renderable(_triangleHandle); }
  const BoundingBox& shapesBox() const { return _shapesBox; }

 private:
  void addSegment(const DebugVertex& a, const DebugVertex& b);
  void addTriangleVertex(const DebugVertex& v);
  void releaseBuffer();
  DebugShapesNodeRenderable* renderable(NodeHandle handle) const;

  uint32_t _vertexBuffer = 0;
  uint32_t _bufferSize = 0;
  std::vector<DebugVertex> _triangleVerts;
  std::vector<DebugVertex> _lineVerts;
  // By handle: a renderable can be removed without its parent hearing.
  NodeHandle _lineHandle = 0;
  NodeHandle _triangleHandle = 0;
  BoundingBox _shapesBox;
  // Of the pending vertices, kept as they are added.
  BoundingBox _pendingBox;
};

}  // namespace Kiln3D
