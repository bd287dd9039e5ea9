/*
 * Builds and describes flat overlay nodes: coloured rectangles in world or screen space, and
 * single lines of text. The constructors turn a template into vertex and index buffers once,
 * onPostUpdate recomputes the world box from the node's matrix, and describeDraw fills a draw
 * record from the buffers and that matrix. Rectangles and text share the one describeDraw, so its
 * strides and layouts have to agree with the vertices the constructors wrote.
 */
#include "kiln3d/hud_nodes.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kiln3d/camera_node.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"

namespace Kiln3D {
namespace {

constexpr uint32_t kStreamDraw = 35040;
constexpr float kFontUnit = 0.03125f;  // font pixels to local units

// Flat boxes still have a volume for the spatial graph.
void padFlatExtents(BoundingBox& box) {
  // Only max moves, and only on exact equality: z from 0 to 0 becomes 0 to 0.01.
  if (box.max.x == box.min.x) box.max.x += 0.01f;
  if (box.max.y == box.min.y) box.max.y += 0.01f;
  if (box.max.z == box.min.z) box.max.z += 0.01f;
}

// Uses the first two columns of a column-major matrix: z counts as 0 and the translation is left
// out, so the caller adds its own origin.
Vec3f rotated(const Matrix4f& m, float x, float y) {
  return {m.x[0] * x + m.x[4] * y, m.x[1] * x + m.x[5] * y, m.x[2] * x + m.x[6] * y};
}

}  // namespace

HudRectNode::HudRectNode(const SceneNodeTpl& tpl, bool screenSpace, float width, float height,
                         float xOffset, float yOffset, const HudColor& color)
    : SceneNode(tpl),
      _screenSpace(screenSpace),
      _width(width),
      _height(height),
      _xOffset(xOffset),
      _yOffset(yOffset),
      _color(color) {
  _renderable = true;
  const float w = width, h = height, xo = xOffset, yo = yOffset;
  // The corners run up, right and down again from the origin; v runs against y, so the bottom edge
  // has v = 1.
  const float corners[4][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}};
  const float uv[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  std::vector<float> vertices;
  for (int i = 0; i < 4; ++i) {
    if (screenSpace) {
      // A screen vertex has 4 + 2 + 4 = 10 floats and carries the offset apart from the corner; a
      // world vertex has 3 + 2 + 4 = 9, with the offset already added.
      vertices.insert(vertices.end(), {corners[i][0], corners[i][1], xo, yo});
    } else {
      vertices.insert(vertices.end(), {xo + corners[i][0], yo + corners[i][1], 0.0f});
    }
    vertices.insert(vertices.end(), {uv[i][0], uv[i][1], color.r, color.g, color.b, color.a});
  }
  // With x to the right, y up and a positive size, both triangles run counterclockwise, as the
  // text quads do.
  const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
  RenderDevice& device = Modules::renderDevice();
  const auto bytes = static_cast<uint32_t>(vertices.size() * sizeof(float));
  _vertexBuffer = device.createVertexBuffer(bytes, kStreamDraw, nullptr);
  _indexBuffer = device.createIndexBuffer(sizeof indices, indices);
  if (void* mapped = device.mapBuffer(_vertexBuffer, true)) {
    std::memcpy(mapped, vertices.data(), bytes);
    device.unmapBuffer(_vertexBuffer);
  }
}

HudRectNode::~HudRectNode() {
  if (!Modules::rendererIfCreated()) return;
  RenderDevice& device = Modules::renderDevice();
  device.destroyBuffer(_vertexBuffer);
  device.destroyBuffer(_indexBuffer);
}

SceneNode* HudRectNode::worldspaceFactory(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::HudWorldspaceRect) return nullptr;
  // The type field alone does not prove the class, so the cast checks it and a mismatch gives
  // null. The caller takes over the new node.
  const auto* own = dynamic_cast<const HudWorldspaceRectNodeTpl*>(&tpl);
  return own ? new HudRectNode(*own, false, own->width, own->height, own->xOffset, own->yOffset,
                               own->color)
             : nullptr;
}

SceneNode* HudRectNode::screenspaceFactory(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::HudScreenspaceRect) return nullptr;
  const auto* own = dynamic_cast<const HudScreenspaceRectNodeTpl*>(&tpl);
  return own ? new HudRectNode(*own, true, static_cast<float>(own->width),
                               static_cast<float>(own->height), static_cast<float>(own->xOffset),
                               static_cast<float>(own->yOffset), own->color)
             : nullptr;
}

// The box depends on the camera as well as on the node, so it fits only the camera that was
// current at this update.
void HudRectNode::onPostUpdate() {
  _bBox = BoundingBox();
  const Vec3f origin = _absoluteMatrix.getTrans();
  const float w = _width, h = _height, xo = _xOffset, yo = _yOffset;
  const float corners[4][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}};
  Renderer* renderer = Modules::rendererIfCreated();
  CameraNode* camera = renderer ? renderer->currentCamera() : nullptr;
  if (!camera) {
    // No camera drawn yet: the corners unrotated at the node.
    for (const auto& c : corners) _bBox.addPoint(origin + Vec3f{xo + c[0], yo + c[1], 0.0f});
  } else if (!_screenSpace) {
    // Turns the corners with the camera's axes, as for a rectangle that faces it; the node's own
    // rotation and scale are not used.
    for (const auto& c : corners)
      _bBox.addPoint(origin + rotated(camera->_absoluteMatrix, xo + c[0], yo + c[1]));
  } else {
    const Matrix4f viewProj = camera->getProjMat() * camera->getViewMat();
    const Matrix4f inverse = viewProj.inverted();
    const Vec4f clip = (viewProj * _absoluteMatrix) * Vec4f{0.0f, 0.0f, 0.0f, 1.0f};
    const RenderDevice& device = Modules::renderDevice();
    // One pixel is 2 / width in normalised device coordinates, and that times w in clip space.
    // With 800 pixels and w = 5 it is 0.0125, so 80 pixels move x by 1, which is 0.2 after the
    // division by w.
    const float pixelX = 2.0f * clip.w / static_cast<float>(device.viewportWidth());
    const float pixelY = 2.0f * clip.w / static_cast<float>(device.viewportHeight());
    for (const auto& c : corners) {
      // Keeping z and w of the node's origin puts all corners at its depth before they are taken
      // back to world space.
      const Vec4f corner{clip.x + (xo + c[0]) * pixelX, clip.y + (yo + c[1]) * pixelY, clip.z,
                         clip.w};
      const Vec4f world = inverse * corner;
      _bBox.addPoint(Vec3f{world.x, world.y, world.z} * (1.0f / world.w));
    }
  }
  padFlatExtents(_bBox);
}

// The class is picked by type, and whatever is not text is cast to a rectangle, so no other node
// may be passed. Each tested bit of updateMask fills its own part of the record and leaves the
// rest as it was.
void HudRectNode::describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                               DrawRecord& record) {
  uint32_t vertexBuffer = 0, indexBuffer = 0;
  uint16_t stride = HudRectNode::kWorldVertexBytes;
  int32_t indexCount = 6, vertexCount = 4;
  const VertexLayouts& layouts = Modules::renderer().vertexLayouts();
  uint32_t layout = layouts.posTexColor;
  if (node.getType() == SceneNodeTypes::HudText) {
    auto& text = static_cast<HudTextNode&>(node);
    vertexBuffer = text._vertexBuffer;
    indexBuffer = text._indexBuffer;
    indexCount = text._indexCount;
    vertexCount = text._vertexCount;
  } else {
    auto& rect = static_cast<HudRectNode&>(node);
    vertexBuffer = rect._vertexBuffer;
    indexBuffer = rect._indexBuffer;
    if (rect._screenSpace) {
      stride = kScreenVertexBytes;
      layout = layouts.pos4TexColor;
    }
  }
  if (updateMask & RenderUpdate::Geometry) {
    record.node = &node;
    record.indexFormat = GL_UNSIGNED_SHORT;
    record.indexBuffer = indexBuffer;
    record.vertexLayout = static_cast<uint8_t>(layout);
    record.streamCount = 1;
    record.streams[0] = {static_cast<int32_t>(vertexBuffer), stride, 0};
    for (int lod = 0; lod < 2; ++lod) {
      record.firstIndex[lod] = 0;
      record.indexCount[lod] = indexCount;
      record.firstVertex[lod] = 0;
      // The last vertex is inclusive, so 3 for a rectangle; the test keeps an empty text from
      // giving -1.
      record.lastVertex[lod] = vertexCount > 0 ? vertexCount - 1 : 0;
    }
    record.flags = static_cast<uint8_t>(node._effectiveFlags & 0xFF);
  }
  if (updateMask & RenderUpdate::Uniforms) {
    auto* material = dynamic_cast<MaterialResource*>(node._material.get());
    record.uniformCount = 1;
    record.uniforms[0].type = 4;
    record.uniforms[0].count = 1;
    // Points into the node instead of copying the matrix, so the node has to live as long as the
    // record is used.
    record.uniforms[0].data = node._absoluteMatrix.x;
    record.uniforms[0].location =
        material ? material->getUniformLocation(static_cast<uint8_t>(contextId), "worldMat", 0)
                 : -1;
  }
}

HudTextNode::HudTextNode(const HudTextNodeTpl& tpl) : SceneNode(tpl), _font(tpl.font) {
  _renderable = true;
  // The limit has to keep the 16-bit indices valid: at four vertices per character, 16384
  // characters use up 0 to 65535.
  if (tpl.text.size() <= kMaxCharacters) {
    build(tpl.text);
    return;
  }
  Modules::log().writeWarning("HUD text of %zu characters cut to %zu", tpl.text.size(),
                              kMaxCharacters);
  build(tpl.text.substr(0, kMaxCharacters));
}

HudTextNode::~HudTextNode() {
  if (!Modules::rendererIfCreated()) return;
  RenderDevice& device = Modules::renderDevice();
  // Text that was empty or built without a renderer has no buffers, so each one is checked.
  if (_vertexBuffer) device.destroyBuffer(_vertexBuffer);
  if (_indexBuffer) device.destroyBuffer(_indexBuffer);
}

SceneNode* HudTextNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::HudText) return nullptr;
  const auto* own = dynamic_cast<const HudTextNodeTpl*>(&tpl);
  return own ? new HudTextNode(*own) : nullptr;
}

void HudTextNode::build(const std::string& text) {
  static const FontGlyph kNoGlyph;
  const FontResource* font = _font.get();
  const auto glyphOf = [&](char c) -> const FontGlyph& {
    // The cast keeps bytes above 127 from becoming negative where char is signed.
    return font ? font->glyph(static_cast<uint8_t>(c)) : kNoGlyph;
  };
  float width = 0.0f;
  // The full advance is needed before the first quad, because the line is centred on x = 0.
  for (char c : text) width += static_cast<float>(glyphOf(c).advance);
  const float texW = font ? font->textureWidth() : 0.0f;
  const float texH = font ? font->textureHeight() : 0.0f;
  // The half addresses texel centres: x = 10 in a texture 256 wide gives 10.5 / 256. Without a
  // font the size is 0, and the test avoids dividing by it.
  const auto u = [&](float x) { return texW > 0.0f ? (x + 0.5f) / texW : 0.0f; };
  const auto v = [&](float y) { return texH > 0.0f ? (y + 0.5f) / texH : 0.0f; };
  const float lineHeight = font ? static_cast<float>(font->height()) : 0.0f;

  _localBox = BoundingBox();
  _localBox.addPoint({-width / 2, 0.0f, 0.0f});
  _localBox.addPoint({width / 2, 0.0f, 0.0f});
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  vertices.reserve(text.size() * 4 * 9);
  indices.reserve(text.size() * 6);
  float pen = -width / 2;
  for (char c : text) {
    const FontGlyph& g = glyphOf(c);
    const float x = static_cast<float>(g.rectX), y = static_cast<float>(g.rectY);
    const float w = static_cast<float>(g.rectWidth), h = static_cast<float>(g.rectHeight);
    const float px = pen + static_cast<float>(g.offsetX);
    // Glyph offsets count down from the top of the line while y counts up. With line height 32,
    // offsetY 8 and h 16 the quad spans 24 down to 8, which kFontUnit turns into 0.75 and 0.25.
    const float top = lineHeight - static_cast<float>(g.offsetY);
    const float corners[4][4] = {{px, top, u(x), v(y)},
                                 {px, top - h, u(x), v(y + h)},
                                 {px + w, top - h, u(x + w), v(y + h)},
                                 {px + w, top, u(x + w), v(y)}};
    // Nine floats make one vertex, so this is the index of the quad's first vertex.
    const auto d = static_cast<uint16_t>(vertices.size() / 9);
    for (const auto& corner : corners)
      vertices.insert(vertices.end(), {corner[0] * kFontUnit, corner[1] * kFontUnit, 0.0f,
                                       corner[2], corner[3], 1.0f, 1.0f, 1.0f, 1.0f});
    indices.insert(indices.end(), {d, static_cast<uint16_t>(d + 1), static_cast<uint16_t>(d + 2),
                                   static_cast<uint16_t>(d + 2), static_cast<uint16_t>(d + 3), d});
    if (h > _localBox.max.y) _localBox.max.y = h;
    pen += static_cast<float>(g.advance);
  }
  padFlatExtents(_localBox);
  _vertexCount = static_cast<int32_t>(vertices.size() / 9);
  _indexCount = static_cast<int32_t>(indices.size());
  // Without a renderer (a headless engine) there is nothing to draw into.
  if (text.empty() || !Modules::rendererIfCreated()) return;
  RenderDevice& device = Modules::renderDevice();
  _indexBuffer =
      device.createIndexBuffer(static_cast<uint32_t>(indices.size() * 2), indices.data());
  _vertexBuffer = device.createVertexBuffer(static_cast<uint32_t>(vertices.size() * sizeof(float)),
                                            kStreamDraw, vertices.data());
}

// The column lengths give the scale, and the matrix is rebuilt from translation and scale alone.
// The rotation is thus gone for later readers of _absoluteMatrix, describeDraw among them, and so
// is any mirroring, since lengths are not negative. This has to run after the absolute matrix is
// computed, or the rotation would come back.
void HudTextNode::onPostUpdate() {
  const float* m = _absoluteMatrix.x;
  const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  const float sy = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
  const float sz = std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]);
  const Vec3f t = _absoluteMatrix.getTrans();
  _absoluteMatrix = Matrix4f::translation(t.x, t.y, t.z) * Matrix4f::scaling(sx, sy, sz);
  _bBox = BoundingBox();
  const Vec3f lo = _localBox.min, hi = _localBox.max;
  // The bits of i pick the corner: 5 takes hi.x, lo.y and hi.z.
  for (int i = 0; i < 8; ++i)
    _bBox.addPoint(_absoluteMatrix *
                   Vec3f{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
  padFlatExtents(_bBox);
}

}  // namespace Kiln3D
