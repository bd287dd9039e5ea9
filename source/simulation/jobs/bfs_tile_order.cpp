#include "simulation/jobs/bfs_tile_order.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace veldrin::simulation {

void BfsTileIterator::Reset(const csg::Point3i& centre, const csg::Cube3i& bounds, int32_t radius) {
  _radius = radius;
  _shell = csg::Region3i();
  if (radius >= 1 && bounds.Contains(centre)) {
    if (radius == 1) {
      _shell.Add(centre);
    } else {
      const csg::Point3i reach(radius - 1, radius - 1, radius - 1);
      const csg::Cube3i cube(centre - reach, centre + reach + csg::Point3i(1, 1, 1), 0);
      _shell = cube.GetBorder() & bounds;
    }
  }
  _iterator = csg::Region3PointIterator(_shell);
}

bool BfsTileIterator::Next(csg::Point3i& tile) {
  if (_iterator.IsFinished()) return false;
  tile = *_iterator;
  ++_iterator;
  return true;
}

namespace {

std::vector<BfsSearchOrderEntry> BuildSearchOrder() {
  std::vector<BfsSearchOrderEntry> order(kBfsSearchOrderSize);
  for (int dx = -64; dx < 64; ++dx) {
    for (int dy = -64; dy < 64; ++dy) {
      for (int dz = -64; dz < 64; ++dz) {
        BfsSearchOrderEntry& entry = order[(dx + 64) * 16384 + (dy + 64) * 128 + (dz + 64)];
        entry.distance = std::sqrt(float(dx * dx + dy * dy + dz * dz)) * 16.0f;
        entry.dx = int8_t(dx);
        entry.dy = int8_t(dy);
        entry.dz = int8_t(dz);
      }
    }
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::tie(a.distance, a.dx, a.dy, a.dz) < std::tie(b.distance, b.dx, b.dy, b.dz);
  });
  return order;
}

}  // namespace

const std::vector<BfsSearchOrderEntry>& GetBfsSearchOrder() {
  static const std::vector<BfsSearchOrderEntry> order = BuildSearchOrder();
  return order;
}

}  // namespace veldrin::simulation
