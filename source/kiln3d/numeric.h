#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Kiln3D {

// The engine's "no value" answer: a NaN with every bit set, which callers
// of the flat API compare bit for bit.
inline float apiNaN() {
  const uint32_t bits = 0xFFFFFFFFu;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Option and statistic values come from user settings: out-of-range values
// clamp to the type and NaN reads as 0, where a plain cast is undefined.
template <typename T>
T saturatingCast(double value) {
  static_assert(std::numeric_limits<T>::is_integer, "an integer type");
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Halves to even under the default rounding mode, as the options require.
template <typename T>
T roundToInt(double value) {
  return saturatingCast<T>(std::nearbyint(value));
}

}  // namespace Kiln3D
