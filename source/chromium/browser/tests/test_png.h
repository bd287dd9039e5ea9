#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::chromium::testing {

// A PNG of BGRA pixels (alpha in the top byte), stored as they are:
// colour type 6, 8 bits.
std::string EncodePng(int width, int height, const std::vector<uint32_t>& bgra);
// The same, interlaced (Adam7).
std::string EncodeInterlacedPng(int width, int height, const std::vector<uint32_t>& bgra);

// Written by libpng as asked: colour type 6 (RGBA) or 2 (RGB, alpha
// dropped), 8 or 16 bits (each byte doubled), one filter for every row or
// libpng's choice, and the compressed stream cut into IDAT chunks of at most
// `chunk` bytes.
struct PngLayout {
  int colorType = 6;
  int bitDepth = 8;
  bool interlaced = false;
  int filters = 0xF8;  // libpng's PNG_ALL_FILTERS
  size_t chunk = 8192;
};
std::string EncodeLaidOutPng(int width, int height, const std::vector<uint32_t>& bgra,
                             const PngLayout& layout);

}  // namespace veldrin::chromium::testing
