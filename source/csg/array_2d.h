#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csg/point.h"

namespace veldrin::csg {

// The most cells a script-made grid may hold; sizes are multiplied in 64
// bits first, so no product wraps to a small buffer.
inline constexpr int64_t kMaxGridCells = int64_t(1) << 26;

// width * height, or std::invalid_argument "<what> size out of range: "
// + width + ", " + height for a negative size or more than kMaxGridCells.
size_t CheckedCellCount(const char* what, int width, int height);

// "get 10, -3 is out of bounds", with the caller's coordinates.
std::string OutOfBoundsText(const char* operation, int x, int y);

// A width x height grid placed at an integer origin: the caller's (x, y)
// is the cell in column x - origin.x and row y - origin.y, row-major.
template <typename T>
class Array2D {
 public:
  Array2D(int width, int height, const Point<int, 2>& origin = Point<int, 2>(0, 0), T fill = T());

  int GetWidth() const { return _width; }
  int GetHeight() const { return _height; }
  const Point<int, 2>& GetOrigin() const { return _origin; }
  // Local column and row.
  bool InBounds(int64_t column, int64_t row) const {
    return column >= 0 && column < _width && row >= 0 && row < _height;
  }

  // Outside the grid: std::logic_error with OutOfBoundsText ("get", "set");
  // a failed set changes nothing.
  T Get(int x, int y) const;
  T Get(int x, int y, T fallback) const;
  void Set(int x, int y, T value);

 private:
  // Whether (x, y) lies inside, and the entry when it does.
  bool Find(int x, int y, size_t& entry) const;

  int _width;
  int _height;
  Point<int, 2> _origin;
  std::vector<T> _cells;
};

extern template class Array2D<int>;

}  // namespace veldrin::csg
