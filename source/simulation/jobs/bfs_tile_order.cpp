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

constexpr int kMinOffset = -64;
constexpr int kMaxSquaredDistance = 3 * 64 * 64;

// Each offset in (dx, dy, dz) order, dz innermost.
template <typename F>
void ForEachOffset(F visit) {
  for (int dx = kMinOffset; dx < -kMinOffset; ++dx) {
    for (int dy = kMinOffset; dy < -kMinOffset; ++dy) {
      for (int dz = kMinOffset; dz < -kMinOffset; ++dz) visit(dx, dy, dz);
    }
  }
}

BfsSearchOrderEntry MakeEntry(int dx, int dy, int dz) {
  return {std::sqrt(float(dx * dx + dy * dy + dz * dz)) * 16.0f, int8_t(dx), int8_t(dy),
          int8_t(dz)};
}

}  // namespace

namespace detail {

// The distance rises strictly with the integer squared distance (neighbouring
// square roots below 111 lie far more than a float step apart), so a stable
// counting sort by it over the offsets in (dx, dy, dz) order gives exactly
// the comparison sort's order, in linear time.
std::vector<BfsSearchOrderEntry> BuildSearchOrder() {
  std::vector<uint32_t> start(kMaxSquaredDistance + 2, 0);
  ForEachOffset([&](int dx, int dy, int dz) { ++start[dx * dx + dy * dy + dz * dz + 1]; });
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<BfsSearchOrderEntry> order(kBfsSearchOrderSize);
  ForEachOffset([&](int dx, int dy, int dz) {
    order[start[dx * dx + dy * dy + dz * dz]++] = MakeEntry(dx, dy, dz);
  });
  return order;
}

std::vector<BfsSearchOrderEntry> BuildSearchOrderBySorting() {
  std::vector<BfsSearchOrderEntry> order(kBfsSearchOrderSize);
  ForEachOffset([&](int dx, int dy, int dz) {
    order[(dx + 64) * 16384 + (dy + 64) * 128 + (dz + 64)] = MakeEntry(dx, dy, dz);
  });
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::tie(a.distance, a.dx, a.dy, a.dz) < std::tie(b.distance, b.dx, b.dy, b.dz);
  });
  return order;
}

}  // namespace detail

const std::vector<BfsSearchOrderEntry>& GetBfsSearchOrder() {
  static const std::vector<BfsSearchOrderEntry> order = detail::BuildSearchOrder();
  return order;
}

}  // namespace veldrin::simulation
