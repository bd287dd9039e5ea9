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

template <int D>
Point<double, D> TurnPoint(const Point<double, D>& p, int angle) {
  constexpr int depth = kDepthAxis<D>;
  const double x = p.At(0);
  const double z = p.At(depth);
  Point<double, D> r = p;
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
    default:
      BadAngle(angle);
  }
}

template <int D>
Cube<double, D> TurnCube(const Cube<double, D>& c, int angle) {
  if (angle == 0) return c;
  return Cube<double, D>::Construct(TurnPoint(c.min, angle), TurnPoint(c.max, angle), c.tag);
}

}  // namespace

int QuarterTurnDegrees(int degrees) {
  int64_t d = degrees;
  if (d < 0) d += 360 * (1 - d / 360);
  const int64_t quarter = ((d + 45) / 90) % 4;
  return static_cast<int>(quarter * 90);
}

template <int D>
Point<double, D> Rotated(const Point<double, D>& point, int degrees) {
  return TurnPoint(point, QuarterTurnDegrees(degrees));
}

template <int D>
Cube<double, D> Rotated(const Cube<double, D>& cube, int degrees) {
  const int angle = QuarterTurnDegrees(degrees);
  if (angle == 0) return cube;
  return TurnCube(cube, angle);
}

template <int D>
Region<double, D> Rotated(const Region<double, D>& region, int degrees) {
  const int angle = QuarterTurnDegrees(degrees);
  if (angle == 0) return Region<double, D>(region);
  Region<double, D> result;
  for (const Cube<double, D>& cube : region.GetContents()) result.AddUnique(TurnCube(cube, angle));
  return result;
}

template <int D>
void Rotate(Region<double, D>& region, int degrees) {
  const int angle = QuarterTurnDegrees(degrees);
  if (angle == 0) return;
  const typename Region<double, D>::Cubes cubes = region.GetContents();
  region.ClearForLoad();
  for (const Cube<double, D>& cube : cubes) region.AppendForLoad(TurnCube(cube, angle));
}

template Point<double, 2> Rotated(const Point<double, 2>&, int);
template Point<double, 3> Rotated(const Point<double, 3>&, int);
template Cube<double, 2> Rotated(const Cube<double, 2>&, int);
template Cube<double, 3> Rotated(const Cube<double, 3>&, int);
template Region<double, 2> Rotated(const Region<double, 2>&, int);
template Region<double, 3> Rotated(const Region<double, 3>&, int);
template void Rotate(Region<double, 2>&, int);
template void Rotate(Region<double, 3>&, int);

}  // namespace veldrin::csg
