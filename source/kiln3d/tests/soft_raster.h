#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/matrix4f.h"
#include "kiln3d/tests/pixel_check.h"

namespace Kiln3D::testing {

// What the test shaders compute, on the CPU: flat albedo times the ambient
// term, plus a Lambert term per light where nothing lies between the point
// and the light. Lights reach as far as their radius; spots only inside
// their cone.
struct RasterLight {
  enum Kind { Directional, Omni, Spot };
  Kind kind = Directional;
  Vec3f position;
  Vec3f direction;  // where it shines
  Vec3f colour{1, 1, 1};
  float radius = 0;
  float cosHalfFov = -1;
  bool shadows = false;
};

struct RasterTriangle {
  Vec3f p[3];
  Vec3f albedo;
  int32_t object = 0;
  bool castsShadow = true;
};

// Pixel centres, bottom row first like glReadPixels; depth test
// less-or-equal. edge marks the pixels next to a change of surface or of
// shadow, where a GPU may differ.
struct RasterFrame {
  Image image;
  std::vector<uint8_t> edge;
  std::vector<uint8_t> shadowed;  // per pixel: some light is blocked there
};

RasterFrame Rasterise(const std::vector<RasterTriangle>& triangles, const Matrix4f& viewProj,
                      int width, int height, const Vec3f& ambient,
                      const std::vector<RasterLight>& lights, const Vec3f& clearColour);

// Every pixel off the reference's edges within the tolerance; the frame is
// written under build/test-output either way.
::testing::AssertionResult MatchesOffEdges(const Image& actual, const RasterFrame& expected,
                                           int tolerance, const std::string& name);
// Two GPU frames, pixel by pixel, off the reference's edges.
::testing::AssertionResult SameOffEdges(const Image& a, const Image& b, const RasterFrame& edges,
                                        int tolerance, const std::string& name);

}  // namespace Kiln3D::testing
