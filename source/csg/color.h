#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "csg/point.h"

namespace veldrin::csg {

// Byte colours. Packed into 32 bits, red is the lowest byte, then green,
// blue and (Color4) alpha in the highest byte. The text form is "#" and two
// upper-case hexadecimal digits per channel.
class Color3 {
 public:
  Color3() = default;
  Color3(uint8_t r, uint8_t g, uint8_t b) : r(r), g(g), b(b) {}
  explicit Color3(uint32_t packed);  // the three low bytes
  // FromString's colour.
  explicit Color3(const std::string& text) : Color3(FromString(text)) {}

  uint32_t ToInteger() const;
  std::string ToString() const;
  // "#RRGGBB" or "#RRGGBBAA" (alpha dropped); anything else is black.
  static Color3 FromString(const std::string& text);
  // A ramp from red through orange, yellow and green to blue over [0, 1].
  static Color3 FromGradient(float x);
  Point<double, 3> ToHsl() const;  // hue, saturation, lightness in [0, 1]

  // The factor is limited to [0, 1] first.
  Color3 Scaled(float factor) const;
  void Scale(float factor);

  bool operator==(const Color3& o) const;
  bool operator!=(const Color3& o) const { return !(*this == o); }
  bool operator<(const Color3& o) const;  // by packed value

  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

class Color4 {
 public:
  Color4() = default;
  Color4(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : r(r), g(g), b(b), a(a) {}
  explicit Color4(uint32_t packed);
  explicit Color4(const std::string& text) : Color4(FromString(text)) {}

  uint32_t ToInteger() const;
  std::string ToString() const;
  // "#RRGGBB" (opaque) or "#RRGGBBAA", digits of either case; anything else
  // is opaque black.
  static Color4 FromString(const std::string& text);

  // The factor is limited to [0, 1] first; alpha is scaled too.
  void Scale(float factor);

  bool operator==(const Color4& o) const;
  bool operator!=(const Color4& o) const { return !(*this == o); }
  // By the packed value read as a signed number: alpha >= 128 sorts first.
  bool operator<(const Color4& o) const;

  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
};

// Channel by channel, t not clamped.
Color4 Interpolate(const Color4& a, const Color4& b, float t);

// True only for "#" and six digits 0-9 or A-F (upper case).
bool IsColor(const std::string& text);

// The text form; the stream's number format is left as it was.
std::ostream& operator<<(std::ostream& out, const Color3& color);
std::ostream& operator<<(std::ostream& out, const Color4& color);

}  // namespace veldrin::csg
