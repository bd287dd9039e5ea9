// The churn test and the merge optimisation of a region.
#include <algorithm>
#include <cstdint>
#include <map>
#include <type_traits>
#include <vector>

#include "core/log.h"
#include "csg/detail/merge_pass.h"
#include "csg/region.h"

namespace veldrin::csg {

namespace {

// Cube::operator< spelled out where the sort can inline it: min corner,
// then max corner, on the axes x, z, y in 3-D (x, y below), then the tag,
// the first unequal coordinate deciding by less-than. The same answer for
// every pair, NaN included, so the sort leaves the same order.
template <typename S, int D>
struct MergeOrder {
  static constexpr int Axis(int k) { return D == 3 ? (k == 0 ? 0 : k == 1 ? 2 : 1) : k; }

  bool operator()(const Cube<S, D>& a, const Cube<S, D>& b) const {
    for (int k = 0; k < D; ++k) {
      const int i = Axis(k);
      if (!(a.min[i] == b.min[i])) return a.min[i] < b.min[i];
    }
    for (int k = 0; k < D; ++k) {
      const int i = Axis(k);
      if (!(a.max[i] == b.max[i])) return a.max[i] < b.max[i];
    }
    return a.tag < b.tag;
  }
};

// std::sort by MergeOrder; for many whole-number boxes whose first key lies
// in a narrow range (the faces of a plane), a count by that key, then
// MergeOrder within each key. The order is total on a box's corners and tag, so both
// leave the same boxes in the same order.
template <typename S, int D>
void SortForMerge(std::vector<Cube<S, D>>& cubes) {
  const MergeOrder<S, D> order;
  if constexpr (std::is_integral_v<S>) {
    constexpr int axis = MergeOrder<S, D>::Axis(0);
    S lo = cubes[0].min[axis], hi = lo;
    for (const Cube<S, D>& c : cubes) {
      lo = std::min(lo, c.min[axis]);
      hi = std::max(hi, c.min[axis]);
    }
    const uint64_t range = uint64_t(int64_t{hi} - int64_t{lo}) + 1;
    if (cubes.size() >= 32 && range <= 4 * cubes.size()) {
      std::vector<uint32_t> starts(range + 1, 0);
      for (const Cube<S, D>& c : cubes) ++starts[int64_t{c.min[axis]} - lo + 1];
      for (size_t v = 1; v <= range; ++v) starts[v] += starts[v - 1];
      std::vector<Cube<S, D>> counted(cubes.size());
      std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
      for (const Cube<S, D>& c : cubes) counted[next[int64_t{c.min[axis]} - lo]++] = c;
      for (size_t v = 0; v < range; ++v)
        std::sort(counted.begin() + starts[v], counted.begin() + starts[v + 1], order);
      cubes.swap(counted);
      return;
    }
  }
  std::sort(cubes.begin(), cubes.end(), order);
}

}  // namespace

template <typename S, int D>
RegionDetails Region<S, D>::ShortDetails() const {
  return {this, _churn, _cubes.size(), false};
}

template <typename S, int D>
bool Region<S, D>::PassesChurnTest(const char* reason) {
  const int n = static_cast<int>(_cubes.size());
  if (n <= 1) return false;
  if (_churn > n / 4) return true;
  LOG(csg.churn, 9) << Details() << "ignoring optimize: " << reason;
  AddChurn(1);
  return false;
}

template <typename S, int D>
bool Region<S, D>::OptimizeByMerge(const char* reason) {
  if (!PassesChurnTest(reason)) return false;
  LOG(csg.region, 7) << ShortDetails() << "Optimizing region" << D
                     << " by merge - size: " << GetBounds().GetSize();
  LOG(csg.region, 7) << ShortDetails()
                     << "# cubes before optimization: " << static_cast<int>(_cubes.size());
  // With a single tag the split is thrown away: it is made only when the
  // lines of its AddUnique calls are written.
  const int firstTag = _cubes.front().tag;
  const bool oneTag =
      std::all_of(_cubes.begin(), _cubes.end(), [&](const Cube& c) { return c.tag == firstTag; });
  std::map<int, Region> byTag;
  if (!oneTag || !log::detail::Skips(log::categories.csg.churn.level, log::kDebug))
    byTag = SplitByTag();
  if (oneTag) {
    MergeCubes();
  } else {
    Clear();
    for (auto& entry : byTag) {
      entry.second.MergeCubes();
      AddUnique(entry.second);
    }
  }
  _churn = 0;
  LOG(csg.churn, 7) << Details() << "resetting churn after optimize: " << reason;
  return true;
}

template <typename S, int D>
bool Region<S, D>::ForceOptimizeByMerge(const char* reason) {
  LOG(csg.churn, 5) << Details() << "maxing out churn to force optimize (" << reason << ")";
  _churn = kMaxChurn;
  return OptimizeByMerge(reason);
}

template <typename S, int D>
void Region<S, D>::MergeCubes() {
  const bool anyArea =
      std::any_of(_cubes.begin(), _cubes.end(), [](const Cube& c) { return c.GetArea() > 0; });
  if (!anyArea) return;
  const size_t before = _cubes.size();
  // Boxes in strictly ascending order are sorted already (for whole
  // numbers, whose order is total: a real NaN compares with nothing).
  const bool sorted =
      std::is_integral_v<S> &&
      std::adjacent_find(_cubes.begin(), _cubes.end(), [](const Cube& a, const Cube& b) {
        return !MergeOrder<S, D>()(a, b);
      }) == _cubes.end();
  if (!sorted) SortForMerge(_cubes);
  const size_t live = detail::GreedyMerge(_cubes);
  _cubes.resize(live);
  LOG(csg.churn, 5) << Details() << "optimize reduced cubes from " << before << " to " << live;
}

#define VELDRIN_CSG_INSTANCE(S, D)                               \
  template RegionDetails Region<S, D>::ShortDetails() const;     \
  template bool Region<S, D>::PassesChurnTest(const char*);      \
  template bool Region<S, D>::OptimizeByMerge(const char*);      \
  template bool Region<S, D>::ForceOptimizeByMerge(const char*); \
  template void Region<S, D>::MergeCubes();
#include "csg/instances.def"

}  // namespace veldrin::csg
