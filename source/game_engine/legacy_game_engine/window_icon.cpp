#include "game_engine/legacy_game_engine/window_icon.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace veldrin::game_engine {
namespace {

struct Rgb {
  float r, g, b;
};

constexpr Rgb kInk{0.07f, 0.06f, 0.05f};
constexpr Rgb kSkyTop{0.61f, 0.78f, 0.91f};
constexpr Rgb kHaze{0.91f, 0.85f, 0.66f};
constexpr Rgb kSun{0.96f, 0.77f, 0.33f};
constexpr Rgb kFarMoor{0.44f, 0.56f, 0.31f};
constexpr Rgb kMoor{0.29f, 0.42f, 0.21f};
constexpr Rgb kBrindle{0.36f, 0.29f, 0.18f};
constexpr float kTwoPi = 6.2831853f;

Rgb Mix(const Rgb& a, const Rgb& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Signed distance to the badge, a rounded square with a small margin, in
// units of the icon's side: below zero inside.
float BadgeDistance(float x, float y) {
  constexpr float kHalf = 0.5f - 1.0f / 16.0f, kRadius = 3.0f / 16.0f;
  const float qx = std::abs(x - 0.5f) - (kHalf - kRadius);
  const float qy = std::abs(y - 0.5f) - (kHalf - kRadius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - kRadius;
}

// A moor under a low sun, the near hill streaked like a brindled coat, in
// a dark frame. (x, y) in units of the side, y down.
Rgb Scene(float x, float y, float distance, float border) {
  if (distance > -border) return kInk;
  if (y > 0.70f + 0.05f * std::sin(kTwoPi * (0.9f * x + 0.55f))) {
    const float stripe = x * 5.0f + y * 2.5f;
    return stripe - std::floor(stripe) < 0.3f ? kBrindle : kMoor;
  }
  if (y > 0.58f + 0.06f * std::sin(kTwoPi * (1.2f * x + 0.1f))) return kFarMoor;
  if (std::hypot(x - 0.66f, y - 0.38f) < 0.12f) return kSun;
  return Mix(kSkyTop, kHaze, std::clamp((y - 0.1f) / 0.55f, 0.0f, 1.0f));
}

uint8_t Byte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// 4 × 4 samples a pixel: the coverage becomes alpha, so the small sizes
// keep round corners.
WindowIconImage Draw(int size) {
  constexpr int kSamples = 4;
  WindowIconImage image;
  image.size = size;
  image.rgba.resize(size_t(size) * size * 4);
  // At least a pixel wide, so the frame stays at 16.
  const float border = std::max(1.25f / float(size), 1.0f / 40.0f);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Rgb sum{0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float x = (float(px) + (float(sx) + 0.5f) / kSamples) / float(size);
          const float y = (float(py) + (float(sy) + 0.5f) / kSamples) / float(size);
          const float distance = BadgeDistance(x, y);
          if (distance >= 0.0f) continue;
          const Rgb c = Scene(x, y, distance, border);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
          ++covered;
        }
      }
      uint8_t* out = &image.rgba[(size_t(py) * size + px) * 4];
      const float n = covered ? float(covered) : 1.0f;
      out[0] = Byte(sum.r / n);
      out[1] = Byte(sum.g / n);
      out[2] = Byte(sum.b / n);
      out[3] = Byte(float(covered) / (kSamples * kSamples));
    }
  }
  return image;
}

}  // namespace

std::vector<WindowIconImage> DrawWindowIcon() {
  std::vector<WindowIconImage> images;
  for (int size : kWindowIconSizes) images.push_back(Draw(size));
  return images;
}

void SetWindowIcon(GLFWwindow* window) {
  // The window library copies the pictures before it returns.
  std::vector<WindowIconImage> images = DrawWindowIcon();
  std::vector<GLFWimage> glfwImages;
  for (WindowIconImage& image : images)
    glfwImages.push_back(GLFWimage{image.size, image.size, image.rgba.data()});
  glfwSetWindowIcon(window, int(glfwImages.size()), glfwImages.data());
}

}  // namespace veldrin::game_engine
