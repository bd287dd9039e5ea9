/*
 * Builds texture files in memory as byte strings. DxtLevel encodes one level of a single colour,
 * DxtChain joins levels down to 1x1, and DdsFile puts a header in front of such data; PNG and HDR
 * come from stb_image_write.
 */
#include "kiln3d/tests/texture_files.h"

#include <stb_dxt.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>

namespace Kiln3D::testing {

namespace {

// Writes the low byte first whatever the host's byte order. The four bytes must already exist in
// the string.
void Put(std::string& out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = char((value >> (8 * i)) & 0xFF);
}

// The writer may deliver a file in several pieces, so each one is added at the end.
void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

}  // namespace

// The array of five takes a four-letter literal with its terminator, and no other length compiles.
// Going through uint8_t keeps a negative char from spilling into the higher bytes.
uint32_t FourCCOf(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
         uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

std::string DdsFile(const DdsSpec& spec, const std::string& data) {
  std::string out(128, '\0');
  std::memcpy(out.data(), "DDS ", 4);
  Put(out, 4, spec.headerSize);
  // The mip count is written below whatever the flag says, so a header can carry a count without
  // announcing it.
  Put(out, 8, 0x1007 | (spec.mipCountFlag ? 0x20000u : 0u));
  Put(out, 12, spec.height);
  Put(out, 16, spec.width);
  Put(out, 24, spec.depth);
  Put(out, 28, spec.mipCount);
  Put(out, 76, 32);
  Put(out, 80, spec.pixelFlags);
  Put(out, 84, spec.fourCC);
  Put(out, 88, spec.bitCount);
  for (int i = 0; i < 4; ++i) Put(out, 92 + 4 * size_t(i), spec.masks[i]);
  Put(out, 108, 0x1000);
  Put(out, 112, spec.caps2);
  return out + data;
}

std::string DxtLevel(int format, uint32_t width, uint32_t height, const uint8_t rgba[4]) {
  // All blocks of a solid colour are alike, so one is encoded and then repeated.
  uint8_t pixels[16 * 4];
  for (int i = 0; i < 16; ++i) std::memcpy(pixels + 4 * i, rgba, 4);
  const size_t blockBytes = format == 2 ? 8 : 16;
  uint8_t block[16] = {};
  // An alpha of 0x80 keeps its upper four bits, 8, and becomes 0x88: two pixels per byte.
  if (format == 3) {
    // Explicit 4-bit alpha, then the colour block.
    for (int i = 0; i < 8; ++i) block[i] = uint8_t((rgba[3] >> 4) * 0x11);
    stb_compress_dxt_block(block + 8, pixels, 0, STB_DXT_NORMAL);
  } else {
    stb_compress_dxt_block(block, pixels, format == 4, STB_DXT_NORMAL);
  }
  // An 8x8 level has four blocks; a 2x2 or 1x1 level still takes a whole one.
  const size_t blocks = size_t(std::max(width / 4, 1u)) * std::max(height / 4, 1u);
  std::string out;
  for (size_t i = 0; i < blocks; ++i) out.append(reinterpret_cast<const char*>(block), blockBytes);
  return out;
}

std::string DxtChain(int format, uint32_t width, uint32_t height, const uint8_t rgba[4],
                     uint32_t* levels) {
  std::string out;
  uint32_t count = 0;
  // The shorter side stays at 1 while the longer one shrinks: 8x2, 4x1, 2x1, 1x1. The exit comes
  // after the append, so the 1x1 level is included.
  for (uint32_t w = width, h = height;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
    out += DxtLevel(format, w, h, rgba);
    ++count;
    if (w == 1 && h == 1) break;
  }
  if (levels) *levels = count;
  return out;
}

std::string PngFile(int width, int height, const std::vector<uint8_t>& rgba) {
  std::string out;
  stbi_write_png_to_func(Append, &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

std::string HdrFile(int width, int height, const std::vector<float>& rgba) {
  std::string out;
  stbi_write_hdr_to_func(Append, &out, width, height, 4, rgba.data());
  return out;
}

std::vector<uint8_t> Solid(int width, int height, const uint8_t rgba[4]) {
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < out.size(); i += 4) std::memcpy(out.data() + i, rgba, 4);
  return out;
}

}  // namespace Kiln3D::testing
