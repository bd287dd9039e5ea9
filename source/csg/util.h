#pragma once

#include <cmath>

#include "csg/point.h"

namespace veldrin::csg {

// The spacing of doubles at 1.0; lets a coordinate a hair below an
// integer round as that integer.
constexpr double kEpsilon = 2.220446049250313e-16;
// The single-precision value nearest 1e-6, widened.
constexpr double kZeroBound = 9.999999974752427e-7;
constexpr float kZeroBoundFloat = 1e-6f;

// The single-precision constants the geometry uses, widened where needed.
constexpr float kPi = 3.1415927410125732f;
constexpr float kTwoPi = kPi * 2.0f;

inline bool IsZero(double x) { return (x < 0 ? -x : x) < kZeroBound; }
inline bool IsZero(float x) { return (x < 0 ? -x : x) < kZeroBoundFloat; }
inline bool IsEqual(float a, float b) { return IsZero(a - b); }

float Sin(float x);
float Cos(float x);
float Sqrt(float x);
float InvSqrt(float x);
void SinCos(float x, float& sine, float& cosine);
void SinCos(double x, double& sine, double& cosine);

// floor(v + epsilon) per coordinate; NaN gives 0 and values beyond the
// 32-bit range saturate. Inline with the next: searches call them per node.
template <int D>
Point<int, D> ToInt(const Point<double, D>& p) {
  Point<int, D> r;
  for (int i = 0; i < D; ++i) r.At(i) = detail::FloorToInt(p.At(i) + kEpsilon);
  return r;
}
template <int D>
const Point<int, D>& ToInt(const Point<int, D>& p) {
  return p;
}

// floor((v + 0.5) + epsilon): halves go up.
template <int D>
Point<int, D> ToClosestInt(const Point<double, D>& p) {
  Point<int, D> r;
  // Unrolled, At(i) names a member: no branch on the index.
#pragma GCC unroll 4
  for (int i = 0; i < D; ++i) r.At(i) = detail::FloorToInt((p.At(i) + 0.5) + kEpsilon);
  return r;
}
template <int D>
const Point<int, D>& ToClosestInt(const Point<int, D>& p) {
  return p;
}

template <int D>
Point<double, D> ToFloat(const Point<int, D>& p);
template <int D>
const Point<double, D>& ToFloat(const Point<double, D>& p) {
  return p;
}

// ToFloat(ToClosestInt(p)), each coordinate converted straight back: the
// integer point never goes through memory, where reading it whole would
// wait for its separate stores.
template <int D>
Point<double, D> ToClosestIntPoint(const Point<double, D>& p) {
  Point<double, D> r;
#pragma GCC unroll 4
  for (int i = 0; i < D; ++i)
    r.At(i) = static_cast<double>(detail::FloorToInt((p.At(i) + 0.5) + kEpsilon));
  return r;
}

// The key conversion of the maps that file real points under the closest
// integer point, given back with real coordinates.
template <int D>
struct ToClosestIntTransform {
  Point<double, D> operator()(const Point<double, D>& p) const { return ToClosestIntPoint(p); }
};

// a for t <= 0, b for t >= 1, else (b - a) * t + a.
double Interpolate(double a, double b, double t);
template <int D>
Point<double, D> Interpolate(const Point<double, D>& a, const Point<double, D>& b, double t);

// The points differ in at most one coordinate (compared exactly).
template <int D>
bool PointsAreAxisAligned(const Point<double, D>& a, const Point<double, D>& b);

}  // namespace veldrin::csg
