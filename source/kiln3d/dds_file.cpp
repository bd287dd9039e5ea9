/*
 * Reads the header of a DDS file into a layout, checks that the pixel data it promises is present,
 * and converts 24 and 32-bit pixels to blue-first words. IsDdsFile has to accept the data before
 * ReadDdsLayout sees it, because the latter reads header fields at fixed offsets without testing
 * the size. Offsets count from the start of the file, with the four magic bytes included.
 */
#include "kiln3d/dds_file.h"

#include <GL/glext.h>

#include <algorithm>

#include "kiln3d/texture_formats.h"

namespace Kiln3D {

namespace {

namespace F = TextureFormats;

// Three separate header words use these bits: this one is tested in the word at offset 8, the next
// four in the pixel flags at 80, and the cubemap and volume bits in the word at 112.
constexpr uint32_t kMipMapCount = 0x20000;
constexpr uint32_t kAlphaPixels = 0x1;
constexpr uint32_t kAlpha = 0x2;
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRgb = 0x40;
constexpr uint32_t kCubemap = 0x200;
constexpr uint32_t kAllFaces = 0xFC00;
constexpr uint32_t kVolume = 0x200000;

// The first letter lands in the lowest byte, as Word reads it from the file, so "DXT1" becomes
// 0x31545844.
uint32_t FourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
         uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

// Assembled byte by byte, so neither the alignment of data nor the byte order of the machine
// matters. The unsigned cast keeps bytes above 127 from being sign-extended.
uint32_t Word(const char* data, int offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data + offset);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

// Next mip size: 5 becomes 2, and 1 stays 1.
uint32_t Half(uint32_t size) { return size > 1 ? size / 2 : size; }

}  // namespace

bool IsDdsFile(const char* data, int32_t size) {
  return data && size > 128 && Word(data, 0) == FourCC("DDS ");
}

uint64_t DdsLevelSize(const DdsLayout& layout, uint32_t width, uint32_t height, uint32_t depth) {
  // A side shorter than a block still takes one. At 4 pixels and 8 bytes a block, 64 x 64 needs 16
  // * 16 * 8 = 2048 bytes and 2 x 2 needs 8.
  return std::max<uint64_t>(width / layout.block, 1) *
         std::max<uint64_t>(height / layout.block, 1) * depth * layout.blockBytes;
}

const char* ReadDdsLayout(const char* data, int32_t size, uint32_t maxSize, DdsLayout& layout) {
  if (Word(data, 4) != 124) return "Invalid DDS header";
  layout = DdsLayout();
  layout.height = Word(data, 12);
  layout.width = Word(data, 16);
  layout.levels = Word(data, 8) & kMipMapCount ? static_cast<int32_t>(Word(data, 28)) : 1;
  const uint32_t caps2 = Word(data, 112);
  if (caps2 == 0) {
    layout.type = GL_TEXTURE_2D;
  } else if (caps2 & kCubemap) {
    layout.type = GL_TEXTURE_CUBE_MAP;
    if ((caps2 & kAllFaces) != kAllFaces) return "DDS cubemap does not contain all cube sides";
    layout.slices = 6;
  } else if (caps2 & kVolume) {
    layout.type = GL_TEXTURE_3D;
    layout.depth = Word(data, 24);
  } else {
    return "Unsupported DDS texture type";
  }

  const uint32_t pixelFlags = Word(data, 80);
  const uint32_t fourCC = Word(data, 84);
  if (pixelFlags & kFourCC) {
    struct Compressed {
      uint32_t code;
      int32_t format;
      uint32_t block, bytes;
    };
    const Compressed table[] = {{113, F::RGBA16F, 1, 8},
                                {116, F::RGBA32F, 1, 16},
                                {FourCC("DXT1"), F::DXT1, 4, 8},
                                {FourCC("DXT3"), F::DXT3, 4, 16},
                                {FourCC("DXT5"), F::DXT5, 4, 16}};
    for (const Compressed& row : table) {
      // A code that matches no row leaves the format at 0, which is refused further down.
      if (row.code != fourCC) continue;
      layout.format = row.format;
      layout.block = row.block;
      layout.blockBytes = row.bytes;
      break;
    }
  } else if (pixelFlags & kAlpha) {
    layout.format = F::I8;
    layout.blockBytes = 1;
  } else if (pixelFlags & kRgb) {
    const uint32_t bits = Word(data, 88);
    const uint32_t red = Word(data, 92), green = Word(data, 96), blue = Word(data, 100);
    // Both the flag and a mask are needed; otherwise the fourth byte is treated as filler.
    const bool alpha = (pixelFlags & kAlphaPixels) && Word(data, 104) != 0;
    const bool bgr = red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
    const bool rgb = red == 0xFF && green == 0xFF00 && blue == 0xFF0000;
    if ((bgr || rgb) && (bits == 24 || bits == 32)) {
      layout.format = F::BGRA8;
      // This is the pixel size in the file, 3 or 4 bytes, which the size check needs. Converted
      // pixels take 4 either way.
      layout.blockBytes = bits / 8;
      if (bgr) {
        layout.conversion = bits == 24 ? DdsConversion::BgrToBgrx
                            : alpha    ? DdsConversion::None
                                       : DdsConversion::BgrxToBgrx;
      } else {
        layout.conversion = bits == 24 ? DdsConversion::RgbToBgrx
                            : alpha    ? DdsConversion::RgbaToBgra
                                       : DdsConversion::RgbxToBgrx;
      }
    }
  }
  if (layout.format == 0) return "Unsupported DDS pixel format";

  if (layout.width == 0 || layout.height == 0 || layout.depth == 0 || layout.width > maxSize ||
      layout.height > maxSize || layout.depth > maxSize)
    return "Corrupt DDS";
  // Does not wrap only because the data is longer than the 128 bytes of magic and header.
  const uint64_t available = uint64_t(size) - 128;
  uint64_t needed = 0;
  for (int32_t slice = 0; slice < layout.slices; ++slice) {
    uint32_t w = layout.width, h = layout.height, d = layout.depth;
    for (int32_t level = 0; level < layout.levels; ++level) {
      // Summed over slices as well as levels: a 4 x 4 DXT1 cubemap with 3 levels needs 8 + 8 + 8 =
      // 24 bytes a face, 144 in all.
      needed += DdsLevelSize(layout, w, h, d);
      // Also ends forged level counts: every level takes at least a byte.
      if (needed > available) return "Corrupt DDS";
      w = Half(w), h = Half(h), d = Half(d);
    }
  }
  return nullptr;
}

void ConvertDdsPixels(DdsConversion conversion, const uint8_t* in, uint64_t pixels, uint8_t* out) {
  using C = DdsConversion;
  const uint64_t step = conversion == C::BgrToBgrx || conversion == C::RgbToBgrx ? 3 : 4;
  const bool swap =
      conversion == C::RgbToBgrx || conversion == C::RgbaToBgra || conversion == C::RgbxToBgrx;
  for (uint64_t i = 0; i < pixels; ++i, in += step, out += 4) {
    // RGB bytes 10, 20, 30 come out as 30, 20, 10, 255. When swapping, out[0] is written before
    // in[0] is read, so the two buffers must not be the same.
    out[0] = swap ? in[2] : in[0];
    out[1] = in[1];
    out[2] = swap ? in[0] : in[2];
    out[3] = conversion == C::RgbaToBgra || conversion == C::None ? in[3] : 255;
  }
}

}  // namespace Kiln3D
