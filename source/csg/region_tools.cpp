#include "csg/region_tools.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "csg/assert_sites.h"
#include "csg/util.h"

namespace veldrin::csg {

namespace {

struct AxisEntry {
  int normal;
  int x;
  int y;  // 3-D only
};

// Y first; the X planes take Z as their first coordinate.
constexpr AxisEntry kAxes3[] = {{1, 0, 2}, {0, 2, 1}, {2, 0, 1}};
constexpr AxisEntry kAxes2[] = {{1, 0, 0}, {0, 1, 0}};
constexpr int kOpposite[] = {1, 0, 3, 2, 5, 4};

template <int D>
struct Axes;
template <>
struct Axes<3> {
  static constexpr const AxisEntry* table = kAxes3;
  static constexpr int count = 3;
};
template <>
struct Axes<2> {
  static constexpr const AxisEntry* table = kAxes2;
  static constexpr int count = 2;
};

// The face of a box on the plane axes of an entry, with the box's tag.
template <typename S, int D>
Cube<S, D - 1> Face(const Cube<S, D>& c, const AxisEntry& axes) {
  Cube<S, D - 1> f;
  f.min[0] = c.min[axes.x];
  f.max[0] = c.max[axes.x];
  if constexpr (D == 3) {
    f.min[1] = c.min[axes.y];
    f.max[1] = c.max[axes.y];
  }
  f.tag = c.tag;
  return f;
}

template <typename S, int D>
Point<S, D> AxisPoint(int axis, S value) {
  Point<S, D> p;
  p[axis] = value;
  return p;
}

template <typename S, int D>
Point<double, D> Real(const Point<S, D>& p) {
  return ToFloat(p);
}

// Positions 0 to count - 1 by ascending key, equal keys in their own order.
// Keys that lie close together are counted, others sorted.
template <typename Key>
void StableOrder(size_t count, const Key& keyOf, std::vector<uint32_t>& counts,
                 std::vector<uint32_t>& order) {
  order.resize(count);
  if (count == 0) return;
  int64_t lo = keyOf(0), hi = lo;
  for (size_t i = 1; i < count; ++i) {
    lo = std::min(lo, keyOf(i));
    hi = std::max(hi, keyOf(i));
  }
  const uint64_t range = uint64_t(hi - lo) + 1;
  if (range <= 4 * uint64_t{count}) {
    counts.assign(range + 1, 0);
    for (size_t i = 0; i < count; ++i) ++counts[keyOf(i) - lo + 1];
    for (size_t v = 1; v <= range; ++v) counts[v] += counts[v - 1];
    for (size_t i = 0; i < count; ++i) order[counts[keyOf(i) - lo]++] = uint32_t(i);
  } else {
    for (size_t i = 0; i < count; ++i) order[i] = uint32_t(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return keyOf(a) < keyOf(b); });
  }
}

// Kept across the planes of one walk.
template <typename S, int N>
struct DifferenceScratch {
  std::vector<Cube<S, N>> sorted;
  std::vector<uint32_t> counts;
  std::vector<uint32_t> order;
  // The plane less its hidden faces, its storage reused.
  Region<S, N> exposed;
};

// Calls `use` with plane - hidden, box by box as Subtract goes, but without
// the hidden faces that overlap no face of the plane. A subtraction only
// shrinks boxes within their old bounds, so such a face misses every later
// box too and subtracting it would change nothing. Scanning every pair is
// what made a checkerboard slow. Only for whole numbers: the search needs
// coordinates that sort and subtract exactly.
template <typename S, int N, typename Use>
void WithDifference(const Region<S, N>& plane, const Region<S, N>& hidden,
                    DifferenceScratch<S, N>& scratch, const Use& use) {
  const auto& boxes = plane.GetContents();
  const auto& cuts = hidden.GetContents();
  if constexpr (!std::is_integral_v<S> || sizeof(S) > 4) {
    use(plane - hidden);
  } else {
    Region<S, N>& exposed = scratch.exposed;
    if (boxes.size() * cuts.size() < 1024) {
      exposed = plane;
      exposed.Subtract(hidden);
      use(exposed);
      return;
    }
    // The plane's boxes by their low end on the first axis (as they come,
    // often); a box that meets a cut starts less than the widest box's
    // width below the cut.
    auto byLowEnd = [](const Cube<S, N>& a, const Cube<S, N>& b) { return a.min[0] < b.min[0]; };
    const std::vector<Cube<S, N>>* order = &boxes;
    if (!std::is_sorted(boxes.begin(), boxes.end(), byLowEnd)) {
      StableOrder(
          boxes.size(), [&](size_t i) { return int64_t{boxes[i].min[0]}; }, scratch.counts,
          scratch.order);
      auto& sorted = scratch.sorted;
      sorted.resize(boxes.size());
      for (size_t i = 0; i < boxes.size(); ++i) sorted[i] = boxes[scratch.order[i]];
      order = &sorted;
    }
    int64_t width = 0;
    for (const Cube<S, N>& b : *order)
      width = std::max(width, int64_t{b.max[0]} - int64_t{b.min[0]});
    auto overlaps = [&](const Cube<S, N>& cut) {
      const int64_t below = int64_t{cut.min[0]} - width;
      auto it = std::upper_bound(
          order->begin(), order->end(), below,
          [](int64_t value, const Cube<S, N>& b) { return value < int64_t{b.min[0]}; });
      for (; it != order->end() && it->min[0] < cut.max[0]; ++it)
        if (it->Intersects(cut)) return true;
      return false;
    };
    auto cut = cuts.begin();
    while (cut != cuts.end() && !overlaps(*cut)) ++cut;
    if (cut == cuts.end()) {
      use(plane);
      return;
    }
    exposed = plane;
    for (; cut != cuts.end(); ++cut)
      if (overlaps(*cut)) exposed.Subtract(*cut);
    use(exposed);
  }
}

// The faces of one side of an axis for whole-number regions: one plane per
// depth, by ascending depth, each with its faces in the region's box order.
// The planes' storage is kept for the next walk.
template <typename S, int N>
struct SidePlanes {
  std::vector<S> depths;
  std::vector<Region<S, N>> planes;  // the first depths.size() are in use
};

template <typename S, int N, typename Visit>
void ForEachDepth(const SidePlanes<S, N>& side, const Visit& visit) {
  for (size_t g = 0; g < side.depths.size(); ++g) visit(side.depths[g], side.planes[g]);
}

template <typename S, int N>
const Region<S, N>* FindDepth(const SidePlanes<S, N>& side, S depth) {
  const auto it = std::lower_bound(side.depths.begin(), side.depths.end(), depth);
  if (it == side.depths.end() || *it != depth) return nullptr;
  return &side.planes[size_t(it - side.depths.begin())];
}

// Keyed by depth; an ordered map also keeps -0.0 and +0.0 together.
template <typename S, int N, typename Visit>
void ForEachDepth(const std::map<S, Region<S, N>>& side, const Visit& visit) {
  for (const auto& [depth, plane] : side) visit(depth, plane);
}

template <typename S, int N>
const Region<S, N>* FindDepth(const std::map<S, Region<S, N>>& side, S depth) {
  const auto found = side.find(depth);
  return found == side.end() ? nullptr : &found->second;
}

// One thread's storage for its plane walks; a walk started from inside a
// walk's callback makes its own.
template <typename S, int D>
struct PlaneScratch {
  std::vector<uint32_t> order;
  std::vector<uint32_t> counts;
  SidePlanes<S, D - 1> negative, positive;
  DifferenceScratch<S, D - 1> difference;
  bool busy = false;
};

// Groups the faces on the low (or high) side of each box by their depth,
// each plane built with AddUnique in the region's box order.
template <typename S, int D>
void GroupFaces(const std::vector<Cube<S, D>>& boxes, const AxisEntry& axes, bool high,
                PlaneScratch<S, D>& scratch, SidePlanes<S, D - 1>& side) {
  static const Region<S, D - 1> kEmpty;
  auto depth = [&](size_t i) {
    return high ? boxes[i].max[axes.normal] : boxes[i].min[axes.normal];
  };
  StableOrder(
      boxes.size(), [&](size_t i) { return int64_t{depth(i)}; }, scratch.counts, scratch.order);
  side.depths.clear();
  for (const uint32_t i : scratch.order) {
    const S d = depth(i);
    if (side.depths.empty() || side.depths.back() != d) {
      const size_t used = side.depths.size();
      side.depths.push_back(d);
      // Assigning an empty region keeps the storage and starts a fresh
      // churn, as a new region would.
      if (used == side.planes.size())
        side.planes.emplace_back();
      else
        side.planes[used] = kEmpty;
    }
    side.planes[side.depths.size() - 1].AddUnique(Face(boxes[i], axes));
  }
}

}  // namespace

template <typename S>
void ForEachEdge(const Region<S, 1>& region,
                 const std::function<void(const EdgeInfo<S, 1>&)>& callback) {
  for (const Cube<S, 1>& s : region.GetContents())
    callback(EdgeInfo<S, 1>{s.min, s.max, Point<S, 1>()});
}

template <typename S, int D>
int RegionTools<S, D>::GetOppositePlane(int direction) {
  if (direction >= 0 && direction < NUM_PLANES) return kOpposite[direction];
  core::FailAssertion("direction >= 0 && direction < NUM_PLANES", kRegionToolsOppositePlane);
  return direction;
}

template <typename S, int D>
void RegionTools<S, D>::ForEachPlane(const Region<S, D>& region,
                                     const PlaneCallback& callback) const {
  constexpr bool kWhole = std::is_integral_v<S> && sizeof(S) <= 4;
  static thread_local PlaneScratch<S, D> shared;
  PlaneScratch<S, D> own;
  PlaneScratch<S, D>& scratch = shared.busy ? own : shared;
  scratch.busy = true;
  struct Release {
    PlaneScratch<S, D>& scratch;
    ~Release() { scratch.busy = false; }
  } release{scratch};

  for (int k = 0; k < Axes<D>::count; ++k) {
    const AxisEntry& axes = Axes<D>::table[k];
    const int neg = 2 * k, pos = 2 * k + 1;
    const bool wantNeg = plane_mask & Bit(neg), wantPos = plane_mask & Bit(pos);
    if (!wantNeg && !wantPos) continue;

    auto report = [&](const auto& faces, const auto& opposite, int which, S dir) {
      Info info;
      info.normal_dir = dir;
      info.normal_coord = axes.normal;
      info.which = which;
      info.x = axes.x;
      info.y = D == 3 ? axes.y : 0;
      ForEachDepth(faces, [&](S depth, const Plane& plane) {
        info.reduced_coord = depth;
        const Plane* hidden = FindDepth(opposite, depth);
        if (!(flags & INCLUDE_HIDDEN_FACES) && hidden)
          WithDifference(plane, *hidden, scratch.difference,
                         [&](const Plane& exposed) { callback(exposed, info); });
        else
          callback(plane, info);
      });
    };
    auto walk = [&](const auto& negative, const auto& positive) {
      if (wantNeg) report(negative, positive, neg, S(-1));
      if (wantPos) report(positive, negative, pos, S(1));
    };
    if constexpr (kWhole) {
      const auto& boxes = region.GetContents();
      GroupFaces(boxes, axes, false, scratch, scratch.negative);
      GroupFaces(boxes, axes, true, scratch, scratch.positive);
      walk(scratch.negative, scratch.positive);
    } else {
      std::map<S, Plane> negative, positive;
      for (const Cube<S, D>& c : region.GetContents()) {
        const Cube<S, D - 1> f = Face(c, axes);
        negative[c.min[axes.normal]].AddUnique(f);
        positive[c.max[axes.normal]].AddUnique(f);
      }
      walk(negative, positive);
    }
  }
}

template <typename S, int D>
void RegionTools<S, D>::ForEachEdge(const Region<S, D>& region,
                                    const EdgeCallback& callback) const {
  RegionTools().ForEachPlane(region, [&](const Plane& plane, const Info& info) {
    const Point<S, D> normal = AxisPoint<S, D>(info.normal_coord, info.normal_dir);
    auto lift = [&](const auto& p) {
      Point<S, D> world;
      world[info.normal_coord] = info.reduced_coord;
      world[info.x] = p[0];
      if constexpr (D == 3) world[info.y] = p[1];
      return world;
    };
    if constexpr (D == 2) {
      for (const Cube<S, 1>& s : plane.GetContents())
        callback(EdgeInfo<S, D>{lift(s.min), lift(s.max), normal});
    } else {
      RegionTools<S, 2>().ForEachEdge(plane, [&](const EdgeInfo<S, 2>& e) {
        callback(EdgeInfo<S, D>{lift(e.min), lift(e.max), normal});
      });
    }
  });
}

template <typename S, int D>
void RegionTools<S, D>::ForEachUniqueEdge(const Region<S, D>& region,
                                          const EdgeCallback& callback) const {
  // Ordered, so the calls come in the same order on every run.
  std::map<std::pair<Point<S, D>, Point<S, D>>, EdgeInfo<S, D>> unique;
  ForEachEdge(region, [&](const EdgeInfo<S, D>& e) {
    auto [it, added] = unique.emplace(std::make_pair(e.min, e.max), e);
    if (added) return;
    for (int i = 0; i < D; ++i)
      it->second.normal[i] = detail::Add(it->second.normal[i], e.normal[i]);
  });
  for (const auto& entry : unique) callback(entry.second);
}

template <typename S, int D>
EdgeMap<S, D> RegionTools<S, D>::GetEdgeList(const Region<S, D>& region) const {
  EdgeMap<S, D> map;
  ForEachEdge(region, [&](const EdgeInfo<S, D>& e) { map.AddEdge(e.min, e.max, e.normal); });
  map.FixNormals();
  map.MergeEdges();
  return map;
}

template <typename S, int D>
typename RegionTools<S, D>::Plane RegionTools<S, D>::GetSlice(Region<S, D> region, int axis,
                                                              S value) const {
  Plane slice;
  for (const Cube<S, D>& c : region.GetContents()) {
    if (!(c.min[axis] <= value && value < c.max[axis])) continue;
    Cube<S, D - 1> f;
    for (int i = 0, j = 0; i < D; ++i) {
      if (i == axis) continue;
      f.min[j] = c.min[i];
      f.max[j] = c.max[i];
      ++j;
    }
    slice.AddUnique(f);
  }
  return slice;
}

template <typename S, int D>
Region<double, D> RegionTools<S, D>::GetInnerBorder(const Region<S, D>& region,
                                                    double width) const {
  const EdgeMap<S, D> map = GetEdgeList(region);
  Region<double, D> border;
  for (const Edge<S, D>& e : map.edges) {
    Point<double, D> lo = Real(e.min->location);
    Point<double, D> hi = Real(e.max->location);
    for (int i = 0; i < D; ++i) {
      const double m = e.normal[i];
      if (m < 0) {
        hi[i] -= m * width;
      } else if (m > 0) {
        lo[i] -= m * width;
      } else {
        // Lengthened at concave corners, so that the band stays closed.
        const double atMin = e.min->accumulated_normals[i];
        const double atMax = e.max->accumulated_normals[i];
        if (atMin > 0) lo[i] -= atMin * width;
        if (atMax < 0) hi[i] -= atMax * width;
      }
    }
    border.Add(Cube<double, D>(lo, hi, 0));
  }
  return border;
}

template void ForEachEdge(const Region<int, 1>&,
                          const std::function<void(const EdgeInfo<int, 1>&)>&);
template void ForEachEdge(const Region<double, 1>&,
                          const std::function<void(const EdgeInfo<double, 1>&)>&);
template class RegionTools<int, 2>;
template class RegionTools<int, 3>;
template class RegionTools<double, 2>;
template class RegionTools<double, 3>;

}  // namespace veldrin::csg
