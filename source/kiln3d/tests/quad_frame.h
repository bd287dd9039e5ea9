#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kiln3d/tests/pixel_check.h"

namespace Kiln3D::testing {

// Draws one quad over a 64x64 frame of the back buffer (layout "overlay":
// vertPos and texCoords0, 0 to 1 over the quad) and reads the frame back.
class QuadFrame {
 public:
  static constexpr int kSize = 64;

  QuadFrame() = default;
  ~QuadFrame();
  QuadFrame(const QuadFrame&) = delete;
  QuadFrame& operator=(const QuadFrame&) = delete;

  // bind runs with the shader set, before the draw.
  Image draw(uint32_t shader, const std::function<void()>& bind);

 private:
  uint32_t _quad = 0;
};

// Every pixel of the rectangle within 1 of the colour.
::testing::AssertionResult WithinOne(const Image& image, int x0, int y0, int x1, int y1,
                                     const Rgba8& expected, const std::string& name);
::testing::AssertionResult AllWithinOne(const Image& image, const Rgba8& expected,
                                        const std::string& name);

}  // namespace Kiln3D::testing
