// The oct-tree rebuild: a grid of power-of-two cells over the bounds, full
// cells become one box, partly covered ones are halved again.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/log.h"
#include "csg/assert_sites.h"
#include "csg/region.h"

namespace veldrin::csg {

namespace {

// Nodes with at most this many boxes are merged rather than split: 4 * 5 in
// one dimension, 4 * 7 in two; three dimensions take the two-dimensional
// limit.
constexpr size_t kNodeLimit[] = {0, 20, 28, 28};

template <typename S, int D>
bool AnyArea(const std::vector<Cube<S, D>>& cubes) {
  return std::any_of(cubes.begin(), cubes.end(),
                     [](const Cube<S, D>& c) { return c.GetArea() > 0; });
}

// The sum equals the covered area only while no two boxes overlap, since an overlap would be
// counted twice.
template <typename S, int D>
S SumOfAreas(const std::vector<Cube<S, D>>& cubes) {
  S sum = 0;
  for (const Cube<S, D>& c : cubes) sum = detail::Add(sum, c.GetArea());
  return sum;
}

// The whole-number form truncates, so a cell edge of 1 halves to 0 and the next level stops
// splitting.
int Half(int a) { return a / 2; }
double Half(double a) { return a * 0.5; }

bool AreasMatch(int before, int after) { return before == after; }
// Real areas are rounded products whose sum depends on the decomposition.
bool AreasMatch(double before, double after) {
  // The tolerance is relative: areas near 1,000,000 may differ by about 0.001, and two zero areas
  // match.
  return std::abs(before - after) <= 1e-9 * std::max(std::abs(before), std::abs(after));
}

}  // namespace

// Takes the largest power of two that is at most half the shortest side. Sides of 20 and 50 give
// half = 10, a base-2 logarithm of about 3.32, floored to 3, hence 8. A whole-number side of 1 has
// half = 0, and the power comes out as 0.
template <typename S, int D>
S Region<S, D>::GetOctTreeCubeSize(const Cube& bounds) {
  S m = detail::Sub(bounds.max[0], bounds.min[0]);
  for (int i = 1; i < D; ++i) {
    const S extent = detail::Sub(bounds.max[i], bounds.min[i]);
    if (extent < m) m = extent;
  }
  const double half = static_cast<double>(Half(m));
  return detail::FromReal<S>(std::pow(2.0, std::floor(std::log(half) / std::log(2.0))));
}

template <typename S, int D>
bool Region<S, D>::OptimizeByOctTree(const char* reason, S minCubeSize) {
  if (!PassesChurnTest(reason)) return false;
  if (IsHomogeneous()) {
    OctTreePass(minCubeSize);
  } else {
    LOG(csg.region, 1) << ShortDetails()
                       << "WARNING: OptimizeByOctTree contains more than one tag "
                          "type and may perform poorly. Consider OptimizeByMerge "
                          "instead.";
    // The split has to come before Clear, which empties the boxes it reads. Each part then holds
    // one tag, as OptimizeOctTreeNode needs when it replaces a full cell's boxes with one.
    std::map<int, Region> byTag = SplitByTag();
    Clear();
    for (auto& entry : byTag) {
      entry.second.OctTreePass(minCubeSize);
      AddUnique(entry.second);
    }
  }
  _churn = 0;
  LOG(csg.churn, 7) << Details() << "resetting churn after optimize by oct tree: " << reason;
  return true;
}

template <typename S, int D>
bool Region<S, D>::ForceOptimizeByOctTree(const char* reason, S minCubeSize) {
  // This lifts the churn condition only; a region of zero or one box still returns false.
  _churn = kMaxChurn;
  return OptimizeByOctTree(reason, minCubeSize);
}

template <typename S, int D>
void Region<S, D>::OctTreePass(S minCubeSize) {
  if (!AnyArea(_cubes)) return;
  const S areaBefore = SumOfAreas(_cubes);
  const Cube bounds = GetBounds();
  const S c = GetOctTreeCubeSize(bounds);
  if (c < minCubeSize) {
    MergeCubes();
    return;
  }
  LOG(csg.region, 7) << ShortDetails() << "Optimizing region" << D
                     << " by oct tree - size: " << bounds.GetSize();
  LOG(csg.region, 7) << ShortDetails() << "OctTree max cube size: " << c;
  LOG(csg.region, 7) << ShortDetails() << "# cubes before optimization: " << _cubes.size();
  Cube root;
  // Snaps the bounds outward to multiples of c, so that whole cells tile the root. With c = 8,
  // bounds of -3 to 21 become -8 to 24.
  for (int i = 0; i < D; ++i) {
    const double size = static_cast<double>(c);
    root.min[i] = detail::FromReal<S>(std::floor(bounds.min[i] / size) * size);
    root.max[i] = detail::FromReal<S>(std::ceil(bounds.max[i] / size) * size);
  }
  OptimizeOctTreeNode(root, c, minCubeSize);
  LOG(csg.region, 7) << ShortDetails() << "# cubes after optimization phase 1: " << _cubes.size();
  // Cells were reduced separately, so boxes that meet across a cell border can still be joined
  // here.
  MergeCubes();
  LOG(csg.region, 7) << ShortDetails() << "# cubes after optimization phase 2: " << _cubes.size();
  const S areaAfter = SumOfAreas(_cubes);
  if (!AreasMatch(areaBefore, areaAfter))
    core::FailAssertion("areaBefore == areaAfter", kRegionOptimizeKeepsArea);
}

// Expects boxes of one tag that lie inside the node without overlapping. Only then does an area
// sum equal to the node's area mean that the node is full.
template <typename S, int D>
void Region<S, D>::OptimizeOctTreeNode(const Cube& node, S a, S minCubeSize) {
  if (!AnyArea(_cubes)) return;
  if (SumOfAreas(_cubes) == node.GetArea()) {
    // Keeping the first box preserves its tag; only its corners change.
    _cubes.resize(1);
    _cubes[0].min = node.min;
    _cubes[0].max = node.max;
    return;
  }
  // A cell edge that is not positive would never advance (a caller passing
  // a minCubeSize below the minimum); merge instead.
  if (_cubes.size() <= kNodeLimit[D] || a < minCubeSize || !(a > 0)) {
    MergeCubes();
    return;
  }
  const S half = Half(a);
  Region result;
  Point p = node.min;
  for (;;) {
    Point cellMax = p;
    for (int i = 0; i < D; ++i) cellMax[i] = detail::Add(p[i], a);
    const Cube cell(p, cellMax, 0);
    // Copy the cell's share before subtracting it. The subtraction leaves later cells only what
    // has not been handled yet.
    Region part = *this & cell;
    Subtract(cell);
    part.OptimizeOctTreeNode(cell, half, minCubeSize);
    result.AddUnique(part);

    // Steps like an odometer, with axis 0 fastest. For a 2-D node from 0 to 16 with a = 8, the
    // cells start at (0,0), (8,0), (0,8) and (8,8); then every axis wraps, axis reaches D and the
    // loop ends.
    int axis = 0;
    for (; axis < D; ++axis) {
      p[axis] = detail::Add(p[axis], a);
      if (p[axis] < node.max[axis]) break;
      p[axis] = node.min[axis];
    }
    if (axis == D) break;
  }
  *this = result;
}

#define VELDRIN_CSG_INSTANCE(S, D)                                    \
  template S Region<S, D>::GetOctTreeCubeSize(const Cube&);           \
  template bool Region<S, D>::OptimizeByOctTree(const char*, S);      \
  template bool Region<S, D>::ForceOptimizeByOctTree(const char*, S); \
  template void Region<S, D>::OctTreePass(S);                         \
  template void Region<S, D>::OptimizeOctTreeNode(const Cube&, S, S);
#include "csg/instances.def"

}  // namespace veldrin::csg
