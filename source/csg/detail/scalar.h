#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Coordinate arithmetic shared by points, boxes and regions. Integer
// coordinates wrap as 32-bit two's complement, so the integer forms go
// through unsigned arithmetic (signed overflow would be undefined).
namespace veldrin::csg::detail {

inline int Add(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int Sub(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int Mul(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int Neg(int a) { return static_cast<int>(0u - static_cast<uint32_t>(a)); }

inline double Add(double a, double b) { return a + b; }
inline double Sub(double a, double b) { return a - b; }
inline double Mul(double a, double b) { return a * b; }
inline double Neg(double a) { return -a; }

// Truncation toward zero into 32 bits; NaN gives 0 and values outside the
// range saturate, where a plain cast would be undefined.
inline int SaturateToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// SaturateToInt(std::floor(v)) and SaturateToInt(std::ceil(v)), without
// the library's rounding on the common path: inside the range, truncation
// and one correction give the same integer.
// The values outside the range, and NaN, apart: the loops over a point's
// coordinates stay short enough to unroll.
[[gnu::cold, gnu::noinline]] inline int FloorToIntOutside(double v) {
  return SaturateToInt(std::floor(v));
}
[[gnu::cold, gnu::noinline]] inline int CeilToIntOutside(double v) {
  return SaturateToInt(std::ceil(v));
}
inline int FloorToInt(double v) {
  if (!(v > -2147483648.0 && v < 2147483647.0)) return FloorToIntOutside(v);
  const int i = static_cast<int>(v);
  return i - (static_cast<double>(i) > v);
}
inline int CeilToInt(double v) {
  if (!(v > -2147483648.0 && v < 2147483647.0)) return CeilToIntOutside(v);
  const int i = static_cast<int>(v);
  return i + (static_cast<double>(i) < v);
}

// The same into 64 bits.
inline int64_t SaturateToInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// A real result stored back into the scalar type: integers truncate.
template <typename S>
S FromReal(double v);
template <>
inline int FromReal<int>(double v) {
  return SaturateToInt(v);
}
template <>
inline double FromReal<double>(double v) {
  return v;
}

}  // namespace veldrin::csg::detail
