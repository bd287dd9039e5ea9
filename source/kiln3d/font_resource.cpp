#include "kiln3d/font_resource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Kiln3D {
namespace {

constexpr size_t kMaxLine = 1023;

// The byte an entity or a character code names; -1 for a code to skip.
int codeOf(const std::string& code) {
  if (code == "&quot;") return '"';
  if (code == "&amp;") return '&';
  if (code == "&lt;") return '<';
  if (code == "&gt;") return '>';
  if (code.empty() || code[0] == '&') return -1;
  return static_cast<unsigned char>(code[0]);
}

// The text of the attribute `name="..."` (after white space) up to the next double quote.
bool attributeText(const char* line, const std::string& name, std::string& text) {
  const std::string key = name + "=\"";
  for (const char* at = std::strstr(line, key.c_str()); at; at = std::strstr(at + 1, key.c_str())) {
    if (at == line || !std::isspace(static_cast<unsigned char>(at[-1]))) continue;
    const char* value = at + key.size();
    const char* end = std::strchr(value, '"');
    if (!end) return false;
    text.assign(value, end);
    return true;
  }
  return false;
}

}  // namespace

Resource* FontResource::factoryFunc(const std::string& name, int32_t flags) {
  return new FontResource(name, flags);
}

Resource* FontResource::clone() {
  auto* copy = new FontResource(*this);
  copy->_name.clear();
  copy->setRefCount(0);
  copy->setUserRefCount(0);
  return copy;
}

void FontResource::readFontLine(const char* line) {
  // Attributes are found by name: font tools do not all write them in the same order.
  std::string widthText, heightText, lineHeightText;
  const bool hasWidth = attributeText(line, "texWidth", widthText);
  const bool hasHeight = attributeText(line, "texHeight", heightText);
  const bool hasLineHeight = attributeText(line, "height", lineHeightText);
  float width = 0.0f, height = 0.0f;
  const bool readWidth = hasWidth && std::sscanf(widthText.c_str(), "%f", &width) == 1;
  const bool readHeight = hasHeight && std::sscanf(heightText.c_str(), "%f", &height) == 1;
  if (readWidth) _texWidth = width;
  if (readHeight) _texHeight = height;
  if (readWidth && readHeight && hasLineHeight)
    _height = static_cast<int32_t>(std::strtol(lineHeightText.c_str(), nullptr, 10));
}

bool FontResource::readGlyphLine(const char* line) {
  FontGlyph glyph;
  int codeAt = -1;
  const int read =
      std::sscanf(line, " <Char width=\"%d\" offset=\"%d %d\" rect=\"%d %d %d %d\" code=\"%n",
                  &glyph.advance, &glyph.offsetX, &glyph.offsetY, &glyph.rectX, &glyph.rectY,
                  &glyph.rectWidth, &glyph.rectHeight, &codeAt);
  if (read != 7 || codeAt < 0) return false;
  const char* code = line + codeAt;
  const char* end = std::strchr(code, '"');
  const int entry = codeOf(end ? std::string(code, end) : std::string(code));
  if (entry >= 0) _glyphs[static_cast<size_t>(entry)] = glyph;
  return true;
}

bool FontResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  // Files need not end in a zero byte.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  _glyphs.fill(FontGlyph());
  const char* at = text.data();
  while (*at) {
    const char* newline = std::strchr(at, '\n');
    const size_t length = newline ? static_cast<size_t>(newline - at) : std::strlen(at);
    const std::string line(at, std::min(length, kMaxLine));
    if (line.compare(0, 5, "<Font") == 0) {
      readFontLine(line.c_str());
    } else if (line.compare(0, 6, " <Char") == 0) {
      if (!readGlyphLine(line.c_str())) return false;
    }
    // A line cut at the limit is the last one read.
    if (length > kMaxLine || !newline) break;
    at = newline + 1;
  }
  return true;
}

}  // namespace Kiln3D
