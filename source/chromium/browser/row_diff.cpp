/*
 * Finds the changed parts of a frame and copies them: DiffRows gathers neighbouring changed rows
 * into one band at a time, widening it as it goes, and CopyRects can then bring the old frame up
 * to date from the rectangles.
 */
#include "chromium/browser/row_diff.h"

#include <algorithm>
#include <cstring>

namespace veldrin::chromium {

std::vector<PaintRect> DiffRows(const uint32_t* current, const uint32_t* next, int width,
                                int height) {
  std::vector<PaintRect> rects;
  const size_t rowBytes = size_t(width) * sizeof(uint32_t);
  int bandTop = -1;
  int bandLeft = 0;
  int bandRight = 0;  // exclusive
  const auto closeBand = [&](int bottom) {
    if (bandTop >= 0) rects.push_back({bandLeft, bandTop, bandRight - bandLeft, bottom - bandTop});
    bandTop = -1;
  };
  for (int y = 0; y < height; ++y) {
    const uint32_t* a = current + size_t(y) * width;
    const uint32_t* b = next + size_t(y) * width;
    if (std::memcmp(a, b, rowBytes) == 0) {
      // An unchanged row ends the band above it; with no band open this does nothing.
      closeBand(y);
      continue;
    }
    // Neither scan needs a bound: memcmp found a difference, so both stop at a changed pixel.
    int left = 0;
    while (a[left] == b[left]) ++left;
    int right = width;
    while (a[right - 1] == b[right - 1]) --right;
    if (bandTop < 0) {
      bandTop = y;
      bandLeft = left;
      bandRight = right;
    } else {
      bandLeft = std::min(bandLeft, left);
      bandRight = std::max(bandRight, right);
    }
  }
  closeBand(height);
  return rects;
}

void CopyRects(uint32_t* target, const uint32_t* source, int width,
               const std::vector<PaintRect>& rects) {
  for (const PaintRect& rect : rects) {
    for (int r = 0; r < rect.height; ++r) {
      const size_t offset = size_t(rect.y + r) * width + rect.x;
      std::memcpy(target + offset, source + offset, size_t(rect.width) * sizeof(uint32_t));
    }
  }
}

}  // namespace veldrin::chromium
