/*
 * Turns box regions in quarter steps about the vertical axis and flattens boxes onto coordinate
 * planes. Reface picks a corner function from the normal and applies it to both corners of each
 * box. The box projections work through the point projections in the same way.
 */
#include "csg/reface.h"

#include <sstream>
#include <stdexcept>

namespace veldrin::csg {

namespace {

using P3 = Point<int, 3>;

// (x', z') of a corner per facing; y stays.
P3 FaceRight(const P3& p) { return P3(detail::Sub(1, p.z), p.y, p.x); }
// Subtracting from 1 instead of negating maps the cell from 0 to 1 onto itself.
P3 FaceBack(const P3& p) { return P3(detail::Sub(1, p.x), p.y, detail::Sub(1, p.z)); }
P3 FaceLeft(const P3& p) { return P3(p.z, p.y, detail::Sub(1, p.x)); }

std::string NotANormalText(const P3& normal) {
  std::ostringstream text;
  text << "vector is not a valid normal refacing region: " << normal;
  return text.str();
}

}  // namespace

Region<int, 3> Reface(const Region<int, 3>& region, const Point<int, 3>& normal) {
  if (normal == P3(0, 0, -1)) return region;
  P3 (*turn)(const P3&) = nullptr;
  if (normal == P3(1, 0, 0))
    turn = FaceRight;
  else if (normal == P3(0, 0, 1))
    turn = FaceBack;
  else if (normal == P3(-1, 0, 0))
    turn = FaceLeft;
  else
    throw std::invalid_argument(NotANormalText(normal));
  Region<int, 3> result;
  // Mirroring swaps low and high: x from 0 to 2 becomes 1 and -1. Turned boxes still overlap
  // nothing, so AddUnique suffices.
  for (const Cube<int, 3>& c : region.GetContents())
    result.AddUnique(Cube<int, 3>::Construct(turn(c.min), turn(c.max), c.tag));
  return result;
}

Cube<int, 2> ProjectOntoXY(const Cube<int, 3>& c) {
  return Cube<int, 2>(ProjectOntoXY(c.min), ProjectOntoXY(c.max), 0);
}
Cube<int, 2> ProjectOntoXZ(const Cube<int, 3>& c) {
  return Cube<int, 2>(ProjectOntoXZ(c.min), ProjectOntoXZ(c.max), 0);
}
// Corners (1,2,3) and (4,5,6) give (3,2) and (6,5).
Cube<int, 2> ProjectOntoYZ(const Cube<int, 3>& c) {
  return Cube<int, 2>(ProjectOntoYZ(c.min), ProjectOntoYZ(c.max), 0);
}
Point<int, 2> ProjectOntoXY(const Point<int, 3>& p) { return Point<int, 2>(p.x, p.y); }
Point<int, 2> ProjectOntoXZ(const Point<int, 3>& p) { return Point<int, 2>(p.x, p.z); }
Point<int, 2> ProjectOntoYZ(const Point<int, 3>& p) { return Point<int, 2>(p.z, p.y); }

}  // namespace veldrin::csg
