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

}  // namespace veldrin::chromium::testing
