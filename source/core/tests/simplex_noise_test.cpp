/*
 * Checks simplex noise layer by layer, from raw samples up to the function offered to Lua. Raw
 * values are compared with fixed numbers and then followed along a line for bounds and smoothness.
 * Octave sums are rebuilt from raw samples, and the scaled and Lua forms are compared with octave
 * results after their range mapping. The later tests take both sides from the same samples, so
 * only the first two judge the raw noise itself.
 */
#include "core/simplex_noise.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

namespace veldrin::math {
namespace {

// The origin is a lattice corner, where the noise is exactly 0, so it is compared without a
// tolerance; the last point covers a negative coordinate.
TEST(SimplexNoise, Raw2DMatchesKnownValues) {
  EXPECT_EQ(SimplexNoise::Raw2D(0.0f, 0.0f), 0.0f);
  EXPECT_NEAR(SimplexNoise::Raw2D(0.5f, 0.25f), -0.6471f, 1e-4f);
  EXPECT_NEAR(SimplexNoise::Raw2D(-1.0f, 0.0f), -0.5694f, 1e-4f);
}

// Noise must stay within about [-1, 1], vary, and change little between
// close samples; a wrong table row or corner offset breaks one of these.
template <typename Sample>
void ExpectCoherent(Sample sample) {
  // Both start at 0, so the spread checks at the end pass only if samples really fell below -0.5
  // and rose above 0.5.
  float lowest = 0, highest = 0;
  for (int i = 0; i < 4000; ++i) {
    // Runs from -91.3 to about 201, so coordinates of both signs are sampled.
    const float t = i * 0.0731f - 91.3f;
    const float v = sample(t);
    ASSERT_TRUE(std::isfinite(v));
    EXPECT_LE(std::fabs(v), 1.01f) << "at " << t;
    // Less than 0.05 over a step of 0.001 allows a slope of up to about 50.
    EXPECT_LT(std::fabs(sample(t + 1e-3f) - v), 0.05f) << "at " << t;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  EXPECT_LT(lowest, -0.5f);
  EXPECT_GT(highest, 0.5f);
}

TEST(SimplexNoise, RawSamplesAreBoundedAndContinuous) {
  ExpectCoherent([](float t) { return SimplexNoise::Raw2D(t, 0.37f * t + 5.1f); });
  ExpectCoherent(
      [](float t) { return SimplexNoise::Raw3D(t, 0.37f * t + 5.1f, 11.0f - 0.61f * t); });
  ExpectCoherent([](float t) {
    return SimplexNoise::Raw4D(t, 0.37f * t + 5.1f, 11.0f - 0.61f * t, 0.23f * t - 3.0f);
  });
}

TEST(SimplexNoise, Octave2DWithoutStretchIsTheIsotropicOctaveMean) {
  const float x = 13.7f, y = -4.2f, persistence = 0.6f, scale = 0.05f;
  float sum = 0, weight = 0, amplitude = 1, frequency = scale;
  for (int o = 0; o < 5; ++o) {
    sum += SimplexNoise::Raw2D(x * frequency, y * frequency) * amplitude;
    weight += amplitude;
    amplitude *= persistence;
    frequency *= 2;
  }
  EXPECT_NEAR(SimplexNoise::Octave2D(5, persistence, scale, 1.0f, x, y), sum / weight, 1e-6f);
}

TEST(SimplexNoise, Octave2DStretchesTheFinestOctaveByTheStretch) {
  // One octave: f = stretch^(1/2), so x is sampled at scale*f and y at scale/f.
  const float stretch = 4.0f, x = 3.3f, y = 7.9f;
  EXPECT_NEAR(SimplexNoise::Octave2D(1, 0.5f, 0.1f, stretch, x, y),
              SimplexNoise::Raw2D(x * 0.2f, y * 0.05f), 1e-6f);
}

TEST(SimplexNoise, OctaveFormsWithoutOctavesAreNaN) {
  EXPECT_TRUE(std::isnan(SimplexNoise::Octave2D(0, 0.5f, 1.0f, 1.0f, 1.0f, 2.0f)));
  EXPECT_TRUE(std::isnan(SimplexNoise::Octave3D(0, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f)));
  EXPECT_TRUE(std::isnan(SimplexNoise::Octave4D(-1, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f, 4.0f)));
}

TEST(SimplexNoise, ScaledFormsMapMinusOneToLoAndOneToHi) {
  const float v = SimplexNoise::Raw3D(0.3f, 1.7f, -2.2f);
  // Lo 10 and hi 20 give the half width 5 and the middle 15.
  EXPECT_FLOAT_EQ(SimplexNoise::ScaledRaw3D(10.0f, 20.0f, 0.3f, 1.7f, -2.2f), v * 5.0f + 15.0f);
  const float o = SimplexNoise::Octave4D(3, 0.5f, 0.2f, 1, 2, 3, 4);
  EXPECT_FLOAT_EQ(SimplexNoise::ScaledOctave4D(3, 0.5f, 0.2f, -2.0f, 0.0f, 1, 2, 3, 4), o - 1.0f);
}

TEST(SimplexNoise, LuaNoiseWithoutRangeIsTheCenter) {
  EXPECT_FLOAT_EQ(SimplexNoise::LuaNoise2D(4, 0.5f, 8.0f, 42.0f, 0.0f, 2.0f, 77, 13.5f, -6.25f),
                  42.0f);
}

TEST(SimplexNoise, LuaNoiseSeedShiftsByItsTwoLowBytes) {
  auto noise = [](int seed, float x, float y) {
    return SimplexNoise::LuaNoise2D(3, 0.5f, 2.0f, 0.0f, 2.0f, 1.5f, seed, x, y);
  };
  // 65536 is 0x10000: both low bytes are 0, so it acts as seed 0. Seed 1 adds 1 to x, seed 256
  // adds 1 to y.
  EXPECT_EQ(noise(0, 3.25f, 8.5f), noise(65536, 3.25f, 8.5f));
  EXPECT_EQ(noise(1, 3.25f, 8.5f), noise(0, 4.25f, 8.5f));
  EXPECT_EQ(noise(256, 3.25f, 8.5f), noise(0, 3.25f, 9.5f));
  EXPECT_NE(noise(1, 3.25f, 8.5f), noise(256, 3.25f, 8.5f));
}

TEST(SimplexNoise, LuaNoiseMatchesTheOctaveSumItDescribes) {
  // 2 octaves, wavelength 4: scale 1/16; seed 0x0203 moves (x, y) by (3, 2).
  const float expected = SimplexNoise::Octave2D(2, 0.7f, 1.0f / 16.0f, 3.0f, 11.0f, 7.0f);
  // The range 6 is the full width around the center 10, hence the factor 3; 1/16 is 1 / (4 * 2^2).
  EXPECT_FLOAT_EQ(SimplexNoise::LuaNoise2D(2, 0.7f, 4.0f, 10.0f, 6.0f, 3.0f, 0x0203, 8.0f, 5.0f),
                  expected * 3.0f + 10.0f);
}

TEST(SimplexNoise, LuaNoiseRefusesOctaveCountsOutsideOneToThirty) {
  for (int octaves : {0, -3, 31, 64}) {
    SCOPED_TRACE(octaves);
    EXPECT_THROW(SimplexNoise::LuaNoise2D(octaves, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f, 0, 1.0f, 1.0f),
                 std::invalid_argument);
  }
  EXPECT_TRUE(std::isfinite(SimplexNoise::LuaNoise2D(30, 0.5f, 1.0f, 0, 1, 1, 0, 1.0f, 1.0f)));
}

}  // namespace
}  // namespace veldrin::math
