#pragma once

#include "csg/region.h"

namespace veldrin::csg::testing {

// The unit cell at column x, row z: a square in 2-D, a cube one high on the
// x-z plane in 3-D.
template <int D>
Cube<int, D> FloorCell(int x, int z) {
  Point<int, D> min, max;
  min[0] = x;
  max[0] = x + 1;
  min[D - 1] = z;
  max[D - 1] = z + 1;
  if (D == 3) max[1] = 1;
  return Cube<int, D>(min, max, 0);
}

// The cells of a cols x rows floor whose column plus row is even, or odd;
// no two of them share a side, so none merge as they are added.
template <int D>
void AddCells(Region<int, D>& region, int cols, int rows, int parity) {
  for (int z = 0; z < rows; ++z)
    for (int x = 0; x < cols; ++x)
      if ((x + z) % 2 == parity) region.AddUnique(FloorCell<D>(x, z));
}

// Every cell of the floor, one box each: its outline is a single rectangle
// (a flat box in 3-D) whose sides come as cols or rows unit pieces. From 6
// cells each way no two cells added one after the other touch, so neither
// the region nor its planes merge them as they come.
template <int D>
Region<int, D> TiledFloor(int cols, int rows) {
  Region<int, D> region;
  AddCells(region, cols, rows, 0);
  AddCells(region, cols, rows, 1);
  return region;
}

// The even cells only: boxes that touch at corners and edges, never on a
// side.
template <int D>
Region<int, D> Checkerboard(int cols, int rows) {
  Region<int, D> region;
  AddCells(region, cols, rows, 0);
  return region;
}

}  // namespace veldrin::csg::testing
