/*
 * Checks how a LOD mode and a start-end range are planned into at most two geometry slices, and
 * how such fractions turn into distances. planGeometrySlices fills the caller's array and returns
 * a count, and a table of modes compares just that many entries with the expected slices. The
 * second test checks lodLevelsFor and sliceDistances against values worked out by hand.
 */
#include "kiln3d/geometry_slices.h"

#include <vector>

#include <gtest/gtest.h>

namespace Kiln3D {

// Beside the type, where the comparisons look for them.
inline bool operator==(const GeometrySlice& a, const GeometrySlice& b) {
  // Floats are compared exactly, so an expected bound must be the very value the planner clips to.
  return a.lod == b.lod && a.start == b.start && a.end == b.end && a.biased == b.biased;
}

inline std::ostream& operator<<(std::ostream& out, const GeometrySlice& s) {
  return out << "{lod " << s.lod << " " << s.start << "-" << s.end << (s.biased ? " biased}" : "}");
}

namespace {

TEST(GeometrySlices, LodModesPickSlicesAndBias) {
  struct Case {
    int32_t lodLevel;
    float start;
    float end;
    std::vector<GeometrySlice> slices;
  };
  const Case cases[] = {
      // The pipeline default: both LODs, both biased, overlapping at 0.39-0.41.
      {-1, 0.0f, 1.0f, {{0, 0.0f, 0.41f, true}, {1, 0.39f, 1.0f, true}}},
      {-1, 0.5f, 1.0f, {{1, 0.5f, 1.0f, true}}},
      {-3, 0.0f, 0.3f, {{0, 0.0f, 0.3f, false}}},
      {-3, 0.0f, 1.0f, {{0, 0.0f, 0.41f, false}, {1, 0.39f, 1.0f, true}}},
      {-2, 0.0f, 1.0f, {{0, 0.0f, 0.41f, false}, {1, 0.39f, 1.0f, false}}},
      {-2, -0.5f, 2.0f, {{0, 0.0f, 0.41f, false}, {1, 0.39f, 1.0f, false}}},
      {-1, 0.41f, 0.39f, {}},
      {0, 0.0f, 1.0f, {{0, 0.0f, 1.0f, false}}},
      {1, 0.2f, 0.6f, {{1, 0.2f, 0.6f, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lodLevel << " " << c.start << "-" << c.end);
    std::array<GeometrySlice, 2> slices;
    // A reversed range such as 0.41 to 0.39 gives count 0, and the vector below is then empty.
    const int32_t count = planGeometrySlices(c.lodLevel, c.start, c.end, slices);
    EXPECT_EQ(std::vector<GeometrySlice>(slices.begin(), slices.begin() + count), c.slices);
  }
}

TEST(GeometrySlices, LodLevelsAndSliceDistances) {
  const std::array<float, 4> levels =
      lodLevelsFor(1, 1.0f, 101.0f, kLodFarFraction, kLodNearFraction);
  EXPECT_FLOAT_EQ(levels[0], 1.0f);
  EXPECT_FLOAT_EQ(levels[1], 42.0f);
  EXPECT_FLOAT_EQ(levels[2], 40.0f);
  EXPECT_FLOAT_EQ(levels[3], 2.0f);

  const std::array<float, 2> whole = sliceDistances(0.0f, 1.0f, 2.0f, 502.0f);
  EXPECT_EQ(whole[0], 2.0f);
  EXPECT_EQ(whole[1], 502.0f);
  // A fraction f lies at near + f * (far - near): 2 + 0.5 * 500 = 252 and 2 + 0.75 * 500 = 377.
  const std::array<float, 2> far = sliceDistances(0.5f, 0.75f, 2.0f, 502.0f);
  EXPECT_FLOAT_EQ(far[0], 252.0f);
  EXPECT_FLOAT_EQ(far[1], 377.0f);
}

}  // namespace
}  // namespace Kiln3D
