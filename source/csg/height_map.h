#pragma once

#include <vector>

#include "csg/region.h"

namespace veldrin::csg {

// A square grid of heights, row-major: the height at column x, row y is
// heights[x + y * size].
template <typename T>
struct HeightMap {
  int size = 0;
  int scale = 1;  // world units per cell side
  std::vector<T> heights;
};

// Heights truncated toward zero.
HeightMap<int> ToInt(const HeightMap<double>& map);

// Adds rectangles covering the map, each tagged with the integer height of
// its cells: row by row, each as wide as possible, then as tall. The region
// is not cleared first.
void ConvertHeightMapToRegion2(const HeightMap<double>& map, Region<double, 2>& region);

}  // namespace veldrin::csg
