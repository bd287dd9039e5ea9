#pragma once

#include "csg/array_2d.h"
#include "csg/height_map.h"
#include "csg/point.h"

namespace veldrin::lua::csg {

// The integer grid as scripts make it: the origin comes as a real point,
// rounded to the closest integers.
class Array2DValue : public veldrin::csg::Array2D<int> {
 public:
  Array2DValue(int width, int height);
  Array2DValue(int width, int height, int fill);
  Array2DValue(int width, int height, const veldrin::csg::Point<double, 2>& origin);
  Array2DValue(int width, int height, const veldrin::csg::Point<double, 2>& origin, int fill);
};

// A height map whose reads and writes are checked as the grid's are: the
// size is refused when negative or too large, and a cell outside raises
// "get x, y is out of bounds" (or "set ...").
class HeightMapValue : public veldrin::csg::HeightMap<double> {
 public:
  HeightMapValue(int size, int scale);

  double Get(int x, int y) const;
  void Set(int x, int y, double height);
  int GetSize() const { return size; }

 private:
  size_t Entry(const char* operation, int x, int y) const;
};

}  // namespace veldrin::lua::csg
