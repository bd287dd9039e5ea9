// Defragmentation: the region is cut into rods along its longest axis, each
// rod's share merged by itself, then the rods gathered into slabs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/log.h"
#include "csg/region.h"

namespace veldrin::csg {

namespace {

constexpr const char* kDefragmentReason = "OptimizeByDefragmentation";
// Each rod copies the whole region: 2^20 of a single box take under a
// second; far more would seem to hang, and past 2^53 a real cursor stops
// moving at all.
constexpr int64_t kMaxRods = int64_t{1} << 20;

bool IsWhole(int) { return true; }
bool IsWhole(double v) { return std::floor(v) == v; }
bool IsFinite(int) { return true; }
bool IsFinite(double v) { return std::isfinite(v); }

// One rod per unit cell of every axis but the longest, as the pass cuts
// them; refused before anything changes when that is more than a pass
// can walk.
template <typename S, int D>
void CheckRodCount(const Cube<S, D>& bounds) {
  double extents[D];
  for (int i = 0; i < D; ++i) {
    if (!IsFinite(bounds.min[i]) || !IsFinite(bounds.max[i]))
      throw core::Exception("Unsupported bounds: a coordinate is not finite");
    extents[i] = std::max(static_cast<double>(bounds.max[i]) - bounds.min[i], 1.0);
  }
  const double* const longest = std::max_element(extents, extents + D);
  double rods = 1;
  for (const double* e = extents; e != extents + D; ++e)
    if (e != longest) rods *= *e;
  if (rods > static_cast<double>(kMaxRods)) {
    throw core::Exception("Unsupported bounds: too large to defragment (more than " +
                          std::to_string(kMaxRods) + " rods)");
  }
}

template <typename S, int D>
S SumOfAreas(const std::vector<Cube<S, D>>& cubes) {
  S sum = 0;
  for (const Cube<S, D>& c : cubes) sum = detail::Add(sum, c.GetArea());
  return sum;
}

}  // namespace

template <typename S, int D>
std::vector<std::pair<int, S>> Region<S, D>::GetAxisExtents(const Cube& bounds) {
  std::vector<std::pair<int, S>> extents;
  for (int i = 0; i < D; ++i) {
    if (!IsWhole(bounds.min[i]) || !IsWhole(bounds.max[i]))
      throw core::Exception("Unsupported bounds");
    extents.emplace_back(i, detail::Sub(bounds.max[i], bounds.min[i]));
  }
  return extents;
}

template <typename S, int D>
bool Region<S, D>::OptimizeByDefragmentation(const char* reason) {
  const int n = static_cast<int>(_cubes.size());
  if (n == 0) {
    DefragmentationPass(reason);
    return true;
  }
  const S area = SumOfAreas(_cubes);
  // Integer regions compare the truncated quotient.
  const S mean = area / static_cast<S>(n);
  if (mean <= 8) {
    DefragmentationPass(reason);
    return true;
  }
  LOG(csg.region, 7) << ShortDetails()
                     << "ignoring optimize by defragmentation and calling optimize by merge: "
                     << reason;
  return OptimizeByMerge(reason);
}

template <typename S, int D>
void Region<S, D>::ForceOptimizeByDefragmentation(const char* reason) {
  DefragmentationPass(reason);
}

template <typename S, int D>
void Region<S, D>::DefragmentationPass(const char* reason) {
  LOG(csg.region, 7) << ShortDetails() << "Optimizing region" << D
                     << " by defragmentation - size: " << GetBounds().GetSize();
  LOG(csg.region, 7) << ShortDetails() << "# cubes before optimization: " << _cubes.size();
  std::map<int, Region> byTag = SplitByTag();
  // Bounds are checked for every part before anything changes, so a
  // refused region keeps its boxes and churn.
  auto check = [](const Cube& bounds) {
    GetAxisExtents(bounds);
    CheckRodCount(bounds);
  };
  if (byTag.size() == 1) {
    check(GetBounds());
  } else {
    for (const auto& entry : byTag) check(entry.second.GetBounds());
  }
  if (byTag.size() == 1) {
    DefragmentSlabs();
  } else {
    Clear();
    for (auto& entry : byTag) {
      entry.second.DefragmentSlabs();
      AddUnique(entry.second);
    }
  }
  _churn = 0;
  LOG(csg.churn, 7) << Details() << "resetting churn after optimize by defragmentation: " << reason;
  LOG(csg.region, 7) << ShortDetails() << "# cubes after optimization: " << _cubes.size();
}

template <typename S, int D>
void Region<S, D>::DefragmentSlabs() {
  const Cube bounds = GetBounds();
  std::vector<std::pair<int, S>> extents = GetAxisExtents(bounds);
  std::stable_sort(extents.begin(), extents.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const int primary = extents[0].first;

  std::vector<Region> slabs;
  Region working;
  auto closeWorking = [&] {
    working.ForceOptimizeByMerge(kDefragmentReason);
    slabs.push_back(working);
    working = Region();
  };

  Point cursor = bounds.min;
  for (;;) {
    Point rodMax = cursor + Point::one;
    rodMax[primary] = bounds.max[primary];
    Region share = Intersected(Cube(cursor, rodMax, 0));
    share.ForceOptimizeByMerge(kDefragmentReason);
    working.AddUnique(share);

    // Odometer over the other axes; each wrap closes a slab.
    bool done = true;
    for (size_t k = 1; k < extents.size(); ++k) {
      const int axis = extents[k].first;
      cursor[axis] = detail::Add(cursor[axis], S(1));
      if (cursor[axis] < bounds.max[axis]) {
        done = false;
        break;
      }
      cursor[axis] = bounds.min[axis];
      closeWorking();
    }
    if (extents.size() == 1) closeWorking();
    if (done) break;
  }

  Clear();
  for (const Region& slab : slabs) AddUnique(slab);
  if (slabs.size() > 1) ForceOptimizeByMerge(kDefragmentReason);
}

#define VELDRIN_CSG_INSTANCE(S, D)                                                   \
  template std::vector<std::pair<int, S>> Region<S, D>::GetAxisExtents(const Cube&); \
  template bool Region<S, D>::OptimizeByDefragmentation(const char*);                \
  template void Region<S, D>::ForceOptimizeByDefragmentation(const char*);           \
  template void Region<S, D>::DefragmentationPass(const char*);                      \
  template void Region<S, D>::DefragmentSlabs();
#include "csg/instances.def"

}  // namespace veldrin::csg
