#pragma once

#include <cstdint>
#include <vector>

#include "csg/cube.h"
#include "csg/iterators.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::simulation {

// The breadth-first finder's default tile order: shells of tiles around a
// centre, shell r holding the tiles at Chebyshev distance r - 1, each
// clipped to the grid's tile bounds. One shell is built at a time.
class BfsTileIterator {
 public:
  BfsTileIterator() { Reset(csg::Point3i(0, 0, 0), csg::Cube3i::zero, 0); }
  // The iterator points into the shell it owns.
  BfsTileIterator(const BfsTileIterator&) = delete;
  BfsTileIterator& operator=(const BfsTileIterator&) = delete;

  // `bounds` in tile indexes. An empty shell when they do not hold the
  // centre, and for radius 0.
  void Reset(const csg::Point3i& centre, const csg::Cube3i& bounds, int32_t radius);
  // False when the shell is used up.
  bool Next(csg::Point3i& tile);
  int32_t GetRadius() const { return _radius; }

 private:
  int32_t _radius = 0;
  csg::Region3i _shell;
  csg::Region3PointIterator _iterator;
};

// One offset of the slow tile order: tiles from the start tile, with the
// distance of their centres in world units.
struct BfsSearchOrderEntry {
  float distance;
  int8_t dx, dy, dz;
};

// Every offset from -64 to 63 on each axis, by ascending distance; equal
// distances by (dx, dy, dz). 16 MiB, built on first use and read-only
// afterwards.
constexpr int32_t kBfsSearchOrderSize = 128 * 128 * 128;
const std::vector<BfsSearchOrderEntry>& GetBfsSearchOrder();

namespace detail {

// The order as GetBfsSearchOrder builds it (a counting sort), and the
// comparison sort of the offsets it replaced, kept as its reference.
std::vector<BfsSearchOrderEntry> BuildSearchOrder();
std::vector<BfsSearchOrderEntry> BuildSearchOrderBySorting();

}  // namespace detail

}  // namespace veldrin::simulation
