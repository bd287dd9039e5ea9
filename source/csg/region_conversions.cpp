/*
 * Converts regions between integer and real coordinates and computes their centroid. Each
 * conversion walks the boxes in stored order and builds a new region. Boxes converted exactly stay
 * disjoint and go in through AddUnique, while rounding outward can make neighbours overlap, so
 * those boxes need the slower Add.
 */
#include <cmath>
#include <cstdint>

#include "csg/region.h"

namespace veldrin::csg {
namespace {

// x equals its truncation to 32 bits converted back; NaN and values
// outside the range are not integral.
bool IsIntegral(double x) {
  // Tested before the cast, because converting an out-of-range double to int is undefined.
  if (!(x >= -2147483648.0 && x <= 2147483647.0)) return false;
  return static_cast<double>(static_cast<int>(x)) == x;
}

template <int D>
bool HasIntegralCorners(const Cube<double, D>& c) {
  for (int i = 0; i < D; ++i)
    if (!IsIntegral(c.min.At(i)) || !IsIntegral(c.max.At(i))) return false;
  return true;
}

// Requires corners that passed HasIntegralCorners; the casts then lose nothing.
template <int D>
Cube<int, D> ExactInt(const Cube<double, D>& c) {
  Cube<int, D> r;
  for (int i = 0; i < D; ++i) {
    r.min.At(i) = static_cast<int>(c.min.At(i));
    r.max.At(i) = static_cast<int>(c.max.At(i));
  }
  r.tag = c.tag;
  return r;
}

// The area as a real number, with no 32-bit wrap for integer boxes.
template <typename S, int D>
double RealArea(const Cube<S, D>& c) {
  // Each corner is widened before subtracting, so an extent from -2000000000 to 2000000000 does
  // not overflow.
  double area = 1.0;
  for (int i = 0; i < D; ++i)
    area *= static_cast<double>(c.max.At(i)) - static_cast<double>(c.min.At(i));
  return area;
}

}  // namespace

template <int D>
Region<double, D> ToFloat(const Region<int, D>& region) {
  Region<double, D> result;
  for (const Cube<int, D>& c : region.GetContents()) result.AddUnique(ToFloat(c));
  return result;
}

template <int D>
Region<int, D> ToInt(const Region<double, D>& region) {
  Region<int, D> result;
  const auto& cubes = region.GetContents();
  // Shared by both loops: once one box is rounded, later whole-number boxes must use Add too.
  // Boxes 0 to 1.5 and 1.5 to 3 become 0 to 2 and 1 to 3, and the later one takes the shared cell
  // with its tag.
  size_t i = 0;
  for (; i < cubes.size() && HasIntegralCorners(cubes[i]); ++i)
    result.AddUnique(ExactInt(cubes[i]));
  // From the first box that needs rounding on, rounded boxes may overlap.
  for (; i < cubes.size(); ++i) result.Add(ToInt(cubes[i]));
  return result;
}

template <int D>
Region<double, D> ToIntegral(const Region<double, D>& region) {
  Region<double, D> result;
  for (const Cube<double, D>& c : region.GetContents()) result.Add(RoundOutward(c));
  return result;
}

template <typename S, int D>
Point<double, D> GetCentroid(const Region<S, D>& region) {
  Point<double, D> sum;
  double weight = 0.0;
  for (const Cube<S, D>& c : region.GetContents()) {
    // In one dimension, boxes 0 to 1 and 1 to 4 give (0.5 * 1 + 2.5 * 3) / 4 = 2.
    const Point<double, D> centroid = c.GetCentroid();
    const double area = RealArea(c);
    for (int i = 0; i < D; ++i) sum.At(i) += centroid.At(i) * area;
    weight += area;
  }
  // No area: 0 times infinity makes every coordinate NaN.
  const double reciprocal = 1.0 / weight;
  for (int i = 0; i < D; ++i) sum.At(i) *= reciprocal;
  return sum;
}

// The template bodies live here, so callers can link only against the instances listed below.
#define VELDRIN_CSG_DIMENSION(D)                                \
  template Region<double, D> ToFloat<D>(const Region<int, D>&); \
  template Region<int, D> ToInt<D>(const Region<double, D>&);   \
  template Region<double, D> ToIntegral<D>(const Region<double, D>&);
VELDRIN_CSG_DIMENSION(1)
VELDRIN_CSG_DIMENSION(2)
VELDRIN_CSG_DIMENSION(3)
#undef VELDRIN_CSG_DIMENSION

#define VELDRIN_CSG_INSTANCE(S, D) template Point<double, D> GetCentroid<S, D>(const Region<S, D>&);
#include "csg/instances.def"

}  // namespace veldrin::csg
