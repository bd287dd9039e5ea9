/*
 * Checks the sizes, index ranges and a few chosen values of the built-in meshes and shared index
 * lists.
 */
#include "kiln3d/primitives.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Kiln3D {
namespace {

TEST(Primitives, SphereIsTwiceSubdividedWithUnitPoints) {
  const Mesh sphere = unitSphere();
  // 378 floats are 126 points: 6 corners, then 3 more for each of 8 faces and each of the 32 faces
  // after the first split. The 384 indices make 128 triangles.
  EXPECT_EQ(sphere.positions.size() * sizeof(float), 1512u);
  EXPECT_EQ(sphere.indices.size() * sizeof(uint16_t), 768u);
  for (size_t i = 6 * 3; i < sphere.positions.size(); i += 3) {
    const float* p = &sphere.positions[i];
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0f, 1e-5f);
  }
  for (uint16_t index : sphere.indices) EXPECT_LT(index, 126);
}

TEST(Primitives, ConeClosesItsSidesAndBase) {
  const Mesh cone = unitCone();
  // 39 floats are 13 vertices, and 66 indices are 22 triangles, of which number 11 is the last
  // side.
  EXPECT_EQ(cone.positions.size() * sizeof(float), 156u);
  EXPECT_EQ(cone.indices.size() * sizeof(uint16_t), 132u);
  EXPECT_NEAR(cone.positions[2 * 3], -0.5f, 1e-6f);  // vertex 2
  EXPECT_NEAR(cone.positions[2 * 3 + 1], 0.866f, 1e-3f);
  // The last side closes to vertex 1.
  EXPECT_EQ(cone.indices[11 * 3 + 1], 12);
  EXPECT_EQ(cone.indices[11 * 3 + 2], 1);
}

TEST(Primitives, SharedIndexData) {
  const std::vector<uint16_t> quads = quadIndices();
  // 393216 indices at six a quad cover 65536 quads.
  ASSERT_EQ(quads.size() * 2, 786432u);
  const std::vector<uint16_t> first = {0, 1, 2, 2, 3, 0};
  EXPECT_EQ(std::vector<uint16_t>(quads.begin(), quads.begin() + 6), first);
  // Quad 16384 starts at 65536, which wraps to 0.
  EXPECT_EQ(quads[16384 * 6], 0);
  // The last corner of quad 16383 is 16383 * 4 + 3, the largest value 16 bits can hold.
  EXPECT_EQ(quads[16383 * 6 + 4], 65535);
  EXPECT_EQ(particleVertices().size() * sizeof(float), 3072u);
  const std::vector<uint16_t> fan = polygonFanIndices();
  // 31 triangles of three indices, the last ending at vertex 32.
  EXPECT_EQ(fan.size(), 93u);  // in a 192-byte buffer
  EXPECT_EQ(fan.back(), 32);
}

}  // namespace
}  // namespace Kiln3D
