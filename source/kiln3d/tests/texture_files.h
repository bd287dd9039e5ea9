#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kiln3D::testing {

// A DDS header and pixel data as our tests write them.
struct DdsSpec {
  uint32_t width = 4, height = 4, depth = 0;
  uint32_t mipCount = 1;
  bool mipCountFlag = true;
  uint32_t pixelFlags = 0x4;  // FourCC
  uint32_t fourCC = 0;
  uint32_t bitCount = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  uint32_t caps2 = 0;
  uint32_t headerSize = 124;
};

uint32_t FourCCOf(const char (&code)[5]);
// The 128-byte header followed by the data.
std::string DdsFile(const DdsSpec& spec, const std::string& data);
// Blocks of a solid colour (RGBA bytes) as stb_dxt writes them; format 2, 3
// or 4 (DXT1, 3, 5).
std::string DxtLevel(int format, uint32_t width, uint32_t height, const uint8_t rgba[4]);
// A DXT5 chain down to 1x1 of a w x h image filled with the colour.
std::string DxtChain(int format, uint32_t width, uint32_t height, const uint8_t rgba[4],
                     uint32_t* levels);

// RGBA bytes (top row first) as PNG; floats as Radiance HDR.
std::string PngFile(int width, int height, const std::vector<uint8_t>& rgba);
std::string HdrFile(int width, int height, const std::vector<float>& rgba);
std::vector<uint8_t> Solid(int width, int height, const uint8_t rgba[4]);

}  // namespace Kiln3D::testing
