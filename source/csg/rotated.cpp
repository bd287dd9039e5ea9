/*
 * Turns points, boxes and regions about the y axis in steps of 90 degrees. The public functions
 * first snap their angle with QuarterTurnDegrees, and TurnPoint alone holds the coordinate
 * mapping. Boxes go through TurnCube, which turns both corners and rebuilds the box, and the
 * region functions apply that to each box in turn.
 */
#include "csg/rotated.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace veldrin::csg {
namespace {

[[noreturn]] void BadAngle(int angle) {
  throw std::logic_error("bad angle " + std::to_string(angle));
}

// The second axis of the turn: z in 3-D, y (standing for z) in 2-D.
template <int D>
constexpr int kDepthAxis = D == 3 ? 2 : 1;

template <typename S, int D>
Point<S, D> TurnPoint(const Point<S, D>& p, int angle) {
  constexpr int depth = kDepthAxis<D>;
  const S x = p.At(0);
  const S z = p.At(depth);
  // Starting from a copy carries y through unchanged in 3-D. At 90, (1, 5, 2) becomes (2, 5, -1).
  Point<S, D> r = p;
  switch (angle) {
    case 0:
      return r;
    case 90:
      r.At(0) = z;
      r.At(depth) = -x;
      return r;
    case 180:
      r.At(0) = -x;
      r.At(depth) = -z;
      return r;
    case 270:
      r.At(0) = -z;
      r.At(depth) = x;
      return r;
    // QuarterTurnDegrees yields just the four cases above, so a call through the public functions
    // does not get here.
    default:
      BadAngle(angle);
  }
}

template <typename S, int D>
Cube<S, D> TurnCube(const Cube<S, D>& c, int angle) {
  if (angle == 0) return c;
  // A sign change swaps the ends of an axis: at 180, x from 2 to 5 turns into -2 to -5. Construct
  // puts the corners back in order, giving -5 to -2.
  return Cube<S, D>::Construct(TurnPoint(c.min, angle), TurnPoint(c.max, angle), c.tag);
}

}  // namespace

int QuarterTurnDegrees(int degrees) {
  int64_t d = degrees;
  // Division truncates toward zero, so this lifts a negative angle above 0 before the rounding
  // below: -90 becomes 270, and -725 becomes -725 + 360 * 3 = 355, which snaps to 0.
  if (d < 0) d += 360 * (1 - d / 360);
  const int64_t quarter = ((d + 45) / 90) % 4;
  return static_cast<int>(quarter * 90);
}

template <typename S, int D>
Point<S, D> Rotated(const Point<S, D>& point, int degrees) {
  return TurnPoint(point, QuarterTurnDegrees(degrees));
}

template <typename S, int D>
Cube<S, D> Rotated(const Cube<S, D>& cube, int degrees) {
  return TurnCube(cube, QuarterTurnDegrees(degrees));
}

template <typename S, int D>
Region<S, D> Rotated(const Region<S, D>& region, int degrees) {
  const int angle = QuarterTurnDegrees(degrees);
  if (angle == 0) return Region<S, D>(region);
  Region<S, D> result;
  for (const Cube<S, D>& cube : region.GetContents()) result.AddUnique(TurnCube(cube, angle));
  return result;
}

template <typename S, int D>
void Rotate(Region<S, D>& region, int degrees) {
  const int angle = QuarterTurnDegrees(degrees);
  if (angle == 0) return;
  // This must be a copy, not a reference: the region is cleared and refilled while the loop still
  // reads the old boxes.
  const typename Region<S, D>::Cubes cubes = region.GetContents();
  region.ClearForLoad();
  for (const Cube<S, D>& cube : cubes) region.AppendForLoad(TurnCube(cube, angle));
}

#define VELDRIN_CSG_ROTATED(S, D)                          \
  template Point<S, D> Rotated(const Point<S, D>&, int);   \
  template Cube<S, D> Rotated(const Cube<S, D>&, int);     \
  template Region<S, D> Rotated(const Region<S, D>&, int); \
  template void Rotate(Region<S, D>&, int);
// The templates are defined in this file, so each scalar and dimension used elsewhere is
// instantiated here. Keep the list equal to the extern one in the header.
VELDRIN_CSG_ROTATED(int, 2)
VELDRIN_CSG_ROTATED(int, 3)
VELDRIN_CSG_ROTATED(double, 2)
VELDRIN_CSG_ROTATED(double, 3)
#undef VELDRIN_CSG_ROTATED

}  // namespace veldrin::csg
