/*
 * Wraps the standard math functions and defines the templates that convert, interpolate and
 * compare points, whose bodies live here and are instantiated at the end for a fixed set of
 * dimensions.
 */
#include "csg/util.h"

#include <cmath>

namespace veldrin::csg {

float Sin(float x) { return std::sin(x); }
float Cos(float x) { return std::cos(x); }
float Sqrt(float x) { return std::sqrt(x); }
float InvSqrt(float x) { return 1.0f / std::sqrt(x); }

void SinCos(float x, float& sine, float& cosine) {
  sine = std::sin(x);
  cosine = std::cos(x);
}

void SinCos(double x, double& sine, double& cosine) {
  sine = std::sin(x);
  cosine = std::cos(x);
}

template <int D>
Point<double, D> ToFloat(const Point<int, D>& p) {
  Point<double, D> r;
  for (int i = 0; i < D; ++i) r.At(i) = static_cast<double>(p.At(i));
  return r;
}

double Interpolate(double a, double b, double t) {
  // The early returns hand back the end points exactly, since (b - a) * t + a can miss b by a
  // rounding error at t = 1. A NaN t passes both tests and reaches the formula.
  if (t <= 0) return a;
  if (t >= 1) return b;
  return (b - a) * t + a;
}

template <int D>
Point<double, D> Interpolate(const Point<double, D>& a, const Point<double, D>& b, double t) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  Point<double, D> r;
  for (int i = 0; i < D; ++i) r.At(i) = (b.At(i) - a.At(i)) * t + a.At(i);
  return r;
}

template <int D>
bool PointsAreAxisAligned(const Point<double, D>& a, const Point<double, D>& b) {
  int differing = 0;
  for (int i = 0; i < D; ++i)
    if (!(a.At(i) == b.At(i))) ++differing;
  return differing <= 1;
}

#define VELDRIN_CSG_DIMENSION(D)                                                             \
  template Point<double, D> ToFloat<D>(const Point<int, D>&);                                \
  template Point<double, D> Interpolate<D>(const Point<double, D>&, const Point<double, D>&, \
                                           double);
// The header has just the declarations of these templates, so using a dimension not listed here
// fails at link time. PointsAreAxisAligned is provided for 2 and 3 but not for 1.
VELDRIN_CSG_DIMENSION(1)
VELDRIN_CSG_DIMENSION(2)
VELDRIN_CSG_DIMENSION(3)
#undef VELDRIN_CSG_DIMENSION

template bool PointsAreAxisAligned<2>(const Point<double, 2>&, const Point<double, 2>&);
template bool PointsAreAxisAligned<3>(const Point<double, 3>&, const Point<double, 3>&);

}  // namespace veldrin::csg
