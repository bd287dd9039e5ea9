/*
 * Cuts regions into dashes, diagonal quads or faces added to the caller's mesh, or into line
 * segments passed to a callback. Outlines go from edge list to strip to dashes, and stripes from
 * rectangle to clipped bands. Where a function takes a colour, it travels as an integer tag on the
 * region. No state is kept between calls, and the mesh is not cleared first.
 */
#include "game_engine/legacy_game_engine/utility_meshes.h"

#include <algorithm>
#include <cmath>

#include "csg/cube.h"
#include "csg/edge_tools.h"
#include "csg/region.h"
#include "csg/region_tools.h"

namespace veldrin::game_engine {
namespace {

constexpr double kOutlineWidth = 0.25;
constexpr double kDashStart = 0.25;  // within each unit
constexpr double kDashEnd = 0.75;
// Leaves the usual gap of 0.5 before the next centred dash: 0.75 to 1.25, like 1.75 to 2.25.
constexpr double kCornerDash = 0.75;  // from a corner
const csg::Point3 kLineOffset(-0.5, 0, -0.5);
const csg::Point3 kUp(0, 1, 0);

// y = 0 seen from above: plane (u, v) is world (u, 0, v).
csg::PlaneInfo<double, 3> FloorPlane() {
  csg::PlaneInfo<double, 3> plane;
  plane.normal_dir = 1;
  plane.reduced_coord = 0;
  plane.normal_coord = 1;
  plane.which = 1;
  plane.x = 0;
  plane.y = 2;
  return plane;
}

csg::Point3 OnFloor(double x, double z) { return csg::Point3(x, 0, z); }

// One unit axis normal has squared length 1; two perpendicular ones add up to (1, 1), which gives
// 2, so a straight joint does not pass.
bool IsCorner(const csg::EdgePoint<double, 2>& point) {
  const csg::Point2& n = point.accumulated_normals;
  return n.x * n.x + n.y * n.y > 1;
}

// The strip limited to [from, to] along the axis the edge runs on.
void AddDash(const csg::Rect2& strip, int axis, double from, double to, csg::Mesh& mesh) {
  csg::Rect2 dash = strip;
  dash.min[axis] = from;
  dash.max[axis] = to;
  mesh.AddRegion(csg::Region2(dash), FloorPlane(), 0);
}

void AddOutlineEdge(const csg::Edge<double, 2>& edge, csg::Mesh& mesh) {
  const csg::Point2& s = edge.min->location;
  const csg::Point2& e = edge.max->location;
  const csg::Point2& n = edge.normal;
  const int axis = n.x != 0 ? 1 : 0;
  // Moving one end against the normal gives the strip its width: (0, 0) to (4, 0) with normal (0,
  // -1) gives inner (4, 0.25).
  const csg::Point2 inner(e.x - kOutlineWidth * n.x, e.y - kOutlineWidth * n.y);
  const csg::Rect2 strip = csg::Rect2::Construct(s, inner);
  double lo = strip.min[axis];
  double hi = strip.max[axis];
  // Each corner takes its whole unit from the loop below. A span of 0 to 4 with two corners gets 0
  // to 0.75, 3.25 to 4, then 1.25 to 1.75 and 2.25 to 2.75; a one-unit span gets the corner dashes
  // alone.
  if (IsCorner(*edge.min)) {
    AddDash(strip, axis, lo, lo + kCornerDash, mesh);
    lo += 1;
  }
  if (IsCorner(*edge.max)) {
    AddDash(strip, axis, hi - kCornerDash, hi, mesh);
    hi -= 1;
  }
  for (double t = lo; t < hi; t += 1) AddDash(strip, axis, t + kDashStart, t + kDashEnd, mesh);
}

// One diagonal band per unit, first from the low-x side, then from the
// high-z side.
void AddStripes(const csg::Rect2& rect, csg::Mesh& mesh) {
  const double x0 = rect.min.x, z0 = rect.min.y, z1 = rect.max.y;
  const double w = rect.max.x - x0;
  const double d = z1 - z0;
  // With x0 = z0 = 0, w = 2, d = 3 and k = 2, the band runs from z 2.5 to 3 at x = 0 down to z 0.5
  // to 1 at x = 2, where min and max stop it.
  for (double k = 0; k < d; k += 1) {
    mesh.AddFace(OnFloor(x0, z0 + k + 1),
                 OnFloor(x0 + std::min(w, k + 1), z0 + std::max(0.0, k + 1 - w)),
                 OnFloor(x0 + std::min(w, k + 0.5), z0 + std::max(0.0, k + 0.5 - w)),
                 OnFloor(x0, z0 + k + 0.5), kUp, 0);
  }
  for (double k = 0; k < w; k += 1) {
    const double a = k + 0.5, b = k + 1;
    const double ea = std::min(w, a + d), eb = std::min(w, b + d);
    // Corners run counter-clockwise seen from above, as in the first loop, to agree with kUp.
    mesh.AddFace(OnFloor(x0 + a, z1), OnFloor(x0 + b, z1),
                 OnFloor(x0 + eb, z1 - std::min(d, eb - b)),
                 OnFloor(x0 + ea, z1 - std::min(d, ea - a)), kUp, 0);
  }
}

int Tag(const csg::Color4& color) { return static_cast<int>(color.ToInteger()); }

}  // namespace

void AddDesignationOutline(const csg::Region2& region, csg::Mesh& mesh) {
  const csg::EdgeMap<double, 2> edges = csg::RegionTools<double, 2>().GetEdgeList(region);
  for (const csg::Edge<double, 2>& edge : edges.edges) AddOutlineEdge(edge, mesh);
}

void AddDesignationStripes(const csg::Region2& region, csg::Mesh& mesh) {
  for (const csg::Rect2& rect : region.GetContents()) AddStripes(rect, mesh);
}

void AddFramedRect(const csg::Region2& region, const csg::Color4& fill, const csg::Color4& border,
                   float borderWidth, csg::Mesh& mesh) {
  const csg::Rect2 bounds = region.GetBounds();
  csg::Region2 frame;
  frame.Add(csg::Rect2(bounds.min, bounds.max, Tag(border)));
  const double w = borderWidth;
  // Strict tests: a side of exactly twice the border width leaves the border colour alone.
  if (bounds.max.x - 2 * w > bounds.min.x && bounds.max.y - 2 * w > bounds.min.y) {
    const csg::Point2 inset(w, w);
    // Added after the border so that the fill's tag holds inside it.
    frame.Add(csg::Rect2(bounds.min + inset, bounds.max - inset, Tag(fill)));
  }
  mesh.AddRegion(frame, FloorPlane(), 0);
}

void AddRegionFaces(const csg::Region3& region, const csg::Color4& color, csg::Mesh& mesh) {
  csg::RegionTools<double, 3>().ForEachPlane(
      region, [&](const csg::Region2& plane, const csg::PlaneInfo<double, 3>& info) {
        // The plane arrives const, so a copy takes the tag.
        csg::Region2 tagged = plane;
        tagged.SetTag(Tag(color));
        mesh.AddRegion(tagged, info, 0);
      });
}

void ForEachOutlineLine(const csg::Region3& region, const OutlineLineCallback& callback) {
  csg::RegionTools<double, 3>().ForEachUniqueEdge(
      region, [&](const csg::EdgeInfo<double, 3>& edge) {
        callback(edge.min + kLineOffset, edge.max + kLineOffset);
      });
}

}  // namespace veldrin::game_engine
