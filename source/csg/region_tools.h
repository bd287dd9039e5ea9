#pragma once

#include <cstdint>
#include <functional>

#include "csg/edge_tools.h"
#include "csg/region.h"

namespace veldrin::csg {

// One plane handed to a plane callback. A plane point (u, v) lifts back to
// the world point with `reduced_coord` on axis `normal_coord`, u on axis
// `x` and v on axis `y` (`y` is meaningful for D = 3 only).
template <typename S, int D>
struct PlaneInfo {
  PlaneInfo() = default;
  template <typename T>
  explicit PlaneInfo(const PlaneInfo<T, D>& o)
      : normal_dir(static_cast<S>(o.normal_dir)),
        reduced_coord(static_cast<S>(o.reduced_coord)),
        normal_coord(o.normal_coord),
        which(o.which),
        x(o.x),
        y(o.y) {}

  S normal_dir = 0;     // -1 or +1: the side the faces look to
  S reduced_coord = 0;  // the plane's position on the normal axis
  int normal_coord = 0;
  int which = 0;  // direction 0..5: -Y, +Y, -X, +X, -Z, +Z
  int x = 0;
  int y = 0;
};

// Slices a region into the flat pieces around it: planes of exposed faces
// (lines for a 2-D region), their outline edges, edge maps, slices and an
// inner border band.
template <typename S, int D>
class RegionTools {
 public:
  using Plane = Region<S, D - 1>;
  using Info = PlaneInfo<S, D>;
  using PlaneCallback = std::function<void(const Plane&, const Info&)>;
  using EdgeCallback = std::function<void(const EdgeInfo<S, D>&)>;

  static constexpr int NUM_PLANES = 6;
  // Report faces that touch a face of the opposite side at the same depth.
  static constexpr uint32_t INCLUDE_HIDDEN_FACES = 1;

  void IgnorePlane(int direction) { plane_mask &= ~Bit(direction); }
  void IncludePlane(int direction) { plane_mask |= Bit(direction); }
  static int GetOppositePlane(int direction);

  // Directions in the order 0 to 5; the planes of one direction by
  // ascending depth. A plane whose faces are all hidden comes with an empty
  // region.
  void ForEachPlane(const Region<S, D>& region, const PlaneCallback& callback) const;
  // The outline of every face plane (always with default settings); in 3-D
  // an edge comes once per face it bounds.
  void ForEachEdge(const Region<S, D>& region, const EdgeCallback& callback) const;
  // Each distinct edge once, with the normals of its faces summed.
  void ForEachUniqueEdge(const Region<S, D>& region, const EdgeCallback& callback) const;
  EdgeMap<S, D> GetEdgeList(const Region<S, D>& region) const;
  // The boxes with min <= value < max on `axis`, on the remaining axes in
  // ascending order, tag 0.
  Plane GetSlice(Region<S, D> region, int axis, S value) const;
  // A band of the given width just inside the outline.
  Region<double, D> GetInnerBorder(const Region<S, D>& region, double width) const;

  uint32_t flags = 0;
  uint32_t plane_mask = 0xFFFFFFFFu;  // bit d enables direction d

 private:
  // Directions outside 0..31 name no bit.
  static uint32_t Bit(int direction) {
    return direction >= 0 && direction < 32 ? 1u << direction : 0u;
  }
};

using RegionTools3 = RegionTools<int, 3>;

// The outline of a line region: each segment, with a zero normal.
template <typename S>
void ForEachEdge(const Region<S, 1>& region,
                 const std::function<void(const EdgeInfo<S, 1>&)>& callback);

extern template class RegionTools<int, 2>;
extern template class RegionTools<int, 3>;
extern template class RegionTools<double, 2>;
extern template class RegionTools<double, 3>;

}  // namespace veldrin::csg
