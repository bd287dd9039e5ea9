#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Kiln3D::testing {

using Rgba8 = std::array<uint8_t, 4>;

// An image read back from the GL, bottom row first, 4 bytes a pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  Rgba8 at(int x, int y) const;
  // Float RGBA read-backs (0 to 1) as bytes, rounded.
  static Image fromFloats(int width, int height, const float* rgba);
};

// build/test-output/<suite>.<test>_<name><suffix>.png; the folder is made
// when missing.
std::filesystem::path TestOutputPath(const std::string& name, const char* suffix);
// The image as PNG, top row first; the path written, or why not.
std::string WriteImagePng(const Image& image, const std::filesystem::path& path);

// Bytes of a colour given as floats, as a driver stores it.
Rgba8 toBytes(float r, float g, float b, float a);

// Every pixel within 2 of the colour in each channel. On a mismatch the
// image is written as a PNG beside the test's temporary files and named in
// the failure.
::testing::AssertionResult AllPixelsAre(const Image& image, const Rgba8& expected,
                                        const std::string& name);
// The pixels of the rectangle only.
::testing::AssertionResult PixelsAre(const Image& image, int x0, int y0, int x1, int y1,
                                     const Rgba8& expected, const std::string& name);

}  // namespace Kiln3D::testing
