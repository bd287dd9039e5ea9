/*
 * Declares the templates and scene nodes for flat overlay drawing: coloured rectangles, measured
 * in world units or in pixels, and single lines of text. A template carries the type number, name,
 * material and the data special to its kind; a static factory on the node class takes it as a
 * plain SceneNodeTpl and hands back a node. The two rectangle templates share one node class, told
 * apart by a flag, while text has its own. Nodes refer to their geometry by device buffer handles
 * that start at 0.
 */
#pragma once

#include <cstdint>
#include <string>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/font_resource.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

struct DrawRecord;

namespace SceneNodeTypes {
constexpr int32_t HudText = 12;
}  // namespace SceneNodeTypes

struct HudColor {
  float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
};

struct HudWorldspaceRectNodeTpl : SceneNodeTpl {
  HudWorldspaceRectNodeTpl(const std::string& name_, CountedResourceRef<> material_, float width_,
                           float height_, float xOffset_, float yOffset_, HudColor color_)
      : SceneNodeTpl(SceneNodeTypes::HudWorldspaceRect, name_, std::move(material_)),
        width(width_),
        height(height_),
        xOffset(xOffset_),
        yOffset(yOffset_),
        color(color_) {}
  float width, height, xOffset, yOffset;
  HudColor color;
};

struct HudScreenspaceRectNodeTpl : SceneNodeTpl {
  // Sizes and offsets are whole pixels here, but HudRectNode stores floats, so they are converted
  // on the way. A float holds whole numbers exactly up to 16777216.
  HudScreenspaceRectNodeTpl(const std::string& name_, CountedResourceRef<> material_,
                            int32_t width_, int32_t height_, int32_t xOffset_, int32_t yOffset_,
                            HudColor color_)
      : SceneNodeTpl(SceneNodeTypes::HudScreenspaceRect, name_, std::move(material_)),
        width(width_),
        height(height_),
        xOffset(xOffset_),
        yOffset(yOffset_),
        color(color_) {}
  int32_t width, height, xOffset, yOffset;  // pixels
  HudColor color;
};

struct HudTextNodeTpl : SceneNodeTpl {
  HudTextNodeTpl(const std::string& name_, CountedResourceRef<> material_, FontResource* font_,
                 const std::string& text_)
      : SceneNodeTpl(SceneNodeTypes::HudText, name_, std::move(material_)),
        font(font_),
        text(text_) {}
  CountedResourceRef<FontResource> font;
  std::string text;
};

// A quad in world units or in screen pixels, its geometry fixed at
// creation; the material's shader places it.
class HudRectNode : public SceneNode {
 public:
  // Bytes of one vertex. The two kinds differ, so buffer size and vertex layout must follow the
  // same screenSpace choice: four corners take 4 x 36 = 144 bytes in world units and 4 x 40 = 160
  // in pixels.
  static constexpr int32_t kWorldVertexBytes = 36;
  static constexpr int32_t kScreenVertexBytes = 40;

  HudRectNode(const SceneNodeTpl& tpl, bool screenSpace, float width, float height, float xOffset,
              float yOffset, const HudColor& color);
  ~HudRectNode() override;

  // The registry's functions of types 10 and 11.
  static SceneNode* worldspaceFactory(const SceneNodeTpl& tpl);
  static SceneNode* screenspaceFactory(const SceneNodeTpl& tpl);
  // Static, so it fits a plain function pointer; the node arrives as its base class.
  static void describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                           DrawRecord& record);

  void onPostUpdate() override;

  uint32_t vertexBuffer() const { return _vertexBuffer; }
  uint32_t indexBuffer() const { return _indexBuffer; }

 private:
  bool _screenSpace;
  float _width, _height, _xOffset, _yOffset;
  HudColor _color;
  uint32_t _vertexBuffer = 0;
  uint32_t _indexBuffer = 0;
};

// One line of text centred on the node, never rotated, from a font's
// glyphs as the font is at creation.
class HudTextNode : public SceneNode {
 public:
  // At four vertices a character, 16384 x 4 = 65536 vertices are numbered 0 to 65535, exactly what
  // a 16-bit index can name.
  static constexpr size_t kMaxCharacters = 16384;  // 16-bit indices
  // The font k3dAddHudTextNode uses.
  static constexpr const char* kFontName = "fonts/toast_text.fnt";

  explicit HudTextNode(const HudTextNodeTpl& tpl);
  ~HudTextNode() override;

  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  void onPostUpdate() override;

  int32_t vertexCount() const { return _vertexCount; }
  int32_t indexCount() const { return _indexCount; }
  uint32_t vertexBuffer() const { return _vertexBuffer; }
  uint32_t indexBuffer() const { return _indexBuffer; }
  const BoundingBox& localBox() const { return _localBox; }

 private:
  friend class HudRectNode;
  void build(const std::string& text);

  CountedResourceRef<FontResource> _font;
  uint32_t _indexBuffer = 0;
  int32_t _indexCount = 0;
  uint32_t _vertexBuffer = 0;
  int32_t _vertexCount = 0;
  BoundingBox _localBox;
};

}  // namespace Kiln3D
