#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "csg/cube.h"
#include "csg/forward.h"
#include "csg/point.h"
#include "csg/region_details.h"

namespace veldrin::csg {

namespace detail {
struct RegionAccess;
}

// A set of non-overlapping, tagged, half-open boxes in one contiguous
// array. The array keeps arrival order: removals fill the gap with a box
// from the end, and only optimisation rebuilds it. Regions are values,
// copied freely and used by one thread at a time.
template <typename S, int D>
class Region {
 public:
  using Scalar = S;
  using Point = csg::Point<S, D>;
  using Cube = csg::Cube<S, D>;
  using Cubes = std::vector<Cube>;
  static constexpr int Dimension = D;

  Region() = default;
  // Holds the box unless it is flat; churn 0.
  explicit Region(const Cube& cube);
  // A copy is never read-only; assignment takes the source's flag. There
  // are no move forms: moving copies.
  Region(const Region& other);
  Region& operator=(const Region& other);
  ~Region() = default;

  const Cubes& GetContents() const { return _cubes; }
  // Set only on regions the engine keeps for itself: every change asserts
  // that it is clear.
  bool IsReadOnly() const { return _readOnly; }
  // For a region shared by many holders, which must not change it in place.
  void MarkReadOnly() { _readOnly = true; }
  // How much the box list has changed since the last optimisation or
  // clear; signed, never clamped.
  int GetChurn() const { return _churn; }

  // Adds space whatever it overlaps: the added box's tag wins.
  void Add(const Point& point);
  void Add(const Point& point, int tag);
  void Add(const Cube& cube);
  void Add(const Region& other);
  // Adds space the caller knows to overlap nothing; a box merges into the
  // last one and the boxes before it absorb it as far back as they can.
  void AddUnique(const Point& point);
  void AddUnique(const Cube& cube);
  // Appends the other's boxes as they are and adds its churn.
  void AddUnique(const Region& other);

  // One pass: a split box's first piece takes its place, the other pieces
  // are appended after every box was looked at; a covered box is replaced
  // by the last unexamined one.
  void Subtract(const Point& point);
  void Subtract(const Cube& cube);
  void Subtract(const Region& other);

  // Clips in place; removals move the last box into the gap.
  Region& Intersect(const Cube& cube);
  Region& Intersect(const Region& other);
  // Keeps the storage.
  void Clear();
  // For loads, which restore a saved or sent list as it stood: empties the
  // list (storage kept) without touching the churn, then appends box by box
  // with no merge, no emptiness test and no log line. The caller vouches
  // for the boxes, flat, inverted or overlapping ones included.
  void ClearForLoad();
  void AppendForLoad(const Cube& cube);

  Region operator+(const Region& other) const;
  Region operator+(const Cube& cube) const;
  Region operator-(const Region& other) const;
  Region operator-(const Cube& cube) const;
  Region operator&(const Region& other) const;
  Region operator&(const Cube& cube) const;
  Region& operator+=(const Region& other);
  Region& operator+=(const Cube& cube);
  Region& operator-=(const Region& other);
  Region& operator-=(const Cube& cube);

  // Queries scan the boxes in stored order; the earliest box answers.
  bool Contains(const Point& point) const;
  // 0 outside the region.
  int GetTag(const Point& point) const;
  // No box holds space (judged per axis).
  bool IsEmpty() const;
  // Integer areas are 32-bit and wrap.
  S GetArea() const;
  // Carries the first box's tag; Cube::zero when empty.
  Cube GetBounds() const;
  bool IsHomogeneous() const;
  bool Intersects(const Cube& cube) const;
  bool Intersects(const Region& other) const;
  Region Intersected(const Cube& cube) const;
  // Every box grown by amount, added with tag 0.
  Region Inflated(const Point& amount) const;
  // The same space, whatever the tags and the split into boxes.
  bool operator==(const Region& other) const;
  // By squared distance to the boxes' closest points; not for an empty
  // region.
  Point GetClosestPoint(const Point& target) const;
  // Measured from target - 0.5 (truncated for integer regions).
  Point GetFurthestPoint(const Point& target) const;
  // One region per tag, in ascending tag order.
  std::map<int, Region> SplitByTag() const;

  // Adds the number of boxes to the churn.
  void SetTag(int tag);
  // Leaves the churn alone.
  void Translate(const Point& offset);
  Region Translated(const Point& offset) const;

  // Optimisation changes only how the space is cut into boxes. A request
  // runs when at least two boxes are held and the churn exceeds a quarter
  // of their number; an ignored request counts as an edit. The forced forms
  // max out the churn first. `reason` is written to the log.
  bool OptimizeByMerge(const char* reason);
  bool ForceOptimizeByMerge(const char* reason);
  // Sorts the boxes and joins every pair that shares a whole face; the
  // churn and the tags stay.
  void MergeCubes();
  // For regions of many small boxes (mean area at most 8), else a merge.
  // Real regions need whole-number bounds: core::Exception
  // "Unsupported bounds".
  bool OptimizeByDefragmentation(const char* reason);
  void ForceOptimizeByDefragmentation(const char* reason);
  void DefragmentationPass(const char* reason);
  void DefragmentSlabs();
  // (axis, extent) per axis of the bounds, in axis order.
  static std::vector<std::pair<int, S>> GetAxisExtents(const Cube& bounds);
  // Rebuilt over power-of-two cells whose edge is at least minCubeSize
  // (1 or more for integer regions, above 0 for real ones).
  bool OptimizeByOctTree(const char* reason, S minCubeSize);
  bool ForceOptimizeByOctTree(const char* reason, S minCubeSize);
  void OctTreePass(S minCubeSize);
  void OptimizeOctTreeNode(const Cube& node, S a, S minCubeSize);
  // The largest power of two not above half the smallest extent.
  static S GetOctTreeCubeSize(const Cube& bounds);

 private:
  friend struct detail::RegionAccess;

  static constexpr int32_t kMaxChurn = 2147483647;
  // Two or more boxes and a churn above a quarter of their number; an
  // ignored request adds 1 to the churn.
  bool PassesChurnTest(const char* reason);
  RegionDetails ShortDetails() const;

  RegionDetails Details() const { return {this, _churn, _cubes.size(), true}; }
  void AddChurn(int delta) { _churn = detail::Add(_churn, delta); }

  int32_t _churn = 0;
  Cubes _cubes;
  bool _readOnly = false;
};

// A new real region built with AddUnique; the source's churn is not kept.
template <int D>
Region<double, D> ToFloat(const Region<int, D>& region);
template <int D>
const Region<double, D>& ToFloat(const Region<double, D>& region) {
  return region;
}
// Exact while the boxes have whole-number corners (AddUnique), then every
// later box rounded outward and added with Add.
template <int D>
Region<int, D> ToInt(const Region<double, D>& region);
template <int D>
const Region<int, D>& ToInt(const Region<int, D>& region) {
  return region;
}
// Every box rounded outward to whole numbers and added with Add.
template <int D>
Region<double, D> ToIntegral(const Region<double, D>& region);
// Area-weighted; NaN coordinates for a region without area.
template <typename S, int D>
Point<double, D> GetCentroid(const Region<S, D>& region);

}  // namespace veldrin::csg

#define VELDRIN_CSG_INSTANCE(S, D) extern template class veldrin::csg::Region<S, D>;
#include "csg/instances.def"
