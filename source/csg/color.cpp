/*
 * Converts byte colours to and from packed integers and "#" text, derives HSL and gradient
 * colours, and scales and blends channels. Color4::FromString does the parsing for both classes,
 * and both stream operators write through WriteChannels, which ToString reaches by way of them.
 * Float results are brought into byte range before the cast: scaling limits its factor beforehand,
 * while the gradient and Interpolate limit each result in ToChannel.
 */
#include "csg/color.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace veldrin::csg {

namespace {

const Color3 kGradient[] = {{255, 0, 0}, {255, 165, 0}, {255, 239, 0}, {34, 139, 34}, {0, 0, 205}};
constexpr int kGradientSteps = 4;  // entries - 1

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hexadecimal number after the "#", up to the first non-digit.
uint32_t ReadHex(const std::string& text) {
  // Eight digits fill the 32 bits. Longer text wraps here, but FromString uses the number only for
  // text of 7 or 9 characters.
  uint32_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

float LimitFactor(float factor) {
  if (factor > 1) factor = 1;
  // The negated comparison also catches NaN, which becomes 0 instead of reaching the cast to a
  // byte.
  if (!(factor >= 0)) factor = 0;
  return factor;
}

uint8_t ScaleChannel(uint8_t channel, float factor) {
  // The fraction is dropped: 255 at factor 0.5 gives 127.
  return static_cast<uint8_t>(channel * factor);
}

// Truncated toward zero; values outside a byte (t beyond [0, 1]) are held
// at the nearest end rather than wrapped.
uint8_t ToChannel(float value) {
  // NaN fails this comparison too and gives 0. Both range tests must precede the cast, because
  // converting an out-of-range float to an integer type is undefined.
  if (!(value >= 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value);
}

void WriteChannels(std::ostream& out, std::initializer_list<uint8_t> channels) {
  // Hex, upper case and the fill character would otherwise stay set on the caller's stream. The
  // width lasts for one output only, so it is set again for each channel.
  const std::ios_base::fmtflags flags = out.flags();
  const char fill = out.fill();
  out << '#' << std::hex << std::uppercase << std::setfill('0');
  // Without the cast a uint8_t would be written as a character, not a number.
  for (uint8_t channel : channels) out << std::setw(2) << static_cast<unsigned>(channel);
  out.flags(flags);
  out.fill(fill);
}

}  // namespace

Color3::Color3(uint32_t packed)
    : r(packed & 0xFF), g((packed >> 8) & 0xFF), b((packed >> 16) & 0xFF) {}

uint32_t Color3::ToInteger() const { return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16; }

std::string Color3::ToString() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

Color3 Color3::FromString(const std::string& text) {
  const Color4 color = Color4::FromString(text);
  return Color3(color.r, color.g, color.b);
}

Color3 Color3::FromGradient(float x) {
  if (x < 0) x = 0;
  // NaN passes the first test but not this one, so it ends at 1, the blue end.
  if (!(x <= 1)) x = 1;
  const float v = kGradientSteps * x;
  // At x = 1 the last step is taken whole, so no entry past the end is read.
  const int i = std::min(static_cast<int>(v), kGradientSteps - 1);
  // For x = 0.375, v is 1.5, so i is 1 and f is 0.5: halfway between entries 1 and 2, which gives
  // (255, 202, 0).
  const float f = std::min(1.0f, std::max(0.0f, v - i));
  const Color3& lo = kGradient[i];
  const Color3& hi = kGradient[i + 1];
  auto mix = [f](uint8_t a, uint8_t b) { return ToChannel(b * f + a * (1 - f)); };
  return Color3(mix(lo.r, hi.r), mix(lo.g, hi.g), mix(lo.b, hi.b));
}

Point<double, 3> Color3::ToHsl() const {
  const double red = r / 255.0, green = g / 255.0, blue = b / 255.0;
  const double max = std::max({red, green, blue});
  const double min = std::min({red, green, blue});
  const double l = (max + min) / 2;
  // A grey has no hue, and d would be 0 in the divisions below.
  if (max == min) return Point<double, 3>(0, 0, l);
  const double d = max - min;
  const double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  // The hue is counted in sixths of the circle, starting from the largest channel. Adding 6 keeps
  // reds that lean to blue positive: (255, 0, 128) gives about 5.5, or 0.92 after the division.
  double h;
  if (max == red)
    h = (green - blue) / d + (green < blue ? 6 : 0);
  else if (max == green)
    h = (blue - red) / d + 2;
  else
    h = (red - green) / d + 4;
  return Point<double, 3>(h / 6, s, l);
}

Color3 Color3::Scaled(float factor) const {
  Color3 result = *this;
  result.Scale(factor);
  return result;
}

void Color3::Scale(float factor) {
  factor = LimitFactor(factor);
  r = ScaleChannel(r, factor);
  g = ScaleChannel(g, factor);
  b = ScaleChannel(b, factor);
}

bool Color3::operator==(const Color3& o) const { return r == o.r && g == o.g && b == o.b; }

// Blue sits in the highest byte and so weighs most: (255, 0, 0) is 255 and sorts before (0, 0, 1),
// which is 65536.
bool Color3::operator<(const Color3& o) const { return ToInteger() < o.ToInteger(); }

Color4::Color4(uint32_t packed)
    : r(packed & 0xFF),
      g((packed >> 8) & 0xFF),
      b((packed >> 16) & 0xFF),
      a((packed >> 24) & 0xFF) {}

uint32_t Color4::ToInteger() const {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

std::string Color4::ToString() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

Color4 Color4::FromString(const std::string& text) {
  const Color4 black(0, 0, 0, 255);
  if (text.empty() || text[0] != '#') return black;
  const uint32_t n = ReadHex(text);
  // Text has red first, the reverse of the packed order, so the packed constructor would swap
  // channels. Each argument narrows to its low byte: "#FF8000" gives red FF, green 80, blue 00.
  if (text.size() == 7) return Color4(n >> 16, n >> 8, n, 255);
  if (text.size() == 9) return Color4(n >> 24, n >> 16, n >> 8, n);
  return black;
}

void Color4::Scale(float factor) {
  factor = LimitFactor(factor);
  r = ScaleChannel(r, factor);
  g = ScaleChannel(g, factor);
  b = ScaleChannel(b, factor);
  a = ScaleChannel(a, factor);
}

bool Color4::operator==(const Color4& o) const {
  return r == o.r && g == o.g && b == o.b && a == o.a;
}

bool Color4::operator<(const Color4& o) const {
  return static_cast<int32_t>(ToInteger()) < static_cast<int32_t>(o.ToInteger());
}

Color4 Interpolate(const Color4& a, const Color4& b, float t) {
  auto mix = [t](uint8_t x, uint8_t y) { return ToChannel(x * (1 - t) + y * t); };
  return Color4(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a));
}

// Stricter than FromString, which also reads "#ff0000" and the form with alpha; both are rejected
// here.
bool IsColor(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::ostream& operator<<(std::ostream& out, const Color3& color) {
  WriteChannels(out, {color.r, color.g, color.b});
  return out;
}

std::ostream& operator<<(std::ostream& out, const Color4& color) {
  WriteChannels(out, {color.r, color.g, color.b, color.a});
  return out;
}

}  // namespace veldrin::csg
