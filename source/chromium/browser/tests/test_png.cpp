#include "chromium/browser/tests/test_png.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace veldrin::chromium::testing {

std::string EncodePng(int width, int height, const std::vector<uint32_t>& bgra) {
  std::vector<uint8_t> rgba;
  rgba.reserve(bgra.size() * 4);
  for (uint32_t p : bgra) {
    rgba.push_back(uint8_t(p >> 16));
    rgba.push_back(uint8_t(p >> 8));
    rgba.push_back(uint8_t(p));
    rgba.push_back(uint8_t(p >> 24));
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
      },
      &png, width, height, 4, rgba.data(), width * 4);
  return png;
}

}  // namespace veldrin::chromium::testing
