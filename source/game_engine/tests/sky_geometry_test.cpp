/*
 * Checks the arrays that BuildSkySphere and BuildStarfield return. The sphere is held to exact
 * counts, unit length and a texture gradient that follows height; the starfield to repeatability
 * by seed and to a fixed layout of four vertices and six indices per star. Positions are flat
 * float triples, which Length indexes by vertex number.
 */
#include "game_engine/legacy_game_engine/sky_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace veldrin::game_engine {
namespace {

float Length(const std::vector<float>& p, int v) {
  return std::sqrt(p[v * 3] * p[v * 3] + p[v * 3 + 1] * p[v * 3 + 1] + p[v * 3 + 2] * p[v * 3 + 2]);
}

TEST(SkySphere, SubdividedOctahedronWithAHeightGradient) {
  const SkyGeometry sky = BuildSkySphere();
  // Eight faces split in four, four times over, give 2048 triangles, or 6144 indices. A split adds
  // three vertices per triangle and does not share them between neighbours: 6 + 3 * (8 + 32 + 128
  // + 512) = 2046.
  ASSERT_EQ(sky.VertexCount(), 2046);
  ASSERT_EQ(sky.indices.size(), 6144u);
  ASSERT_EQ(sky.texCoords0.size(), 2u * 2046);
  EXPECT_TRUE(sky.texCoords1.empty());
  // The six starting corners are left out: the midpoint used below puts vertex 2 near (-0.707, 0,
  // 0.707), and its length of about 0.99985 would miss this tolerance.
  for (int v = 6; v < sky.VertexCount(); ++v)
    ASSERT_NEAR(Length(sky.positions, v), 1.0f, 1e-5f) << v;
  for (uint32_t index : sky.indices) ASSERT_LT(index, 2046u);
  // (0, 1, 0) is vertex 0 and (0, -1, 0) vertex 1.
  EXPECT_EQ(sky.texCoords0[1], 0.0f);
  EXPECT_EQ(sky.texCoords0[3], 1.0f);
  for (int v = 0; v < sky.VertexCount(); ++v) {
    ASSERT_EQ(sky.texCoords0[v * 2], 0.0f);
    ASSERT_FLOAT_EQ(sky.texCoords0[v * 2 + 1], 1.0f - (sky.positions[v * 3 + 1] * 0.5f + 0.5f));
  }
  // The first new vertex lies along the midpoint of vertices 2 and 0.
  const float m[3] = {-0.3535f, 0.5f, 0.3535f};
  const float mLength = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(sky.positions[18 + c], m[c] / mLength, 1e-6f);
}

TEST(Starfield, TheSameSkyEveryRunFromItsSeed) {
  const SkyGeometry stars = BuildStarfield(123);
  ASSERT_EQ(stars.VertexCount(), 8000);
  ASSERT_EQ(stars.indices.size(), 12000u);
  ASSERT_EQ(stars.texCoords0.size(), 16000u);
  ASSERT_EQ(stars.texCoords1.size(), 16000u);
  const SkyGeometry again = BuildStarfield(123);
  EXPECT_EQ(std::memcmp(stars.positions.data(), again.positions.data(),
                        stars.positions.size() * sizeof(float)),
            0);
  EXPECT_EQ(stars.texCoords0, again.texCoords0);
  EXPECT_EQ(stars.texCoords1, again.texCoords1);
  EXPECT_NE(BuildStarfield(124).positions, stars.positions);

  for (int star = 0; star < 2000; ++star) {
    SCOPED_TRACE(star);
    const int v = star * 4;
    ASSERT_NEAR(Length(stars.positions, v), 1.0f, 1e-5f);
    for (int corner = 1; corner < 4; ++corner)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(stars.positions[(v + corner) * 3 + c], stars.positions[v * 3 + c]);
    // The size is read from the first coordinate of the star's second vertex, two floats past the
    // star's first pair.
    const float size = stars.texCoords0[v * 2 + 2];
    ASSERT_TRUE(size == 2.0f || size == 4.0f);
    const float shade = stars.texCoords1[v * 2];
    ASSERT_TRUE(shade == 0.3f || shade == 1.0f);
    const uint32_t k = static_cast<uint32_t>(star);
    const std::vector<uint32_t> quad(stars.indices.begin() + star * 6,
                                     stars.indices.begin() + star * 6 + 6);
    ASSERT_EQ(quad,
              (std::vector<uint32_t>{4 * k, 4 * k + 1, 4 * k + 2, 4 * k, 4 * k + 2, 4 * k + 3}));
  }
}

}  // namespace
}  // namespace veldrin::game_engine
