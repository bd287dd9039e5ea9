/*
 * Turns BGRA pixels into PNG files held in strings, by two routes that both start from ToRgba.
 * EncodePng leaves the format to stb, whose implementation is compiled into this file by the
 * define below. The other two go through libpng, where Write makes the calls that may fail and the
 * caller owns all the memory they use. The pixel vector must hold width * height entries.
 */
#include "chromium/browser/tests/test_png.h"

#include <png.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace veldrin::chromium::testing {
namespace {

// Shifts work on values, so the machine's byte order does not matter: 0x80112233 becomes 11 22 33
// 80.
std::vector<uint8_t> ToRgba(const std::vector<uint32_t>& bgra) {
  std::vector<uint8_t> rgba;
  rgba.reserve(bgra.size() * 4);
  for (uint32_t p : bgra) {
    rgba.push_back(uint8_t(p >> 16));
    rgba.push_back(uint8_t(p >> 8));
    rgba.push_back(uint8_t(p));
    rgba.push_back(uint8_t(p >> 24));
  }
  return rgba;
}

void Append(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}

// No C++ object may live in this frame: libpng leaves it by longjmp.
bool Write(png_structp png, png_infop info, int width, int height, const PngLayout& layout,
           png_bytep* rows, std::string* out) {
  // Must come before the calls below: an error in one of them jumps back here, and Write then
  // returns false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, &Append, nullptr);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), layout.bitDepth,
               layout.colorType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filters);
  png_set_compression_buffer_size(png, layout.chunk);
  // Only the pointers are handed over, so the rows must stay alive until png_write_png is done.
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<uint32_t>& bgra) {
  const std::vector<uint8_t> rgba = ToRgba(bgra);
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
      },
      &png, width, height, 4, rgba.data(), width * 4);
  return png;
}

std::string EncodeInterlacedPng(int width, int height, const std::vector<uint32_t>& bgra) {
  PngLayout layout;
  layout.interlaced = true;
  return EncodeLaidOutPng(width, height, bgra, layout);
}

std::string EncodeLaidOutPng(int width, int height, const std::vector<uint32_t>& bgra,
                             const PngLayout& layout) {
  const std::vector<uint8_t> rgba = ToRgba(bgra);
  std::vector<uint8_t> packed;
  for (size_t i = 0; i < rgba.size(); ++i) {
    // Every fourth byte is alpha. For 16 bits a byte such as 0xAB becomes 0xABAB, the same share
    // of the full range.
    if (layout.colorType == PNG_COLOR_TYPE_RGB && i % 4 == 3) continue;
    packed.push_back(rgba[i]);
    if (layout.bitDepth == 16) packed.push_back(rgba[i]);
  }
  // `height` must not be 0. Two RGB pixels in one row at 16 bits give 2 * 3 * 2 = 12 bytes.
  const size_t rowBytes = packed.size() / size_t(height);
  std::vector<png_bytep> rows;
  // Taken once `packed` has stopped growing, as growth could move its bytes.
  for (int y = 0; y < height; ++y) rows.push_back(packed.data() + size_t(y) * rowBytes);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Drops what was written before an error, so failure gives an empty string and not a cut file.
  if (!Write(png, info, width, height, layout, rows.data(), &out)) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace veldrin::chromium::testing
