#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kiln3d/resource.h"

namespace Kiln3D {

// Where a glyph lies in the font texture (pixels from the top left) and
// how it sits on a line; all zero for a byte without a glyph.
struct FontGlyph {
  int32_t rectX = 0, rectY = 0, rectWidth = 0, rectHeight = 0;
  int32_t offsetX = 0, offsetY = 0;
  int32_t advance = 0;
};

// The glyph metrics of a bitmap font, one entry per byte value; the image
// is the text material's texture.
class FontResource : public Resource {
 public:
  static constexpr int32_t kType = 15;

  FontResource(const std::string& name, int32_t flags) : Resource(kType, name, flags) {}

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  // Lines of "<Font ...>" and " <Char ...>"; a malformed glyph line fails
  // the load and keeps what was read before it.
  bool load(const char* data, int32_t size) override;

  const FontGlyph& glyph(uint8_t code) const { return _glyphs[code]; }
  float textureWidth() const { return _texWidth; }
  float textureHeight() const { return _texHeight; }
  int32_t height() const { return _height; }

 private:
  bool readGlyphLine(const char* line);
  void readFontLine(const char* line);

  std::array<FontGlyph, 256> _glyphs{};
  float _texWidth = 0.0f;
  float _texHeight = 0.0f;
  int32_t _height = 0;
};

}  // namespace Kiln3D
