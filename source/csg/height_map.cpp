/*
 * Greedily merges a square grid of heights into tagged rectangles. The heights are first brought
 * to ints, and that copy doubles as the record of which cells are already covered. A cursor then
 * walks it row by row, grows a block of equal cells wherever it meets an uncovered one, adds the
 * block to the region and marks its cells.
 */
#include "csg/height_map.h"

#include <algorithm>
#include <limits>

namespace veldrin::csg {

namespace {

constexpr int kConsumed = std::numeric_limits<int>::max();

}  // namespace

HeightMap<int> ToInt(const HeightMap<double>& map) {
  HeightMap<int> result;
  result.size = map.size;
  result.scale = map.scale;
  result.heights.reserve(map.heights.size());
  for (double h : map.heights) result.heights.push_back(detail::SaturateToInt(h));
  return result;
}

void ConvertHeightMapToRegion2(const HeightMap<double>& map, Region<double, 2>& region) {
  std::vector<int> cells = ToInt(map).heights;
  const int n = map.size, s = map.scale;
  // A map holding fewer heights than its size claims is read as far as its
  // whole rows go.
  const int rows = n > 0 ? static_cast<int>(std::min<size_t>(n, cells.size() / n)) : 0;
  auto at = [&](int row, int column) -> int& { return cells[size_t(row) * n + column]; };
  int position = 0;
  while (position < rows * n) {
    const int r = position / n, c = position % n;
    const int h = at(r, c);
    if (h == kConsumed) {
      ++position;
      continue;
    }
    int e = c + 1;
    while (e < n && at(r, e) == h) ++e;
    int f = r + 1;
    for (; f < rows; ++f) {
      bool same = true;
      for (int x = c; x < e && same; ++x) same = at(f, x) == h;
      if (!same) break;
    }
    // With a scale of 16, columns 1 to 2 and rows 0 to 1 (c = 1, e = 3, r = 0, f = 2) give (16, 0)
    // to (48, 32).
    region.AddUnique(Cube<double, 2>(Point<double, 2>(double(s) * c, double(s) * r),
                                     Point<double, 2>(double(s) * e, double(s) * f), h));
    for (int y = r; y < f; ++y)
      for (int x = c; x < e; ++x) at(y, x) = kConsumed;
    position += e - c;
  }
}

}  // namespace veldrin::csg
