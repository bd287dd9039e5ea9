/*
 * Backs the grids that scripts create: constructors that adapt script arguments to the base
 * classes, and height map access that goes through one bounds check in Entry.
 */
#include "csg/lua/grid_values.h"

#include <stdexcept>

#include "csg/util.h"
#include "lib/lua/csg_arguments.h"

namespace veldrin::lua::csg {

using veldrin::csg::Point;

Array2DValue::Array2DValue(int width, int height) : Array2D(width, height) {}

// The base takes the origin before the fill, so the default origin has to be spelled out.
Array2DValue::Array2DValue(int width, int height, int fill)
    : Array2D(width, height, Point<int, 2>(0, 0), fill) {}

Array2DValue::Array2DValue(int width, int height, const Point<double, 2>& origin)
    : Array2D(width, height, lua::ToClosestIntArgument(origin, "Array2D")) {}

Array2DValue::Array2DValue(int width, int height, const Point<double, 2>& origin, int fill)
    : Array2D(width, height, lua::ToClosestIntArgument(origin, "Array2D"), fill) {}

HeightMapValue::HeightMapValue(int size_, int scale_) {
  heights.assign(veldrin::csg::CheckedCellCount("HeightMap", size_, size_), 0.0);
  size = size_;
  scale = scale_;
}

size_t HeightMapValue::Entry(const char* operation, int x, int y) const {
  // Each axis is tested by itself: in a map of size 4, (4, 0) would otherwise land on entry 4,
  // which is cell (0, 1).
  if (x < 0 || x >= size || y < 0 || y >= size) {
    throw std::logic_error(veldrin::csg::OutOfBoundsText(operation, x, y));
  }
  // Widened before multiplying, so that a large map cannot overflow int.
  return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(size);
}

double HeightMapValue::Get(int x, int y) const { return heights[Entry("get", x, y)]; }

void HeightMapValue::Set(int x, int y, double height) { heights[Entry("set", x, y)] = height; }

}  // namespace veldrin::lua::csg
