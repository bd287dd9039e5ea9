#pragma once

#include <cstdint>
#include <vector>

namespace veldrin::chromium {

// A changed rectangle of the view, in pixels from the top left.
struct PaintRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PaintRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// Where `next` differs from `current` (both width times height pixels,
// same row length): each run of changed rows becomes one rectangle from
// the leftmost to the rightmost changed column of those rows. The browser
// gives frames without damage rectangles, so this stands in for them.
std::vector<PaintRect> DiffRows(const uint32_t* current, const uint32_t* next, int width,
                                int height);

// Copies the rectangles' pixels from `source` to `target` (same row
// length `width`), row by row.
void CopyRects(uint32_t* target, const uint32_t* source, int width,
               const std::vector<PaintRect>& rects);

}  // namespace veldrin::chromium
