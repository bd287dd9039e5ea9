#pragma once

#include "csg/region.h"

namespace veldrin::csg {

// Sides of a region's footprint in the x-z plane. Front is -z, back +z,
// left -x, right +x; 2 is unused.
enum AdjacencyFlags : int {
  NONE = 0,
  FRONT = 1,
  LEFT = 4,
  BACK = 8,
  RIGHT = 16,
  FRONT_LEFT = 32,
  FRONT_RIGHT = 64,
  BACK_LEFT = 128,
  BACK_RIGHT = 256,
  ALL_EDGES = FRONT | LEFT | BACK | RIGHT,
  ALL_CORNERS = FRONT_LEFT | FRONT_RIGHT | BACK_LEFT | BACK_RIGHT,
  CENTER = 512,
  ALL = ALL_EDGES | ALL_CORNERS | CENTER,
};

// The cells next to each box on the named sides (never above or below),
// tag 0, merged afterwards.
template <typename S>
Region<S, 3> GetAdjacent(const Region<S, 3>& region, int flags);

extern template Region<int, 3> GetAdjacent(const Region<int, 3>&, int);
extern template Region<double, 3> GetAdjacent(const Region<double, 3>&, int);

}  // namespace veldrin::csg
