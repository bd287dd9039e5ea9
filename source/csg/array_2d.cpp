/*
 * Keeps a grid in one row-major vector and translates the caller's coordinates into entries of it.
 * Both Get forms and Set go through Find, which alone subtracts the origin and tests the bounds.
 */
#include "csg/array_2d.h"

#include <stdexcept>

namespace veldrin::csg {

size_t CheckedCellCount(const char* what, int width, int height) {
  // The signs are tested separately because two negative sizes give a positive product: -2 and -3
  // would pass as 6 cells.
  const int64_t cells = int64_t(width) * int64_t(height);
  if (width < 0 || height < 0 || cells > kMaxGridCells) {
    throw std::invalid_argument(std::string(what) + " size out of range: " + std::to_string(width) +
                                ", " + std::to_string(height));
  }
  return static_cast<size_t>(cells);
}

std::string OutOfBoundsText(const char* operation, int x, int y) {
  return std::string(operation) + " " + std::to_string(x) + ", " + std::to_string(y) +
         " is out of bounds";
}

// The size check runs inside the initialiser of the cells, so a bad size throws before anything is
// allocated.
template <typename T>
Array2D<T>::Array2D(int width, int height, const Point<int, 2>& origin, T fill)
    : _width(width),
      _height(height),
      _origin(origin),
      _cells(CheckedCellCount("Array2D", width, height), fill) {}

template <typename T>
bool Array2D<T>::Find(int x, int y, size_t& entry) const {
  // Subtracting in 64 bits keeps far coordinates from wrapping back into the grid.
  const int64_t column = int64_t(x) - _origin.x;
  const int64_t row = int64_t(y) - _origin.y;
  if (!InBounds(column, row)) return false;
  // With width 4 and origin (10, 20), the cell (12, 21) is column 2, row 1, entry 6.
  entry = static_cast<size_t>(column + row * _width);
  return true;
}

template <typename T>
T Array2D<T>::Get(int x, int y) const {
  size_t entry = 0;
  if (!Find(x, y, entry)) throw std::logic_error(OutOfBoundsText("get", x, y));
  return _cells[entry];
}

template <typename T>
T Array2D<T>::Get(int x, int y, T fallback) const {
  size_t entry = 0;
  return Find(x, y, entry) ? _cells[entry] : fallback;
}

template <typename T>
void Array2D<T>::Set(int x, int y, T value) {
  size_t entry = 0;
  if (!Find(x, y, entry)) throw std::logic_error(OutOfBoundsText("set", x, y));
  _cells[entry] = value;
}

template class Array2D<int>;

}  // namespace veldrin::csg
