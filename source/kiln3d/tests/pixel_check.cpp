/*
 * Compares pixels of an image with an expected colour and, at the first mismatch, writes the image
 * as a PNG that the failure message names. Float colours go through one conversion, for whole
 * images and for single colours, so both sides of a comparison round alike. Images stay bottom row
 * first in memory, and only the PNG writer turns them over.
 */
#include "kiln3d/tests/pixel_check.h"

#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace Kiln3D::testing {

namespace {

// Largest difference in a channel that still passes: 253 matches 255, 252 does not.
constexpr int kTolerance = 2;

uint8_t ToByte(float value) {
  // Clamped before scaling, as a value such as 1.5 would not fit a byte. 0.5 gives 127.5, which
  // lround takes up to 128.
  const float clamped = value < 0 ? 0 : value > 1 ? 1 : value;
  return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

std::string WritePng(const Image& image, const std::string& name) {
  // The process id keeps test programs running side by side from overwriting each other's images.
  return WriteImagePng(image, std::filesystem::temp_directory_path() /
                                  ("kiln3d_" + name + "_" + std::to_string(getpid()) + ".png"));
}

}  // namespace

// Top row first in the file, as viewers expect.
std::string WriteImagePng(const Image& image, const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return "(could not write " + path.string() + ")";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so a failure in any write below ends
  // in this branch, which releases the structures and closes the file.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return "(could not write " + path.string() + ")";
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Goes from the last stored row, the top of the picture, down to row 0.
  for (int y = image.height - 1; y >= 0; --y)
    png_write_row(png, image.rgba.data() + static_cast<size_t>(y) * image.width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return path.string();
}

Rgba8 Image::at(int x, int y) const {
  // Four bytes a pixel, row by row: (0, 1) in an image 2 wide starts at byte 8. x and y must lie
  // inside the image.
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

Image Image::fromFloats(int width, int height, const float* values) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  // values has to hold width * height * 4 floats.
  for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = ToByte(values[i]);
  return image;
}

Rgba8 toBytes(float r, float g, float b, float a) {
  return {ToByte(r), ToByte(g), ToByte(b), ToByte(a)};
}

::testing::AssertionResult PixelsAre(const Image& image, int x0, int y0, int x1, int y1,
                                     const Rgba8& expected, const std::string& name) {
  // Without this check an empty image would pass, because the loops would have nothing to compare.
  if (image.width == 0 || image.height == 0) return ::testing::AssertionFailure() << "no image";
  // x1 and y1 are exclusive. The first bad channel returns, so at most one image is written per
  // call.
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const Rgba8 pixel = image.at(x, y);
      for (int c = 0; c < 4; ++c) {
        if (std::abs(int(pixel[c]) - int(expected[c])) <= kTolerance) continue;
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << " " << int(pixel[1])
               << " " << int(pixel[2]) << " " << int(pixel[3]) << ", expected " << int(expected[0])
               << " " << int(expected[1]) << " " << int(expected[2]) << " " << int(expected[3])
               << "; image: " << WritePng(image, name);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AllPixelsAre(const Image& image, const Rgba8& expected,
                                        const std::string& name) {
  return PixelsAre(image, 0, 0, image.width, image.height, expected, name);
}

}  // namespace Kiln3D::testing
