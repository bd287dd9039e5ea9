#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::client::testing {

// Little cursor files made in memory, picture by picture.
struct CursorEntry {
  int width, height, hotX, hotY;
  std::string picture;
};

inline void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline std::string CursorFile(const std::vector<CursorEntry>& entries) {
  std::string out;
  Put16(out, 0);
  Put16(out, 2);
  Put16(out, uint32_t(entries.size()));
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const CursorEntry& e : entries) {
    out += char(e.width & 0xFF);
    out += char(e.height & 0xFF);
    out += '\0';
    out += '\0';
    Put16(out, uint32_t(e.hotX));
    Put16(out, uint32_t(e.hotY));
    Put32(out, uint32_t(e.picture.size()));
    Put32(out, offset);
    offset += uint32_t(e.picture.size());
  }
  for (const CursorEntry& e : entries) out += e.picture;
  return out;
}

// The colour rows and the mask rows count in the height.
inline std::string BitmapHeader(int width, int height, uint32_t bits) {
  std::string out;
  Put32(out, 40);
  Put32(out, uint32_t(width));
  Put32(out, uint32_t(height * 2));
  Put16(out, 1);
  Put16(out, bits);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  return out;
}

// A 32-bit bitmap picture: rgba rows top first, with an all-clear mask.
inline std::string Bitmap32(int width, int height, const std::vector<uint32_t>& rgba) {
  std::string out = BitmapHeader(width, height, 32);
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) {
      const uint32_t p = rgba[size_t(y) * width + x];  // 0xRRGGBBAA
      out += char((p >> 8) & 0xFF);
      out += char((p >> 16) & 0xFF);
      out += char((p >> 24) & 0xFF);
      out += char(p & 0xFF);
    }
  const size_t maskRow = ((size_t(width) + 31) / 32) * 4;
  out.append(maskRow * height, '\0');
  return out;
}

// A 1-bit bitmap: palette black and white; `white` and `masked` give each
// pixel, rows top first.
inline std::string Bitmap1(int width, int height, const std::vector<bool>& white,
                           const std::vector<bool>& masked) {
  std::string out = BitmapHeader(width, height, 1);
  Put32(out, 0x00000000);
  Put32(out, 0x00FFFFFF);
  const size_t row = ((size_t(width) + 31) / 32) * 4;
  for (const std::vector<bool>* bits : {&white, &masked})
    for (int y = height - 1; y >= 0; --y) {
      std::string line(row, '\0');
      for (int x = 0; x < width; ++x)
        if ((*bits)[size_t(y) * width + x]) line[x / 8] = char(line[x / 8] | (0x80 >> (x % 8)));
      out += line;
    }
  return out;
}

}  // namespace veldrin::client::testing
